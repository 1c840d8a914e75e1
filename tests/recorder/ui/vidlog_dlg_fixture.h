// The recorder's main dialog run in process: a fixture that starts the
// program under a temporary home with synthetic devices on the manual clock
// and runs a test's steps inside the main dialog's modal loop.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "engine/media/capture/devices.h"
#include "platform/manual_clock.h"
#include "recorder/ui/resource.h"
#include "recorder/ui/vidlog_app.h"
#include "recorder/ui/vidlog_dlg.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/program_harness.h"
#include "ui/ui_thread.h"

namespace qx::recorder {

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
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
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The program under a temporary home with a camera (320x240 30 fps unless
// given) and a 48 kHz tone; the main dialog's steps run inside its modal loop.
class VidlogDlg : public ::testing::Test {
 protected:
  explicit VidlogDlg(const char* camera = "testsrc2=s=320x240:r=30") {
    clock_ = &h.Clock();
    AddSyntheticDevice(DeviceCategory::kVideoInput, "Camera", "lavfi", camera);
    AddSyntheticDevice(DeviceCategory::kAudioInput, "Tone", "lavfi", "sine=f=1000:r=48000");
    out = h.HomeFile("out/");
    EXPECT_EQ(std::system(("mkdir -p '" + out + "'").c_str()), 0);
  }
  ~VidlogDlg() override { ClearSyntheticDevices(); }

  // Starts the program; body runs in the main dialog's loop, which the
  // script then cancels (the close box).
  void Run(const std::function<void(CVidlogDlg&)>& body, const std::function<void(CVidlogApp&)>& before = {}) {
    h.Dialogs().On(kIddInitialSel).Ok();
    h.Dialogs().On(kIddVidlog).Run([&](qxui::Dialog& d) {
      ran = true;
      body(static_cast<CVidlogDlg&>(d));
    });
    auto app = std::make_unique<CVidlogApp>();
    app->programFolder = h.HomeFile("program/");
    EXPECT_EQ(std::system(("mkdir -p '" + app->programFolder + "'").c_str()), 0);
    if (before) {
      CVidlogApp* a = app.get();
      auto run = a->runMainDialog;
      a->runMainDialog = [before, run](CVidlogApp& v) {
        before(v);
        run(v);
      };
    }
    EXPECT_FALSE(h.Start(std::move(app)));
    EXPECT_TRUE(ran);
  }

  // Timer 0 opens the first device; then a few frames.
  void Open(CVidlogDlg& d) {
    clock_->Advance(1);
    ASSERT_TRUE(d.session->Capturing());
    Frames(d, 3);
  }
  // Moves the clock until the camera has delivered count more frames.
  void Frames(CVidlogDlg& d, int64_t count) {
    const int64_t target = d.session->Video().Delivered() + count;
    for (int i = 0; i < 2000 && d.session->Video().Delivered() < target; ++i) {
      if (!clock_->WaitForSleepers(1, qxtest::kHangMs)) {
        ADD_FAILURE() << "the camera's thread did not sleep on the clock again";
        break;
      }
      clock_->Advance(1);
    }
    qxui::PumpEvents();
  }
  // Moves the clock while a recording runs: each wake waits for the woken
  // threads however long a frame takes to write (up to settleMs, which a
  // busy machine stretches; a worker that starts the next recording waits
  // for the interface thread meanwhile, so tests of the restart wait less).
  void Advance(uint64_t ms, uint32_t settleMs = 5000) {
    clock_->SetSettleTime(settleMs);
    for (uint64_t t = 0; t < ms; t += 100) {
      clock_->Advance(std::min<uint64_t>(100, ms - t));
      qxui::PumpEvents();
    }
    clock_->SetSettleTime(200);
  }
  // Presses the record button and waits until the worker has entered its
  // recording state and it and the devices sleep on the clock, so no time
  // passes before the recording takes frames.
  void StartRecording(CVidlogDlg& d) {
    d.Item(kIdcRecord).Click();
    ASSERT_EQ(d.flags.recording.load(), 1);
    ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return d.flags.workerRecording.load() != 0; }, qxtest::kHangMs));
    EXPECT_TRUE(clock_->WaitForSleepers(d.session->AudioChannels() > 0 ? 3 : 2, qxtest::kHangMs));
  }
  void SetOutput(CVidlogDlg& d, const std::string& path, int format) {
    d.Item(kIdcOutputFormat).Select(format);
    d.Item(kIdcOutputPath).Type(path);
  }

  qxuitest::ProgramHarness h{"recorder"};
  qx::ManualClock* clock_ = nullptr;
  std::string out;
  bool ran = false;
};

}  // namespace qx::recorder
