// The executable's application carries the editing module, which the core
// does not link: its invert command and the frame's preview relays work.
#include <gtest/gtest.h>

#include "picture/app/program.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "ui/frame.h"

namespace qx::picture {
namespace {

TEST(DreampaintboxWiring, TheProgramRegistersTheEditingModule) {
  PictureProgram p;
  const std::string file = p.File("a.png");
  ASSERT_TRUE(Magick("-size 6x4 gradient:red-blue -depth 8 '" + file + "'"));
  ASSERT_TRUE(p.h.Start(MakeDreampaintboxApp(), {file}));
  auto* frame = dynamic_cast<CMainFrame*>(p.h.App().MainFrame());
  ASSERT_NE(frame, nullptr);
  auto* view = dynamic_cast<CDreampaintboxView*>(frame->ActiveView());
  ASSERT_NE(view, nullptr);
  p.doc = view->Doc();
  ASSERT_NE(p.doc, nullptr);
  const std::vector<uint32_t> original = p.Edit();
  ASSERT_EQ(original.size(), 24u);

  ASSERT_TRUE(p.h.State(32945).enabled);
  ASSERT_TRUE(p.h.Command(32945));
  std::vector<uint32_t> inverted = original;
  for (uint32_t& v : inverted) v ^= 0x00FFFFFFu;
  EXPECT_EQ(p.Edit(), inverted);
  EXPECT_EQ(p.doc->Core().items[0].undoPos, 1);
  // A hue preview through the frame with no dialog open finds no backup and
  // changes nothing, but the frame hands it to the module.
  frame->SendMessage(qxui::kWmApp + 8, 90, 0);
  EXPECT_EQ(p.Edit(), inverted);
  ASSERT_TRUE(p.h.Command(33010));
  EXPECT_EQ(p.Edit(), original);
  p.view = view;
}

}  // namespace
}  // namespace qx::picture
