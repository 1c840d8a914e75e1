// Pieces both movie readers share: the window copy of 32-bit pictures with
// opaque black outside the source, and the fixed down-mix of many-channel
// sound to 16-bit stereo (or mono).
#pragma once

#include <cstdint>

#include "engine/media/audio/mix_down.h"
#include "engine/queue/media_format.h"

class CQue;
class CRingBuffer;

namespace qx::av {

inline constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Copies the w x h window whose first pixel is (firstColumn, firstRow) of a
// sourceWidth x sourceHeight 32-bit picture into dst (w x h, rows in the
// source's order). Pixels of the window outside the source become opaque
// black.
void CopyWindowRgb32(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t firstColumn,
                     int32_t firstRow, int32_t w, int32_t h, uint32_t* dst);

// The down-mix, shared with the endpoint capture (engine/media/audio).
using qx::audio::EffectiveChannelMask;
using qx::audio::kMixGainLeft;
using qx::audio::kMixGainRight;
using qx::audio::kSpeakerPositions;
using qx::audio::MixDownTo16;

// A plain PCM wave format (tag 1) with its block align and byte rate.
WaveFormatEx PcmWaveFormat(int32_t channels, int32_t rate, int32_t bits);

// Peak levels in percent of interleaved 8-bit (unsigned) or 16-bit PCM,
// mono or stereo; for mono both levels are the one peak.
void PeakLevels(const uint8_t* pcm, int32_t bytes, int32_t channels, int32_t bits, int32_t* left, int32_t* right);

// Moves every record waiting in `from` to the end of `to`, and every byte
// waiting in one ring to another (when both exist and differ); a reader
// retargeting its output calls them so that nothing is lost. Bytes that the
// new ring cannot hold at once go in as its reader makes room.
void MoveQueued(CQue* from, CQue* to);
void MoveRingBytes(CRingBuffer* from, CRingBuffer* to);

// The bytes of a block's `rest` to write into `ring` now, without waiting
// and without overwriting unread sound: all of it when it fits; when it is
// more than the ring can ever hold at once, the whole grains
// (CRingBuffer::kGrainBytes) that fit, so a reader never finds part of a
// sample frame in the ring; else 0 (the rest waits for room and then goes in
// whole).
int32_t SoundPieceThatFits(CRingBuffer* ring, int32_t rest);

}  // namespace qx::av
