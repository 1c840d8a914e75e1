#include "cutter/export/audio_file_source.h"

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_index.h"

namespace qx::cutter {

CAudioFileSource::CAudioFileSource()
    : dshow_(std::make_unique<CDShowReader>()),
      mf_(std::make_unique<CMfReader>()),
      movie_(std::make_unique<CMovieFile>()) {}

CAudioFileSource::~CAudioFileSource() {
  movie_.reset();
  mf_.reset();
  dshow_.reset();
}

int32_t CAudioFileSource::Open(const std::string& path, CRingBuffer* sink) {
  Close();
  if (movie_->IsReading()) movie_->Close();  // a sound-less movie of the last open
  sink_ = sink;
  // The whole file (start -1, length -1) for every reader.
  if (movie_->OpenRead(-1.0, -1.0, path.c_str(), 0, 0) == kMovieOpenOk) {
    if (const WaveFormatEx* wf = movie_->AudioFormat()) {
      format_ = *wf;
      active_ = kAudioReaderEngine;
      return 1;
    }
  }
  // A movie without sound stays open on the engine; the next reader is tried.
  // The system reader's exact start puts the sound of a seek on its sample.
  dshow_->SetExactStart(true);
  if (dshow_->OpenAudio(-1.0, -1.0, path.c_str(), sink, 0) & 2) {
    format_ = dshow_->audioFormat;
    active_ = kAudioReaderSystem;
    dshow_->AttachNullRenderers();
    return 1;
  }
  dshow_->ReleaseGraph();
  if (mf_->Open(-1.0, -1.0, path.c_str(), nullptr, sink, 0, 0, 0) & 2) {
    format_ = mf_->outputAudioFormat;
    active_ = kAudioReaderMedia;
    return 1;
  }
  mf_->Close();
  active_ = kAudioReaderNone;
  format_ = WaveFormatEx{};
  return 0;
}

void CAudioFileSource::ClearSyncSource() {
  if (active_ == kAudioReaderSystem) dshow_->ClearSyncSource();
}

void CAudioFileSource::Start(double speed) {
  switch (active_) {
    case kAudioReaderEngine:
      // Queue-paced: the engine decodes as fast as the ring has room.
      movie_->Playback().StartPlayback(nullptr, sink_, 0, 0, -1, -1, -1, audioOffsetOn, audioOffset);
      break;
    case kAudioReaderMedia: mf_->Playback().StartPlayback(nullptr, nullptr, -1, -1, -1, speed > 0 ? speed : 1.0); break;
    case kAudioReaderSystem:
      // A running reader is only un-paused. Without a clock the callback
      // waits for room in the ring rather than overwrite what is unread.
      if (dshow_->running.load()) {
        dshow_->SetPause(0);
        break;
      }
      dshow_->Start(nullptr, sink_, -1, -1, -1, 1);
      break;
    default: break;
  }
}

void CAudioFileSource::Stop() {
  switch (active_) {
    case kAudioReaderEngine: movie_->Playback().StopPlayback(); break;
    case kAudioReaderMedia: mf_->Playback().StopPlayback(); break;
    case kAudioReaderSystem:
      if (dshow_->running.load()) dshow_->Stop();
      break;
    default: break;
  }
}

void CAudioFileSource::Seek(double seconds) {
  switch (active_) {
    case kAudioReaderSystem: dshow_->Seek(seconds); break;
    case kAudioReaderMedia: mf_->Seek(seconds); break;
    case kAudioReaderEngine: movie_->Seek(seconds); break;
    default: break;
  }
}

double CAudioFileSource::GetDuration() {
  switch (active_) {
    case kAudioReaderEngine: return movie_->GetFileDuration();
    case kAudioReaderMedia: return mf_->GetDuration();
    case kAudioReaderSystem: return dshow_->GetDuration();
    default: return 0;
  }
}

bool CAudioFileSource::Delivered() {
  switch (active_) {
    case kAudioReaderEngine: return movie_->Playback().AudioEnded();
    case kAudioReaderMedia: return mf_->Playback().IsPlaybackDone() != 0;
    case kAudioReaderSystem: return dshow_->StreamEnded();
    default: return true;
  }
}

void CAudioFileSource::Close() {
  switch (active_) {
    case kAudioReaderSystem: dshow_->ReleaseGraph(); break;
    case kAudioReaderMedia: mf_->Close(); break;
    case kAudioReaderEngine: movie_->Close(); break;
    default: break;
  }
  active_ = kAudioReaderNone;
  format_ = WaveFormatEx{};
}

}  // namespace qx::cutter
