// The conversion a capture applies to its device's sound, on the way to the
// target format: many channels or float samples are mixed down to 16-bit
// stereo (the suite's down-mix), a device faster than the target is
// low-passed at half the target rate (201 taps), and the converter makes
// the target's channels, rate and width. Each part is there only where the
// formats need it. One chain is used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/audio/sound_conversion.h"
#include "engine/media/audio/wave.h"
#include "engine/media/endpoint/endpoints.h"

class CaptureChain {
 public:
  // Target: channels 1 or 2; 8, 16, 24 or 32 bits; a positive rate.
  CaptureChain(const qx::endpoint::EndpointFormat& device, int32_t channels, int32_t rate, int32_t bits);
  CaptureChain(const CaptureChain&) = delete;
  CaptureChain& operator=(const CaptureChain&) = delete;

  // Passes whole frames of the device's sound (a partial frame at the end
  // is not used); returns the target sound, valid until the next call, and
  // its length in *outBytes.
  const uint8_t* Process(const uint8_t* data, int32_t bytes, int32_t* outBytes);

  bool MixesDown() const { return mixDown_; }
  bool HasFilter() const { return conversion_.filter != nullptr; }
  bool HasConverter() const { return conversion_.converter != nullptr; }

 private:
  qx::endpoint::EndpointFormat device_;
  bool mixDown_;
  CWave wave_;
  qx::SoundConversion conversion_;
  std::vector<uint8_t> mixed_;
};
