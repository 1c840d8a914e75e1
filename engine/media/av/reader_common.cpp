/*
 * Copies picture windows, fills in wave formats, measures sound peaks and moves waiting records or
 * bytes between queues and rings. The functions keep no state between calls; callers supply the
 * buffers and objects. SoundPieceThatFits decides how much can be written without waiting, and
 * MoveRingBytes relies on it for a remainder too large for the new ring.
 */
#include "engine/media/av/reader_common.h"

#include <algorithm>
#include <cstring>

#include <vector>

#include "engine/media/audio/pcm_sample.h"
#include "engine/queue/que.h"

namespace qx::av {

void CopyWindowRgb32(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t firstColumn,
                     int32_t firstRow, int32_t w, int32_t h, uint32_t* dst) {
  // Columns of the window that lie inside the source.
  const int32_t x0 = std::clamp(-firstColumn, 0, w);
  // With a source 10 wide, firstColumn -3 and w 20, x0 is 3 and x1 is 13: three black pixels, ten
  // copied, seven black. The lower bound x0 keeps the width from going negative when the window
  // misses the source.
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

WaveFormatEx PcmWaveFormat(int32_t channels, int32_t rate, int32_t bits) {
  WaveFormatEx f{};
  f.wFormatTag = kWaveFormatPcm;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = static_cast<uint32_t>(rate);
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  // Stereo at 16 bits gives 4, so 44100 Hz makes 176400 bytes a second below.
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
      // Wider samples are shifted down to 16 bits, so full scale is 32768 for them too.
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
  // With one queue as both ends the loop would never finish, as each popped record goes straight
  // back in.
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
  // A ring that cannot take even one grain gets unrounded pieces; rounding down would give 0 every
  // time and the sound would never move on.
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
      // No whole grain fits yet, so one is handed to the waiting Write below instead of spinning
      // here until there is room.
      if (piece == 0) piece = std::min(CRingBuffer::kGrainBytes, to->LargestWrite());
    }
    if (piece <= 0 || !to->Write(rest.data() + done, piece, kWaitInfinite)) return;
    done += piece;
  }
}

}  // namespace qx::av
