/*
 * Checks the formats of a peer's movie and takes its framed blocks out of the receive rings. Each
 * reader waits for a head and then for the body it announces. Blocks carry no marker to search
 * for, so a short read or an impossible length empties the ring.
 */
#include "player/sources/playback/remote_blocks.h"

#include "engine/media/audio/wave.h"
#include "platform/byte_order.h"

namespace qx::player {

bool RemoteSoundFormatFits(const WaveFormatEx& format) {
  return (format.nChannels == 1 || format.nChannels == 2) &&
         (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) &&
         format.nSamplesPerSec >= uint32_t(kRemoteMinRate) && format.nSamplesPerSec <= uint32_t(kRemoteMaxRate);
}

bool RemotePictureSizeFits(int32_t width, int32_t height) {
  return width >= 1 && width <= kRemoteMaxSide && height >= 1 && height <= kRemoteMaxSide;
}

// With 16-bit stereo (4 bytes a frame) and a block length of 1024, a transfer is 2 x 1024 x 4 =
// 8192 bytes.
int32_t RemoteTransferBytes(const WaveFormatEx& format) {
  const int32_t frameBytes = format.wBitsPerSample / 8 * format.nChannels;
  return 2 * QxAdpcmBlockSamples(static_cast<int>(format.nSamplesPerSec)) * frameBytes;
}

namespace {

// The rest of a ring that lost its framing goes: the next block written
// starts it again.
int32_t Broken(CRingBuffer* ring) {
  ring->Reset();
  return -1;
}

}  // namespace

int32_t ReadRemoteFrameBlock(CRingBuffer* ring, std::vector<uint8_t>* payload, RemoteFrameBlock* block, uint32_t headMs,
                             uint32_t bodyMs) {
  uint8_t head[12];
  // Only the time field waits headMs: zero bytes here means no block has begun, while one to three
  // bytes means lost framing.
  const int32_t got = ring->Read(head, 4, headMs);
  if (got == 0) return 0;
  if (got != 4 || ring->Read(head + 4, 8, bodyMs) != 8) return Broken(ring);
  block->timeMs = qx::Le32(head);
  block->key = qx::Le32(head + 4);
  block->bytes = qx::Le32(head + 8);
  // Checked before the body is read, so that it cannot overrun payload or turn negative in the
  // cast below.
  if (block->bytes > payload->size() || block->bytes > uint32_t(INT32_MAX)) return Broken(ring);
  const auto n = static_cast<int32_t>(block->bytes);
  if (n > 0 && ring->Read(payload->data(), n, bodyMs) != n) return Broken(ring);
  return 1;
}

int32_t ReadRemoteSoundBlock(CRingBuffer* ring, int32_t transfer, QxAdpcmState* state, uint8_t* pcm,
                             std::vector<uint8_t>* scratch, uint32_t headMs, uint32_t bodyMs) {
  if (transfer <= 0 || transfer % 4 != 0) return Broken(ring);
  uint8_t head[8];
  const int32_t got = ring->Read(head, 8, headMs);
  if (got == 0) return 0;
  if (got != 8) return Broken(ring);
  if (qx::Le32(head + 4) == 0) return ring->Read(pcm, transfer, bodyMs) == transfer ? 1 : Broken(ring);
  // One coded byte stands for four of PCM, after 8 bytes of state: 8192 bytes of PCM arrive as
  // 2056.
  const int32_t coded = transfer / 4 + 8;
  scratch->resize(size_t(coded));
  if (ring->Read(scratch->data(), coded, bodyMs) != coded) return Broken(ring);
  return QxAdpcmDecodeBlock(state, scratch->data(), coded, 2, pcm) == transfer ? 1 : Broken(ring);
}

}  // namespace qx::player
