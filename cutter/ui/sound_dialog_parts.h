// What the cutter's sound dialogs share (the audio track manager and the
// dialogs that write sound files after it): the play-time text, the level
// meter's bars and the peaks they show, and the choice of a sound output
// file (chooser, kind by filter index, extension, overwrite question, write
// test).
#pragma once

#include <cstdint>
#include <string>

namespace qxui {
class Canvas;
}

namespace qx::cutter {

inline constexpr const char* kNewAudioFileTitle = "新しい音声ファイル";
inline constexpr const char* kAudioOutputFilter =
    "WMAファイル (*.wma)|*.wma|WAVファイル (*.wav)|*.wav|M4Aファイル (*.m4a)|*.m4a|";
inline constexpr const char* kAudioOutputFailedText = "出力に失敗しました。\n\nこの環境では本機能は利用できません。";

// "(hh:mm:ss / hh:mm:ss)" of the whole seconds of position and total.
std::string PlayTimeText(double position, double total);

// The largest magnitudes of the first and of the second 16-bit sample of
// each pair over the first half of a buffer, as levels 0..1 (of 32767).
void PeakLevels(const uint8_t* pcm16, int32_t bytes, double* left, double* right);

// One bar of the level meter filling the canvas: black, the level (0..1) in
// green from the bottom, 2 pixels inside the edges.
void PaintLevelBar(qxui::Canvas& canvas, double level);

struct AudioOutputChoice {
  std::string path;  // empty: the command ends here
  int32_t kind = 0;  // AudioOutputKind
};
// The save chooser of a sound output: titled title, the filter index offered
// first and remembered in *filterIndex, the kind min(index, 3) - 1 (whatever
// the name's extension), the kind's extension added to a name without one,
// the overwrite question for an existing file and the write test.
AudioOutputChoice ChooseAudioOutput(const std::string& title, int* filterIndex, const std::string& start);

}  // namespace qx::cutter
