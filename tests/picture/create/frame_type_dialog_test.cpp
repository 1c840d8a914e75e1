// Dialog 169 and the creator commands' sequence on a running program: the
// fourth choice only with a selection, the frames the document gives for a
// choice, and the screenshot of the dialog.
#include "picture/create/frame_type_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "picture/create/document_source.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace {

void MakeList(PictureProgram& p) {
  std::ofstream list(p.File("QXList.txt"), std::ios::binary);
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    ASSERT_TRUE(Magick(std::string("-size 8x6 xc:red -depth 8 '") + p.File(name) + "'"));
    list << name << "\r\n";
  }
}

TEST(FrameTypeDialogTest, FourthChoiceNeedsASelection) {
  PictureProgram p;
  MakeList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 3);

  {  // no selection: 1124 disabled, choice 3 refused with the message, the dialog stays
    qxui::DialogScript script;
    script.On(kIddFrameType)
        .Run([](qxui::Dialog& d) {
          EXPECT_FALSE(d.Item(kIdcChoiceSelection).IsEnabled());
          EXPECT_EQ(d.Item(kIdcChoiceAllFiles).Check(), 1);
          auto& dialog = static_cast<CDlgFrameType&>(d);
          dialog.choice = kChoiceSelection;
          d.UpdateData(false);
        })
        .Screenshot(qxuitest::ArtifactPath("picture/create", "dialog169.png"))
        .Ok()
        .Run([](qxui::Dialog& d) { EXPECT_FALSE(d.IsEnding()); })
        .Cancel();
    bool ran = false;
    EXPECT_FALSE(RunSeriesCreator(*p.doc, [&](int32_t) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(p.Messages(), std::vector<std::string>{kNoSelectionText});
    ASSERT_EQ(script.Records().size(), 1u);
    EXPECT_EQ(script.Records()[0].caption, "初期化データの選択");
  }
  {  // selection 2, 0: choice 3 walks file 2 first
    p.doc->Core().ViewFrame().View().ChangeSets([](ListSets& s) {
      s.AddToSelection(2);
      s.AddToSelection(0);
    });
    qxui::DialogScript script;
    script.On(kIddFrameType)
        .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcChoiceSelection).IsEnabled()); })
        .Check(kIdcChoiceSelection)
        .Ok();
    std::vector<ChoiceFrame> frames;
    EXPECT_TRUE(RunSeriesCreator(*p.doc, [&](int32_t choice) {
      DocumentCreatorSource source(p.doc->Core());
      frames = ListChoiceFrames(choice, source);
    }));
    EXPECT_EQ(frames, (std::vector<ChoiceFrame>{{2, 0}, {0, 0}}));
  }
  {  // Cancel ends the command
    qxui::DialogScript script;
    script.On(kIddFrameType).Check(kIdcChoiceShownPicture).Cancel();
    bool ran = false;
    EXPECT_FALSE(RunSeriesCreator(*p.doc, [&](int32_t) { ran = true; }));
    EXPECT_FALSE(ran);
  }
}

}  // namespace
}  // namespace qx::picture
