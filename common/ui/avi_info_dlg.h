// CDlgAviInfo (310): the raw header values of a RIFF AVI file as name/value
// rows, by what the choice list selects (the main header, a stream header,
// the video format or the audio format). The caller owns the summary.
#pragma once

#include "engine/media/qxv/riff_chunk.h"
#include "ui/dialog.h"

inline constexpr int kIdcAviInfoChoice = 1003, kIdcAviInfoList = 1004;

class CDlgAviInfo : public qxui::Dialog {
 public:
  explicit CDlgAviInfo(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  const MovieInfo* info = nullptr;

 protected:
  bool OnInitDialog() override;

 private:
  void Refill();
};
