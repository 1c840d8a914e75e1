/*
 * Converts captured sound to the target format, with an optional mix-down to 16-bit stereo ahead
 * of the general conversion.
 */
#include "engine/media/endpoint/capture_chain.h"

#include "engine/media/audio/mix_down.h"
#include "engine/media/audio/wave_effects.h"

namespace {

constexpr int kFilterHalfTaps = 100;  // 201 taps

}  // namespace

CaptureChain::CaptureChain(const qx::endpoint::EndpointFormat& device, int32_t channels, int32_t rate, int32_t bits)
    : device_(device), mixDown_(device.channels > 2 || device.isFloat) {
  // The conversion is set up for what it will actually receive, which after a mix-down is no
  // longer the device's format.
  const int32_t workChannels = mixDown_ ? 2 : device.channels;
  const int32_t workBits = mixDown_ ? 16 : device.bits;
  conversion_.Setup(wave_, workChannels, device.rate, workBits, channels, rate, bits, kFilterHalfTaps);
}

const uint8_t* CaptureChain::Process(const uint8_t* data, int32_t bytes, int32_t* outBytes) {
  // With 12-byte frames, 100 bytes give 8 frames, and 96 bytes are used.
  const int32_t frames = bytes / device_.FrameBytes();
  bytes = frames * device_.FrameBytes();
  if (mixDown_) {
    // Two channels of two bytes each.
    mixed_.resize(static_cast<size_t>(frames) * 4);
    bytes = qx::audio::MixDownTo16(data, frames, device_.channels, device_.bits, device_.mask, 2, mixed_.data(),
                                   device_.isFloat);
    data = mixed_.data();
  }
  *outBytes = conversion_.Process(wave_, data, bytes, &data);
  return data;
}
