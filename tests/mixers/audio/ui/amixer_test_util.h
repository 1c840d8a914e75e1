// The audio mixer settings program run in process on fake sound endpoints
// and the manual clock: a playback device "Speakers" (48 kHz float 7.1
// playing 440 Hz on its front pair), recording devices "Mic" (44.1 kHz
// 16-bit mono, 1 kHz at -12 dBFS), "Tone3k" and "Tone300" (3 kHz and 300 Hz
// at -12 dBFS) and "Broken" (a format no capture opens), and outputs
// "Speakers" (silent) and "Out", whose sound goes to a file the tests
// measure with sox.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/mixer_settings/audio_mixer_settings.h"
#include "engine/media/endpoint/endpoints.h"
#include "mixers/audio/ui/amixer_app.h"
#include "mixers/audio/ui/amixer_dialog.h"
#include "mixers/audio/ui/resource.h"
#include "platform/manual_clock.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"

namespace amixertest {

using qx::mixers::CSetupDialogDlg;
namespace ids = qx::mixers::amixer;

inline std::vector<uint8_t> Sox(const std::string& name, const std::string& args) {
  return qxtest::SoxRaw(name, "-D " + args);
}

inline qx::endpoint::FakeEndpoint Endpoint(qx::endpoint::FakeFlow flow, const std::string& name, int32_t rate,
                                           int32_t channels, int32_t bits, bool isFloat, uint32_t mask,
                                           std::vector<uint8_t> pcm) {
  qx::endpoint::FakeEndpoint e;
  e.flow = flow;
  e.name = name;
  e.format.rate = rate;
  e.format.channels = channels;
  e.format.bits = bits;
  e.format.isFloat = isFloat;
  e.format.mask = mask;
  e.pcm = std::move(pcm);
  return e;
}

// The sound of a stretch of the monitor's file: what it played in it, less
// buffers of silence played while the mix was late.
struct Played {
  double rms[2] = {0, 0};
  double frequency = 0;
  bool ok = false;
  std::vector<int16_t> left;
  // The strength of the left channel at a frequency (a single-bin DFT).
  double Level(double hz) const {
    double re = 0, im = 0;
    for (size_t i = 0; i < left.size(); ++i) {
      const double a = 2 * M_PI * hz * double(i) / 44100;
      re += left[i] * std::cos(a);
      im += left[i] * std::sin(a);
    }
    return std::hypot(re, im) / std::max<size_t>(1, left.size());
  }
  // The frequency of the strongest component between lo and hi Hz.
  double Peak(double lo, double hi) const {
    double best = lo, level = -1;
    for (double hz = lo; hz <= hi; hz += 2)
      if (Level(hz) > level) level = Level(hz), best = hz;
    return best;
  }
};

class AMixerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    using qx::endpoint::FakeFlow;
    const auto speakers = Sox("amixer_speakers.raw",
                              "-r 48000 -c 1 -n -b 32 -e floating-point -c 8 -t raw \"$OUT\" synth 0.5 sine 440 "
                              "vol -30dB remix 1 1 0 0 0 0 0 0");
    const auto mic =
        Sox("amixer_mic.raw", "-r 44100 -c 1 -n -b 16 -e signed-integer -t raw \"$OUT\" synth 0.5 sine 1000 vol -12dB");
    const auto t3k =
        Sox("amixer_3k.raw", "-r 44100 -c 1 -n -b 16 -e signed-integer -t raw \"$OUT\" synth 0.5 sine 3000 vol -12dB");
    const auto t300 =
        Sox("amixer_300.raw", "-r 44100 -c 1 -n -b 16 -e signed-integer -t raw \"$OUT\" synth 0.5 sine 300 vol -12dB");
    if (speakers.size() != 48000u / 2 * 32 || mic.empty() || t3k.empty() || t300.empty()) {
      haveSox = false;
      return;
    }
    outFile = h.HomeFile("out.raw");
    std::vector<qx::endpoint::FakeEndpoint> list{
        Endpoint(FakeFlow::kRender, "Speakers", 48000, 8, 32, true, 0x63F, speakers),
        Endpoint(FakeFlow::kRender, "Broken", 44100, 2, 8, false, 0x3, {}),
        Endpoint(FakeFlow::kCapture, "Mic", 44100, 1, 16, false, 0x4, mic),
        Endpoint(FakeFlow::kCapture, "Tone3k", 44100, 1, 16, false, 0x4, t3k),
        Endpoint(FakeFlow::kCapture, "Tone300", 44100, 1, 16, false, 0x4, t300),
        Endpoint(FakeFlow::kOutput, "Speakers", 44100, 2, 16, false, 0x3, {}),
        Endpoint(FakeFlow::kOutput, "Out", 44100, 2, 16, false, 0x3, {}),
    };
    list.back().outputFile = outFile;
    fake = qx::endpoint::UseFakeEndpoints(std::move(list));
    clock = &h.Clock();
  }
  void TearDown() override { qx::endpoint::ResetEndpoints(); }

  // Starts the program; body runs in the dialog's loop, which the script
  // then cancels unless the body closed it.
  void Run(const std::function<void(CSetupDialogDlg&)>& body) {
    bool ran = false;
    h.Dialogs().On(ids::kIddAMixer).Run([&](qxui::Dialog& d) {
      ran = true;
      dlg_ = static_cast<CSetupDialogDlg*>(&d);
      body(*dlg_);
      dlg_ = nullptr;
    });
    EXPECT_FALSE(h.Start(std::make_unique<qx::mixers::CSetupDialogApp>()));
    EXPECT_TRUE(ran);
  }

  // The line of a list holding an input's name (-1: none).
  static int LineOf(CSetupDialogDlg& d, int list, const std::string& name) {
    return d.Item(list).FindStringExact(name);
  }
  // Adds an input to the mix through 1013 and 1014.
  static void Add(CSetupDialogDlg& d, const std::string& name) {
    const int line = LineOf(d, ids::kIdcOutside, name);
    ASSERT_GE(line, 0) << name;
    d.Item(ids::kIdcOutside).Select(line);
    d.Item(ids::kIdcAdd).Click();
    ASSERT_GE(LineOf(d, ids::kIdcMixed, name), 0) << name;
  }
  // Selects a mixed input in 1015.
  static void Edit(CSetupDialogDlg& d, const std::string& name) {
    const int line = LineOf(d, ids::kIdcMixed, name);
    ASSERT_GE(line, 0) << name;
    d.Item(ids::kIdcMixed).Select(line);
  }
  // The monitor on "Out".
  static void MonitorOnOut(CSetupDialogDlg& d) {
    const int line = d.Item(ids::kIdcOutputDevice).FindStringExact("Out");
    ASSERT_GT(line, 0);
    d.Item(ids::kIdcOutputDevice).Select(line);
    if (!d.Item(ids::kIdcMonitor).Check()) d.Item(ids::kIdcMonitor).Click();
  }

  // The threads that sleep on the clock: the mixing thread and the capture
  // of each mixed input that opened.
  size_t Sleepers() const {
    size_t n = 1;
    for (int32_t i : dlg_->core.Listed(true))
      if (qx::AudioInputName(dlg_->core.Record(i)) != "Broken") ++n;
    return n;
  }
  // Moves the clock 10 ms at a time, each step once every thread of the mix
  // waits on it, and lets the dialog handle what the threads posted.
  void Advance(uint64_t ms) {
    const size_t sleepers = Sleepers();
    for (uint64_t t = 0; t < ms; t += 10) {
      ASSERT_TRUE(clock->WaitForSleepers(sleepers, qxtest::kHangMs));
      clock->Advance(10);
    }
    h.RunPosted();
  }

  // Plays until the monitor has played `ms` of sound more than its ring
  // holds (a second) and measures the last `measureMs` of it. The fake
  // output plays on the clock but on its own thread, which may let the
  // clock run ahead of it: what it played is counted, not the clock.
  Played PlayAndMeasure(uint64_t ms = 1000, uint64_t measureMs = 500) {
    const size_t before = qxtest::ReadBytes(outFile).size();
    const size_t need = before + size_t(1000 + ms) * 44100 / 1000 * 4;
    qxtest::StepUntil([&] { Advance(250); }, [&] { return qxtest::ReadBytes(outFile).size() >= need; });
    std::vector<uint8_t> bytes = qxtest::ReadBytes(outFile);
    Played p;
    if (bytes.size() < need) return p;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(before));
    bytes.resize(bytes.size() - bytes.size() % 4);
    const size_t want = size_t(measureMs) * 44100 / 1000 * 4;
    if (bytes.size() > want) bytes.erase(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(want));
    // Silence the output played while it waited for the mix (64-frame runs).
    std::vector<uint8_t> kept;
    for (size_t i = 0; i + 256 <= bytes.size(); i += 256)
      if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                      bytes.begin() + static_cast<std::ptrdiff_t>(i + 256), [](uint8_t b) { return b != 0; }))
        kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                    bytes.begin() + static_cast<std::ptrdiff_t>(i + 256));
    if (kept.size() < want / 4) return p;
    const std::string wav = h.HomeFile("measure.wav");
    if (!qxtest::WriteWav16(wav, kept)) return p;
    const qxtest::SoxStat left = qxtest::StatOfChannel(wav, 1), right = qxtest::StatOfChannel(wav, 2);
    p.rms[0] = left.rms;
    p.rms[1] = right.rms;
    p.frequency = left.frequency;
    p.ok = left.ok && right.ok;
    for (size_t i = 0; i + 3 < kept.size(); i += 4) p.left.push_back(static_cast<int16_t>(kept[i] | kept[i + 1] << 8));
    return p;
  }

  qxtest::IpcNamespace ipc;
  qxuitest::ProgramHarness h{"mixers/audio"};
  qx::ManualClock* clock = nullptr;
  CSetupDialogDlg* dlg_ = nullptr;
  std::shared_ptr<qx::endpoint::FakeEndpoints> fake;
  std::string outFile;
  bool haveSox = true;
};

}  // namespace amixertest
