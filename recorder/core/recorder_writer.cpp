/*
 * Opens one media sink for a recording from the settings record, feeds it pictures and sound, and
 * closes it with a result the dialog can show as text. Start comes first, then the write calls,
 * then Stop; without a sink the write calls return false. AVI pictures go through WriteAviFrame
 * with their index, those of the other file formats through WriteFrame and WriteRepeat. A QXV
 * recording can also be flushed while it runs: flushRequested asks for it, RunPendingFlush starts
 * and later ends it, and workerBusy is set in between.
 */
#include "recorder/core/recorder_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "engine/media/audio/wave.h"
#include "engine/media/io/media_sink.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/file.h"
#include "platform/known_folders.h"

namespace qx::recorder {

namespace {

// The folder part of a path ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  // A slash at position 0 is the root folder. Cutting there would give an empty string, which
  // stands for a bare name.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Uses lstat, which does not follow links, so a link whose target is gone still counts as a taken
// name.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string StartFailedMessage(StartResult result, const std::string& outputFile) {
  switch (result) {
    case StartResult::kCannotWrite: {
      std::string text = "出力ファイルには書き込めません\n録画は開始できません";
      const std::string folder = FolderOf(outputFile);
      if (!folder.empty()) text += "\n\n" + folder;
      return text;
    }
    case StartResult::kCannotEncode: return "録画を開始できません\nコーデック選択に問題があるかもしれません";
    case StartResult::kStarted: break;
  }
  return std::string();
}

std::string StopFailedMessage(StopResult result, const std::string& outputFile) {
  switch (result) {
    case StopResult::kCloseFailed:
      return "録画ファイルの書き込みを完了できませんでした\nディスクの空き容量を確認して下さい\n\n" + outputFile;
    case StopResult::kTimedOut:
      return "AVIファイルの書き込みが10秒以内に終わりませんでした\n録画ファイルは不完全な場合があります\n\n" +
             outputFile;
    case StopResult::kClosed: break;
  }
  return std::string();
}

// Returns the path itself when it is free, else the first free name with a number from 2 up:
// clip.mp4 becomes clip_2.mp4, then clip_3.mp4. If every number up to 99999 is taken, the original
// path comes back although it exists.
std::string UnusedOutputName(const std::string& path) {
  if (!PathExists(path)) return path;
  // The extension of the last path component only.
  const size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // Three cases have no extension: no dot, a dot in a folder name (my.dir/clip), and a name that
  // starts with its only dot (.clip becomes .clip_2). Without any slash, npos + 1 wraps to 0, so
  // the last test also fits a bare name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = path.size();
  const std::string stem = path.substr(0, dot), ext = path.substr(dot);
  for (int n = 2; n < 100000; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n) + ext;
    if (!PathExists(candidate)) return candidate;
  }
  return path;
}

RecorderWriter::RecorderWriter() = default;

RecorderWriter::~RecorderWriter() {
  if (sink_) Stop();
}

StartResult RecorderWriter::Start(const VidlogConfig& config, const std::vector<uint8_t>& codecState,
                                  const std::string& outputFile, const RecordingFormat& format) {
  // A recording still open is finished first; its result is not reported.
  if (sink_) Stop();
  // An AVI sink that ran out of time in Stop is kept in lingering_. A limit of 0 only asks whether
  // it is done, and it is freed once the answer is not negative.
  if (lingering_ && lingering_->Finish(0) >= 0) lingering_.reset();
  kind_ = config.outputFormat;
  outputFile_ = outputFile;
  lastAviIndex_ = -1;
  flushCount_ = 0;
  lastFlushOk_ = true;
  flushRequested.store(0);
  // A monitor output has no file and no sink, but kind_ stays set until Stop.
  if (kind_ == kOutputMonitor) return StartResult::kStarted;

  // The user's desktop and documents folders are made when missing, as
  // known folders are; other folders are the user's to make.
  const std::string folder = FolderOf(outputFile);
  if (!folder.empty() && !PathExists(folder) && (folder == DesktopFolder() || folder == DocumentsFolder()))
    MakeFolders(folder);

  // Only a file can be the output: a device or a pipe there is neither
  // opened (a pipe would block) nor removed.
  struct stat st;
  // Here stat follows links, so a link to a regular file is accepted. The mode is read only when
  // stat succeeded, since st is not filled otherwise. Opening with "wb" tests write access and
  // empties a file already there, so the name must be settled before Start.
  const bool exists = ::stat(outputFile.c_str(), &st) == 0;
  std::FILE* probe = exists && !S_ISREG(st.st_mode) ? nullptr : std::fopen(outputFile.c_str(), "wb");
  if (!probe) {
    kind_ = -1;
    return StartResult::kCannotWrite;
  }
  std::fclose(probe);
  ::unlink(outputFile.c_str());

  // The parameters hold bare pointers into these strings, so they must live until the sink has
  // been created.
  const std::string videoCodec = config.aviVideoCodec.Get();
  const std::string audioCodec = config.aviAudioCodec.Get();
  const std::u16string wmaFormat = Utf8ToUtf16(config.wmvAudioFormatName.Get());
  MediaSinkParams p;
  p.path = outputFile.c_str();
  p.width = format.width;
  p.height = format.height;
  p.fps = format.fps;
  p.pictureFormat = FrameFormat::kRgb32BottomUp;
  // Rate 0 means no sound. Each format sets a rate only when the recording has sound, and
  // AudioChannels and AudioBits test the rate for the same reason.
  p.audioRate = 0;
  switch (kind_) {
    case kOutputAvi:
      p.kind = MediaSinkKind::kAvi;
      p.aviVideoCodec = videoCodec.c_str();
      p.aviCodecState = codecState.empty() ? nullptr : codecState.data();
      p.aviCodecStateSize = static_cast<int32_t>(codecState.size());
      p.aviQuality = config.aviQuality;
      p.keyRatio = config.aviKeyInterval;
      if (format.audio) {
        p.aviAudioCodec = audioCodec.c_str();
        p.audioRate = config.aviAudioRate;
        p.audioChannels = config.aviAudioChannels;
        p.audioBits = config.aviAudioBits;
        p.aviAudioBytesPerSec = config.aviAudioBytesPerSec;
      }
      break;
    case kOutputQxv:
      p.kind = MediaSinkKind::kQxv;
      p.codec = config.qxvCodec;
      p.quality = config.qxvQuality;
      p.keyRatio = config.qxvKeyInterval;
      p.synchronous = config.qxvNoParallel ? 1 : 0;
      if (format.audio) {
        p.audioRate = config.qxvAudioRate;
        p.audioChannels = config.qxvAudioChannels;
        // The value 4 selects QX-ADPCM and applies only to 16-bit sound; with 8 bits stored the
        // ADPCM field has no effect. AudioBits turns the 4 back into 16 for the caller.
        p.audioBits = config.qxvAudioAdpcm && config.qxvAudioBits == 16 ? 4 : config.qxvAudioBits;
      }
      break;
    case kOutputMp4:
      p.kind = MediaSinkKind::kMp4;
      p.mp4Quality = config.mp4Quality;
      p.profile = config.mp4Profile;
      p.hardware = config.mp4HardwareEncode;
      // A recording cut off by a full disk or a crash keeps what was written.
      p.fragmented = 1;
      if (format.audio) {
        p.audioRate = config.mp4AudioRate;
        p.audioChannels = config.mp4AudioChannels;
        p.audioBits = 16;
        p.audioBitRate = config.mp4AudioBitRate;
        // One block is channels times samples times 2 bytes per sample. With an order of 10 and
        // stereo that is 2 * 1024 * 2 = 4096 bytes.
        p.audioBlockBytes = config.mp4AudioChannels * (1 << FftOrderForRate(config.mp4AudioRate)) * 2;
      }
      break;
    case kOutputWmv:
      p.kind = MediaSinkKind::kWmv;
      p.wmvMode = config.wmvMode;
      p.wmvBitRate = config.wmvBitRate;
      p.wmvQuality = config.wmvQuality;
      p.wmvKeyIntervalMs = config.wmvKeyIntervalMs;
      p.wmvAdvancedProfile = config.wmvAdvancedProfile;
      if (format.audio) {
        p.audioRate = config.wmvAudioRate;
        p.audioChannels = config.wmvAudioChannels;
        p.audioBits = config.wmvAudioBits;
        p.audioBitRate = config.wmvAudioBitRate;
        p.wmvAudioVbr = config.wmvAudioVbr;
        p.wmvAudioFormatName = wmaFormat.c_str();
      }
      break;
    default: kind_ = -1; return StartResult::kCannotEncode;
  }
  // Kept for WriteRepeat, which has no access to the settings record.
  mp4NoPadFrames_ = config.mp4NoPadFrames;
  sink_ = MediaSink::Create(p);
  if (!sink_) {
    // Whatever a writer made of the file before it gave up is not a recording.
    qx::RemoveRegularFile(outputFile);
    kind_ = -1;
    return StartResult::kCannotEncode;
  }
  return StartResult::kStarted;
}

StopResult RecorderWriter::Stop() {
  StopResult result = StopResult::kClosed;
  if (sink_) {
    EndFlush();  // the flush's close writes into the same file
    if (kind_ == kOutputAvi) {
      // The AVI finish has a time limit: negative means not done in time, 0 means failed. On a
      // timeout the sink moves to lingering_ instead of being destroyed here, and Start looks at
      // it again.
      const int32_t r = sink_->Finish(kAviStopTimeoutMs);
      if (r < 0) {
        result = StopResult::kTimedOut;
        lingering_ = std::move(sink_);
      } else if (r == 0) {
        result = StopResult::kCloseFailed;
      }
    } else if (!sink_->Finish()) {
      result = StopResult::kCloseFailed;
    }
    sink_.reset();
  }
  flushRequested.store(0);
  kind_ = -1;
  return result;
}

int32_t RecorderWriter::AudioRate() const {
  return sink_ ? sink_->Params().audioRate : 0;
}
int32_t RecorderWriter::AudioChannels() const {
  return sink_ && sink_->Params().audioRate > 0 ? sink_->Params().audioChannels : 0;
}
int32_t RecorderWriter::AudioBits() const {
  if (!sink_ || sink_->Params().audioRate <= 0) return 0;
  const int32_t bits = sink_->Params().audioBits;
  return bits == 4 ? 16 : bits;  // QX-ADPCM is handed 16-bit PCM
}

// Refuses AVI, whose pictures need an index and go through WriteAviFrame.
bool RecorderWriter::WriteFrame(const void* pixels) {
  if (!sink_ || kind_ == kOutputAvi || !pixels) return false;
  return sink_->WriteFrame(pixels);
}

bool RecorderWriter::WriteRepeat() {
  if (!sink_ || kind_ == kOutputAvi) return false;
  // With this option an MP4 gets no padding picture; only its time moves on, so the last picture
  // lasts longer.
  if (kind_ == kOutputMp4 && mp4NoPadFrames_) return sink_->AdvanceTime();
  return sink_->WriteRepeat();
}

bool RecorderWriter::AviAcceptsFrames() const {
  return sink_ && kind_ == kOutputAvi;
}

bool RecorderWriter::WriteAviFrame(const void* pixels, int32_t index) {
  // Indexes must rise: a repeated or older one is refused before anything is written.
  if (!AviAcceptsFrames() || !pixels || index <= lastAviIndex_) return false;
  // The AVI holds one frame per index: a gap shows the previous picture.
  if (lastAviIndex_ >= 0) {
    // After index 5, a frame with index 8 first writes repeats for 6 and 7. The first frame may
    // have any index and fills no gap, as there is no earlier picture to repeat.
    for (int32_t i = lastAviIndex_ + 1; i < index; ++i) {
      if (!sink_->WriteRepeat()) return false;
    }
  }
  lastAviIndex_ = index;
  return sink_->WriteFrame(pixels);
}

bool RecorderWriter::WriteAudio(const void* pcm, int32_t bytes) {
  return sink_ && sink_->WriteAudio(pcm, bytes);
}

void RecorderWriter::DrainWritten() {
  if (CMovieFile* movie = sink_ ? sink_->Movie() : nullptr) movie->Writer().DrainWriteBuffer();
}

void RecorderWriter::Notify(int32_t code) const {
  if (notify) notify(code);
}

// Waits for a running flush and takes its result before the second engine is destroyed, because
// the flush writes through that engine's writer. The exchange sends the arrow cursor once per busy
// period, so calling this with no flush running does nothing.
void RecorderWriter::EndFlush() {
  if (flushEngine_) {
    flushEngine_->Writer().WaitFlush();
    lastFlushOk_ = flushEngine_->Writer().FlushResult() != 0;
    flushEngine_.reset();
  }
  if (workerBusy.exchange(0)) Notify(kCodeArrowCursor);
}

void RecorderWriter::RunPendingFlush() {
  // Ends a flush that has finished, and also one that never got started, where workerBusy is set
  // but there is no engine.
  if (workerBusy.load() && (!flushEngine_ || !flushEngine_->Writer().FlushBusy())) EndFlush();
  // A request made during a flush stays set and is served by a later call, once that flush has
  // ended.
  if (!flushRequested.load() || workerBusy.load()) return;
  // Cleared before the format is checked, so a request during a recording other than QXV is
  // dropped instead of being kept.
  flushRequested.store(0);
  CMovieFile* movie = sink_ && kind_ == kOutputQxv ? sink_->Movie() : nullptr;
  if (!movie) return;
  workerBusy.store(1);
  Notify(kCodeWaitCursor);
  auto engine = std::make_unique<CMovieFile>();
  // The second engine opens the same file that the recording is writing, at the same frame rate.
  // It is kept in flushEngine_ only if both steps succeed; otherwise it is freed here, workerBusy
  // stays 1, and the next call restores the cursor through EndFlush.
  if (engine->Writer().OpenWriteExisting(outputFile_.c_str(), movie->Writer().Fps()) &&
      movie->Writer().StartFlush(&engine->Writer())) {
    flushEngine_ = std::move(engine);
    ++flushCount_;
  } else {
    // The flush ends at the next frame; the recording goes on unaffected.
    lastFlushOk_ = false;
  }
}

}  // namespace qx::recorder
