// The capture chain on the fake back-end: the device's sound, whatever its
// format, comes out as 44100 Hz 16-bit stereo blocks; and Stop always ends
// the capture thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/media/audio/mix_down.h"
#include "engine/media/endpoint/endpoints.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

using qx::endpoint::EndpointFormat;
using qx::endpoint::FakeEndpoint;
using qx::endpoint::FakeFlow;

// Bits 0 to 5 give 0x3F and bits 9 and 10 give 0x600: eight bits for eight channels.
constexpr uint32_t kMask71 = 0x63F;  // front L/R/C, LFE, back L/R, side L/R

FakeEndpoint Render(const std::string& name, EndpointFormat f, std::vector<uint8_t> pcm) {
  FakeEndpoint e;
  e.flow = FakeFlow::kRender;
  e.name = name;
  e.format = f;
  e.pcm = std::move(pcm);
  return e;
}

EndpointFormat Format(int32_t channels, int32_t rate, int32_t bits, uint32_t mask, bool isFloat = false) {
  EndpointFormat f;
  f.channels = channels;
  f.rate = rate;
  f.bits = bits;
  f.mask = mask;
  f.isFloat = isFloat;
  return f;
}

// Being a destructor, the reset also runs when an ASSERT or a skip leaves the test early, so fake
// endpoints do not reach the next test.
struct EndpointsReset {
  ~EndpointsReset() { qx::endpoint::ResetEndpoints(); }
};

TEST(EndpointCapture, CdQualityNeedsNothingAndComesBackBitExact) {
  const std::vector<uint8_t> source =
      qxtest::SoxRaw("s16_44k_stereo.raw", "-n -r 44100 -c 2 -b 16 -e signed -t raw $OUT synth 0.5 sine 440 sine 660");
  if (source.empty()) QX_SKIP_WITHOUT_TOOL("sox");
  EndpointsReset reset;
  qx::endpoint::UseFakeEndpoints({Render("CD", Format(2, 44100, 16, 3), source)});
  const qxtest::Captured c = qxtest::CaptureOnManualClock("CD", 1500);
  EXPECT_FALSE(c.filter);
  EXPECT_FALSE(c.converter);
  EXPECT_FALSE(c.mixDown);
  // 1500 ms at 176400 bytes a second is 264600 bytes, or 16 whole blocks of 16384. Asking for 15
  // allows for one still on its way.
  ASSERT_GE(c.bytes.size(), 15u * 16384);
  // The joined blocks are the source, looped.
  for (size_t i = 0; i < c.bytes.size(); i += source.size()) {
    // The source is half a second, 88200 bytes, so the capture runs past its end. Each pass
    // compares one loop of it, and the last pass only what is left.
    const size_t n = std::min(source.size(), c.bytes.size() - i);
    ASSERT_EQ(std::memcmp(c.bytes.data() + i, source.data(), n), 0) << "at byte " << i;
  }
}

TEST(EndpointCapture, OtherFormatsArriveAs44kStereo16InWholeBlocks) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* sox;
    EndpointFormat format;
    bool filter, converter, mixDown;
    double left;  // the expected RMS of the left output, full scale 1
  };
  // A 1 kHz tone at -6 dBFS (0.5 peak). The 7.1 one is on front left and
  // right only: the down-mix gives front left 4 of the left side's 14.
  const double tone = 0.5 / std::sqrt(2.0);
  int32_t sumLeft71 = 0;
  // The divisor is summed from the engine's own gain table over the speakers in the mask. Position
  // 3, the LFE, is left out. With a sum of 14 the expected level is 4 / 14 of the tone, about
  // 0.101 RMS.
  for (int p = 0; p < qx::audio::kSpeakerPositions; ++p)
    if ((kMask71 >> p & 1) && p != 3) sumLeft71 += qx::audio::kMixGainLeft[p];
  const Case cases[] = {
      {"Surround", "f32_48k_71.raw",
       "-n -r 48000 -b 32 -e floating-point -t raw $OUT synth 1 sine 1000 gain -6.0206 remix 1 1 0 0 0 0 0 0",
       Format(8, 48000, 32, kMask71, true), true, true, true, tone * 4 / sumLeft71},
      {"Mono24", "s24_48k_mono.raw", "-n -r 48000 -c 1 -b 24 -e signed -t raw $OUT synth 1 sine 1000 gain -6.0206",
       Format(1, 48000, 24, 4), true, true, false, tone},
      {"Half", "s16_22k_stereo.raw", "-n -r 22050 -c 2 -b 16 -e signed -t raw $OUT synth 1 sine 1000 gain -6.0206",
       Format(2, 22050, 16, 3), false, true, false, tone},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<uint8_t> source = qxtest::SoxRaw(k.fixture, k.sox);
    if (source.empty()) QX_SKIP_WITHOUT_TOOL("sox");
    EndpointsReset reset;
    qx::endpoint::UseFakeEndpoints({Render(k.name, k.format, source)});
    const qxtest::Captured c = qxtest::CaptureOnManualClock(k.name, 1200);
    // Among these cases the filter is expected only for the 48000 Hz sources, and the mix-down
    // only for eight channels. Mono becomes stereo without it.
    EXPECT_EQ(c.filter, k.filter);
    EXPECT_EQ(c.converter, k.converter);
    EXPECT_EQ(c.mixDown, k.mixDown);
    // 1200 ms is 211680 bytes, or 12 whole blocks; 11 leaves room for one not yet delivered.
    ASSERT_GE(c.blockSizes.size(), 11u);
    for (int32_t b : c.blockSizes) EXPECT_EQ(b, 16384);

    qxtest::ScratchDir dir("endpoint_capture");
    const std::string wav = dir.File(std::string(k.name) + ".wav");
    ASSERT_TRUE(qxtest::WriteWav16(wav, c.bytes));
    std::string info;
    // Each soxi call prints one value and a newline, so the order of the options fixes the joined
    // text compared below.
    for (const char* option : {"-r", "-c", "-b"}) {
      std::string part;
      ASSERT_EQ(qxtest::RunCommand(std::string("soxi ") + option + " '" + wav + "'", &part), 0);
      info += part;
    }
    EXPECT_EQ(info, "44100\n2\n16\n");
    // Both channels are held to the left level, since the mono and stereo tones are equal on both
    // sides and the 7.1 tone is on front left and front right alike.
    for (int channel : {1, 2}) {
      const qxtest::SoxStat s = qxtest::StatOfChannel(wav, channel);
      ASSERT_TRUE(s.ok);
      EXPECT_NEAR(s.frequency, 1000.0, 10.0) << "channel " << channel;
      // The ratio is taken in decibels; 0.2 dB allows about 2.3 percent either way.
      EXPECT_NEAR(20 * std::log10(s.rms / k.left), 0.0, 0.2) << "channel " << channel << " rms " << s.rms;
      EXPECT_LT(s.maximum, 0.99) << "channel " << channel;
    }
  }
}

// ---- Stop ----

struct Gate {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> block{false};
  // Manual reset keeps the gate open once it is set, so a callback that arrives later does not
  // block.
  qx::Event open{qx::kManualReset};
};

// `inside` is set before the wait and cleared after it. A test can therefore see a callback being
// held, and a false value after Stop shows that it ran to its end.
void GatedBlock(void* context, const uint8_t*, int32_t) {
  auto* g = static_cast<Gate*>(context);
  g->inside.store(true);
  ++g->calls;
  if (g->block.load()) g->open.Wait(qx::kInfinite);
  g->inside.store(false);
}

TEST(EndpointCapture, StopEndsTheThreadWhileBlocksFlowWhileTheCallbackBlocksAndAfterAFailedOpen) {
  EndpointsReset reset;
  FakeEndpoint bad = Render("Eight bits", Format(2, 44100, 8, 3), {});
  qx::endpoint::UseFakeEndpoints({Render("Silent", Format(2, 48000, 16, 3), {}), bad});
  qx::ManualClock clock;

  {  // blocks flowing
    // The gate is declared before the capture so that it is destroyed after it, as the callback
    // holds a pointer to it.
    Gate g;
    CWasapiCapture capture;
    ASSERT_EQ(capture.Start(1, "Silent", 2, 44100, 16, 4096, &g, &GatedBlock), 1);
    // The capture thread must be asleep on the manual clock before time moves, so that the advance
    // wakes a thread already waiting.
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    clock.Advance(500);
    // 500 ms is 88200 bytes, about 21 blocks of 4096, so 10 is reached with room to spare.
    ASSERT_TRUE(qxtest::WaitUntil([&] { return g.calls.load() >= 10; }));
    capture.Stop();
    EXPECT_FALSE(capture.Running());
    const int calls = g.calls.load();
    // Time moves on after Stop, yet the count must stay as it was: no callback may come once Stop
    // has returned.
    clock.Advance(500);
    EXPECT_EQ(g.calls.load(), calls);
    // And it starts again.
    ASSERT_EQ(capture.Start(1, "Silent", 2, 44100, 16, 4096, &g, &GatedBlock), 1);
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    clock.Advance(200);
    ASSERT_TRUE(qxtest::WaitUntil([&] { return g.calls.load() > calls; }));
  }
  {  // the callback blocks: Stop waits for it, and returns once it has ended
    Gate g;
    g.block.store(true);
    CWasapiCapture capture;
    ASSERT_EQ(capture.Start(1, "Silent", 2, 44100, 16, 4096, &g, &GatedBlock), 1);
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    // The advance runs on its own thread so that this one can watch for the callback. It is joined
    // while the gate is still shut.
    std::thread advance([&] { clock.Advance(100); });
    ASSERT_TRUE(qxtest::WaitUntil([&] { return g.inside.load(); }));
    advance.join();
    std::atomic<bool> stopped{false};
    std::thread opener([&] {
      // Opens the gate only while Stop runs: Stop must not return before.
      qx::SleepMs(20);
      EXPECT_FALSE(stopped.load());
      g.open.Set();
    });
    capture.Stop();
    stopped.store(true);
    opener.join();
    EXPECT_FALSE(g.inside.load());
    // 100 ms holds about four blocks, but only the held callback may have run: Stop must end the
    // thread before it delivers another.
    EXPECT_EQ(g.calls.load(), 1);
  }
  {  // the device did not open: the thread runs without sound until stopped
    Gate g;
    CWasapiCapture capture;
    // Start returns 1 even though the 8-bit device cannot be opened, so its result does not tell
    // whether sound will come.
    ASSERT_EQ(capture.Start(1, "Eight bits", 2, 44100, 16, 4096, &g, &GatedBlock), 1);
    clock.Advance(300);
    capture.Stop();
    EXPECT_FALSE(capture.Running());
    EXPECT_EQ(g.calls.load(), 0);
  }
  {  // unknown names and targets the converter cannot make do not start
    Gate g;
    CWasapiCapture capture;
    // Each call changes one argument of a working Start: the case of the name, the first argument,
    // six channels, and a block size of zero.
    EXPECT_EQ(capture.Start(1, "silent", 2, 44100, 16, 4096, &g, &GatedBlock), 0);
    EXPECT_EQ(capture.Start(0, "Silent", 2, 44100, 16, 4096, &g, &GatedBlock), 0);
    EXPECT_EQ(capture.Start(1, "Silent", 6, 44100, 16, 4096, &g, &GatedBlock), 0);
    EXPECT_EQ(capture.Start(1, "Silent", 2, 44100, 16, 0, &g, &GatedBlock), 0);
    // Stop must also return on a capture that never started.
    capture.Stop();
  }
}

}  // namespace
