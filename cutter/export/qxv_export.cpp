/*
 * Encodes the marked range into a QXV movie, on one thread or on several that each write a part.
 * Every thread prepares its context, opens its own movie writer and lets the segment encoder feed
 * it. The parts are then joined without encoding again: their chunks are copied in order into one
 * file whose headers come from the first part.
 */
#include "cutter/export/qxv_export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cutter/export/export_run.h"
#include "engine/media/audio/wave.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/byte_order.h"
#include "platform/thread.h"

namespace qx::cutter {

namespace {

uint32_t QxvSegmentThread(void* arg) {
  std::unique_ptr<SegmentThreadParam> param(static_cast<SegmentThreadParam*>(arg));
  ExportRun& run = *param->run;
  ExportJob& job = *run.job;
  const ExportInputs& in = *run.in;
  const CutterConfig& cfg = in.settings->config;
  const int i = param->index;

  SegmentEncoder enc(job, in);
  SegmentEncodeContext c;
  const SegmentOutput out =
      MakeSegmentOutput(cfg.qxvAudioRate, cfg.qxvAudioChannels, cfg.qxvAudioBits, cfg.qxvSizeOn, cfg.qxvWidth,
                        cfg.qxvHeight, cfg.qxvRateOn, cfg.qxvFrameRate, cfg.qxvNormalize, cfg.qxvAutoLevel);
  const bool contextOk = PrepareSegmentContext(enc, &c, run, i, out);
  enc.UseYuvInput(&c, cfg.qxvCodec);  // after the output size is known
  SegmentStartUp(run, i, FormatCaption(job, kQxvJobCaption, kQxvSplitCaption), FormatColour(job), c.sound.normalizeOn,
                 &c);

  bool opened = false;
  std::unique_ptr<CMovieFile> movie = std::make_unique<CMovieFile>();
  const bool audio = !c.videoOnly;
  {
    // An aborted job or a failed context opens no file; the thread then goes straight to the
    // clean-up, which has to run in any case.
    qx::MutexLock lock(job.mutex);
    if (!job.abort.load() && contextOk) {
      movie->Writer().SetEncoderThreadShare(static_cast<uint32_t>(c.threadShare));
      opened = movie->Writer().CreateQxv(job.segments[i].path.c_str(), c.picture.outWidth, c.picture.outHeight,
                                         cfg.qxvCodec, cfg.qxvQuality, audio ? c.sound.rate : 0, c.sound.channels,
                                         c.sound.bits, audio ? cfg.qxvAdpcm.Get() : 0, c.picture.pixelFormat,
                                         in.settings->config2.parallelOff, c.grid.fps) == 1;
      if (!opened) {
        job.abort = 1;
        job.ShowFailure(kCannotStartText);
      }
    }
  }
  if (opened) {
    QxvSegmentWriter writer(*movie, cfg.qxvKeyInterval, audio, cfg.qxvAdpcm != 0);
    enc.RunItems(&c, i, writer);
    // Close comes first, and the writer's error is looked at only when it succeeded. The encoder
    // is freed after that, whether or not the file was closed well.
    const bool closed = movie->Close() == 1 && movie->Writer().GetWriteError() == kMovieWriteOk;
    movie->Writer().FreeEncoder(in.settings->config2.parallelOff);
    if (!closed) {
      run.writeFailed = 1;
      job.abort = 1;
    }
  }
  enc.FreeSegmentContextBuffers(&c);
  EndSegment(run, i);
  return 0;
}

bool JoinQxvParts(ExportRun& run, int count, const std::string* paths, const double*, double total) {
  return JoinMovieSegments(*run.job, count, paths, run.job->finalPath, true, total);
}

}  // namespace

int StartQxvExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark) {
  const CutterSettings& s = *inputs->settings;
  // The reference s stays valid through the call below, since moving the shared pointer does not
  // move the settings it leads to.
  const int n = SplitSegments(s.config2.qxvSplitOn, s.config2.qxvSplitCount);
  return StartSegmentThreads(job, std::move(inputs), path, n, s.config.qxvAudioRate, QxvSegmentThread, JoinQxvParts,
                             startMark, endMark);
}

// Gives false when a part cannot be opened, a write fails or the job is aborted. The paths must be
// in playing order and hold at least one entry.
bool JoinMovieSegments(ExportJob& job, int count, const std::string* paths, const std::string& finalPath, bool qxv,
                       double total) {
  // A phase of the running job: an abort given just before it still holds.
  job.BeginPhase(qxv ? kQxvJobCaption : kAviJobCaption, kJobColourSingle);
  job.JobProgress(0);
  CMovieFile first;
  if (first.OpenRead(paths[0].c_str(), 0) != kMovieOpenOk) return false;
  CMovieFile out;
  MovieWriteParams wp;
  wp.fileName = finalPath.c_str();
  // The tree belongs to the first part, so that part stays open until the output is opened and the
  // audio header has been read.
  wp.templateTree = first.GetTree();
  // The first part decides the layout: if it has no sound, the sound of later parts is left out
  // too.
  wp.streamCount = first.StreamCount() >= 2 && first.FindAudioStream() >= 0 ? 2 : 1;
  wp.audioFirst = first.FindAudioStream() == 0 ? 1 : 0;
  if (out.Writer().OpenWrite(wp) != 0) return false;
  // Microseconds per frame turned into a rate: 40000 gives 25. A missing value falls back to 30.
  const double fps = first.MicroSecPerFrame() > 0 ? 1e6 / first.MicroSecPerFrame() : 30.0;
  double audioRate = 0;
  uint32_t sampleSize = 0;
  if (wp.streamCount == 2) {
    if (const RiffChunk* strh = StreamHeaderChunk(first.GetTree(), first.FindAudioStream(), kFccStrh);
        strh && strh->data && strh->size >= 48) {
      // In the stream header, scale is at byte 20, rate at 24 and sample size at 44, hence the
      // minimum of 48 bytes. Rate / scale is the number of samples a second; a scale of 0 leaves
      // it at 0.
      const uint32_t scale = Le32(strh->data + 20), rate = Le32(strh->data + 24);
      sampleSize = Le32(strh->data + 44);
      audioRate = scale ? static_cast<double>(rate) / scale : 0;
    }
  }
  first.Close();
  const int outVideo = out.VideoStream(), outAudio = out.AudioStream();
  double elapsed = 0;
  bool ok = true;
  auto progress = [&] {
    job.JobProgress(total > 0 ? static_cast<int>(elapsed * 100 / total) : 100);
    return job.abort.load() == 0;
  };
  // Copies chunk n of a stream (through the writer's buffers): its size,
  // -1 when it cannot be read, -2 when it cannot be written.
  auto copy = [&](CMovieFile& in, int stream, int n, int outStream, bool video) {
    int64_t offset = 0;
    uint32_t size = 0;
    if (!in.GetChunkLocation(stream, n, &offset, &size)) return -1L;
    // The top bit of the size marks a chunk that is not a key frame and the other 31 bits are its
    // length: 0x80001000 is a 4096-byte chunk with key 0.
    const uint32_t bytes = size & 0x7FFFFFFFu;
    const int key = (size & 0x80000000u) ? 0 : 1;
    (void)video;
    const int32_t r = out.Writer().CopyChunk(outStream, key, in, offset, static_cast<int32_t>(bytes));
    if (r < 0) return -1L;
    if (r == 0) return -2L;
    return static_cast<long>(bytes);
  };
  for (int s = 0; s < count && ok; ++s) {
    CMovieFile in;
    if (in.OpenRead(paths[s].c_str(), 0) != kMovieOpenOk) {
      ok = false;
      break;
    }
    const int v = in.FindVideoStream(), a = wp.streamCount == 2 ? in.FindAudioStream() : -1;
    const int vn = v >= 0 ? in.GetPlayableCount(v) : 0;
    const int an = a >= 0 ? in.GetChunkCount(a) : 0;
    int vi = 0, ai = 0;
    // Both clocks start at 0 in each part, so a difference in length between sound and pictures is
    // not carried into the interleaving of the next part.
    double vt = 0, at = 0;
    bool vDone = vn == 0, aDone = an == 0;
    while (!vDone || !aDone) {
      if (!progress()) {
        ok = false;
        break;
      }
      // Sound goes first whenever the pictures have caught up with it. With 0.1 second sound
      // chunks and 25 frames a second, one sound chunk is followed by three frames (0.12) before
      // the next. Once a single frame is left, the remaining sound is written ahead of it.
      const bool takeAudio = !aDone && (vt >= at || vi >= vn - 1 || vDone);
      if (takeAudio) {
        const long b = copy(in, a, ai++, outAudio, false);
        if (b == -2) {
          ok = false;
          break;
        }
        // A chunk that cannot be read ends only this stream of this part; the join goes on.
        if (b < 0 || ai >= an) aDone = true;
        // A 17640-byte chunk with 4-byte samples at 44100 a second moves the sound clock by 4410 /
        // 44100 = 0.1 second.
        if (b > 0 && sampleSize > 0 && audioRate > 0) at += (static_cast<double>(b) / sampleSize) / audioRate;
      } else {
        const long b = copy(in, v, vi++, outVideo, true);
        if (b == -2) {
          ok = false;
          break;
        }
        if (b < 0 || vi >= vn) vDone = true;
        // Only pictures move the overall progress, so sound chunks are not counted twice.
        if (b >= 0) {
          vt += 1.0 / fps;
          elapsed += 1.0 / fps;
        }
      }
    }
    in.Close();
  }
  // The output starts with its first frame.
  if (RiffChunk* tree = out.GetTree()) {
    // These are the initial-frames fields, at byte 20 of the main header and byte 16 of the stream
    // header. They are cleared while the output is still open, as its header tree is gone for this
    // purpose after Close.
    if (RiffChunk* avih = tree->Find(kFccAvih); avih && avih->data && avih->size >= 24) StoreLe32(avih->data + 20, 0);
    if (RiffChunk* strh = StreamHeaderChunk(tree, outVideo, kFccStrh); strh && strh->data && strh->size >= 20)
      StoreLe32(strh->data + 16, 0);
  }
  // The output is closed after a failure or an abort too, but the join counts as done only when
  // both the copying and the closing succeeded.
  const bool closed = out.Close() == 1;
  job.JobProgress(100);
  return ok && closed;
}

}  // namespace qx::cutter
