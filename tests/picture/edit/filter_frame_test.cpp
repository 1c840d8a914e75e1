// The editing command frame in the running program: the direct invert
// filter on the current picture and, answered Yes, as a batch over the
// selected files under the progress dialog; undo and redo over the
// selection; the region clipped per file; files that did not load and
// pictures of several frames. Files are made by ImageMagick.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/core/filters/alpha_kernels.h"
#include "picture/core/filters/colour_filters.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

// The progress dialog's block: waits until the batch has ended it.
void LetFilterBatchRun(qxui::DialogActions& a) {
  a.Run([](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
}

void MakeFilterFolder(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(dir);
  std::ofstream list(dir + "/QXList.txt", std::ios::binary);
  for (const auto& [name, args] : files) {
    if (!args.empty()) {
      ASSERT_TRUE(Magick(args + " -depth 8 '" + dir + "/" + name + "'")) << args;
    }
    list << name << "\r\n";
  }
}

std::vector<uint32_t> FilterItemPixels(CDreampaintboxDoc& doc, int32_t index) {
  PictureRecord r;
  if (!doc.Core().GetPagePixels(index, 0, &r) || !r.bytes) return {};
  return std::vector<uint32_t>(r.pixels(), r.pixels() + size_t(r.width) * size_t(r.height));
}

std::vector<uint32_t> FilterInverted(std::vector<uint32_t> p) {
  for (uint32_t& v : p) v ^= 0x00FFFFFFu;
  return p;
}

TEST(PictureFilterFrame, InvertOverTheSelectionThenUndoAndRedoIt) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFilterFolder(dir, {{"a.png", "-size 21x13 gradient:red-blue"},
                         {"b.png", "rose:"},
                         {"c.png", "-size 9x17 gradient:'#00ff0080'-'#ff00ff'"},
                         {"bad.png", ""},
                         {"anim.gif", "-size 8x6 xc:red xc:lime xc:blue -set delay 10 -loop 0"}});
  { std::ofstream(dir + "/bad.png", std::ios::binary) << "not a picture at all"; }
  const std::string bad = FileBytes(dir + "/bad.png");
  std::vector<std::vector<uint32_t>> before;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    before.push_back(MagickPixels(dir + "/" + name));
    ASSERT_TRUE(Magick("'" + dir + "/" + name + "' -channel RGB -negate '" + p.File(std::string("neg-") + name) + "'"));
  }
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  ASSERT_EQ(doc.Core().itemCount, 5);
  ASSERT_EQ(doc.Core().currentItem, 0);
  for (int32_t i = 1; i < 5; ++i) ASSERT_FALSE(doc.Core().items[i].loaded) << i;
  p.fv->sets.SelectAll(5);
  ASSERT_TRUE(p.h.State(32945).enabled);

  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetFilterBatchRun(p.h.Dialogs().On(177).Screenshot(p.h.Artifact("progress-invert-selection.png")));
  ASSERT_TRUE(p.h.Command(32945));
  EXPECT_EQ(p.h.Dialogs().Count(177), 1u);
  ASSERT_EQ(p.Messages().size(), 1u);
  EXPECT_EQ(p.Messages()[0], kApplyToSelectionText);
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_EQ(p.Edit(), FilterInverted(before[0]));
  for (int32_t i : {0, 1, 2}) {
    EXPECT_TRUE(doc.Core().items[i].modified) << i;
    EXPECT_EQ(doc.Core().items[i].undoPos, 1) << i;
    EXPECT_EQ(doc.Core().items[i].undoTop, 1) << i;
  }
  // The unreadable file was never processed: no step, not modified.
  EXPECT_FALSE(doc.Core().items[3].modified);
  EXPECT_EQ(doc.Core().items[3].undoTop, 0);
  // The three-frame GIF keeps its frames, every one inverted (an undo step
  // holds one picture: it gets none).
  EXPECT_TRUE(doc.Core().items[4].modified);
  EXPECT_EQ(doc.Core().items[4].undoTop, 0);
  const uint32_t invertedFrames[3] = {0xFF00FFFFu, 0xFFFF00FFu, 0xFFFFFF00u};
  ASSERT_FALSE(FilterItemPixels(doc, 4).empty());
  EXPECT_EQ(doc.Core().items[4].formatGuid, kImageFormatGIF);
  ASSERT_EQ(doc.Core().items[4].pageCount, 3);
  for (int32_t k = 0; k < 3; ++k) {
    PictureRecord frame;
    ASSERT_TRUE(doc.Core().GetPagePixels(4, k, &frame)) << k;
    EXPECT_EQ(std::vector<uint32_t>(frame.pixels(), frame.pixels() + 48), std::vector<uint32_t>(48, invertedFrames[k]))
        << k;
  }
  EXPECT_EQ(FilterItemPixels(doc, 1), FilterInverted(before[1]));
  EXPECT_EQ(FilterItemPixels(doc, 2), FilterInverted(before[2]));
  p.h.Screenshot(*p.frame, "window-after-invert-selection");

  // Saved, the files equal ImageMagick's negation; the unreadable one is untouched.
  doc.Core().GoToItem(0);
  LetFilterBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33029));
  for (const char* name : {"a.png", "b.png", "c.png"})
    EXPECT_EQ(DifferentPixels(dir + "/" + name, p.File(std::string("neg-") + name)), 0) << name;
  EXPECT_EQ(FileBytes(dir + "/bad.png"), bad);
  // The GIF is saved as a GIF of its three frames, each inverted, with its
  // delays and endless loop.
  EXPECT_EQ(CommandOutput("identify-im6.q16 -format '%m %wx%h %T %g\\n' '" + dir + "/anim.gif'"),
            "GIF 8x6 10 8x6+0+0\nGIF 8x6 10 8x6+0+0\nGIF 8x6 10 8x6+0+0\n");
  EXPECT_NE(CommandOutput("identify-im6.q16 -verbose '" + dir + "/anim.gif[0]'").find("Iterations: 0"),
            std::string::npos);
  for (int32_t k = 0; k < 3; ++k)
    EXPECT_EQ(MagickPixels(dir + "/anim.gif[" + std::to_string(k) + "]"), std::vector<uint32_t>(48, invertedFrames[k]))
        << k;
  EXPECT_FALSE(doc.Core().items[4].modified);

  // Undo over the selection gives every file its picture back, redo the inverted one.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetFilterBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33010));
  EXPECT_EQ(p.Edit(), before[0]);
  for (int32_t i = 1; i < 3; ++i) {
    EXPECT_EQ(FilterItemPixels(doc, i), before[size_t(i)]) << i;
    EXPECT_EQ(doc.Core().items[i].undoPos, 0) << i;
  }
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetFilterBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33012));
  EXPECT_EQ(p.Edit(), FilterInverted(before[0]));
  for (int32_t i = 1; i < 3; ++i) {
    EXPECT_EQ(FilterItemPixels(doc, i), FilterInverted(before[size_t(i)])) << i;
    EXPECT_EQ(doc.Core().items[i].undoPos, 1) << i;
    EXPECT_EQ(doc.Core().items[i].undoTop, 1) << i;
  }
  EXPECT_EQ(p.h.Dialogs().Count(177), 4u);
}

TEST(PictureFilterFrame, APictureOfSeveralPagesSaysWhyItIsNotFiltered) {
  PictureProgram p;
  ASSERT_TRUE(Magick("-size 8x6 xc:red xc:lime -set delay 10 " + p.File("anim.gif")));
  ASSERT_TRUE(Magick("rose: -define icon:auto-resize=16,32 " + p.File("app.ico")));
  ASSERT_TRUE(p.Start({p.File("anim.gif")}));
  CDreampaintboxDoc& doc = *p.doc;
  p.h.Prompts().AnswerPaths({p.File("app.ico")});
  ASSERT_TRUE(p.h.Command(32785));
  for (int32_t item : {0, 1}) {
    SCOPED_TRACE(item);
    doc.Core().GoToItem(item);
    ASSERT_EQ(doc.Core().items[item].pageCount, 2);
    const std::vector<uint32_t> shown = p.Edit();
    const size_t messages = p.Messages().size();
    // Offered, and run: it says why, and the picture keeps its pages.
    ASSERT_TRUE(p.h.State(32945).enabled);
    ASSERT_TRUE(p.h.Command(32945));
    ASSERT_EQ(p.Messages().size(), messages + 1);
    EXPECT_NE(p.Messages().back().find("複数のページを持つ画像は編集できません"), std::string::npos);
    EXPECT_EQ(doc.Core().items[item].pageCount, 2);
    EXPECT_FALSE(doc.Core().items[item].modified);
    EXPECT_EQ(doc.Core().items[item].undoTop, 0);
    EXPECT_EQ(p.Edit(), shown);
    // A filter with a dialog says the same before its dialog (a previewed
    // one, colour reduction, monotone).
    size_t said = messages + 1;
    for (const auto& [command, dialog] : {std::pair{32950, 143}, std::pair{32901, 135}, std::pair{32903, 137}}) {
      ASSERT_TRUE(p.h.State(command).enabled) << command;
      ASSERT_TRUE(p.h.Command(command));
      EXPECT_EQ(p.Messages().size(), ++said) << command;
      EXPECT_EQ(p.h.Dialogs().Count(dialog), 0u) << command;
    }
    EXPECT_EQ(doc.Core().items[item].undoTop, 0);
    // So do the geometry tools, which would keep one page of it.
    for (const auto& [command, dialog] : {std::pair{32914, 0}, std::pair{33094, 0}, std::pair{32895, 198}}) {
      ASSERT_TRUE(p.h.State(command).enabled) << command;
      ASSERT_TRUE(p.h.Command(command));
      EXPECT_EQ(p.Messages().size(), ++said) << command;
      if (dialog) {
        EXPECT_EQ(p.h.Dialogs().Count(dialog), 0u) << command;
      }
    }
    EXPECT_EQ(doc.Core().items[item].pageCount, 2);
    EXPECT_FALSE(doc.Core().items[item].modified);
    EXPECT_EQ(p.Edit(), shown);
  }
}

// Pixels equal, a fully transparent pixel to any other fully transparent one.
bool SamePixelsSeen(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && ((a[i] >> 24) != 0 || (b[i] >> 24) != 0)) return false;
  return true;
}

// A tool over the selection changes every frame of an animated GIF, keeping
// its timing and transparency, and leaves an icon of several images alone
// with a message; Save all writes each in its own format.
TEST(PictureFilterFrame, ToolsOverTheSelectionChangeEveryFrameOrLeaveTheFileAlone) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFilterFolder(dir, {{"a.png", "-size 10x8 gradient:red-blue"},
                         {"anim.gif",
                          "-dispose background -delay 10 \\( -size 8x6 xc:red -fill lime -draw 'point 1,1' \\) "
                          "-delay 20 \\( -size 8x6 xc:blue -fill yellow -draw 'point 6,4' \\) "
                          "-delay 30 \\( -size 8x6 xc:none -fill white -draw 'point 2,2' \\) -loop 0"},
                         {"app.ico", "rose: -define icon:auto-resize=16,32"}});
  ASSERT_TRUE(Magick("'" + dir + "/anim.gif' -coalesce -flop +adjoin '" + p.File("flop-%d.png") + "'"));
  const std::string icon = FileBytes(dir + "/app.ico");
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  p.fv->sets.SelectAll(3);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetFilterBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(32914));
  ASSERT_TRUE(p.h.RunUntil([&] { return p.Messages().size() >= 2; }));
  EXPECT_NE(p.Messages()[1].find("変更していません"), std::string::npos) << p.Messages()[1];
  EXPECT_TRUE(doc.Core().items[1].modified);
  EXPECT_FALSE(doc.Core().items[2].modified);
  EXPECT_EQ(doc.Core().items[2].undoTop, 0);
  ASSERT_FALSE(FilterItemPixels(doc, 2).empty());
  EXPECT_EQ(doc.Core().items[2].pageCount, 2);

  doc.Core().GoToItem(0);
  LetFilterBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33029));
  EXPECT_EQ(FileBytes(dir + "/app.ico"), icon);
  EXPECT_EQ(CommandOutput("identify-im6.q16 -format '%m %wx%h %T\\n' '" + dir + "/anim.gif'"),
            "GIF 8x6 10\nGIF 8x6 20\nGIF 8x6 30\n");
  ASSERT_TRUE(Magick("'" + dir + "/anim.gif' -coalesce +adjoin '" + p.File("saved-%d.png") + "'"));
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k);
    EXPECT_TRUE(SamePixelsSeen(MagickPixels(p.File("saved-" + n + ".png")), MagickPixels(p.File("flop-" + n + ".png"))))
        << k;
  }
  p.h.Screenshot(*p.frame, "window-after-flip-selection-with-gif");
}

// A close while a batch runs, however it comes (the close box, or the end
// of the session by SIGTERM): the batch stops after the file in hand, the
// program closes once its worker has ended, and every file is either as it
// was or completely written.
TEST(PictureFilterFrame, ACloseDuringABatchStopsItAndWaitsForIt) {
  struct Case {
    const char* what;
    int command;  // 33029 save all, 32914 flip over the selection
    bool sigterm;
  };
  const Case cases[] = {{"save all, close box", 33029, false},
                        {"save all, SIGTERM", 33029, true},
                        {"flip over the selection, close box", 32914, false},
                        {"flip over the selection, SIGTERM", 32914, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureProgram p;
    const std::string dir = p.File("f");
    MakeFilterFolder(dir, {{"a.png", "rose:"}, {"b.png", "-size 12x9 gradient:red-blue"}, {"c.png", "rose:"}});
    std::vector<std::string> originals;
    for (const char* name : {"a.png", "b.png", "c.png"}) originals.push_back(FileBytes(dir + "/" + name));
    ASSERT_TRUE(p.Start({dir}));
    CDreampaintboxDoc& doc = *p.doc;
    if (c.command == 33029) {
      // Every file changed first (the invert over the selection), then saved.
      p.fv->sets.SelectAll(3);
      p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
      LetFilterBatchRun(p.h.Dialogs().On(177));
      ASSERT_TRUE(p.h.Command(32945));
    } else {
      p.fv->sets.SelectAll(3);
      p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // to the selection too
    }
    p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // discard what is not saved and close
    p.h.Dialogs().On(177).Run([&](qxui::Dialog& d) {
      auto& progress = static_cast<CDlgProgress1&>(d);
      {
        // The worker waits at its next look at the list meanwhile.
        qx::MutexLock lock(doc.Core().DocumentMutex());
        if (c.sigterm) {
          ASSERT_EQ(raise(SIGTERM), 0);
          qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
        } else if (QWidget* w = qxui::WidgetOf(*p.frame)) {
          w->close();
        }
        EXPECT_FALSE(p.h.App().QuitRequested()) << "closed under the running batch";
      }
      qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
    });
    ASSERT_TRUE(p.h.Command(c.command));
    EXPECT_EQ(p.h.Dialogs().Count(177), c.command == 33029 ? 2u : 1u);
    ASSERT_TRUE(p.h.RunUntil([&] { return p.h.App().QuitRequested(); }));
    const char* names[] = {"a.png", "b.png", "c.png"};
    for (size_t i = 0; i < 3; ++i) {
      const std::string path = dir + "/" + names[i];
      const std::string now = FileBytes(path);
      if (now == originals[i]) continue;
      // Saved: a whole picture of the same size.
      EXPECT_EQ(Identify(path), i == 1 ? "PNG 12x9" : "PNG 70x46") << names[i];
    }
    EXPECT_EQ(p.h.Finish(), 0);
    p.doc = nullptr;
  }
}

TEST(PictureFilterFrame, RegionIsClippedAtEachFileAndNoKeepsTheOthers) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFilterFolder(dir, {{"big.png", "-size 30x30 gradient:red-blue"},
                         {"small.png", "-size 15x15 gradient:lime-navy"},
                         {"tiny.png", "-size 8x12 gradient:white-black"}});
  const std::vector<uint32_t> big = MagickPixels(dir + "/big.png"), small = MagickPixels(dir + "/small.png");
  const std::vector<uint32_t> tiny = MagickPixels(dir + "/tiny.png");
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  p.fv->sets.SelectAll(3);
  p.fv->hasRegion = true;
  p.fv->region = {10, 10, 19, 19};

  // No: only the current picture changes, inside the region.
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(p.h.Command(32945));
  EXPECT_EQ(p.h.Dialogs().Count(177), 0u);
  EXPECT_EQ(doc.Core().items[1].undoTop, 0);
  EXPECT_FALSE(doc.Core().items[1].modified);
  std::vector<uint32_t> edit = p.Edit();
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const bool inside = x >= 10 && x <= 19 && y >= 10 && y <= 19;
      ASSERT_EQ(edit[size_t(y) * 30 + x], inside ? big[size_t(y) * 30 + x] ^ 0x00FFFFFFu : big[size_t(y) * 30 + x])
          << x << "," << y;
    }

  // Yes: the 15 x 15 file changes in (10, 10)-(14, 14) only.
  p.fv->hasRegion = true;
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetFilterBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(32945));
  EXPECT_EQ(p.Edit(), big) << "inverted twice inside the region";
  const std::vector<uint32_t> got = FilterItemPixels(doc, 1);
  ASSERT_EQ(got.size(), small.size());
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 15; ++x) {
      const bool inside = x >= 10 && y >= 10;
      EXPECT_EQ(got[size_t(y) * 15 + x], inside ? small[size_t(y) * 15 + x] ^ 0x00FFFFFFu : small[size_t(y) * 15 + x])
          << x << "," << y;
    }
  EXPECT_EQ(doc.Core().items[1].undoTop, 1);
  // A file left of the region's left edge: nothing of it is worked on, but
  // it is given its step and counts as changed, as every file of the batch.
  EXPECT_EQ(FilterItemPixels(doc, 2), tiny);
  EXPECT_EQ(doc.Core().items[2].undoTop, 1);
  EXPECT_TRUE(doc.Core().items[2].modified);
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

TEST(PictureFilterFrame, PreviewMessagesRebuildTheEditBufferFromTheBackup) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFilterFolder(dir, {{"a.png", "-size 16x12 gradient:orange-purple"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const std::vector<uint32_t> original = p.Edit();
  // No backup (the dialog has closed): a late preview changes nothing.
  EXPECT_TRUE(Editor(doc).Filters().RelayPreviewMessage(qxui::kWmApp + 8, 120, 0));
  EXPECT_EQ(p.Edit(), original);
  EXPECT_TRUE(Editor(doc).Filters().RelayPreviewMessage(qxui::kWmApp + 7, 50, 0));
  EXPECT_EQ(p.Edit(), original);

  doc.Core().backup.bytes = NewPixelBuffer(original.size() * 4);
  std::memcpy(doc.Core().backup.bytes.get(), original.data(), original.size() * 4);
  doc.Core().backup.width = 16;
  doc.Core().backup.height = 12;
  struct Case {
    uint32_t message;
    intptr_t w, l;
    PixelOpCallback kernel;
  };
  const Case cases[] = {
      {qxui::kWmApp + 1, 40, -20, BrightContrastKernel}, {qxui::kWmApp + 2, -70, 30, TempSaturationKernel},
      {qxui::kWmApp + 5, 100, 0, BinarizeKernel},        {qxui::kWmApp + 8, 150, 0, HueShiftKernel},
      {qxui::kWmApp + 7, 50, 0, HalfTransparentKernel},
  };
  for (const Case& c : cases) {
    KernelParams params;
    params.p1 = int32_t(c.w);
    params.p2 = int32_t(c.l);
    std::vector<uint32_t> want(original.size());
    c.kernel(params, 0, 12, original.data(), want.data(), 16, 12, 16, 12);
    // Repeated previews start from the backup each time.
    ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(c.message, c.w, c.l));
    ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(c.message, c.w, c.l));
    EXPECT_EQ(p.Edit(), want) << c.message;
  }
  // The clearing values give the backup back.
  const Case clears[] = {{qxui::kWmApp + 1, -101, 0, nullptr},
                         {qxui::kWmApp + 2, -101, 0, nullptr},
                         {qxui::kWmApp + 5, -1, 0, nullptr},
                         {qxui::kWmApp + 8, -1000, 0, nullptr},
                         {qxui::kWmApp + 7, -1000, 0, nullptr}};
  for (const Case& c : clears) {
    ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(qxui::kWmApp + 8, 90, 0));
    ASSERT_NE(p.Edit(), original);
    ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(c.message, c.w, c.l));
    EXPECT_EQ(p.Edit(), original) << c.message;
  }
  // With a region, only the region is previewed.
  p.fv->hasRegion = true;
  p.fv->region = {3, 2, 7, 5};
  ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(qxui::kWmApp + 5, 0, 0));
  const std::vector<uint32_t> edit = p.Edit();
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const uint32_t was = original[size_t(y) * 16 + x];
      const bool inside = x >= 3 && x <= 7 && y >= 2 && y <= 5;
      EXPECT_EQ(edit[size_t(y) * 16 + x], inside ? (was | 0x00FFFFFFu) : was) << x << "," << y;
    }
  // Half transparency's preview works on the whole picture all the same.
  ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(qxui::kWmApp + 7, 50, 0));
  for (size_t i = 0; i < original.size(); ++i) EXPECT_EQ(p.Edit()[i], (original[i] & 0x00FFFFFFu) | 127u << 24) << i;
  doc.Core().backup = PictureRecord{};
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// A stand-in for a filter's parameter dialog: posts the given hue previews
// as the dialog would (the frame relays them), then ends with the result.
struct HueTestDialog {
  CDreampaintboxDoc* doc = nullptr;
  std::vector<int32_t> previews;
  int result = qxui::kIdOk;
  bool previewBox = true;
  int32_t finalPhase = 120;

  PictureEditor::PreviewedFilter Filter() {
    PictureEditor::PreviewedFilter f;
    f.runDialog = [this] {
      for (int32_t v : previews) Editor(*doc).Filters().RelayPreviewMessage(qxui::kWmApp + 8, v, 0);
      return result;
    };
    f.previewOn = [this] { return previewBox; };
    f.previewFinal = [this] { Editor(*doc).Filters().PreviewHue(finalPhase); };
    f.previewClear = [this] { Editor(*doc).Filters().PreviewHue(-1000); };
    f.progressText = "選択ファイルの色相変更中";
    f.body = [this](PictureRecord& p) {
      Editor(*doc).Filters().FinalValues().hue = finalPhase;
      Editor(*doc).Filters().ApplyHue(p);
    };
    return f;
  }
};

std::vector<uint32_t> HueOf(const std::vector<uint32_t>& in, int32_t w, int32_t h, int32_t phase) {
  KernelParams params;
  params.p1 = phase;
  std::vector<uint32_t> out(in.size());
  HueShiftKernel(params, 0, h, in.data(), out.data(), w, h, w, h);
  return out;
}

TEST(PictureFilterFrame, PreviewedFilterCancelOkAndItsUndoStep) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFilterFolder(dir, {{"a.png", "-size 14x9 gradient:yellow-teal"}, {"b.png", "-size 6x5 gradient:red-white"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const std::vector<uint32_t> original = p.Edit();
  HueTestDialog dialog;
  dialog.doc = &doc;

  // Cancel with the preview on gives back the exact pixels; off changes nothing.
  dialog.previews = {60, 120};
  dialog.result = qxui::kIdCancel;
  Editor(doc).RunPreviewedFilter(dialog.Filter());
  EXPECT_EQ(p.Edit(), original);
  dialog.previewBox = false;
  dialog.previews = {};
  Editor(doc).RunPreviewedFilter(dialog.Filter());
  EXPECT_EQ(p.Edit(), original);
  EXPECT_EQ(doc.Core().items[0].undoTop, 0);
  EXPECT_FALSE(doc.Core().backup.bytes);

  // OK with the preview off applies the final values once.
  dialog.result = qxui::kIdOk;
  Editor(doc).RunPreviewedFilter(dialog.Filter());
  EXPECT_EQ(p.Edit(), HueOf(original, 14, 9, 120));
  EXPECT_EQ(doc.Core().items[0].undoPos, 1);
  // A preview arriving after the dialog closed changes nothing.
  EXPECT_TRUE(Editor(doc).Filters().RelayPreviewMessage(qxui::kWmApp + 8, 30, 0));
  EXPECT_EQ(p.Edit(), HueOf(original, 14, 9, 120));
  // The undo step holds the picture from before.
  ASSERT_TRUE(p.h.Command(33010));
  EXPECT_EQ(p.Edit(), original);

  // OK with the preview on keeps the last preview; with Yes the other
  // selected file gets the final values through the batch.
  p.fv->sets.SelectAll(2);
  const std::vector<uint32_t> other = FilterItemPixels(doc, 1);
  doc.Core().GoToItem(0);
  dialog.previewBox = true;
  dialog.previews = {45, 120};
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetFilterBatchRun(p.h.Dialogs().On(177));
  Editor(doc).RunPreviewedFilter(dialog.Filter());
  EXPECT_EQ(p.Edit(), HueOf(original, 14, 9, 120));
  EXPECT_EQ(FilterItemPixels(doc, 1), HueOf(other, 6, 5, 120));
  EXPECT_EQ(doc.Core().items[1].undoTop, 1);
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

TEST(PictureFilterFrame, StopAfterKFilesChangesExactlyThose) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFilterFolder(dir, {{"0.png", "-size 4x4 xc:red"},
                         {"1.png", "-size 4x4 xc:lime"},
                         {"2.png", "-size 4x4 xc:blue"},
                         {"3.png", "-size 4x4 xc:gray"},
                         {"4.png", "-size 4x4 xc:white"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  // The stop is pressed while the second file is worked on: the loop ends
  // before the third, so exactly two files change, each with one step.
  const int32_t k = 2;
  Editor(doc).batchSelection = {0, 1, 2, 3, 4};
  LetFilterBatchRun(p.h.Dialogs().On(177));
  int32_t done = 0;
  doc.Batches().RunBatch("選択ファイルの階調反転中", [&](CDlgProgress1& progress) {
    Editor(doc).RunFilterBatch(
        [&](PictureRecord& picture) {
          Editor(doc).Filters().ApplyInvert(picture);
          if (++done == k) progress.stopFlag = 1;
        },
        progress);
  });
  EXPECT_EQ(done, k);
  for (int32_t i = 1; i < 5; ++i) {
    EXPECT_EQ(doc.Core().items[i].modified, i <= k) << i;
    EXPECT_EQ(doc.Core().items[i].undoTop, i <= k ? 1 : 0) << i;
  }
  EXPECT_EQ(FilterItemPixels(doc, 2), std::vector<uint32_t>(16, 0xFFFFFF00u)) << "blue inverted";
  EXPECT_EQ(FilterItemPixels(doc, 3), MagickPixels(dir + "/3.png"));
}

}  // namespace
}  // namespace qx::picture
