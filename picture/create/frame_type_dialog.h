// Dialog 169 "初期化データの選択": which pictures of the document a series
// creator starts from (FrameChoice), and the sequence the creator commands
// run with it.
#pragma once

#include <cstdint>
#include <functional>

#include "picture/core/create/frame_choice.h"
#include "ui/dialog.h"

namespace qx::picture {

class CDreampaintboxDoc;

inline constexpr int kIddFrameType = 169;
inline constexpr int kIdcChoiceAllFiles = 1121;
inline constexpr int kIdcChoiceShownFile = 1122;
inline constexpr int kIdcChoiceShownPicture = 1123;
inline constexpr int kIdcChoiceSelection = 1124;
inline constexpr const char* kNoSelectionText = "選択ファイルはありません";

class CDlgFrameType : public qxui::Dialog {
 public:
  CDlgFrameType();
  static const qxui::DialogTemplate& Template();

  int choice = kChoiceAllFiles;
  int hasSelection = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// The creator commands' sequence: the frame choice dialog with the view's
// selection; on OK, run(choice) runs the creator modally. False when the
// user cancelled the choice.
bool RunSeriesCreator(CDreampaintboxDoc& doc, const std::function<void(int32_t choice)>& run);

}  // namespace qx::picture
