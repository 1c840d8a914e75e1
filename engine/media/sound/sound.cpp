#include "engine/media/sound/sound.h"

#include <algorithm>
#include <cstring>

#include "engine/media/audio/wave.h"

CSound::CSound(SinkFactory sinkFactory) : sinkFactory_(std::move(sinkFactory)) {
  if (!sinkFactory_) sinkFactory_ = [] { return CreateAlsaSink("default"); };
}

CSound::~CSound() {
  Stop();
  // A feeder still inside the owner's callback after Stop's bound must not
  // find its buffers gone.
  feeder_.Wait(qx::kInfinite);
  device.reset();
}

void CSound::MarkAllReturned() {
  allReturned = 1;
  returned_.Set();
}

void CSound::Start(int channels, int rate, int bits, void* userData, SoundFillCallback fillCallback) {
  Stop();
  feeder_.Wait(qx::kInfinite);
  buffers.DropFinished();

  format.channels = channels;
  format.rate = rate;
  format.bits = bits;

  device.reset();
  bufferSize = 0;
  const bool valid = format.Valid();
  if (valid) bufferSize = format.BlockAlign() << (FftOrderForRate(rate) + 1);
  buffers.Allocate(bufferSize);
  user = userData;
  fill = fillCallback;
  endOfData = 0;
  allReturned = 0;
  returned_.Reset();

  deviceOpen_ = false;
  device = sinkFactory_();
  if (valid && fill && device && device->Open(format, &WaveBufferPair::DeviceDone, &buffers)) {
    deviceOpen_ = true;
    buffers.Prime(device.get());
  }
  open = 1;
  stopFeeder = 0;
  feederRunning = 1;
  if (!feeder_.Start(&CSound::FeederMain, this)) feederRunning = 0;
}

uint32_t CSound::FeederMain(void* arg) {
  static_cast<CSound*>(arg)->Feed();
  return 0;
}

void CSound::Feed() {
  while (!stopFeeder) {
    WaveHeader* h = buffers.TakeFinished(qx::kInfinite);
    if (!h) continue;  // Stop's wake-up
    if (h->user != 0 || endOfData) {
      if (buffers.Outstanding() == 0) MarkAllReturned();
      continue;
    }
    int length = bufferSize;
    int r = fill(user, h->data, &length);
    while (r == 0 && length == 4 && !stopFeeder && !endOfData) {
      length = bufferSize;
      r = fill(user, h->data, &length);
    }
    if (r) endOfData = 1;
    length = std::clamp(length, 0, bufferSize);  // the callback's count is not trusted
    // Not queued (the device went away): it will not come back.
    if (!buffers.Requeue(device.get(), h, length, r) && buffers.Outstanding() == 0 && endOfData) MarkAllReturned();
  }
  feederRunning = 0;
}

int CSound::Stop() {
  if (!open) return 0;
  endOfData = 1;
  // The buffers play out (at most 2 s). A device that never opened has none
  // to wait for, and a last block that already came back has set
  // allReturned.
  if (deviceOpen_ && !allReturned && buffers.Outstanding() > 0) returned_.Wait(2000);
  stopFeeder = 1;
  buffers.Wake();
  // At most 2 s more for a feeder inside the owner's callback; the next
  // Start or the destructor waits for it without limit.
  feeder_.Wait(2000);
  const int r = device ? device->Close() : 5;
  open = 0;
  return r;
}
