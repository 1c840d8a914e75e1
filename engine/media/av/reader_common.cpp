#include "engine/media/av/reader_common.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <vector>

#include "engine/media/audio/pcm_sample.h"
#include "engine/queue/que.h"

namespace qx::av {

void CopyWindowRgb32(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t firstColumn,
                     int32_t firstRow, int32_t w, int32_t h, uint32_t* dst) {
  // Columns of the window that lie inside the source.
  const int32_t x0 = std::clamp(-firstColumn, 0, w);
  const int32_t x1 = std::clamp(sourceWidth - firstColumn, x0, w);
  for (int32_t r = 0; r < h; ++r) {
    uint32_t* out = dst + static_cast<size_t>(r) * w;
    const int32_t row = firstRow + r;
    if (row < 0 || row >= sourceHeight || x1 <= x0) {
      std::fill(out, out + w, kOpaqueBlack);
      continue;
    }
    std::fill(out, out + x0, kOpaqueBlack);
    std::memcpy(out + x0, source + static_cast<size_t>(row) * sourceWidth + firstColumn + x0,
                static_cast<size_t>(x1 - x0) * 4);
    std::fill(out + x1, out + w, kOpaqueBlack);
  }
}

uint32_t EffectiveChannelMask(uint32_t mask, int32_t channels) {
  const int named = std::popcount(mask & ((1u << kSpeakerPositions) - 1));
  return named < channels ? 0xFFFFFFFFu : mask;
}

namespace {

// Position of the low-frequency channel, which the down-mix leaves out.
constexpr int kLowFrequencyPosition = 3;

template <int Bits>
void Mix(const uint8_t* src, int32_t frames, int32_t channels, uint32_t mask, int32_t outChannels, uint8_t* dst) {
  constexpr int kBytes = Bits / 8;
  // The gains of the channels, in frame order, from the positions they
  // feed; each output is divided by the sum of its gains, so that sound at
  // full scale in every channel stays within full scale.
  int32_t gainLeft[kSpeakerPositions] = {}, gainRight[kSpeakerPositions] = {};
  int64_t sumLeft = 0, sumRight = 0;
  int32_t used = 0;
  for (int p = 0; p < kSpeakerPositions && used < channels; ++p) {
    if (!(mask & (1u << p))) continue;
    if (p != kLowFrequencyPosition || channels == 1) {
      gainLeft[used] = kMixGainLeft[p];
      gainRight[used] = kMixGainRight[p];
    }
    sumLeft += gainLeft[used];
    sumRight += gainRight[used];
    ++used;
  }
  if (outChannels == 1) {  // both sides in one
    for (int32_t c = 0; c < used; ++c) gainLeft[c] += gainRight[c];
    sumLeft += sumRight;
  }
  sumLeft = std::max<int64_t>(sumLeft, 1);
  sumRight = std::max<int64_t>(sumRight, 1);
  for (int32_t f = 0; f < frames; ++f) {
    const uint8_t* in = src + static_cast<size_t>(f) * channels * kBytes;
    uint8_t* out = dst + static_cast<size_t>(f) * outChannels * 2;
    int64_t left = 0, right = 0;
    for (int32_t c = 0; c < used; ++c) {
      // Samples on the 16-bit scale with 8 bits of fraction.
      const int64_t v = pcm::Read<Bits>(in + c * kBytes) * 256 >> (Bits - 16);
      left += v * gainLeft[c];
      right += v * gainRight[c];
    }
    pcm::Write<16>(out, pcm::Saturate<16>(left / sumLeft / 256));
    if (outChannels == 2) pcm::Write<16>(out + 2, pcm::Saturate<16>(right / sumRight / 256));
  }
}

}  // namespace

int32_t MixDownTo16(const uint8_t* source, int32_t frames, int32_t channels, int32_t bits, uint32_t mask,
                    int32_t outChannels, uint8_t* dst) {
  if (frames <= 0 || channels <= 0 || (outChannels != 1 && outChannels != 2)) return 0;
  mask = EffectiveChannelMask(mask, channels);
  switch (bits) {
    case 16: Mix<16>(source, frames, channels, mask, outChannels, dst); break;
    case 24: Mix<24>(source, frames, channels, mask, outChannels, dst); break;
    case 32: Mix<32>(source, frames, channels, mask, outChannels, dst); break;
    default: return 0;
  }
  return frames * outChannels * 2;
}

WaveFormatEx PcmWaveFormat(int32_t channels, int32_t rate, int32_t bits) {
  WaveFormatEx f{};
  f.wFormatTag = kWaveFormatPcm;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = static_cast<uint32_t>(rate);
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * static_cast<uint32_t>(rate);
  return f;
}

void PeakLevels(const uint8_t* pcmData, int32_t bytes, int32_t channels, int32_t bits, int32_t* left, int32_t* right) {
  int32_t peak[2] = {0, 0};
  const int32_t sampleBytes = bits / 8;
  if (pcmData && bytes > 0 && pcm::ValidBits(bits) && channels > 0) {
    const int32_t samples = bytes / sampleBytes;
    const bool stereo = channels == 2;
    for (int32_t i = 0; i < samples; ++i) {
      const uint8_t* p = pcmData + static_cast<size_t>(i) * sampleBytes;
      int32_t v = 0;
      pcm::ForBits(bits, [&]<int B>() { v = static_cast<int32_t>(pcm::Read<B>(p) >> (B > 16 ? B - 16 : 0)); });
      if (bits == 8) v *= 256;  // -128..127 to the 16-bit scale
      const int32_t mag = v < 0 ? -v : v;
      int32_t& slot = peak[stereo ? (i & 1) : 0];
      slot = std::max(slot, mag);
    }
    if (!stereo) peak[1] = peak[0];
  }
  *left = std::min(peak[0] * 100 / 32768, 100);
  *right = std::min(peak[1] * 100 / 32768, 100);
}

void MoveQueued(CQue* from, CQue* to) {
  if (!from || !to || from == to) return;
  while (from->GetCount() > 0) to->Push(from->Pop(kWaitInfinite));
}

int32_t SoundPieceThatFits(CRingBuffer* ring, int32_t rest) {
  if (!ring || rest <= 0) return 0;
  const int32_t room = ring->GetFree();
  if (rest <= room) return rest;
  const int32_t size = ring->GetSize();
  if (rest < size) return 0;
  const int32_t largest = ring->LargestWrite();
  const int32_t piece = std::min(room, largest);
  return largest < CRingBuffer::kGrainBytes ? piece : piece - piece % CRingBuffer::kGrainBytes;
}

void MoveRingBytes(CRingBuffer* from, CRingBuffer* to) {
  if (!from || !to || from == to) return;
  std::vector<uint8_t> rest(static_cast<size_t>(std::max(0, from->GetUsed())));
  const int32_t n = rest.empty() ? 0 : from->Read(rest.data(), static_cast<int32_t>(rest.size()), 0);
  // What the new ring cannot hold at once goes in as its reader makes room:
  // what fits now, else one grain as soon as there is room for it.
  for (int32_t done = 0; done < n;) {
    int32_t piece = n - done;
    if (piece >= to->GetSize()) {
      piece = SoundPieceThatFits(to, piece);
      if (piece == 0) piece = std::min(CRingBuffer::kGrainBytes, to->LargestWrite());
    }
    if (piece <= 0 || !to->Write(rest.data() + done, piece, kWaitInfinite)) return;
    done += piece;
  }
}

}  // namespace qx::av
