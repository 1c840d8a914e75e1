// The blocks of a peer's movie as the library client leaves them in the
// playback object's receive rings, and their reading by its receivers.
//
// Frame ring: u32 media time in ms, u32 key flag, u32 length n, n bytes of
// one QXV DCT frame. Sound ring: u32 block counter, u32 coded flag, then T
// bytes of 16-bit PCM, or (coded flag 1) one QX-ADPCM block of two
// channels that decodes to T bytes (T / 4 + 8 bytes: the state header of
// four int16, then one byte per stereo sample pair).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/queue/media_format.h"
#include "engine/queue/que.h"

namespace qx::player {

// The sound a peer's movie may have and the picture sizes it may give: the
// receivers divide by the rate and size their buffers by the picture.
inline constexpr int32_t kRemoteMinRate = 1000;
inline constexpr int32_t kRemoteMaxRate = 192000;
inline constexpr int32_t kRemoteMaxSide = 8192;
bool RemoteSoundFormatFits(const WaveFormatEx& format);
bool RemotePictureSizeFits(int32_t width, int32_t height);

// One transfer of sound, T = 2 x B x F bytes: B the QX-ADPCM block length
// of the rate, F the bytes of a sample frame.
int32_t RemoteTransferBytes(const WaveFormatEx& format);

struct RemoteFrameBlock {
  uint32_t timeMs = 0;
  uint32_t key = 0;
  uint32_t bytes = 0;  // of the payload, in the caller's buffer
};

// Reads the next frame block into payload, whose size is the most a block
// may hold: 1 read; 0 when no block began within headMs (nothing taken);
// -1 when the ring lost its framing (a short read, a length over the
// buffer): the ring is emptied then.
int32_t ReadRemoteFrameBlock(CRingBuffer* ring, std::vector<uint8_t>* payload, RemoteFrameBlock* block, uint32_t headMs,
                             uint32_t bodyMs);

// Reads the next sound block of `transfer` bytes of PCM into pcm
// (transfer bytes), decoding a coded one with state (loaded from its
// header): 1 read; 0 when no head came within headMs; -1 when the ring lost
// its framing (emptied then). scratch is the caller's buffer for the coded
// bytes.
int32_t ReadRemoteSoundBlock(CRingBuffer* ring, int32_t transfer, QxAdpcmState* state, uint8_t* pcm,
                             std::vector<uint8_t>* scratch, uint32_t headMs, uint32_t bodyMs);

}  // namespace qx::player
