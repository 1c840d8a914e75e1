/*
 * Reads movies through one of three back ends and gives callers the same size, duration, seek and
 * frame calls for all of them. Open picks the back end and stores it in kind_, on which the later
 * methods switch, so it has to succeed before seeking or playing. Playback puts decoded frames
 * into frames_ and sound, where it is wanted, into ring_. StartRealTime pairs with StopRealTime,
 * and StartRun, the unpaced capture mode, with StopRun, which also undoes the changes made for the
 * run and empties the queue.
 */
#include "picture/capture/movie_reader.h"

#include <cstring>
#include <vector>

#include "engine/media/qxv/riff_chunk.h"
#include "engine/pixel/scale.h"

namespace qx::picture {

namespace {

// The first character goes into the lowest byte, as RIFF files store such codes: "MJPG" becomes
// 0x47504A4D.
constexpr uint32_t Fcc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// One second of 44.1 kHz 16-bit stereo.
constexpr int32_t kRingBytes = 176400;

// Cuts off anything finer than 100 ns; 1.5 seconds give 15,000,000.
int64_t ToHundredNs(double seconds) {
  return static_cast<int64_t>(seconds * 1000 * 1000 * 10);
}

}  // namespace

bool MediaReaderTakesVideo(CMfReader& probe, const char* path) {
  // Bit 0 of the probe's and the open's result is the video bit; a file with sound alone is turned
  // down.
  if ((probe.Probe(path) & 1) == 0) return false;
  // The probe does not say which coding it found: the open does.
  const int32_t opened = probe.Open(0, -1, path, nullptr, nullptr, 0, 1, 0);
  const bool mjpeg = probe.videoCodec == Fcc("MJPG");
  probe.Close();
  // Motion JPEG is refused even when it opens, which sends such a file on to the next choices in
  // ChooseMovieKind.
  return (opened & 1) != 0 && !mjpeg;
}

bool IsQxvHandlerAvi(const char* path) {
  if (!IsRiffAviFile(path)) return false;
  MovieInfo* info = ReadMovieInfo(path);
  if (!info) return false;
  // Without a video stream the handler becomes 0, which matches none of the codes below. It is
  // copied out before the info is freed.
  const uint32_t handler = info->videoStream >= 0 ? info->videoHeader.fccHandler : 0;
  FreeMovieInfo(info);
  return handler == Fcc("QXV0") || handler == Fcc("QXV4") || handler == 0x33333333u;
}

// The order is the priority. The graph is the fallback and is not tested here, so whether it can
// read the file shows only when it is opened.
int32_t ChooseMovieKind(CMfReader& probe, const char* path) {
  if (MediaReaderTakesVideo(probe, path)) return kMovieKindMedia;
  if (IsQxvHandlerAvi(path)) return kMovieKindEngine;
  return kMovieKindGraph;
}

MovieCaptureReader::MovieCaptureReader() {
  // Allocated once, before Open can hand the ring to the media reader or the graph.
  ring_.Allocate(kRingBytes);
  ring_.Reset();
}

MovieCaptureReader::~MovieCaptureReader() {
  // Playback stops first so that nothing feeds the queue while the back end closes; the frames
  // left are freed last, as the queue holds bare pointers.
  StopRealTime();
  Close();
  DropQueued();
}

int32_t MovieCaptureReader::Probe(const std::string& path) {
  const char* p = path.c_str();
  if (MediaReaderTakesVideo(media_, p)) return 1;
  if (IsQxvHandlerAvi(p)) return 1;
  // The graph can be judged only by opening the file, so a local one is opened without queue or
  // ring and released at once.
  CDShowReader graph;
  const int32_t r = graph.Open(0, -1, p, nullptr, nullptr, IsRiffAviFile(p), 0);
  graph.ReleaseGraph();
  return r & 1;
}

int32_t MovieCaptureReader::OpenGraph() {
  const char* p = path_.c_str();
  // StopRun comes through here too, so after a run the graph stands at 0 until the caller seeks.
  graphSeek_ = 0;
  // Seeks land on the asked time, not on the key frame before it.
  graph_.SetExactStart(true);
  return graph_.Open(0, -1, p, &frames_, &ring_, IsRiffAviFile(p), 0);
}

int32_t MovieCaptureReader::Open(const std::string& path) {
  Close();
  path_ = path;
  const char* p = path_.c_str();
  kind_ = ChooseMovieKind(media_, p);
  // Cleared because the cases below set the sound format only when there is sound; otherwise a
  // silent movie would keep the format of the one before.
  audio_ = WaveFormatEx{};
  compression_ = 0;
  switch (kind_) {
    case kMovieKindEngine: {
      // Failing here leaves open_ false but path_ set, which lets a later Close still reach this
      // back end.
      if (engine_.OpenRead(0, -1, p, 0, 0) != kMovieOpenOk || !engine_.VideoFormat()) return 0;
      duration_ = ToHundredNs(engine_.GetFileDuration());
      width_ = engine_.OutputWidth();
      height_ = engine_.OutputHeight();
      compression_ = engine_.VideoFormat()->biCompression;
      if (const WaveFormatEx* a = engine_.AudioFormat()) audio_ = *a;
      break;
    }
    case kMovieKindMedia: {
      if ((media_.Open(0, -1, p, &frames_, &ring_, 1, 1, 0) & 1) == 0) return 0;
      duration_ = ToHundredNs(media_.GetDuration());
      width_ = media_.videoHeader.biWidth;
      height_ = media_.videoHeader.biHeight;
      compression_ = media_.videoCodec;
      if (media_.hasAudio) audio_ = media_.outputAudioFormat;
      break;
    }
    default: {
      if ((OpenGraph() & 1) == 0) {
        graph_.ReleaseGraph();
        return 0;
      }
      duration_ = ToHundredNs(graph_.GetDuration());
      width_ = graph_.videoFormat.biWidth;
      height_ = graph_.videoFormat.biHeight;
      compression_ = graph_.videoFormat.biCompression;
      if (graph_.hasAudio) audio_ = graph_.audioFormat;
      break;
    }
  }
  // A negative height, which bitmap headers use for top-down rows, is refused along with empty and
  // oversized pictures. The back end is already open at this point, so it has to be closed.
  if (width_ <= 0 || height_ <= 0 || width_ > 32767 || height_ > 32767) {
    Close();
    return 0;
  }
  if (duration_ < 0) duration_ = 0;
  open_ = true;
  return 1;
}

void MovieCaptureReader::Close() {
  // Returns early only if no path was ever given; after a failed Open the chosen back end is still
  // closed.
  if (!open_ && path_.empty()) return;
  switch (kind_) {
    case kMovieKindEngine: engine_.Close(); break;
    case kMovieKindMedia: media_.Close(); break;
    default: graph_.ReleaseGraph(); break;
  }
  open_ = false;
}

bool MovieCaptureReader::HasAlphaCoding() const {
  return compression_ == Fcc("QXV8");
}

void MovieCaptureReader::Seek(double seconds) {
  switch (kind_) {
    case kMovieKindEngine: engine_.Seek(seconds); break;
    case kMovieKindMedia: media_.Seek(seconds); break;
    default:
      graph_.SeekPicture(seconds);
      // Remembered for CurrentTime, which reports this value while the graph is stopped.
      graphSeek_ = seconds;
      break;
  }
}

double MovieCaptureReader::CurrentTime() {
  switch (kind_) {
    case kMovieKindEngine: return engine_.GetCurrentTime();
    case kMovieKindMedia: return media_.GetCurrentTime();
    default:
      // A stopped graph stands where it was sent (its reader reports the key
      // frame the seek landed on).
      return graph_.running.load() ? graph_.GetPosition() : graphSeek_;
  }
}

int32_t MovieCaptureReader::GetFrame(uint32_t* dst) {
  if (!open_) return 0;
  switch (kind_) {
    case kMovieKindEngine: return engine_.GetFrame(dst);
    case kMovieKindMedia: return media_.GetFrame(dst);
    default: return graph_.GetCurrentFrame(dst);
  }
}

// Tells that the back end has finished, not that frames_ is empty: decoded frames may still wait
// there.
bool MovieCaptureReader::PlaybackDone() {
  switch (kind_) {
    case kMovieKindEngine: return engine_.Playback().IsPlaybackDone() != 0;
    case kMovieKindMedia: return media_.Playback().IsPlaybackDone() != 0;
    default: return graph_.IsAtEnd() != 0;
  }
}

// A popped frame belongs to the popper, so it is freed here. Playback must have stopped first, or
// new frames could arrive during the loop.
void MovieCaptureReader::DropQueued() {
  while (void* f = frames_.Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
  ring_.Reset();
}

void MovieCaptureReader::StartRealTime() {
  switch (kind_) {
    case kMovieKindEngine: engine_.Playback().StartPlayback(&frames_, &ring_, 1, 0, -1, -1, -1, 0, 0); break;
    case kMovieKindMedia:
      // StartRun turns this off, so it is set again before the playback thread starts.
      media_.syncToClock = 1;
      media_.Playback().StartPlayback(&frames_, &ring_, -1, -1, -1, 0);
      break;
    default: graph_.Start(&frames_, &ring_, 0, -1, -1, 0); break;
  }
}

void MovieCaptureReader::StopRealTime() {
  // The destructor calls this without knowing whether a movie is open.
  if (!open_) return;
  switch (kind_) {
    case kMovieKindEngine: engine_.Playback().StopPlayback(); break;
    case kMovieKindMedia: media_.Playback().StopPlayback(); break;
    default: graph_.Stop(); break;
  }
}

void MovieCaptureReader::StartRun(double t0) {
  // Only the graph uses t0. The other two go on from where they stand, so the caller's t0 has to
  // be their current time.
  switch (kind_) {
    case kMovieKindEngine:
      // Queue-paced: every frame. Nobody reads the sound of a run, so none is made.
      engine_.Playback().StartPlayback(&frames_, nullptr, 0, 0, -1, -1, -1, 0, 0);
      break;
    case kMovieKindMedia:
      media_.syncToClock = 0;
      media_.Playback().StartPlayback(&frames_, nullptr, -1, -1, -1, 0);
      break;
    default:
      // The graph is rearranged before it starts: null renderers discard what reaches them, and
      // without a reference clock DirectShow delivers samples as fast as they can be processed.
      graph_.Seek(t0);
      graph_.AttachNullRenderers();
      graph_.ClearSyncSource();
      graph_.Start(&frames_, &ring_, 0, -1, -1, 1);
      // Sound that nobody reads must not hold up the pictures.
      if (graph_.audioCallback) graph_.audioCallback->blocking = 0;
      break;
  }
}

void MovieCaptureReader::StopRun() {
  switch (kind_) {
    case kMovieKindEngine: engine_.Playback().StopPlayback(); break;
    case kMovieKindMedia:
      media_.Playback().StopPlayback();
      // Back to clock pacing, which the run had switched off.
      media_.syncToClock = 1;
      break;
    default:
      // The run rearranged the graph: it is opened anew.
      graph_.Stop();
      graph_.ReleaseGraph();
      OpenGraph();
      break;
  }
  // Done after the back end has stopped; frames of this run would otherwise show up at the start
  // of the next playback.
  DropQueued();
}

// Fills dst with width_ x height_ x 4 bytes, rows bottom-up, whatever the frame's own size and row
// order. On false dst is untouched.
bool MovieCaptureReader::CopyFrame(const GrabbedFrame& frame, uint8_t* dst) {
  // An unknown format is accepted and treated as bottom-up, since only the explicit top-down one
  // is flipped.
  const FrameFormat format = frame.Format();
  if (format != FrameFormat::kRgb32BottomUp && format != FrameFormat::kRgb32TopDown && format != FrameFormat::kUnknown)
    return false;
  const int32_t fw = frame.width, fh = frame.height;
  if (fw <= 0 || fh <= 0) return false;
  const size_t frameBytes = static_cast<size_t>(fw) * fh * 4;
  // Checked before reading, as the stated size may exceed the buffer: 640 x 480 needs 1,228,800
  // bytes.
  if (GrabbedFrameCapacity(&frame) < frameBytes) return false;
  const uint8_t* src = frame.Pixels();
  const size_t row = static_cast<size_t>(width_) * 4;
  std::vector<uint8_t> scaled;
  if (fw != width_ || fh != height_) {
    // A stream that changes size part way is taken at its opening size.
    scaled.resize(row * height_);
    // Scaling comes before the flip, so the row loop below can count on width_ and height_.
    ResizeRgb32(src, fw, fh, scaled.data(), width_, height_);
    src = scaled.data();
  }
  if (format == FrameFormat::kRgb32TopDown) {
    // With 3 rows, source row 0 lands in row 2 of dst and row 2 in row 0.
    for (int32_t y = 0; y < height_; ++y) std::memcpy(dst + (height_ - 1 - y) * row, src + y * row, row);
  } else {
    std::memcpy(dst, src, row * height_);
  }
  return true;
}

}  // namespace qx::picture
