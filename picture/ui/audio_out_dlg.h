// CDlgAudioOut (dialog 183, "音声の切り出し"; defined in movie_capture_dlg.cpp):
// the span and the format of a sound extraction from the movie-frame capture
// tool. Made afresh for each extraction: the capture span and WAV when it
// opens; nothing is remembered.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddAudioOut = 183;
inline constexpr int kIdcAudioSpanCapture = 1225;
inline constexpr int kIdcAudioSpanWhole = 1226;
inline constexpr int kIdcAudioFormat = 1079;

class CDlgAudioOut : public qxui::Dialog {
 public:
  explicit CDlgAudioOut(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int span = 0;    // kAudioSpanCapture or kAudioSpanWhole
  int format = 0;  // kAudioFormatWav, kAudioFormatWma or kAudioFormatM4a

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

}  // namespace qx::picture
