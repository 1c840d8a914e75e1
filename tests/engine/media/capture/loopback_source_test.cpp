// Sound sources by name: the loopback record, the choice between a render
// endpoint's loopback and a capture device, and the loopback kind of the
// sound capture filling a grabber's ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/media/av/sample_grabber.h"
#include "engine/media/capture/capture_graph.h"
#include "engine/media/capture/devices.h"
#include "engine/media/capture/loopback_source.h"
#include "engine/media/endpoint/endpoints.h"
#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "tests/support/hang_bound.h"

namespace {

std::vector<uint8_t> Bytes(const QXCAOPENMEM& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(p, p + sizeof r);
}

TEST(QXCAOPENMEM, GoldenBytes) {
  // Flag 1: the name stays zero.
  std::vector<uint8_t> want(524, 0);
  want[0] = 1;
  EXPECT_EQ(Bytes(LoopbackRecord(true, "ignored")), want);
  EXPECT_EQ(LoopbackEndpointName(LoopbackRecord(true, "ignored")), "");

  // Flag 0 and a name: UTF-16LE units, NUL, zeros.
  want.assign(524, 0);
  const char16_t name[] = u"スピーカー (Speakers)";
  for (size_t i = 0; name[i]; ++i) {
    want[4 + 2 * i] = static_cast<uint8_t>(name[i]);
    want[5 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
  }
  const QXCAOPENMEM named = LoopbackRecord(false, "スピーカー (Speakers)");
  EXPECT_EQ(Bytes(named), want);
  EXPECT_EQ(LoopbackEndpointName(named), "スピーカー (Speakers)");

  // A 300-unit name keeps 259 units and its NUL.
  std::string longName;
  for (int i = 0; i < 300; ++i) longName += static_cast<char>('A' + i % 26);
  const std::vector<uint8_t> cut = Bytes(LoopbackRecord(false, longName));
  for (int i = 0; i < 259; ++i) {
    ASSERT_EQ(cut[4 + 2 * i], static_cast<uint8_t>('A' + i % 26)) << i;
    ASSERT_EQ(cut[5 + 2 * i], 0) << i;
  }
  EXPECT_EQ(cut[522], 0);
  EXPECT_EQ(cut[523], 0);
  EXPECT_EQ(LoopbackEndpointName(LoopbackRecord(false, longName)), longName.substr(0, 259));
}

qx::endpoint::FakeEndpoint Render(const std::string& name) {
  qx::endpoint::FakeEndpoint e;
  e.flow = qx::endpoint::FakeFlow::kRender;
  e.name = name;
  e.format.channels = 2;
  e.format.rate = 48000;
  e.format.bits = 16;
  e.format.mask = 3;
  for (int i = 0; i < 4800; ++i) {  // a ramp, looped
    const int16_t v = static_cast<int16_t>(i * 5);
    const uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
    e.pcm.insert(e.pcm.end(), {lo, hi, lo, hi});
  }
  return e;
}

TEST(OpenSoundSource, LoopbackEntryRenderEndpointsFirstThenCaptureDevices) {
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Desk", "lavfi", "sine=f=440:r=44100");
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Both", "lavfi", "sine=f=880:r=44100");
  qx::endpoint::UseFakeEndpoints({Render("Speakers"), Render("Both")});
  struct Case {
    const char* name;
    bool found, loopback;
    int32_t flag;
    const char* endpoint;  // loopback: the name in the record
    const char* url;       // device: its graph
  } cases[] = {
      {"ループバック音源", true, true, 1, "", nullptr},
      {"Speakers", true, true, 0, "Speakers", nullptr},
      {"Both", true, true, 0, "Both", nullptr},  // the endpoint wins
      {"Desk", true, false, 0, nullptr, "sine=f=440:r=44100"},
      {"speakers", false, false, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<SoundSource> s = OpenSoundSource(c.name);
    ASSERT_EQ(s != nullptr, c.found);
    if (!s) continue;
    EXPECT_EQ(s->loopback, c.loopback);
    if (c.loopback) {
      EXPECT_EQ(s->record.useDefaultLoopback, c.flag);
      EXPECT_EQ(LoopbackEndpointName(s->record), c.endpoint);
    } else {
      EXPECT_EQ(s->device.url, c.url);
    }
  }
  // Without render endpoints the loopback entry opens nothing.
  qx::endpoint::UseFakeEndpoints({});
  SoundCapture sound;
  EXPECT_FALSE(sound.Open(*OpenSoundSource("ループバック音源")));
  ClearSyntheticDevices();
  qx::endpoint::ResetEndpoints();
}

TEST(SoundCapture, LoopbackKindFillsTheRingInProposedBlocks) {
  qx::endpoint::UseFakeEndpoints({Render("Speakers")});
  qx::ManualClock clock;
  CRingBuffer ring;
  ring.Allocate(1 << 20);
  ring.Reset();
  CSampleGrabberCB grabber;
  grabber.audioRing = &ring;
  SoundCapture sound;
  ASSERT_TRUE(sound.Open(*OpenSoundSource("Speakers")));
  EXPECT_TRUE(sound.IsLoopback());
  EXPECT_EQ(sound.Rate(), 44100);
  EXPECT_EQ(sound.Channels(), 2);
  EXPECT_EQ(sound.Bits(), 16);
  EXPECT_EQ(sound.BlockBytes(), 16384);
  // 20 ms at 44100 Hz 16-bit stereo.
  EXPECT_TRUE(sound.ProposeBuffer(3528));
  EXPECT_EQ(sound.BlockBytes(), 3528);
  ASSERT_TRUE(sound.Start(&grabber, 44100, 2, 16));
  EXPECT_TRUE(sound.Running());
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(1000);
  // A second, in whole 20 ms blocks (the last may still be on its way).
  ASSERT_TRUE(qxtest::WaitUntil([&] { return sound.Delivered() >= 176400 - 2 * 3528; }));
  sound.Stop();
  EXPECT_FALSE(sound.Running());
  EXPECT_FALSE(sound.IsOpen());
  EXPECT_EQ(sound.Delivered() % 3528, 0);
  EXPECT_EQ(ring.GetUsed(), sound.Delivered());

  // A capture device takes no proposal; the default endpoint's loopback opens.
  SoundCapture other;
  ASSERT_TRUE(other.Open(*OpenSoundSource("ループバック音源")));
  EXPECT_TRUE(other.IsLoopback());
  other.Stop();
  SoundSource desk;
  desk.device.category = DeviceCategory::kAudioInput;
  desk.device.name = "Desk";
  desk.device.inputFormat = "lavfi";
  desk.device.url = "sine=f=440:r=44100";
  ASSERT_TRUE(other.Open(desk));
  EXPECT_FALSE(other.IsLoopback());
  EXPECT_FALSE(other.ProposeBuffer(3528));
  other.Stop();
  qx::endpoint::ResetEndpoints();
}

}  // namespace
