#include "engine/media/endpoint/capture_chain.h"

#include "engine/media/audio/mix_down.h"
#include "engine/media/audio/wave_effects.h"

namespace {

constexpr int kFilterHalfTaps = 100;  // 201 taps

}  // namespace

CaptureChain::CaptureChain(const qx::endpoint::EndpointFormat& device, int32_t channels, int32_t rate, int32_t bits)
    : device_(device), targetChannels_(channels), targetBits_(bits), mixDown_(device.channels > 2 || device.isFloat) {
  const int32_t workChannels = mixDown_ ? 2 : device.channels;
  const int32_t workBits = mixDown_ ? 16 : device.bits;
  workFrameBytes_ = workChannels * workBits / 8;
  if (rate < device.rate)
    filter_ = wave_.CreateFirFilter(workChannels, device.rate, workBits, rate / 2.0, 0, kFilterHalfTaps);
  if (workChannels != channels || device.rate != rate || workBits != bits)
    converter_ = CreateWaveConvertInfo(workChannels, device.rate, workBits, channels, rate, bits);
}

CaptureChain::~CaptureChain() {
  FreeFirFilter(filter_);
  FreeWaveConvertInfo(converter_);
}

const uint8_t* CaptureChain::Process(const uint8_t* data, int32_t bytes, int32_t* outBytes) {
  const int32_t frames = bytes / device_.FrameBytes();
  bytes = frames * device_.FrameBytes();
  if (mixDown_) {
    mixed_.resize(static_cast<size_t>(frames) * 4);
    bytes = qx::audio::MixDownTo16(data, frames, device_.channels, device_.bits, device_.mask, 2, mixed_.data(),
                                   device_.isFloat);
    data = mixed_.data();
  }
  if (filter_) {
    filtered_.resize(static_cast<size_t>(bytes));
    bytes = wave_.ApplyFirFilter(filter_, data, filtered_.data(), bytes);
    data = filtered_.data();
  }
  if (converter_) {
    // ceil(n / step) + 1 output frames at most.
    const int64_t inFrames = bytes / workFrameBytes_;
    const int64_t outFrames = static_cast<int64_t>(static_cast<double>(inFrames) / converter_->step) + 2;
    converted_.resize(static_cast<size_t>(outFrames) * targetChannels_ * (targetBits_ / 8));
    bytes = wave_.Convert(converter_, data, converted_.data(), bytes);
    data = converted_.data();
  }
  *outBytes = bytes;
  return data;
}
