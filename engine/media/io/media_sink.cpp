/*
 * Puts four movie writers behind one set of calls. Create checks the parameters and opens the
 * writer of the requested kind; from then on the writer pointer that is set decides which branch
 * each call takes, with MP4 as the last case. The stored parameters are a corrected copy: for AVI
 * and WMV their sound fields are replaced by the format the writer settled on, so callers should
 * read them back before sending PCM. Pictures, repeats and sound may follow in turn until Finish,
 * which sets a flag that makes later writes return false. AVI differs in that its frames pass
 * through a queue to a feeder and its finishing can take several calls.
 */
#include "engine/media/io/media_sink.h"

#include <algorithm>

#include <cstring>

#include "engine/media/avout/avi_encoder.h"
#include "engine/media/avout/mf_writer.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/colour.h"

namespace {

// The engine's input PictureFormat of a picture format: codec-flavour I420,
// standard-flavour YV12 or 32-bit top-down.
int32_t EngineInputFormat(FrameFormat f) {
  switch (f) {
    case FrameFormat::kI420Codec: return 1;
    case FrameFormat::kYv12Standard: return 3;
    case FrameFormat::kRgb32BottomUp: return 0;
    // Create lets only the formats of Takes through, so of these only top-down 32-bit arrives
    // here.
    default: return 4;
  }
}

// Frames queued to the AVI writer before WriteFrame waits for its feeder,
// and how long it waits before it counts the writer as stalled.
constexpr int32_t kAviQueueDepth = 8;
// The limit applies to each wait, not to the whole WriteFrame call: every frame taken starts it
// afresh.
constexpr uint32_t kAviStallMs = 10000;

}  // namespace

bool MediaSink::Takes(MediaSinkKind kind, FrameFormat format) {
  switch (kind) {
    case MediaSinkKind::kQxv:
    case MediaSinkKind::kMp4:
      return format == FrameFormat::kRgb32TopDown || format == FrameFormat::kRgb32BottomUp ||
             format == FrameFormat::kI420Codec || format == FrameFormat::kYv12Standard;
    // These two are handed the picture bytes unconverted, so any other layout has to be refused at
    // creation.
    case MediaSinkKind::kAvi:
    case MediaSinkKind::kWmv: return format == FrameFormat::kRgb32BottomUp;
  }
  // Reached only by a kind value outside the enum, which Create then rejects.
  return false;
}

MediaSink::MediaSink() = default;

bool MediaSink::CreateAvi(const MediaSinkParams& r) {
  avi_ = std::make_unique<CAviEncoder>();
  aviFrameTaken_ = std::make_unique<qx::Event>(qx::kAutoReset);
  // Set up before StartEncoding, so that a frame taken right after the start already signals the
  // event WriteFrame waits on.
  avi_->frameQueue.Watch(nullptr, aviFrameTaken_.get());
  const bool audio = params_.audioRate > 0;
  avi_->SetEncoders(r.aviVideoCodec, r.aviCodecState, r.aviCodecStateSize, r.aviQuality, params_.keyRatio,
                    audio ? r.aviAudioCodec : nullptr, audio ? r.audioRate : 0, audio ? r.audioChannels : 0,
                    audio ? r.audioBits : 0, audio ? r.aviAudioBytesPerSec : 0);
  if (!avi_->StartEncoding(r.path, r.width, r.height, audio ? 1 : 0, r.fps)) return false;
  if (audio) {
    // The sound the writer takes: 16-bit PCM in the compressor's format.
    params_.audioRate = avi_->audioRate;
    params_.audioChannels = avi_->audioChannels;
    params_.audioBits = 16;
  }
  return true;
}

bool MediaSink::CreateWmv(const MediaSinkParams& r) {
  wmv_ = std::make_unique<CWmvWriter>();
  if (params_.audioRate > 0) {
    wmv_->SetAudioFormat(r.audioRate, r.audioChannels, r.audioBits, r.audioBitRate, r.wmvAudioVbr, 0,
                         r.wmvAudioFormatName ? r.wmvAudioFormatName : u"", 0, 0, 0);
  } else {
    wmv_->SetNoAudio();
  }
  if (!wmv_->Open(r.fps, r.path, r.width, r.height, r.wmvMode, r.wmvBitRate, r.wmvQuality, r.wmvKeyIntervalMs, 0, 0,
                  r.wmvAdvancedProfile)) {
    // Create marks a sink that failed to open as finished, so the destructor will not close this
    // writer; it has to happen here.
    wmv_->Close();
    return false;
  }
  if (params_.audioRate > 0) {
    params_.audioRate = wmv_->chosenAudioFormat.sampleRate;
    params_.audioChannels = wmv_->chosenAudioFormat.channels;
    params_.audioBits = wmv_->chosenAudioFormat.bitsPerSample;
  }
  return true;
}

std::unique_ptr<MediaSink> MediaSink::Create(const MediaSinkParams& params) {
  const MediaSinkParams& r = params;
  // Written as !(fps > 0) so that NaN is refused along with zero and negative rates.
  if (!r.path || r.width <= 0 || r.height <= 0 || !(r.fps > 0) || !Takes(r.kind, r.pictureFormat)) return nullptr;
  std::unique_ptr<MediaSink> sink(new MediaSink);
  sink->params_ = params;
  sink->params_.path = nullptr;  // the caller's text; not kept
  // A negative rate becomes 0, which means no sound; the key ratio is at least 1 because
  // WriteFrame divides by it.
  sink->params_.audioRate = std::max(r.audioRate, 0);
  sink->params_.keyRatio = std::max(r.keyRatio, 1);
  const int32_t audioRate = sink->params_.audioRate;
  if (r.kind == MediaSinkKind::kAvi || r.kind == MediaSinkKind::kWmv) {
    const bool ok = r.kind == MediaSinkKind::kAvi ? sink->CreateAvi(r) : sink->CreateWmv(r);
    if (!ok) {
      // Keeps the destructor, which runs on return, from finishing a writer that did not open. An
      // AVI writer with a stop still pending is waited for all the same.
      sink->finished_ = true;
      return nullptr;
    }
    return sink;
  }
  if (r.kind == MediaSinkKind::kMp4) {
    sink->mp4_ = std::make_unique<CMfWriter>();
    sink->mp4_->fragmented = r.fragmented;
    sink->mp4_->videoBitRate = std::max(r.mp4BitRate, 0);
    const int32_t ok =
        audioRate > 0 ? sink->mp4_->Open(r.fps, r.path, r.mp4Quality, r.width, r.height, audioRate, r.audioChannels,
                                         r.audioBlockBytes, r.audioBitRate, r.profile, r.hardware)
                      : sink->mp4_->OpenVideo(r.path, r.mp4Quality, r.width, r.height, r.profile, r.hardware, r.fps);
    if (!ok) {
      sink->finished_ = true;
      return nullptr;
    }
    // Only I420 needs the buffer; ToYv12 passes YV12 through untouched. For 640 x 480 it holds
    // 460800 bytes.
    if (r.pictureFormat == FrameFormat::kI420Codec) sink->converted_.resize(size_t(r.width) * r.height * 3 / 2);
    return sink;
  }
  sink->movie_ = std::make_unique<CMovieFile>();
  // Four bits select ADPCM: the writer is told 16 bits, the depth of the PCM it is handed, plus
  // the ADPCM flag.
  const bool adpcm = audioRate > 0 && r.audioBits == 4;
  const int32_t bits = adpcm ? 16 : r.audioBits;
  if (!sink->movie_->Writer().CreateQxv(r.path, r.width, r.height, r.codec, r.quality, audioRate, r.audioChannels, bits,
                                        adpcm ? 1 : 0, EngineInputFormat(r.pictureFormat), r.synchronous, r.fps)) {
    sink->movie_->Close();
    sink->movie_->Writer().FreeEncoder(r.synchronous);
    sink->finished_ = true;
    return nullptr;
  }
  return sink;
}

MediaSink::~MediaSink() {
  if (!finished_ || (avi_ && avi_->StopPending())) Finish();
}

// The result is either the caller's own picture or the one shared buffer, which the next
// conversion overwrites.
const uint8_t* MediaSink::ToYv12(const void* picture) {
  if (params_.pictureFormat != FrameFormat::kI420Codec) return static_cast<const uint8_t*>(picture);
  // Codec-flavour I420 to standard-flavour YV12: the flavour exchange with
  // the chroma planes handed over in exchanged order.
  const int32_t w = params_.width, h = params_.height;
  const auto* src = static_cast<const uint8_t*>(picture);
  uint8_t* y = converted_.data();
  // For 640 x 480, V starts at byte 307200 and U at 384000.
  uint8_t* second = y + size_t(w) * h;                // V of YV12
  uint8_t* third = second + size_t(w / 2) * (h / 2);  // U of YV12
  const uint8_t* su = src + size_t(w) * h;
  const uint8_t* sv = su + size_t(w / 2) * (h / 2);
  ConvertPlanar420Planes(src, su, sv, y, third, second, w, h, w, h, 0);
  return y;
}

bool MediaSink::WriteFrame(const void* picture) {
  if (finished_ || !picture) return false;
  if (movie_) {
    // With a key ratio of 30, pictures 0, 30 and 60 are keys. Repeats do not advance the count, so
    // they do not bring the next key nearer.
    const int32_t key = framesWritten_ % params_.keyRatio == 0 ? 1 : 0;
    movie_->Writer().WriteVideoFrame(picture, key);
    ++framesWritten_;
    return movie_->Writer().GetWriteError() == kMovieWriteOk;
  }
  const int32_t w = params_.width, h = params_.height;
  if (avi_) {
    if (avi_->graphWriter.WriteFailed()) return false;
    // The count is tested again after each wake, since the auto-reset event may still be set from
    // a frame taken earlier, while the queue has filled up again.
    while (avi_->frameQueue.GetCount() >= kAviQueueDepth) {
      if (!aviFrameTaken_->Wait(kAviStallMs)) return false;
    }
    // Widened before multiplying, so the product is not formed in 32 bits.
    const size_t bytes = size_t(w) * h * 4;
    GrabbedFrame* f = AllocGrabbedFrame(w, h, bytes);
    if (!f) return false;
    f->size = static_cast<int32_t>(bytes);
    f->time = static_cast<double>(framesWritten_) / params_.fps;
    f->SetFormat(FrameFormat::kRgb32BottomUp);
    // Copied because the queued frame outlives this call, and the caller may reuse its picture.
    std::memcpy(f->Pixels(), picture, bytes);
    avi_->frameQueue.Push(f);
    ++framesWritten_;
    haveLastPicture_ = true;
    return true;
  }
  if (wmv_) {
    ++framesWritten_;
    haveLastPicture_ = true;
    return wmv_->WriteVideoSample(picture, w * h * 4) != 0;
  }
  CMfWriter& m = *mp4_;
  const FrameFormat format = params_.pictureFormat;
  const int32_t r =
      format == FrameFormat::kRgb32TopDown || format == FrameFormat::kRgb32BottomUp
          ? m.sinkWriter->WriteRgb32(m.videoStreamIndex, m.videoTime, static_cast<const uint8_t*>(picture),
                                     format == FrameFormat::kRgb32BottomUp ? 1 : 0)
          : m.WriteVideoSample(m.sinkWriter, m.videoStreamIndex, &m.videoTime, ToYv12(picture));
  // The time moves on even when the write failed, so a later picture still gets its own place.
  m.videoTime += static_cast<int64_t>(m.frameDuration);
  ++framesWritten_;
  haveLastPicture_ = true;
  return r >= 0;
}

bool MediaSink::WriteRepeat() {
  if (finished_) return false;
  if (movie_) {
    movie_->Writer().WriteVideoFrame(nullptr, 0);
    return movie_->Writer().GetWriteError() == kMovieWriteOk;
  }
  if (avi_) {
    if (avi_->graphWriter.WriteFailed()) return false;
    while (avi_->frameQueue.GetCount() >= kAviQueueDepth) {
      if (!aviFrameTaken_->Wait(kAviStallMs)) return false;
    }
    avi_->frameQueue.Push(kRepeatFrameMarker);
    return true;
  }
  if (wmv_) return wmv_->WriteVideoSample(nullptr, 0) != 0;
  // Only MP4 gets this far. AdvanceTime calls back into WriteRepeat only for the other kinds, so
  // the two cannot call each other endlessly.
  if (!haveLastPicture_) return AdvanceTime();
  CMfWriter& m = *mp4_;
  const int32_t r = m.sinkWriter->WriteRepeat(m.videoStreamIndex, m.videoTime);
  m.videoTime += static_cast<int64_t>(m.frameDuration);
  return r >= 0;
}

bool MediaSink::AdvanceTime() {
  if (finished_) return false;
  if (!mp4_) return WriteRepeat();
  mp4_->videoTime += static_cast<int64_t>(mp4_->frameDuration);
  return true;
}

bool MediaSink::WriteAudio(const void* pcm, int32_t bytes) {
  if (finished_) return false;
  // Sound sent to a silent sink is dropped and counts as success, so callers need not check first.
  if (params_.audioRate <= 0 || bytes <= 0) return true;
  if (movie_) return movie_->Writer().WriteAudio(pcm, bytes) != 0;
  if (avi_) return !avi_->graphWriter.WriteFailed() && avi_->audioRing.Write(pcm, bytes, 1000) != 0;
  if (wmv_) return wmv_->WriteAudioSample(pcm, bytes) != 0;
  return mp4_->WriteAudio(pcm, bytes) != 0;
}

bool MediaSink::Finish() {
  return Finish(qx::kInfinite) == 1;
}

// Only AVI honours the timeout; the other kinds close within the call. Once complete, further
// calls return the stored result.
int32_t MediaSink::Finish(uint32_t timeoutMs) {
  const bool aviPending = avi_ && avi_->StopPending();
  if (finished_ && !aviPending) return finishResult_;
  finished_ = true;
  int32_t r;
  if (avi_) {
    r = avi_->StopEncoding(timeoutMs);
    // The result is not stored while the writer is still stopping; StopPending lets the next call
    // past the early return to wait on.
    if (r < 0) return r;
  } else if (movie_) {
    r = movie_->Close() != 0 && movie_->Writer().GetWriteError() == kMovieWriteOk ? 1 : 0;
    movie_->Writer().FreeEncoder(params_.synchronous);
  } else if (wmv_) {
    r = wmv_->Close() != 0 ? 1 : 0;
  } else {
    r = mp4_->Finish() != 0 ? 1 : 0;
  }
  finishResult_ = r;
  return r;
}
