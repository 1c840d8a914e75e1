// The desktop capture tool (dialog 175, 236) in the running program,
// offscreen, on a picture as the screen, with a fake key source and the
// manual clock: the controls and the estimate, the hot key's table, the
// first press starting and the count ending a standby, a second press
// stopping one, the tones, an empty region refused, a failed write, and the
// tool refused without an X11 desktop. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/picture_io/picture_io.h"
#include "engine/media/sound/audio_sink.h"
#include "picture/ui/desktop_capture_dlg.h"
#include "platform/manual_clock.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/global_keys.h"
#include "ui/keys.h"
#include "ui/screens.h"

namespace qx::picture {
namespace {

constexpr int kHotKeyF12 = qxui::kVkF1 + 11;
constexpr int32_t kScreenW = 640, kScreenH = 480;

// The screen pixel at (x, y) of the picture the tests use as the desktop.
uint32_t ScreenPixel(int32_t x, int32_t y) {
  return 0xFF000000u | static_cast<uint32_t>(x & 0xFF) << 16 | static_cast<uint32_t>(y & 0xFF) << 8 |
         static_cast<uint32_t>((x * 7 + y * 3) & 0xFF);
}

// A picture as the screen, and a cursor of 4 x 4 white pixels with its hot
// spot at (1, 1) when one is set.
class PictureScreen : public DesktopScreenSource {
 public:
  bool withCursor = false;
  int32_t pointerX = 0, pointerY = 0;
  int grabs = 0;
  bool Available() override { return true; }
  bool ScreenSize(int32_t* width, int32_t* height) override {
    *width = kScreenW;
    *height = kScreenH;
    return true;
  }
  bool Grab(const DesktopRegion& r, uint32_t* pixels) override {
    ++grabs;
    for (int32_t y = 0; y < r.height; ++y)
      for (int32_t x = 0; x < r.width; ++x) pixels[y * r.width + x] = ScreenPixel(r.x + x, r.y + y);
    return true;
  }
  bool Cursor(CursorShot* shot) override {
    if (!withCursor) return false;
    shot->width = shot->height = 4;
    shot->hotX = shot->hotY = 1;
    shot->pointerX = pointerX;
    shot->pointerY = pointerY;
    shot->pixels.assign(16, 0xFFFFFFFFu);
    return true;
  }
  int32_t DpiAt(int32_t, int32_t) override { return 96; }
  int32_t PrimaryDpi() override { return 96; }
};

// A fake device that hands each tone's bytes to the test when the tone's
// player lets it go.
class RecordingSink : public FakeAudioSink {
 public:
  explicit RecordingSink(std::shared_ptr<std::vector<std::vector<uint8_t>>> out) : FakeAudioSink(0.01), out_(out) {}
  // The sound played, without the 4-byte "nothing yet" blocks of the player.
  ~RecordingSink() override {
    const std::vector<int32_t> lengths = PlayedLengths();
    const std::vector<uint8_t> bytes = PlayedBytes();
    std::vector<uint8_t> sound;
    size_t at = 0;
    for (int32_t n : lengths) {
      if (n > 4 && at + n <= bytes.size()) sound.insert(sound.end(), bytes.begin() + at, bytes.begin() + at + n);
      at += static_cast<size_t>(std::max(n, 0));
    }
    out_->push_back(std::move(sound));
  }

 private:
  std::shared_ptr<std::vector<std::vector<uint8_t>>> out_;
};

// The item's picture as B, G, R, A pixels top-down.
std::vector<uint32_t> ItemPixels(const std::string& path, int32_t* width, int32_t* height) {
  DecodedPicture pic;
  if (DecodePicture(path, &pic) != kPictureOk) return {};
  *width = pic.width;
  *height = pic.height;
  const auto* p = reinterpret_cast<const uint32_t*>(pic.pixels.get());
  std::vector<uint32_t> out(p, p + size_t(pic.width) * pic.height);
  for (uint32_t& v : out) v |= 0xFF000000u;
  return out;
}

std::vector<uint32_t> ScreenPart(int32_t x0, int32_t y0, int32_t w, int32_t h) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out.push_back(ScreenPixel(x0 + x, y0 + y));
  return out;
}

class DesktopCaptureProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(p_.Start());
    clock_ = &p_.h.Clock();
    tool_ = &p_.doc->Captures().DesktopCapture();
    auto screen = std::make_unique<PictureScreen>();
    screen_ = screen.get();
    tool_->SetScreenSource(std::move(screen));
    // Each standby's watch opens a desktop of its own.
    tool_->InputWatch().SetSourceMaker([this] {
      keys_ = std::make_shared<qxui::FakeKeySource>();
      return keys_;
    });
    folder_ = p_.h.Artifact("picture/capture/desktop");
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    p_.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // the temporary items may go
    EXPECT_EQ(p_.h.Close(), 0);
  }

  // Presses (and releases) a key on the fake desktop and waits for both
  // answers; returns whether the press was swallowed.
  bool Key(qxui::GlobalKeyEvent press) {
    const size_t before = keys_->answers().size();
    keys_->Press(press);
    press.down = false;
    keys_->Press(press);
    EXPECT_TRUE(qxuitest::RunUntil([&] { return keys_->answers().size() >= before + 2; }));
    const auto answers = keys_->answers();
    if (answers.size() < before + 2) return false;
    EXPECT_EQ(answers[before].swallowed, answers[before + 1].swallowed) << "the release goes where the press went";
    return answers[before].swallowed;
  }
  // Moves the manual clock by ms in 1 ms steps (the capture clock's ticks),
  // letting the interface thread copy each frame asked for.
  void Advance(int ms) {
    // The capture clock's thread counts from its first sleep on the clock.
    if (tool_->run.capturing.load()) {
      ASSERT_TRUE(clock_->WaitForSleepers(1, qxtest::kHangMs));
    }
    for (int i = 0; i < ms; ++i) {
      clock_->Advance(1);
      if (tool_->run.framePending.load()) {
        const int32_t before = tool_->run.capturedCount.load();
        ASSERT_TRUE(qxuitest::RunUntil([&] { return tool_->run.capturedCount.load() > before; }));
      }
    }
  }
  bool WaitStandbyEnd() {
    return qxuitest::RunUntil([&] { return tool_->run.standby.load() == 0; });
  }
  void SetRegion(qxui::DialogActions& a, int32_t x, int32_t y, int32_t w, int32_t h) {
    a.Set(kIdcDeskX, std::to_string(x))
        .Set(kIdcDeskY, std::to_string(y))
        .Set(kIdcDeskWidth, std::to_string(w))
        .Set(kIdcDeskHeight, std::to_string(h));
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& r : p_.h.Prompts().Records())
      if (r.kind == qxui::PromptKind::MessageBox) out.push_back(r.text);
    return out;
  }

  Program p_;
  qx::ManualClock* clock_ = nullptr;
  CDlgDesktopCap* tool_ = nullptr;
  PictureScreen* screen_ = nullptr;
  std::shared_ptr<qxui::FakeKeySource> keys_ = std::make_shared<qxui::FakeKeySource>();
  std::string folder_;
};

TEST_F(DesktopCaptureProgram, ControlsEstimateAndWholeScreen) {
  auto& a = p_.h.Dialogs().On(kIddDesktopCap);
  a.Run([&](qxui::Dialog& d) {
     EXPECT_EQ(d.Text(), "デスクトップのキャプチャー");
     EXPECT_EQ(d.Item(kIdcDeskRate).Text(), "10");
     EXPECT_EQ(d.Item(kIdcDeskCount).Text(), "1");
     EXPECT_EQ(d.Item(kIdcDeskScale).Text(), "100");
     EXPECT_EQ(d.Item(kIdcDeskCountSpin).RangeMax(), 99999);
     EXPECT_EQ(d.Item(kIdcDeskWidthSpin).RangeMin(), 0);
     EXPECT_EQ(d.Item(kIdcDeskXSpin).RangeMax(), 9999);
     ASSERT_EQ(d.Item(kIdcDeskKey).Count(), 12);
     EXPECT_EQ(d.Item(kIdcDeskKey).ItemText(0), "F1");
     EXPECT_EQ(d.Item(kIdcDeskKey).CurSel(), 11);
     EXPECT_EQ(d.Item(kIdcDeskCursor).Check(), 1);
     for (int id : {kIdcDeskSound, kIdcDeskHighlight, kIdcDeskHide, kIdcDeskJpeg, kIdcDeskCtrl, kIdcDeskShift})
       EXPECT_EQ(d.Item(id).Check(), 0) << id;
     EXPECT_EQ(d.Item(kIdcDeskTime).Text(), "時間: ----");
     EXPECT_FALSE(d.Item(kIdcDeskInput).IsVisible());
   }).Screenshot(folder_ + "/dialog175.png");
  SetRegion(a, 10, 20, 320, 240);
  a.Set(kIdcDeskCount, "30")
      .Set(kIdcDeskRate, "15")
      .Click(kIdcDeskInput)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcDeskDataSize).Text(), "データサイズ: 6.59MB");
        EXPECT_EQ(d.Item(kIdcDeskTime).Text(), "時間: 2.00秒");
      })
      .Set(kIdcDeskScale, "50")
      .Click(kIdcDeskInput)
      .Run([&](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcDeskDataSize).Text(), "データサイズ: 1.65MB"); })
      // One monitor: the whole screen at once, no choice.
      .Click(kIdcDeskWhole)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcDeskX).Text(), "0");
        EXPECT_EQ(d.Item(kIdcDeskY).Text(), "0");
        const qxui::Rect primary = qxui::Monitors().front().rect;
        EXPECT_EQ(d.Item(kIdcDeskWidth).Int(), primary.Width());
        EXPECT_EQ(d.Item(kIdcDeskHeight).Int(), primary.Height());
      })
      // A value out of range stops the estimate with the range message.
      .Set(kIdcDeskRate, "1000")
      .Click(kIdcDeskInput)
      .Set(kIdcDeskRate, "10")
      .Click(kIdcDeskClose);
  ASSERT_TRUE(p_.h.Command(33018));
  p_.h.RunPosted();
  ASSERT_EQ(p_.h.Dialogs().Count(kIddDesktopCap), 1u);
  EXPECT_EQ(p_.h.Dialogs().Records().back().result, qxui::kIdCancel);
  // The range message (the edit losing the focus may show it before the
  // button does).
  const std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  for (const std::string& m : messages) EXPECT_EQ(m, "1 から 999 までの数字を入力してください。");
  // The values last as long as the document.
  EXPECT_EQ(tool_->frameCount, 30);
  EXPECT_EQ(tool_->scale, 50);
  EXPECT_EQ(p_.doc->Core().itemCount, 5);
}

// Count 3 at 10 frames per second, region (100, 50, 32, 24): the hot key's
// table, then the first press starts, each 100 ms a frame joins the list
// after the current item, the count ends the standby and the item after the
// last capture is shown; then a second standby stopped by a second press.
TEST_F(DesktopCaptureProgram, HotKeyStartsAndTheCountOrASecondPressEnds) {
  p_.doc->Core().GoToItem(2);
  p_.h.RunPosted();
  qxui::Window* main = p_.frame;
  auto& a = p_.h.Dialogs().On(kIddDesktopCap);
  SetRegion(a, 100, 50, 32, 24);
  a.Set(kIdcDeskCount, "3").Check(kIdcDeskCursor, 0).Click(kIdcDeskStandby).Run([&](qxui::Dialog& d) {
    ASSERT_EQ(tool_->run.standby.load(), 1);
    EXPECT_EQ(main->Text(), "待機中");
    ASSERT_TRUE(qxuitest::RunUntil([&] { return keys_->watched() == std::vector<int>{kHotKeyF12}; }));
    // Not the tool's: Ctrl or Shift held that it does not ask for; another
    // key or event family by message.
    EXPECT_FALSE(Key({kHotKeyF12, true, false, true, false}));
    EXPECT_FALSE(Key({kHotKeyF12, true, false, false, true}));
    EXPECT_EQ(d.SendMessage(kWmHotKey, kHotKeyF12 - 1, kDesktopKeyDown), 0);
    EXPECT_EQ(d.SendMessage(kWmHotKey, kHotKeyF12, 0x20000000), 0);
    EXPECT_EQ(tool_->run.capturing.load(), 0);
    // The plain key is: the press starts, press and release are swallowed.
    EXPECT_TRUE(Key({kHotKeyF12, true}));
    ASSERT_EQ(tool_->run.capturing.load(), 1);
    EXPECT_EQ(main->Text(), "キャプチャ中");
    Advance(99);
    EXPECT_EQ(tool_->run.capturedCount.load(), 0);
    Advance(1);
    EXPECT_EQ(tool_->run.capturedCount.load(), 1);
    Advance(200);
    EXPECT_EQ(tool_->run.capturedCount.load(), 3);
    Advance(1);
    ASSERT_TRUE(WaitStandbyEnd());
    p_.h.RunPosted();
    EXPECT_EQ(p_.doc->Core().currentItem, 5) << "the item after the last capture is shown";
    EXPECT_EQ(main->Text().find("待機中"), std::string::npos);
    EXPECT_EQ(main->Text().find("キャプチャ中"), std::string::npos);
    EXPECT_FALSE(tool_->InputWatch().Running());
  });
  a.Run([&](qxui::Dialog&) {
     // A second standby: the second press stops after one frame.
     p_.h.RunPosted();
   })
      .Click(kIdcDeskStandby)
      .Run([&](qxui::Dialog&) {
        ASSERT_EQ(tool_->run.standby.load(), 1);
        ASSERT_TRUE(qxuitest::RunUntil([&] { return keys_->watched() == std::vector<int>{kHotKeyF12}; }));
        EXPECT_TRUE(Key({kHotKeyF12, true}));
        Advance(150);
        EXPECT_EQ(tool_->run.capturedCount.load(), 1);
        EXPECT_TRUE(Key({kHotKeyF12, true}));
        EXPECT_EQ(tool_->run.stopRequest.load(), 1);
        Advance(1);
        ASSERT_TRUE(WaitStandbyEnd());
        EXPECT_EQ(tool_->run.capturedCount.load(), 1);
      });
  ASSERT_TRUE(p_.h.Command(33018));
  p_.h.RunPosted();
  ASSERT_EQ(p_.doc->Core().itemCount, 9);
  // The first run went after item 2 and showed 2 + 3; the second after the
  // current item then (5), showing its start index + its one capture.
  for (int32_t i : {3, 4, 5, 6}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p_.doc->Core().items[i].temporary, 1);
    EXPECT_EQ(std::filesystem::path(p_.doc->Core().items[i].path).extension(), ".bmp");
    int32_t w = 0, h = 0;
    EXPECT_EQ(ItemPixels(p_.doc->Core().items[i].path, &w, &h), ScreenPart(100, 50, 32, 24));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
  }
  EXPECT_EQ(p_.Name(7), "p3.bmp");
  EXPECT_TRUE(Messages().empty());
}

// JPEG at 50 % with the cursor: a smaller picture near the screen's; the
// cursor's white box is drawn at the pointer minus its hot spot.
TEST_F(DesktopCaptureProgram, CursorAndScaledJpeg) {
  screen_->withCursor = true;
  screen_->pointerX = 110;
  screen_->pointerY = 60;
  p_.doc->Core().GoToItem(4);
  auto& a = p_.h.Dialogs().On(kIddDesktopCap);
  SetRegion(a, 100, 50, 32, 24);
  a.Set(kIdcDeskCount, "2").Set(kIdcDeskRate, "100").Click(kIdcDeskStandby).Run([&](qxui::Dialog&) {
    ASSERT_TRUE(qxuitest::RunUntil([&] { return keys_->watched() == std::vector<int>{kHotKeyF12}; }));
    EXPECT_TRUE(Key({kHotKeyF12, true}));
    Advance(21);
    ASSERT_TRUE(WaitStandbyEnd());
  });
  a.Set(kIdcDeskScale, "50").Check(kIdcDeskJpeg).Set(kIdcDeskCount, "1").Click(kIdcDeskStandby).Run([&](qxui::Dialog&) {
    ASSERT_TRUE(qxuitest::RunUntil([&] { return keys_->watched() == std::vector<int>{kHotKeyF12}; }));
    EXPECT_TRUE(Key({kHotKeyF12, true}));
    Advance(11);
    ASSERT_TRUE(WaitStandbyEnd());
  });
  ASSERT_TRUE(p_.h.Command(33018));
  p_.h.RunPosted();
  ASSERT_EQ(p_.doc->Core().itemCount, 8);
  int32_t w = 0, h = 0;
  std::vector<uint32_t> want = ScreenPart(100, 50, 32, 24);
  for (int32_t y = 9; y < 13; ++y)
    for (int32_t x = 9; x < 13; ++x) want[y * 32 + x] = 0xFFFFFFFFu;
  for (int32_t i : {5, 6}) EXPECT_EQ(ItemPixels(p_.doc->Core().items[i].path, &w, &h), want) << i;
  EXPECT_EQ(std::filesystem::path(p_.doc->Core().items[7].path).extension(), ".jpg");
  const std::vector<uint32_t> small = ItemPixels(p_.doc->Core().items[7].path, &w, &h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 12);
  ASSERT_EQ(small.size(), 16u * 12u);
  // Far from the cursor the JPEG is close to the screen's pixels around.
  const uint32_t got = small[2 * 16 + 2], near = ScreenPixel(104, 54);
  for (int shift : {0, 8, 16})
    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((near >> shift) & 0xFF), 24) << shift;
}

// The tones: the start tone near 1404 Hz, the stop tone near 351 Hz, each
// one buffer of 32768 bytes, played and drained inside the key's handling
// (a key meanwhile is answered 1 by the re-entry guard).
TEST_F(DesktopCaptureProgram, TonesAndTheReentryGuard) {
  auto tones = std::make_shared<std::vector<std::vector<uint8_t>>>();
  std::vector<intptr_t> reentry;
  tool_->SetSoundSinkFactory([&, tones] {
    reentry.push_back(tool_->SendMessage(kWmHotKey, kHotKeyF12, kDesktopKeyDown));
    return std::make_unique<RecordingSink>(tones);
  });
  auto& a = p_.h.Dialogs().On(kIddDesktopCap);
  SetRegion(a, 0, 0, 16, 16);
  a.Check(kIdcDeskSound).Set(kIdcDeskCount, "5").Click(kIdcDeskStandby).Run([&](qxui::Dialog&) {
    ASSERT_TRUE(qxuitest::RunUntil([&] { return keys_->watched() == std::vector<int>{kHotKeyF12}; }));
    EXPECT_TRUE(Key({kHotKeyF12, true}));
    Advance(100);
    EXPECT_TRUE(Key({kHotKeyF12, true}));
    Advance(1);
    ASSERT_TRUE(WaitStandbyEnd());
  });
  ASSERT_TRUE(p_.h.Command(33018));
  p_.h.RunPosted();
  EXPECT_EQ(reentry, (std::vector<intptr_t>{1, 1}));
  ASSERT_EQ(tones->size(), 2u);
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  const double expected[] = {1404, 351};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& pcm = (*tones)[i];
    EXPECT_EQ(pcm.size(), 32768u);
    const std::string raw = p_.h.HomeFile("tone" + std::to_string(i) + ".raw");
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), pcm.size());
    std::string out;
    ASSERT_EQ(qxtest::RunCommand("sox -t raw -r 44100 -e signed -b 16 -c 2 '" + raw + "' -n remix 1 stat 2>&1", &out),
              0);
    const size_t at = out.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << out;
    const double hz = std::atof(out.c_str() + at + std::strlen("Rough   frequency:"));
    EXPECT_NEAR(hz, expected[i], expected[i] * 0.05) << out;
  }
}

// An empty region (after clipping to the screen) is refused; a failed write
// shows its message once, stops the capture and adds nothing.
TEST_F(DesktopCaptureProgram, EmptyRegionAndFailedWrite) {
  auto& a = p_.h.Dialogs().On(kIddDesktopCap);
  SetRegion(a, 700, 0, 100, 100);
  a.Click(kIdcDeskStandby).Run([&](qxui::Dialog&) { EXPECT_EQ(tool_->run.standby.load(), 0); });
  SetRegion(a, 0, 0, 200, 200);
  a.Set(kIdcDeskCount, "3").Click(kIdcDeskStandby).Run([&](qxui::Dialog&) {
    ASSERT_TRUE(qxuitest::RunUntil([&] { return keys_->watched() == std::vector<int>{kHotKeyF12}; }));
    EXPECT_TRUE(Key({kHotKeyF12, true}));
    qxtest::UnderFileSizeLimit(4096, [&] {
      Advance(100);
      ASSERT_TRUE(qxuitest::RunUntil([&] { return tool_->doneCount.load() == 1; }));
    });
    Advance(1);
    ASSERT_TRUE(WaitStandbyEnd());
  });
  ASSERT_TRUE(p_.h.Command(33018));
  p_.h.RunPosted();
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"1 から 9999 までの整数を入力してください。", "書き込みに失敗しました"}));
  EXPECT_EQ(p_.doc->Core().itemCount, 5);
  EXPECT_EQ(tool_->run.capturedCount.load(), 1);
  EXPECT_EQ(tool_->run.savedCount.load(), 0);
}

TEST(DesktopCaptureProgramNoX11, TheToolIsRefusedWithItsMessage) {
  Program p;
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.h.Command(33018));
  p.h.RunPosted();
  std::vector<std::string> messages;
  for (const auto& r : p.h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) messages.push_back(r.text);
  EXPECT_EQ(messages, std::vector<std::string>{kNoX11Text});
  EXPECT_EQ(p.h.Dialogs().Count(kIddDesktopCap), 0u);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
