// The sound-only exports of the marked range ("音声トラック"): WMA in one pass
// or two, WAV or M4A, on one job thread below normal priority.
//
// The cut-list audio reader walks the items of the range and delivers their
// sound converted to the export's rate and channels at 16 bits into one ring:
// each item through its reader's sound-only path (the engine, the system
// reader, the media reader), a transition item through its cross-fade, with
// the reader of the item before a transition handed to it and its right-hand
// reader going on into the item after it, as the segment loop does. In audio
// track mode the tracks' mix replaces the items' sound, on the block grid of
// the loop's start as the segments lay it.
//
// The export takes reads of at most 0.2 s, changes their speed, cuts them
// into blocks of 2^k sample frames and runs each block through the pitch
// shifter, the equaliser and the level processing in 16 bits; an 8-bit WAV is
// made from the finished blocks. The file is written through AudioOutputFile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cutter/export/audio_track_mixer.h"
#include "cutter/export/export_job.h"
#include "cutter/export/item_reader.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/que.h"
#include "platform/sync.h"

struct FftEqualizer;

namespace qx::cutter {

struct ExportInputs;
class CCutTransition;

inline constexpr const char* kWmaJobCaption = "WMAファイル出力中";
inline constexpr const char* kWavJobCaption = "WAVファイル出力中";
inline constexpr const char* kM4aJobCaption = "M4Aファイル出力中";
inline constexpr const char* kSoundUnavailableText = "この環境では本機能は利用できません";
inline constexpr const char* kSoundWriteFailedText = "出力に失敗しました。\n\nこの環境では本機能は利用できません。";

// The ring and each work buffer of the reader.
inline constexpr int32_t kAudioExportRingBytes = 2097152;
// The longest read: 0.2 s of the export's format.
inline constexpr double kAudioExportReadSeconds = 0.2;
// Consecutive empty reads after which a reader that may stall without saying
// so counts as ended.
inline constexpr int32_t kAudioExportEmptyPolls = 20000;

struct AudioExportContext {
  AudioExportContext();
  ~AudioExportContext();
  AudioExportContext(const AudioExportContext&) = delete;
  AudioExportContext& operator=(const AudioExportContext&) = delete;

  // The range: its items, the offsets inside its first and last item, its
  // list times.
  int32_t startItem = 0, endItem = 0, currentItem = 0;
  double startOffset = 0, endOffset = 0;
  double startTime = 0, endTime = 0;
  // The part of the current item: where it starts inside the item, its
  // length in sample frames, and the frames read from it so far.
  double itemOffset = 0;
  double itemPartEnd = 0;
  int64_t itemFrames = 0, itemFramesRead = 0;
  // Seconds read in the range and in the current item.
  double timeRead = 0, itemTimeRead = 0;
  int32_t emptyPolls = 0;
  // The speed factor the export applies (1.0 after initialisation).
  double speed = 1.0;
  // The format of the ring: the export's rate and channels at 16 bits.
  int32_t rate = 44100, channels = 2, bits = 16;
  // 2^k x channels x 2 bytes, k = FftOrderForRate(rate) (at least 1).
  int32_t blockBytes = 0;
  CRingBuffer ring;
  qx::Event wake{qx::kAutoReset};
  // work[0] holds each read; the others are the processing space.
  std::vector<uint8_t> work[3];
  CWave wave;
  FftEqualizer* equalizer = nullptr;
  // The reader in use, the transition in use, the reader kept for the next
  // item and the transition it came from (alive until it is re-targeted).
  OwnedItemReader reader;
  std::unique_ptr<CCutTransition> transition;
  OwnedItemReader kept;
  std::unique_ptr<CCutTransition> handedFrom;
  bool itemAroundTransition = false;
  // Audio track mode: the mix, its lap of the loop and the bytes of its
  // first block before the range's start. Last: it writes into the ring.
  std::unique_ptr<CAudioTrackMixer> mixer;
  int32_t mixerLap = 0;
  int64_t mixerSkip = 0;
};

// Prepares a context whose rate and channels are set: the range of
// [startMark, endMark) (a mark below 0: unset), the ring, the work buffers,
// the equaliser when the settings have it on, the tracks' mix when the
// inputs carry tracks. False when the list is empty or memory is short.
bool InitAudioExportContext(AudioExportContext* c, const ExportInputs& in, double startMark, double endMark);
// Opens the current item's sound (a transition on the kept reader when there
// is one). False when it gives none: its part is then silence.
bool OpenAudioExportItem(AudioExportContext* c, const ExportInputs& in);
// Bytes of the current item's sound placed in work[0] (whole sample frames,
// at most 0.2 s, never past the item's part); 0 when nothing is there yet;
// -1 once the item has ended or its part is read.
int32_t ReadAudioExportBlock(AudioExportContext* c);
// Closes the current item's reader, or keeps it for a transition that
// follows, or keeps a transition's right-hand reader for the item after it.
void CloseAudioExportItem(AudioExportContext* c, const ExportInputs& in, bool aborted);
// Closes whatever is still open.
void ReleaseAudioExportContext(AudioExportContext* c);

// The caption of a kind's job (WMA, WAV, M4A).
const char* SoundJobCaption(int32_t kind);

// Starts the sound export of the range [startMark, endMark) as kind
// (kAudioOutputWma .. kAudioOutputM4a) into path, with the inputs' speed
// change, on a thread below normal priority kept with the job's threads. 1
// when it runs, 0 for a kind that cannot be written, -1 when nothing started.
int StartAudioExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int kind,
                     double startMark, double endMark);

}  // namespace qx::cutter
