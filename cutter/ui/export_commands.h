// The cut commands that start an encoded export of the marked range
// ("動画 [エンコード](&E)...", "映像トラック(&V)..." and the reverse playback
// "動画 [逆再生](R)...") and the abort command
// ("処理の中止(&S)"): their enable rules, the format choice, the save chooser
// with the type's extension, the overwrite question and the write test. The
// document handles them; the view owns the job.
#pragma once

#include <string>

#include "cutter/core/cut_list.h"

namespace qx::cutter {

class CQXVEditDoc;

inline constexpr int kCmdEncodeCut = 32827;
inline constexpr int kCmdVideoTrack = 32924;
inline constexpr int kCmdAbortJob = 32830;
inline constexpr int kCmdReverseCut = 32977;
inline constexpr int kCmdSoundTrack = 32815;

inline constexpr const char* kEncodeCaption = "切り出し - 動画 [エンコード]";
inline constexpr const char* kVideoTrackCaption = "切り出し - 映像トラック";
inline constexpr const char* kReverseCaption = "切り出し - 動画 [逆再生]";
inline constexpr const char* kReverseTwoPassText =
    "このコマンドでは2Passエンコードは行えません\n\nWMV形式のエンコード設定を変更して下さい";
inline constexpr const char* kChooseFormatText = "出力形式を選択して下さい";
inline constexpr const char* kNewMovieName = "新しい動画ファイル";
inline constexpr const char* kSoundTrackCaption = "切り出し - 音声トラック";
inline constexpr const char* kNewSoundName = "新しい音声ファイル";
inline constexpr const char* kOverwriteText = "指定ファイルは既に存在します。\n上書きしますか？";
inline constexpr const char* kNotWritableText = "出力ファイルに書き込めません\n処理を中止します";
inline constexpr const char* kAbortQuestion = "実行中の処理を中止しますか？";

// A movie output the encode commands offer: its export type, list entry,
// extension (without the dot) and chooser filter.
struct MovieOutput {
  int type;
  const char* entry;
  const char* extension;
  const char* filter;
};
// The outputs that can be written, in the order of the format list.
const MovieOutput* MovieOutputs(int* count);

// "動画 [エンコード]": no job and a list; with the audio track mode every item
// of the cut range has a picture (none tested when the range's end item lies
// before its start item); without it the start item has a picture and every
// item of the range has the start item's streams.
bool EncodeCommandEnabled(const CutList& list, const CutRange& range, bool jobRunning, bool audioTrackMode);
// "動画 [逆再生]": no job, a list, audio track mode off, and every item of the
// cut range a QXV movie with a picture and the first item's streams, video
// codec, sound format and size.
bool ReverseCommandEnabled(const CutList& list, const CutRange& range, bool jobRunning, bool audioTrackMode);
// "映像トラック": no job, a list, and every item of the cut range has a picture.
bool VideoTrackCommandEnabled(const CutList& list, const CutRange& range, bool jobRunning);
// "音声トラック": no job, a list, and every item of the cut range has sound.
bool SoundTrackCommandEnabled(const CutList& list, const CutRange& range, bool jobRunning);

// A sound output the sound command offers, in the order of its list: its
// kind (AudioOutputKind), list entry, extension (without the dot) and
// chooser filter.
struct SoundOutput {
  int kind;
  const char* entry;
  const char* extension;
  const char* filter;
};
const SoundOutput* SoundOutputs(int* count);

// The chosen name with ".extension" added when its file name has none.
std::string WithExtension(const std::string& path, const std::string& extension);
// The output can be created and written: made, closed and removed again
// (a name that is not a file, such as a link to a device, is left).
bool OutputWritable(const std::string& path);
// The overwrite question for an existing file (no ends it), then the write
// test ("出力ファイルに書き込めません" when it fails); true to go on.
bool ConfirmOutputFile(const std::string& path);

// Where the cutter's save choosers open: the name in the folder of the
// current item's movie (the first item's when none is current); the name
// alone when the list is empty or the movie's path has no folder.
std::string SaveChooserStart(const CutList& list, const std::string& name);

// Adds the commands to the document's tables.
void RegisterExportCommands(CQXVEditDoc& doc);

}  // namespace qx::cutter
