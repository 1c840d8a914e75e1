// The recorder's sound inputs on the fake endpoints: the audio list with and
// without an endpoint enumerator, the source each entry opens (render
// endpoints first), and the buffer proposal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/media/capture/capture_formats.h"
#include "engine/media/capture/capture_graph.h"
#include "engine/media/capture/devices.h"
#include "engine/media/endpoint/endpoints.h"
#include "recorder/core/capture_session.h"

namespace qx::recorder {
namespace {

using qx::endpoint::FakeEndpoint;
using qx::endpoint::FakeFlow;

FakeEndpoint Endpoint(FakeFlow flow, const std::string& name) {
  FakeEndpoint e;
  e.flow = flow;
  e.name = name;
  return e;
}

class AudioSources : public ::testing::Test {
 protected:
  AudioSources() {
    AddSyntheticDevice(DeviceCategory::kAudioInput, "Tone A", "lavfi", "sine=f=440:r=44100");
    AddSyntheticDevice(DeviceCategory::kAudioInput, "Mic", "lavfi", "sine=f=1000:r=48000");
  }
  ~AudioSources() override {
    qx::endpoint::ResetEndpoints();
    ClearSyntheticDevices();
  }
  // "使用しない" and the capture devices as the list shows them (the
  // system's own inputs come before the synthetic ones).
  static std::vector<std::string> DeviceEntries() {
    std::vector<std::string> entries{"使用しない"};
    for (std::string& name : GetDeviceNames(DeviceCategory::kAudioInput)) entries.push_back(std::move(name));
    return entries;
  }
};

TEST_F(AudioSources, ListAndSourceOfEachEntry) {
  struct Case {
    const char* what;
    bool server;
    std::vector<FakeEndpoint> endpoints;
    std::vector<std::string> after;  // the entries after the capture devices
    int32_t loopbackAfter;           // loopbackIndex - the devices' entries; -1: none
    // Entries opened as loopback sources ("" for the default endpoint's).
    std::vector<std::pair<std::string, std::string>> loopbacks;
    std::vector<std::string> devices;  // entries opened as capture devices
  } cases[] = {
      {"no server", false, {}, {}, -1, {}, {"Mic", "Tone A"}},
      {"a server without playback devices",
       true,
       {Endpoint(FakeFlow::kCapture, "Line")},
       {"ループバック音源"},
       0,
       {{"ループバック音源", ""}},
       {"Mic", "Tone A"}},
      // The second render endpoint has a capture device's name: it is
      // opened as the endpoint.
      {"two playback devices",
       true,
       {Endpoint(FakeFlow::kRender, "Speakers"), Endpoint(FakeFlow::kCapture, "Line"),
        Endpoint(FakeFlow::kRender, "Mic"), Endpoint(FakeFlow::kOutput, "Out")},
       {"ループバック音源", "Speakers", "Mic"},
       0,
       {{"ループバック音源", ""}, {"Speakers", "Speakers"}, {"Mic", "Mic"}},
       {"Tone A"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.server)
      qx::endpoint::UseFakeEndpoints(c.endpoints);
    else
      qx::endpoint::UseNoEndpoints();
    std::vector<std::string> expected = DeviceEntries();
    const int32_t devices = static_cast<int32_t>(expected.size());
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    const AudioList list = FillAudioList();
    EXPECT_EQ(list.entries, expected);
    EXPECT_EQ(list.loopbackIndex, c.loopbackAfter < 0 ? -1 : devices + c.loopbackAfter);

    for (const auto& [entry, endpoint] : c.loopbacks) {
      SCOPED_TRACE(entry);
      std::unique_ptr<SoundSource> source = OpenAudioSource(entry);
      ASSERT_NE(source, nullptr);
      EXPECT_TRUE(source->loopback);
      EXPECT_EQ(LoopbackEndpointName(source->record), endpoint);
    }
    for (const std::string& entry : c.devices) {
      SCOPED_TRACE(entry);
      std::unique_ptr<SoundSource> source = OpenAudioSource(entry);
      ASSERT_NE(source, nullptr);
      EXPECT_FALSE(source->loopback);
      EXPECT_EQ(source->device.name, entry);
    }
    for (const char* entry : {"tone a", "使用しない", "", "Line"}) EXPECT_EQ(OpenAudioSource(entry), nullptr) << entry;
    // Without a server the loopback entry opens nothing to record from.
    if (!c.server) {
      std::unique_ptr<SoundSource> source = OpenAudioSource("ループバック音源");
      SoundCapture sound;
      EXPECT_TRUE(source == nullptr || !sound.Open(*source));
    }
  }
}

// A loopback input takes the proposal as its block; a device read through
// libavdevice keeps its own buffers; times outside the stored range are not
// proposed.
TEST_F(AudioSources, BufferProposal) {
  EXPECT_EQ(ProposedAudioBufferBytes(2, 16, 44100, 20), 3528u);
  qx::endpoint::UseFakeEndpoints({Endpoint(FakeFlow::kRender, "Speakers")});
  struct Case {
    const char* entry;
    int32_t ms;
    BufferProposal answer;
    int32_t block;
  } cases[] = {
      {"ループバック音源", 20, BufferProposal::kAccepted, 3528}, {"Speakers", 100, BufferProposal::kAccepted, 17640},
      {"Speakers", 1, BufferProposal::kAccepted, 176},           {"Speakers", 0, BufferProposal::kNotSupported, 16384},
      {"Speakers", 101, BufferProposal::kNotSupported, 16384},   {"Tone A", 20, BufferProposal::kNotSupported, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.ms));
    std::unique_ptr<SoundSource> source = OpenAudioSource(c.entry);
    ASSERT_NE(source, nullptr);
    SoundCapture sound;
    ASSERT_TRUE(sound.Open(*source));
    EXPECT_EQ(SetAudioBufferMs(sound, 2, 16, 44100, c.ms), c.answer);
    if (sound.IsLoopback()) {
      EXPECT_EQ(sound.BlockBytes(), c.block);
    }
  }
}

}  // namespace
}  // namespace qx::recorder
