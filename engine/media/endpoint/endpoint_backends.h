// The back-ends behind Endpoints() (endpoints.h): the fake of tests and
// PulseAudio.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/endpoint/endpoints.h"

namespace qx::endpoint {

// Endpoints set by a test or a QX_AUDIO_ENDPOINTS file. A capture plays the
// endpoint's sound (looped) on the program clock: the sound of t ms after
// the open is there at t ms. An output is a FakeAudioSink on the program
// clock that appends what it plays to its file.
class FakeEndpoints : public Backend {
 public:
  explicit FakeEndpoints(std::vector<FakeEndpoint> endpoints);
  const char* Name() const override { return "fake"; }
  bool HasEnumerator() const override { return true; }
  std::vector<std::string> EndpointNames(bool render) override;
  std::unique_ptr<CaptureStream> OpenCapture(bool render, int32_t index, int64_t fragmentUsec) override;
  std::vector<std::string> OutputNames() override;
  std::unique_ptr<AudioSink> CreateOutput(const std::string& name) override;

  int64_t Opens(const std::string& name) const;

 private:
  std::vector<const FakeEndpoint*> Flow(FakeFlow flow) const;
  void CountOpen(const std::string& name);

  std::vector<FakeEndpoint> endpoints_;
  mutable std::mutex mutex_;
  std::map<std::string, int64_t> opens_;
};

std::shared_ptr<FakeEndpoints> MakeFakeBackend(std::vector<FakeEndpoint> endpoints);

// The PulseAudio back-end when a server answers within 2 s (no autospawn),
// else null.
std::shared_ptr<Backend> ConnectPulseBackend();

}  // namespace qx::endpoint
