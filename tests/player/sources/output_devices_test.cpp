// The player's sound outputs on the fake endpoint back-end: the list the
// device choice shows and CSoundEx playing on the chosen entry (also run
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/media/endpoint/endpoints.h"
#include "platform/manual_clock.h"
#include "player/sources/playback/sound_ex.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/support/clock_steps.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

TEST(OutputDevices, PlayerOutputsAreTheEndpointOutputsAndCSoundExPlaysOnTheChosenOne) {
  qxtest::ScratchDir dir("player_outputs");
  const std::vector<std::string> names = {"スピーカー (USB)", "HDMI", "Line"};
  std::vector<qx::endpoint::FakeEndpoint> endpoints;
  qx::endpoint::FakeEndpoint render;
  render.flow = qx::endpoint::FakeFlow::kRender;
  render.name = "Monitor of nothing";  // a render endpoint is no output
  endpoints.push_back(render);
  for (size_t i = 0; i < names.size(); ++i) {
    qx::endpoint::FakeEndpoint out;
    out.flow = qx::endpoint::FakeFlow::kOutput;
    out.name = names[i];
    out.outputFile = dir.File("out" + std::to_string(i) + ".raw");
    endpoints.push_back(out);
  }
  qx::endpoint::UseFakeEndpoints(endpoints);
  const std::vector<std::string> list = PlayerOutputDevices();
  EXPECT_EQ(list, (std::vector<std::string>{"default", "スピーカー (USB)", "HDMI", "Line"}));

  // A 1 kHz tone of 44100 Hz 16-bit stereo, one device buffer long.
  std::vector<uint8_t> tone(16384);
  for (size_t f = 0; f < tone.size() / 4; ++f) {
    const auto v = static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 1000 * double(f) / 44100)));
    for (int c = 0; c < 2; ++c) {
      tone[4 * f + 2 * c] = static_cast<uint8_t>(v);
      tone[4 * f + 2 * c + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
  }
  for (size_t chosen = 0; chosen < names.size(); ++chosen) {
    SCOPED_TRACE(names[chosen]);
    for (size_t i = 0; i < names.size(); ++i) std::remove(dir.File("out" + std::to_string(i) + ".raw").c_str());
    // The device choice keeps the entry's index and name.
    const int32_t id = FindSoundDevice(static_cast<int32_t>(chosen), names[chosen], list);
    ASSERT_EQ(id, static_cast<int32_t>(chosen));
    qx::ManualClock clock;
    CSoundEx sound(&OpenPlayerOutput);
    sound.SetDeviceList(list);
    sound.ring.Allocate(176400);
    ASSERT_TRUE(sound.Start(44100, id));
    ASSERT_EQ(sound.ring.Write(tone.data(), static_cast<int32_t>(tone.size()), 0), 1);
    clock.Advance(1);  // the primers come back
    ASSERT_TRUE(qxtest::WaitUntil([&] { return sound.ring.GetUsed() == 0; }));
    // Stop lets the buffers at the device play out while the clock moves.
    qxtest::WhileAdvancing(clock, [&] { sound.Stop(); });
    for (size_t i = 0; i < names.size(); ++i) {
      const std::vector<uint8_t> played = qxtest::ReadBytes(dir.File("out" + std::to_string(i) + ".raw"));
      if (i != chosen) {
        EXPECT_TRUE(played.empty()) << names[i];
        continue;
      }
      // The two 4-byte primers, then the tone.
      ASSERT_GE(played.size(), 8 + tone.size());
      EXPECT_TRUE(std::equal(tone.begin(), tone.end(), played.begin() + 8));
    }
  }
  qx::endpoint::ResetEndpoints();
}

}  // namespace
}  // namespace qx::player
