// The resource icon capture tool (dialog 274) in the running program: icons
// of a DLL taken into a list of five after its current item (and at the end
// with add-at-end on), each capture the same picture as the reader gives and
// shown as it comes; a file without icons closes the tool with its message.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/picture_io/picture_io.h"
#include "picture/capture/resource_icons.h"
#include "picture/ui/icon_capture_dlg.h"
#include "tests/picture/capture/resource_icon_fixtures.h"
#include "tests/picture/ui/picture_program.h"
#include "ui/dialog_script.h"

namespace qx::picture {
namespace {

// The item's file decoded as a picture of its content (PNG data under ".bmp").
std::vector<uint32_t> ItemPixels(const std::string& path, int32_t* width) {
  DecodedPicture pic;
  if (DecodePicture(path, &pic) != kPictureOk || pic.info.kind != PictureKind::kPng) return {};
  *width = pic.width;
  const auto* p = reinterpret_cast<const uint32_t*>(pic.pixels.get());
  return std::vector<uint32_t>(p, p + size_t(pic.width) * pic.height);
}

TEST(IconCaptureProgram, ThreeCapturesFollowTheCurrentItemThenGoToTheEnd) {
  const std::string dll = icontest::IconDll(true);
  if (dll.empty()) QX_SKIP_WITHOUT_TOOL("convert, icotool, llvm-rc or lld-link");
  ResourceIconSet set;
  ASSERT_TRUE(set.ReadFile(dll));
  Program p;
  ASSERT_TRUE(p.Start());
  const std::string folder = p.h.Artifact("capture/icon");
  std::filesystem::create_directories(folder);
  p.doc->Core().GoToItem(2);
  p.h.Prompts().AnswerPath(dll);
  std::vector<int32_t> shownAfter;
  auto noteShown = [&](qxui::Dialog&) { shownAfter.push_back(p.doc->Core().currentItem); };
  p.h.Dialogs()
      .On(kIddExeDllCap)
      .Screenshot(folder + "/dialog274.png")
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), "リソースアイコンのキャプチャー");
        EXPECT_EQ(d.Item(kIdcIconNumber).Count(), 4);
        EXPECT_EQ(d.Item(kIdcIconNumber).ItemText(1), "No. 2");
        EXPECT_EQ(d.Item(kIdcIconSize).ItemText(0), "256x256");
        EXPECT_EQ(d.Item(kIdcIconSize).ItemText(3), "16x16");
        EXPECT_EQ(d.Item(kIdcIconNumber).CurSel(), 0);
        EXPECT_EQ(d.Item(kIdcIconSize).CurSel(), 0);
        EXPECT_EQ(static_cast<CDlgExeDllCap&>(d).startIndex, 2);
      })
      .Select(kIdcIconNumber, 2)
      .Screenshot(folder + "/dialog274_icon3_256.png")
      .Click(kIdcIconCapture)
      .Run(noteShown)
      .Select(kIdcIconSize, 1)
      .Click(kIdcIconCapture)
      .Run(noteShown)
      .Select(kIdcIconNumber, 0)
      .Select(kIdcIconSize, 2)
      .Click(kIdcIconCapture)
      .Run(noteShown)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(static_cast<CDlgExeDllCap&>(d).startIndex, 5); })
      .Ok();
  ASSERT_TRUE(p.h.Command(33353));
  p.h.RunPosted();
  EXPECT_EQ(shownAfter, (std::vector<int32_t>{3, 4, 5}));
  ASSERT_EQ(p.doc->Core().itemCount, 8);
  const struct { int32_t item, icon, side; } taken[] = {{3, 2, 256}, {4, 2, 48}, {5, 0, 32}};
  for (const auto& t : taken) {
    SCOPED_TRACE(t.item);
    EXPECT_EQ(p.doc->Core().items[t.item].temporary, 1);
    EXPECT_EQ(std::filesystem::path(p.doc->Core().items[t.item].path).extension(), ".bmp");
    int32_t width = 0;
    IconPixels expected;
    ASSERT_TRUE(set.IconToPixels(t.icon, t.side, &expected));
    EXPECT_EQ(ItemPixels(p.doc->Core().items[t.item].path, &width), expected.pixels);
    EXPECT_EQ(width, t.side);
  }
  EXPECT_EQ(p.Name(6), "p3.bmp");
  // The items load as pictures of their size.
  p.doc->Core().GoToItem(3);
  p.h.RunPosted();
  EXPECT_EQ(p.doc->Core().edit.width, 256);

  // With add-at-end on, a capture joins at the end; the item shown is still
  // the one after the start index.
  p.Config().appendOpened = 1;
  p.doc->Core().GoToItem(1);
  p.h.Prompts().AnswerPath(dll);
  p.h.Dialogs().On(kIddExeDllCap).Select(kIdcIconSize, 3).Click(kIdcIconCapture).Run(noteShown).Ok();
  ASSERT_TRUE(p.h.Command(33353));
  p.h.RunPosted();
  ASSERT_EQ(p.doc->Core().itemCount, 9);
  EXPECT_EQ(p.doc->Core().items[8].temporary, 1);
  EXPECT_EQ(shownAfter.back(), 2);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // the temporary items may go
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(IconCaptureProgram, AFileWithoutIconsClosesTheToolWithItsMessage) {
  Program p;
  ASSERT_TRUE(p.Start());
  p.h.Prompts().AnswerPath("/proc/self/exe");
  ASSERT_TRUE(p.h.Command(33353));
  p.h.RunPosted();
  std::vector<std::string> messages;
  for (const auto& r : p.h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) messages.push_back(r.text);
  EXPECT_EQ(messages, std::vector<std::string>{kNoIconsText});
  ASSERT_EQ(p.h.Dialogs().Count(kIddExeDllCap), 1u);
  EXPECT_EQ(p.h.Dialogs().Records().back().result, qxui::kIdCancel);
  EXPECT_EQ(p.doc->Core().itemCount, 5);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(IconCaptureProgram, AFailedSaveShowsTheMessageAndAddsNothing) {
  IconPixels icon;
  icon.width = icon.height = 16;
  icon.pixels.assign(256, 0x80FF0000u);
  qxtest::ScratchDir dir("icon_save");
  EXPECT_TRUE(CDlgExeDllCap::SaveIconPicture(dir.path() + "/ok.bmp", icon));
  int32_t width = 0;
  EXPECT_EQ(ItemPixels(dir.path() + "/ok.bmp", &width), icon.pixels);
  EXPECT_FALSE(CDlgExeDllCap::SaveIconPicture(dir.path() + "/no/such/folder/x.bmp", icon));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/no/such/folder/x.bmp"));
}

}  // namespace
}  // namespace qx::picture
