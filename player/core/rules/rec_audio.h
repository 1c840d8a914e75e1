// The sound recorder's window-free half: the choices of the recording
// dialog (349) and what OK makes of them, its two level meters, the name of
// a new recording in the library root, and the recording job itself, which
// runs on the command worker through the library list's busy mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/time.h"
#include "player/core/rules/file_ops.h"

class CRingBuffer;

namespace qx::player {

// The worker's code of a recording.
inline constexpr int32_t kCmdRecordAudioJob = 1200;

// The device entry whose choice offers the audio mixer's settings program.
inline constexpr const char* kAudioMixerDeviceName = "オーディオミキサー (QXV Audio Mixer)";
inline constexpr const char* kNoLibraryForRecordingMessage =
    "本機能の実行にはライブラリフォルダーが必要です。\n\n「ファイル」-「環境設定」でライブラリパスを設定して下さい。";
inline constexpr const char* kNoRecordingNameMessage = "ファイル名の作成が出来ないため処理は失敗しました";
inline constexpr const char* kRecordingFailedMessage = "処理は失敗しました";
inline constexpr const char* kMixerMissingMessage =
    "QXVオーディオミキサーの設定プログラムが見つかりません。\nQXVAMixer.exeのパスを指定して下さい。";
inline constexpr const char* kMixerChooserKind = "exe形式";

// The gain the dialog takes (a factor).
inline constexpr double kMinRecordingGain = 0.1, kMaxRecordingGain = 100.0;

// The output format lists: the rates of 1106 and the bits (WAV) or bit
// rates (M4A) of 1107, with the label 1105 shows.
std::vector<std::string> RecordingRateItems(bool m4a);
std::vector<std::string> RecordingBitsItems(bool m4a);
const char* RecordingBitsLabel(bool m4a);

// The application's recording settings: what the dialog's OK chose and
// the job records with (gain is the recording level).
struct RecordingSettings {
  std::string deviceName;
  int32_t m4a = 0;
  int32_t rate = 48000;
  int32_t channels = 2;
  int32_t bits = 16;
  int32_t bitRate = 0;
  double gain = 1.0;
};

// What OK makes of the list indices. WAV: rate 48000, 44100, 32000, 22050,
// 11025, anything else 8000; 16 bits for index 0, else 8; no bit rate. M4A:
// 48000 for index 0, else 44100; 192000, 160000, 128000, anything else
// 96000 bit/s; 16 bits. channels: 2 when stereo, else 1.
RecordingSettings MapRecordingChoice(int32_t formatIndex, int32_t rateIndex, int32_t bitsIndex, int32_t stereo,
                                     double gain);

// The meters' levels (0..1) of the preview sound: 44100 Hz 16-bit stereo.
struct RecordingMeter {
  static constexpr int32_t kRingBytes = 176400;  // a second
  static constexpr int32_t kBlockBytes = 3528;   // 20 ms
  double left = 0, right = 0;

  // The peaks of one block of interleaved stereo, each x gain / 32767.
  static void BlockLevels(const int16_t* samples, int32_t frames, double gain, double* left, double* right);
  // Every whole block the ring holds beyond one block: the levels become
  // the largest over them, each at most 1. False (levels kept) when there
  // was none.
  bool Take(CRingBuffer& ring, double gain);
  void Clear() { left = right = 0; }
};

// Where the meters go in a client area: the scale (width / 464, height /
// 237), each bar's bitmap (18 x 80 scaled), at (405, 70) and (425, 70)
// scaled; the green fill 2 pixels in from the sides and up from the bottom,
// (h - 4) x level high.
struct RecordingMeterLayout {
  double sx = 1, sy = 1;
  int32_t width = 0, height = 0;
  int32_t leftX = 0, rightX = 0, top = 0;
  static RecordingMeterLayout For(int32_t clientWidth, int32_t clientHeight);
  struct Fill {
    int32_t x, y, width, height;
  };
  Fill BarFill(double level) const;
};

// A new recording's path in root: "YYYYMMDD_hhmmss.ext" of the time, or
// "_1", "_2", ... before the extension while the name is taken (exists);
// empty when 65536 of them are.
std::string RecordingFileName(const std::string& root, const qx::LocalTime& t, bool m4a,
                              const std::function<bool(const std::string&)>& exists);
// "録音中 (hh:mm:ss) - device".
std::string RecordingBusyText(int64_t elapsedMs, const std::string& device);

// What the recording job needs beside the list's busy mode: starting and
// ending the capture (so tests can stand in for it).
struct RecordingCapture {
  std::function<bool(const RecordingSettings&, const std::string& path)> open;
  std::function<bool()> close;  // false: the file is not complete
};
class CAudioCapture;
// The capture through a CAudioCapture (a new one when none is given).
RecordingCapture AudioCaptureRecording(std::shared_ptr<CAudioCapture> capture = nullptr);

// Code 1200: records into a new file of root (the program's local time)
// until the list's busy overlay asks to end ("処理の終了"), its message
// renewed every second of the program clock. A taken name, or a device that
// does not record, shows its message and ends the job.
void RecordAudioJob(FileOpHost& host, const RecordingSettings& settings, const std::string& root,
                    RecordingCapture capture);

}  // namespace qx::player
