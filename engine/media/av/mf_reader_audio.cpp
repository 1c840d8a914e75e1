// CMfReader: sound delivery, and the pictures its playback part queues.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/audio/sound_conversion.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/av/av_source.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/av/reader_common.h"
#include "engine/pixel/band_pool.h"
#include "engine/pixel/blit.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"

// The decoded sample into the last audio block as 16-bit PCM of the output
// audio format. Returns its byte count.
int32_t CMfReader::ConvertAudioSample(const uint8_t* data, int32_t bytes) {
  const int32_t inChannels = nativeChannels, inBits = nativeBits;
  const int32_t outChannels = outputAudioFormat.nChannels;
  const int32_t frameBytes = inChannels * inBits / 8;
  if (frameBytes <= 0 || bytes <= 0) return 0;
  const int32_t frames = bytes / frameBytes;
  size_t need = static_cast<size_t>(bytes);
  if (lastAudio_.size() < need) lastAudio_.resize(need);
  int32_t out = 0;
  if (nativeAudioFormat.format.wFormatTag == kWaveFormatExtensible && inBits >= 16) {
    // Many channels or wide samples: the fixed down-mix to the output's channel count.
    need = static_cast<size_t>(frames) * outChannels * 2;
    if (lastAudio_.size() < need) lastAudio_.resize(need);
    out = qx::av::MixDownTo16(data, frames, inChannels, inBits, nativeAudioFormat.dwChannelMask, outChannels,
                              lastAudio_.data());
  } else if (inBits == 24 || inBits == 32) {
    const int32_t samples = frames * inChannels;
    const int32_t step = inBits / 8;
    for (int32_t i = 0; i < samples; ++i) {
      const uint8_t* p = data + static_cast<size_t>(i) * step;
      int32_t v;
      if (inBits == 24) {
        v = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
        v /= 256;
      } else {
        v = static_cast<int32_t>(
            static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24));
        v /= 65536;
      }
      lastAudio_[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(v);
      lastAudio_[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    out = samples * 2;
  } else {
    out = frames * frameBytes;
    std::memcpy(lastAudio_.data(), data, static_cast<size_t>(out));
  }
  lastAudioBytes_ = out;
  // The levels of this sample, for GetAudioLevel on the owner's thread
  // while playback decodes the next.
  int32_t left = 0, right = 0;
  qx::av::PeakLevels(lastAudio_.data(), out, outChannels, outputAudioFormat.wBitsPerSample, &left, &right);
  levelLeft_.store(left, std::memory_order_relaxed);
  levelRight_.store(right, std::memory_order_relaxed);
  return out;
}

// Writes into the decoded sound ring, growing it when a sample does not fit
// or the ring could never hold `request` bytes: the thread that writes here is
// the one that reads, so waiting for room would wait for ever.
int32_t CMfReader::WriteDecodedRing(const uint8_t* data, int32_t bytes, int32_t request) {
  if (bytes <= 0) return 1;
  if (decodedRing_.GetFree() < bytes || decodedRing_.GetSize() <= request) {
    const int32_t used = decodedRing_.GetUsed();
    int64_t size = std::max<int64_t>(decodedRing_.GetSize(), kDecodedRingBytes);
    while (size - 1 < static_cast<int64_t>(used) + bytes || size <= request) size *= 2;
    if (size > (1 << 30)) return 0;
    std::vector<uint8_t> keep(static_cast<size_t>(used));
    if (used > 0) decodedRing_.Read(keep.data(), used, 0);
    if (!decodedRing_.Allocate(static_cast<int32_t>(size))) return 0;
    decodedRing_.Reset();
    if (used > 0) decodedRing_.Write(keep.data(), used, 0);
  }
  return decodedRing_.Write(data, bytes, kWaitInfinite);
}

int32_t CMfReader::ReadAudio(void* dst, int32_t bytes) {
  bool atEnd = false;
  const int32_t got = ReadAudioBlock(dst, bytes, &atEnd);
  if (atEnd) MarkEnded(kMfAudioEnded);
  return got;
}

int32_t CMfReader::ReadAudioBlock(void* dst, int32_t bytes, bool* atEnd) {
  *atEnd = false;
  if (!source_ || !hasAudio || !dst || bytes <= 0) return 0;
  if (end > 0 && audioClock.load() >= end) {
    *atEnd = true;
    return 0;
  }
  // The source is held for the whole block, not taken again for each of
  // its packets: the pictures decoded ahead on another thread hold it for
  // a picture at a time, and a block's sound must not wait behind one
  // picture per packet.
  qx::MutexLock lock(sourceMutex_);
  for (;;) {
    if (decodedRing_.GetUsed() >= bytes) {
      decodedRing_.Read(dst, bytes, kWaitInfinite);
      return 1;
    }
    qx::av::DecodedSound s;
    const qx::av::ReadResult r = source_->ReadAudio(&s);
    if (r == qx::av::kReadError) return 0;
    if (r == qx::av::kReadEnd) {
      *atEnd = true;
      return 0;
    }
    endFlags.fetch_and(~kMfAudioEnded);
    audioClock = s.time;
    const int32_t n = ConvertAudioSample(s.data, s.bytes);
    if (!WriteDecodedRing(lastAudio_.data(), n, bytes)) return 0;
  }
}

int32_t CMfReader::SeekAudio(double fileTime) {
  if (!source_ || !hasAudio) return 0;
  const int32_t blockAlign = std::max(1, nativeChannels * nativeBits / 8);
  const int32_t rate = std::max<int32_t>(1, static_cast<int32_t>(outputAudioFormat.nSamplesPerSec));
  for (;;) {
    qx::av::DecodedSound s;
    qx::av::ReadResult r;
    {
      qx::MutexLock lock(sourceMutex_);
      r = source_->ReadAudio(&s);
    }
    if (r != qx::av::kReadOk) return 0;
    audioClock = s.time;
    if (fileTime <= s.time + static_cast<double>(s.bytes) / (static_cast<double>(blockAlign) * rate)) {
      // The sample holding the target: its part from the target on is the
      // sound that plays next (and the whole of it gives the levels).
      const int32_t out = ConvertAudioSample(s.data, s.bytes);
      const int32_t outAlign = std::max<int32_t>(1, outputAudioFormat.nBlockAlign);
      const int64_t skipFrames = std::max<int64_t>(0, static_cast<int64_t>((fileTime - s.time) * rate + 1e-6));
      const int32_t skip = static_cast<int32_t>(std::min<int64_t>(skipFrames * outAlign, out));
      if (out > skip) WriteDecodedRing(lastAudio_.data() + skip, out - skip, 0);
      return 1;
    }
  }
}

int32_t CMfReader::GetAudioLevel(int32_t* left, int32_t* right) {
  *left = *right = 0;
  if (!hasAudio) return 0;
  *left = levelLeft_.load(std::memory_order_relaxed);
  *right = levelRight_.load(std::memory_order_relaxed);
  return 1;
}

// The next picture for the queue (its time from the start; cropped when
// the crop is on); null at the end (marked) or when none came.
GrabbedFrame* CMfReader::TakeFrame() {
  const int32_t w = videoHeader.biWidth, h = videoHeader.biHeight;
  GrabbedFrame* frame = nullptr;
  if (UsesAhead()) {
    bool atEnd = false;
    frame = TakeAhead(&atEnd);
    if (!frame) {
      if (atEnd) {
        StopAhead();
        MarkEnded(kMfVideoEnded);
      }
      return nullptr;
    }
    // The video clock is that of the pictures handed on (playback's part
    // sets it as it queues or skips this one).
    frame->time -= start;
    if (frameRequest.load()) {
      StoreCurrentFrame(frame->Pixels());
      frameRequest = 0;
      frameServed_.Set();
    }
  } else {
    // The record is taken only once a picture has come: its memory is then
    // written right away.
    qx::av::DecodedPicture p;
    const int32_t got = NextPicture(&p);
    if (!got) return nullptr;
    frame = AllocFrameRecord();
    if (!frame) return nullptr;
    DeliverPicture(got, p, frame->Pixels());
    frame->time = videoClock.load() - start;
    frame->SetFormat(playback_.QueuedFormat());
  }
  if (cropOn.load()) {
    const int32_t left = cropLeft, top = cropTop, right = cropRight, bottom = cropBottom;
    const int32_t cw = std::min(right - left + 1, w), ch = std::min(bottom - top + 1, h);
    GrabbedFrame* cut = cw > 0 && ch > 0 ? AllocGrabbedFrame(cw, ch, static_cast<size_t>(cw) * ch * 4) : nullptr;
    if (cut) {
      cut->time = frame->time;
      cut->SetFormat(frame->Format());
      if (outputPictureFormat == 0) {
        qx::av::CopyWindowRgb32(reinterpret_cast<const uint32_t*>(frame->Pixels()), w, h, left, h - bottom - 1, cw, ch,
                                reinterpret_cast<uint32_t*>(cut->Pixels()));
      } else {
        // The window must lie inside the picture for the planar cut.
        const int32_t row = outputPictureFormat == 1 ? top : h - bottom - 1;
        const int32_t x = std::clamp(left, 0, w - cw), y = std::clamp(row, 0, h - ch);
        CropPlanar420(frame->Pixels(), w, h, cut->Pixels(), x, y, cw, ch);
      }
    }
    FreeGrabbedFrame(frame);
    frame = cut;
  }
  return frame;
}
