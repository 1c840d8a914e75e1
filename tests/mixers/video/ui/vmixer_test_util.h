// The video mixer settings program run in process: a fixture that starts it
// under a temporary home with its own names between processes, on the
// manual clock, and runs a test's steps inside the main dialog's loop; and
// the pictures the tests add.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "mixers/video/ui/resource.h"
#include "mixers/video/ui/vmixer_app.h"
#include "mixers/video/ui/vmixer_dialogs.h"
#include "platform/manual_clock.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/program_harness.h"
#include "ui/canvas.h"
#include "ui/ui_thread.h"

namespace vmixertest {

inline constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

// w x h pixels in four quadrants: red top left, green top right, blue bottom
// left, white bottom right (rows top-down).
inline std::vector<uint32_t> Quadrants(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
  return px;
}

inline bool WritePng(const std::string& path, int w, int h, const std::vector<uint32_t>& px) {
  qx::PixelsView view;
  view.pixels = reinterpret_cast<const uint8_t*>(px.data());
  view.width = w;
  view.height = h;
  view.stride = w * 4;
  return qx::SavePng(path, view, qx::PngColor::kRgba) == qx::kPictureOk;
}

// Scaling blends neighbours with fixed-point weights: a flat area may come
// out a few steps off.
inline ::testing::AssertionResult Near(uint32_t got, uint32_t want) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = (got >> shift) & 255, b = (want >> shift) & 255;
    if (a - b > 4 || b - a > 4)
      return ::testing::AssertionFailure() << std::hex << "0x" << got << " is not near 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

// The standard output of a shell command.
inline std::string RunCapture(const std::string& command) {
  std::string text;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    pclose(f);
  }
  return text;
}

class VMixerDlg : public ::testing::Test {
 protected:
  VMixerDlg() {
    clock_ = &h.Clock();
    for (int i = 0; i < 3; ++i) {
      pictures.push_back(h.HomeFile("q" + std::to_string(i) + ".png"));
      EXPECT_TRUE(WritePng(pictures.back(), 64 + 32 * i, 48, Quadrants(64 + 32 * i, 48)));
    }
  }

  // Starts the program; body runs in the main dialog's loop, which the
  // script then cancels unless the body closed it.
  void Run(const std::function<void(qx::mixers::CQXVVMixerSetupDlg&)>& body) {
    bool ran = false;
    h.Dialogs().On(qx::mixers::kIddVMixer).Run([&](qxui::Dialog& d) {
      ran = true;
      body(static_cast<qx::mixers::CQXVVMixerSetupDlg&>(d));
    });
    EXPECT_FALSE(h.Start(std::make_unique<qx::mixers::CQXVVMixerSetupApp>()));
    EXPECT_TRUE(ran);
  }

  // Moves the clock and waits until the preview timer has taken every frame
  // due (it ticks in real time), then lets the dialog handle what it posted.
  void Advance(qx::mixers::CQXVVMixerSetupDlg& d, uint64_t ms, bool handlePosted = true) {
    clock_->Advance(ms);
    EXPECT_TRUE(qxtest::WaitUntil([&] { return !d.setup.PreviewBehind(); }));
    if (handlePosted) h.RunPosted();
  }
  // Moves the clock a millisecond at a time until the preview made a new
  // picture and lets the dialog paint it; false when none came within two
  // seconds of clock.
  bool NextPicture(qx::mixers::CQXVVMixerSetupDlg& d) {
    const uint64_t made = d.setup.PicturesMade();
    for (int i = 0; i < 2000 && d.setup.PicturesMade() == made; ++i) Advance(d, 1, false);
    h.RunPosted();
    return d.setup.PicturesMade() > made;
  }
  // The colour the dialog shows at a point of the preview given as
  // fractions of its width and height.
  static uint32_t ShownAt(qx::mixers::CQXVVMixerSetupDlg& d, double fx, double fy) {
    const qxui::Rect place = d.PreviewPlace();
    qxui::Canvas grab;
    if (place.Width() <= 0 || !d.Grab(&grab)) return 0;
    const int x = place.left + static_cast<int>(fx * place.Width());
    const int y = place.top + static_cast<int>(fy * place.Height());
    if (x < 0 || y < 0 || x >= grab.Width() || y >= grab.Height()) return 0;
    uint32_t c;
    std::memcpy(&c, grab.Bits() + size_t(y) * grab.Stride() + size_t(x) * 4, 4);
    return c | 0xFF000000u;
  }
  // Adds a picture through 1005 with the source dialog's steps (OK when
  // none are given).
  void AddPicture(qx::mixers::CQXVVMixerSetupDlg& d, const std::string& path,
                  const std::function<void(qxui::DialogActions&)>& steps = {}) {
    h.Prompts().AnswerPath(path);
    qxui::DialogActions& a = h.Dialogs().On(qx::mixers::kIddAddPic);
    if (steps)
      steps(a);
    else
      a.Ok();
    d.Item(qx::mixers::kIdcAddPicture).Click();
  }

  qxtest::IpcNamespace ipc;
  qxuitest::ProgramHarness h{"mixers/video"};
  qx::ManualClock* clock_ = nullptr;
  std::vector<std::string> pictures;
};

}  // namespace vmixertest
