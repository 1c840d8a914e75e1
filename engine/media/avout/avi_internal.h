// Encoders of the AVI writer's compressors. Included by this folder's
// sources only: it brings in the FFmpeg headers.
#pragma once

#include "engine/media/avout/avi_codecs.h"
#include "engine/media/avout/output_internal.h"

namespace qx::avout {

// A video encoder for the compressor (null: uncompressed RGB) at the size
// and rate, opened; null when the encoder cannot take them.
AVCodecContext* NewAviVideoEncoder(const AviCompressor* compressor, int width, int height, AVRational rate,
                                   bool globalHeader);
// Opens the sound encoder for the compressor (null: 16-bit PCM) at the
// rate and channels of the source; out null only tries it.
int OpenAviSoundEncoder(SoundEncoder* encoder, const AviCompressor* compressor, int rate, int channels,
                        OutputFile* out);

}  // namespace qx::avout
