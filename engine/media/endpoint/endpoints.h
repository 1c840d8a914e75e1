// The system's sound endpoints: the playback devices (render endpoints),
// whose sound can be captured in loopback, the recording devices (capture
// endpoints), and the output devices the players play on. One back-end
// serves the whole process, chosen at first use:
//
//   - the fake, when QX_AUDIO_ENDPOINTS names a file of endpoints (or a test
//     set endpoints in process with UseFakeEndpoints);
//   - PulseAudio (a PipeWire server's too) when a server answers within 2 s
//     (never started for us);
//   - none: no endpoint enumerator (CWasapiCapture::CountEndpoints is -1) and
//     the outputs are ALSA's (ListOutputDevices without "default").
//
// Render endpoints are the sinks by description; capture endpoints are the
// sources that monitor no sink. A loopback capture records a sink's monitor
// in the sink's own format and channel map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/sound/audio_sink.h"

namespace qx::endpoint {

// A device's own sound: integer PCM of 16, 24 or 32 bits or 32-bit float,
// with its speaker positions (bit 0 front left .. bit 17 top back right).
struct EndpointFormat {
  int32_t channels = 2;
  int32_t rate = 44100;
  int32_t bits = 16;
  uint32_t mask = 0x3;
  bool isFloat = false;
  int32_t FrameBytes() const { return channels * (bits / 8); }
  int32_t BytesPerSecond() const { return FrameBytes() * rate; }
};

// One running capture. The back-end's own thread fills it; the reader
// takes what arrived and waits on the stream for more.
class CaptureStream {
 public:
  virtual ~CaptureStream();
  const EndpointFormat& Format() const { return format_; }
  // Moves at most capacity bytes (whole frames) of what arrived into dst.
  // 0 when nothing waits; -1 when the stream has ended (the server went
  // away or the device disappeared) and nothing is left.
  virtual int32_t Read(uint8_t* dst, int32_t capacity) = 0;
  // Returns when sound arrived, Wake was called, the stream ended, or
  // timeoutMs passed (the fake: on the program clock).
  virtual void WaitData(uint32_t timeoutMs) = 0;
  // Ends a WaitData now (any thread).
  virtual void Wake() = 0;

 protected:
  EndpointFormat format_;
};

class Backend {
 public:
  virtual ~Backend();
  // "fake", "pulse" or "none".
  virtual const char* Name() const = 0;
  // False when the system offers no endpoint enumerator.
  virtual bool HasEnumerator() const = 0;
  // The friendly names of the active endpoints of a flow, in the system's
  // order.
  virtual std::vector<std::string> EndpointNames(bool render) = 0;
  // Starts capturing endpoint index of the flow (a render endpoint in
  // loopback); index -1 with render: the default render endpoint.
  // fragmentUsec: how much sound the stream is asked to hand over at a
  // time, 0 for the back-end's choice. Null when the endpoint is gone or
  // cannot be opened.
  virtual std::unique_ptr<CaptureStream> OpenCapture(bool render, int32_t index, int64_t fragmentUsec) = 0;
  // The output devices the players choose from, by name (no "default").
  virtual std::vector<std::string> OutputNames() = 0;
  // The device for an output name; the default output for an empty or
  // unknown name.
  virtual std::unique_ptr<AudioSink> CreateOutput(const std::string& name) = 0;
};

// The process's back-end (chosen at first use).
std::shared_ptr<Backend> Endpoints();

// The output device list of this layer, and the device for a player's
// device number over it (-1, or a number past the list: the default
// output).
std::vector<std::string> OutputDevices();
std::unique_ptr<AudioSink> CreateOutputDevice(int32_t device);

// The monitor output (CSoundEx) over this layer: its device list
// ("default", then OutputDevices(), so that device id d is output d, as
// FindWaveOutDevice gives it) and the device for a name of that list.
std::vector<std::string> MonitorDeviceList();
std::unique_ptr<AudioSink> CreateMonitorDevice(const std::string& name);

// ---- The fake back-end ----

enum class FakeFlow { kRender, kCapture, kOutput };

// An endpoint of the fake: a render or capture endpoint plays `pcm` (its
// own format, looped; empty: silence) on the program clock; an output
// appends what it plays to `outputFile` (none when empty).
struct FakeEndpoint {
  FakeFlow flow = FakeFlow::kRender;
  std::string name;
  EndpointFormat format;
  std::vector<uint8_t> pcm;
  std::string outputFile;
};

class FakeEndpoints;

// Makes the process use the fake with these endpoints from now on (the
// first render endpoint is the default). Returned for its counters.
std::shared_ptr<FakeEndpoints> UseFakeEndpoints(std::vector<FakeEndpoint> endpoints);
// Makes the process use no back-end from now on, as without a sound server
// (tests on machines where one may answer).
void UseNoEndpoints();
// Forgets the back-end: the next use chooses again (tests).
void ResetEndpoints();

// Times each endpoint or output of the fake was opened.
int64_t FakeOpenCount(const FakeEndpoints& fake, const std::string& name);

// One line of a QX_AUDIO_ENDPOINTS file, parsed: flow, name, rate,
// channels, format, mask and the source (a raw PCM file, or "silence"; for
// an output the file it writes).
struct EndpointLine {
  FakeFlow flow = FakeFlow::kRender;
  std::string name;
  EndpointFormat format;
  std::string source;  // empty: silence
};

// Parses the file's text: tab-separated lines of
//   render|capture|output, name, rate, channels, s16|s24|s32|f32, mask, source
// (rate 1..768000, channels 1..8, mask decimal or 0x hex; empty lines and
// lines starting with # are skipped). False with *error naming the line for
// anything else; at most 64 entries of lines up to 4096 bytes.
bool ParseEndpointList(const char* text, size_t size, std::vector<EndpointLine>* out, std::string* error);

}  // namespace qx::endpoint
