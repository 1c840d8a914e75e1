// The recorder's sound inputs: the audio list, the device each entry opens
// (loopback entries open nothing in this build), and the buffer proposal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/media/capture/capture_formats.h"
#include "engine/media/capture/capture_graph.h"
#include "engine/media/capture/devices.h"
#include "recorder/core/capture_session.h"

namespace qx::recorder {
namespace {

TEST(AudioSources, ListSourcesAndBufferProposal) {
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Tone A", "lavfi", "sine=f=440:r=44100");
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Tone B", "lavfi", "sine=f=1000:r=48000");
  const AudioList list = FillAudioList();
  ASSERT_GE(list.entries.size(), 3u);
  EXPECT_EQ(list.entries.front(), "使用しない");
  EXPECT_EQ(list.entries[list.entries.size() - 2], "Tone A");
  EXPECT_EQ(list.entries.back(), "Tone B");
  // No endpoint enumerator: no loopback entries.
  EXPECT_EQ(list.loopbackIndex, -1);
  EXPECT_EQ(std::count(list.entries.begin(), list.entries.end(), "ループバック音源"), 0);

  struct Case {
    const char* name;
    const char* url;  // null: no source
  } cases[] = {
      {"Tone B", "sine=f=1000:r=48000"}, {"Tone A", "sine=f=440:r=44100"}, {"tone a", nullptr},
      {"使用しない", nullptr},           {"ループバック音源", nullptr},    {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = OpenAudioSource(c.name);
    if (!c.url) {
      EXPECT_EQ(source, nullptr);
      continue;
    }
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->url, c.url);
  }
  SoundCapture sound;
  ASSERT_TRUE(sound.Open(*OpenAudioSource("Tone A")));
  EXPECT_EQ(SetAudioBufferMs(sound, 2, 16, 44100, 20), BufferProposal::kNotSupported);
  EXPECT_EQ(ProposedAudioBufferBytes(2, 16, 44100, 20), 3528u);
  ClearSyntheticDevices();
}

}  // namespace
}  // namespace qx::recorder
