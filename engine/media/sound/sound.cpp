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
  FreeBuffers();
  DropFinished();
}

void CSound::DropFinished() {
  // Null records (the feeder's wake-ups) may stand among them.
  while (finishedHeaders.GetCount() > 0) delete static_cast<Finished*>(finishedHeaders.Pop(0));
}

void CSound::MarkAllReturned() {
  allReturned = 1;
  returned_.Set();
}

void CSound::FreeBuffers() {
  for (uint8_t*& b : buffers) {
    delete[] b;
    b = nullptr;
  }
}

void CSound::DeviceDone(void* instance, WaveHeader* header) {
  auto* self = static_cast<CSound*>(instance);
  qx::MutexLock lock(self->headerMutex);
  self->finishedHeaders.Push(new Finished{self->device.get(), header});
}

void CSound::Start(int channels, int rate, int bits, void* userData, SoundFillCallback fillCallback) {
  Stop();
  feeder_.Wait(qx::kInfinite);
  DropFinished();

  format.channels = channels;
  format.rate = rate;
  format.bits = bits;

  FreeBuffers();
  device.reset();
  bufferSize = 0;
  const bool valid = format.Valid();
  if (valid) {
    bufferSize = format.BlockAlign() << (FftOrderForRate(rate) + 1);
    for (uint8_t*& b : buffers) b = new uint8_t[static_cast<size_t>(bufferSize)];
  }
  user = userData;
  fill = fillCallback;
  endOfData = 0;
  allReturned = 0;
  returned_.Reset();
  outstanding = 0;

  deviceOpen_ = false;
  device = sinkFactory_();
  if (valid && fill && device && device->Open(format, &CSound::DeviceDone, this)) {
    deviceOpen_ = true;
    if (device->Reset()) {
      qx::MutexLock lock(headerMutex);
      for (int i = 0; i < 2; ++i) {
        std::memset(buffers[i], 0, 4);
        headers[i] = WaveHeader{buffers[i], 4, 4, 0, 0};
        ++outstanding;
        if (!device->Write(&headers[i])) {
          --outstanding;  // this one never goes out: do not wait for it
          break;
        }
      }
    }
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
    auto* rec = static_cast<Finished*>(finishedHeaders.Pop(qx::kInfinite));
    if (!rec) continue;  // Stop's wake-up
    WaveHeader* h = rec->header;
    const int32_t n = outstanding.fetch_sub(1);
    if (h->user != 0 || endOfData) {
      if (n == 1) MarkAllReturned();
    } else {
      int length = bufferSize;
      int r = fill(user, h->data, &length);
      while (r == 0 && length == 4 && !stopFeeder && !endOfData) {
        length = bufferSize;
        r = fill(user, h->data, &length);
      }
      if (r) endOfData = 1;
      length = std::clamp(length, 0, bufferSize);  // the callback's count is not trusted
      h->flags = 0;
      h->bufferLength = length;
      h->bytesRecorded = length;
      h->user = r;
      ++outstanding;
      if (!device->Write(h)) {
        // Not queued (the device went away): it will not come back.
        if (outstanding.fetch_sub(1) == 1 && endOfData) MarkAllReturned();
      }
    }
    delete rec;
  }
  feederRunning = 0;
}

int CSound::Stop() {
  if (!open) return 0;
  endOfData = 1;
  // The buffers play out (at most 2 s). A device that never opened has none
  // to wait for, and a last block that already came back has set
  // allReturned.
  if (deviceOpen_ && !allReturned && outstanding > 0) returned_.Wait(2000);
  stopFeeder = 1;
  finishedHeaders.Push(nullptr);
  // At most 2 s more for a feeder inside the owner's callback; the next
  // Start or the destructor waits for it without limit.
  feeder_.Wait(2000);
  const int r = device ? device->Close() : 5;
  open = 0;
  return r;
}
