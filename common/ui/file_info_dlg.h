// CDlgFileInfo (325): what is known of one movie, sound, picture or
// transition (common/ui/file_info.h builds the texts). A RIFF AVI file offers
// its headers (CDlgAviInfo, 310); a QXV movie whose writing did not finish
// offers to be repaired into a new file, on a worker behind CDlgProgress.
// The player shows the same dialog as 318, with a "リンク先" row: for a
// movie opened through a link file the path row shows the link file and
// the link row the movie it leads to; without a link the row is hidden.
//
// The caller fills `input` (the formats it points to stay alive while the
// dialog runs) and runs it modally.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/ui/file_info.h"
#include "common/ui/progress_dlg.h"
#include "ui/dialog.h"

inline constexpr int kIdcInfoPath = 1073;
inline constexpr int kIdcInfoSize = 1031, kIdcInfoTime = 1032;
inline constexpr int kIdcInfoVideoFormat = 1021, kIdcInfoWidth = 1022, kIdcInfoHeight = 1023, kIdcInfoRate = 1024;
inline constexpr int kIdcInfoVideoBitRateLabel = 1061, kIdcInfoVideoBitRate = 1033;
inline constexpr int kIdcInfoAudioFormat = 1025, kIdcInfoAudioRate = 1027, kIdcInfoChannels = 1028, kIdcInfoBits = 1029;
inline constexpr int kIdcInfoAudioBitRateLabel = 1106, kIdcInfoAudioBitRate = 1030;
inline constexpr int kIdcInfoAviHeaders = 1020, kIdcInfoRepair = 1101;
inline constexpr int kIdcInfoLinkLabel = 1074, kIdcInfoLink = 1075;
inline constexpr int kIddFileInfo = 325, kIddPlayerFileInfo = 318;

inline constexpr const char* kRepairFailedText = "修復は失敗しました";
inline constexpr const char* kNoHeaderText = "情報が取得できませんでした";

class CDlgFileInfo : public qxui::Dialog {
 public:
  enum class Form { Cutter, Player };
  explicit CDlgFileInfo(qxui::Window* parent = nullptr, Form form = Form::Cutter);
  static const qxui::DialogTemplate& Template();
  static const qxui::DialogTemplate& PlayerTemplate();

  qx::FileInfoInput input;
  // The player's form: the link file the movie was opened through (empty:
  // none). input.path is then the movie the link leads to.
  std::string linkPath;

  // The texts shown (after OnInitDialog).
  const qx::FileInfoTexts& Texts() const { return texts_; }
  // The last repair's result: 1 repaired, 0 failed, -1 none yet.
  int32_t RepairResult() const { return result_.load(); }
  // The running repair's percentage, and whether its worker still runs.
  int32_t RepairPercent() const { return percent_.load(); }
  bool RepairRunning() const { return running_.load(); }
  // The repair's write buffer in bytes (0: the engine's own); tests make it
  // small so that a stop lands while the copy runs.
  int32_t repairWriteBuffer = 0;

 protected:
  bool OnInitDialog() override;
  void OnTimer(int id) override;

 private:
  void ShowHeaders();
  void Repair();

  Form form_;
  qx::FileInfoTexts texts_;
  std::string destination_;
  CDlgProgress* progress_ = nullptr;
  std::atomic<int32_t> percent_{0};
  std::atomic<int32_t> result_{-1};
  std::atomic<bool> running_{false};
};
