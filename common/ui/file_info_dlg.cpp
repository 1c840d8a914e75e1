/*
 * Puts the texts of BuildFileInfo into a dialog and runs its two extra actions. One builder makes
 * both templates, with and without the link row, and the constructor picks by form. OnInitDialog
 * turns the caller's input into texts_, fills the controls and hides what does not apply. Repair
 * hands the work to a worker under a progress dialog; the worker reports through the atomics
 * percent_, result_ and running_, and OnTimer carries the percentage to the progress dialog.
 */
#include "common/ui/file_info_dlg.h"

#include "common/ui/avi_info_dlg.h"
#include "common/ui/progress_dlg.h"
#include "common/ui/progress_run.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_repair.h"
#include "ui/prompt.h"

namespace {

constexpr int kRelayTimer = 0;

}  // namespace

namespace {

// The controls below the path row, their tops moved down by dy.
std::vector<qxui::ControlTemplate> InfoControls(int dy) {
  using qxui::Ctl;
  // Left edges of the label and value columns: kL1 and kV1 in the video box, kL2 and kV2 in the
  // audio box.
  constexpr int kL1 = 14, kV1 = 74, kL2 = 163, kV2 = 221;
  std::vector<qxui::ControlTemplate> c = {
      {Ctl::Static, -1, "サイズ:", 7, 27, 30, 10},
      {Ctl::Static, kIdcInfoSize, "", 40, 27, 90, 10},
      {Ctl::Static, -1, "時間:", 150, 27, 30, 10},
      {Ctl::Static, kIdcInfoTime, "", 182, 27, 111, 10},
      {Ctl::GroupBox, -1, "ビデオ情報", 7, 42, 143, 92},
      {Ctl::Static, -1, "形式:", kL1, 55, 58, 10},
      {Ctl::Static, kIdcInfoVideoFormat, "", kV1, 55, 72, 10},
      {Ctl::Static, -1, "フレーム幅:", kL1, 69, 58, 10},
      {Ctl::Static, kIdcInfoWidth, "", kV1, 69, 72, 10},
      {Ctl::Static, -1, "フレーム高:", kL1, 83, 58, 10},
      {Ctl::Static, kIdcInfoHeight, "", kV1, 83, 72, 10},
      {Ctl::Static, -1, "フレームレート:", kL1, 97, 58, 10},
      {Ctl::Static, kIdcInfoRate, "", kV1, 97, 72, 10},
      {Ctl::Static, kIdcInfoVideoBitRateLabel, "ビットレート:", kL1, 111, 58, 10},
      {Ctl::Static, kIdcInfoVideoBitRate, "", kV1, 111, 72, 10},
      {Ctl::GroupBox, -1, "オーディオ情報", 156, 42, 137, 92},
      {Ctl::Static, -1, "形式:", kL2, 55, 56, 10},
      {Ctl::Static, kIdcInfoAudioFormat, "", kV2, 55, 68, 10},
      {Ctl::Static, -1, "周波数:", kL2, 69, 56, 10},
      {Ctl::Static, kIdcInfoAudioRate, "", kV2, 69, 68, 10},
      {Ctl::Static, -1, "チャンネル数:", kL2, 83, 56, 10},
      {Ctl::Static, kIdcInfoChannels, "", kV2, 83, 68, 10},
      {Ctl::Static, -1, "ビット数:", kL2, 97, 56, 10},
      {Ctl::Static, kIdcInfoBits, "", kV2, 97, 68, 10},
      {Ctl::Static, kIdcInfoAudioBitRateLabel, "ビットレート:", kL2, 111, 56, 10},
      {Ctl::Static, kIdcInfoAudioBitRate, "", kV2, 111, 68, 10},
      {Ctl::PushButton, kIdcInfoAviHeaders, "AVIヘッダ情報の表示(&A)", 7, 143, 120, 14},
      {Ctl::PushButton, kIdcInfoRepair, "QXVファイルの修復(&R)", 7, 161, 120, 14},
      {Ctl::DefPushButton, qxui::kIdCancel, "閉じる", 243, 161, 50, 14},
  };
  for (qxui::ControlTemplate& control : c) control.y += dy;
  return c;
}

qxui::DialogTemplate MakeInfoTemplate(int id, bool linkRow) {
  using qxui::Ctl;
  // The link row takes the place of the size row, so everything from there down moves by 18: the
  // size row goes from 27 to 45 and the dialog height from 182 to 200, which keeps the bottom
  // margin.
  const int dy = linkRow ? 18 : 0;
  std::vector<qxui::ControlTemplate> controls = {
      {Ctl::Static, -1, "パス:", 7, 9, 30, 10},
      {Ctl::Edit, kIdcInfoPath, "", 40, 7, 253, 13, qxui::kCsBorder | qxui::kCsReadOnly},
  };
  if (linkRow) {
    controls.push_back({Ctl::Static, kIdcInfoLinkLabel, "リンク先:", 7, 27, 32, 10});
    controls.push_back({Ctl::Edit, kIdcInfoLink, "", 40, 25, 253, 13, qxui::kCsBorder | qxui::kCsReadOnly});
  }
  for (const qxui::ControlTemplate& c : InfoControls(dy)) controls.push_back(c);
  return qxui::DialogTemplate{id, "ファイル情報", "MS UI Gothic", 9, 300, 182 + dy, 0, std::move(controls)};
}

}  // namespace

const qxui::DialogTemplate& CDlgFileInfo::Template() {
  // Built at the first call and kept until the program ends, so the returned reference stays valid
  // for each dialog made from it.
  static const qxui::DialogTemplate t = MakeInfoTemplate(kIddFileInfo, false);
  return t;
}

const qxui::DialogTemplate& CDlgFileInfo::PlayerTemplate() {
  static const qxui::DialogTemplate t = MakeInfoTemplate(kIddPlayerFileInfo, true);
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgFileInfo::Template);
QXUI_DIALOG_TEMPLATE(CDlgFileInfo::PlayerTemplate);

CDlgFileInfo::CDlgFileInfo(qxui::Window* parent, Form form)
    : Dialog(form == Form::Player ? PlayerTemplate() : Template(), parent), form_(form) {
  OnCommand(kIdcInfoAviHeaders, [this] { ShowHeaders(); });
  OnCommand(kIdcInfoRepair, [this] { Repair(); });
}

bool CDlgFileInfo::OnInitDialog() {
  Dialog::OnInitDialog();
  // input has to be complete before the dialog opens, as later changes to it do not reach the
  // texts. The table below holds references into texts_, not copies.
  texts_ = qx::BuildFileInfo(input);
  const qx::FileInfoTexts& t = texts_;
  const struct {
    int id;
    const std::string& text;
  } fields[] = {{kIdcInfoPath, t.path},
                {kIdcInfoSize, t.size},
                {kIdcInfoTime, t.time},
                {kIdcInfoVideoFormat, t.videoFormat},
                {kIdcInfoWidth, t.width},
                {kIdcInfoHeight, t.height},
                {kIdcInfoRate, t.rate},
                {kIdcInfoVideoBitRate, t.videoBitRate},
                {kIdcInfoAudioFormat, t.audioFormat},
                {kIdcInfoAudioRate, t.audioRate},
                {kIdcInfoChannels, t.channels},
                {kIdcInfoBits, t.bits},
                {kIdcInfoAudioBitRate, t.audioBitRate}};
  for (const auto& f : fields) Item(f.id).SetText(f.text);
  Item(kIdcInfoVideoBitRateLabel).Show(t.showVideoBitRate);
  Item(kIdcInfoVideoBitRate).Show(t.showVideoBitRate);
  Item(kIdcInfoAudioBitRateLabel).Show(t.showAudioBitRate);
  Item(kIdcInfoAudioBitRate).Show(t.showAudioBitRate);
  Item(kIdcInfoAviHeaders).Show(t.showAviHeaders);
  Item(kIdcInfoRepair).Show(t.showRepair);
  // Only the player's template has the link controls. The block has to follow the loop because it
  // overwrites the path row that the loop has just filled with the movie's path.
  if (form_ == Form::Player) {
    const bool link = !linkPath.empty();
    if (link) Item(kIdcInfoPath).SetText(linkPath);
    Item(kIdcInfoLink).SetText(link ? t.path : std::string());
    Item(kIdcInfoLinkLabel).Show(link);
    Item(kIdcInfoLink).Show(link);
  }
  return true;
}

void CDlgFileInfo::ShowHeaders() {
  // BuildFileInfo has already freed the headers it read, so they are read again. That can fail
  // even though the button was shown, for instance when the file has gone since.
  MovieInfo* info = ReadMovieInfo(input.path.c_str());
  if (!info) {
    qxui::MessageBox(kNoHeaderText);
    return;
  }
  CDlgAviInfo dlg(this);
  // The viewer only borrows the headers; they are freed after DoModal has returned.
  dlg.info = info;
  dlg.DoModal();
  FreeMovieInfo(info);
}

void CDlgFileInfo::Repair() {
  const std::string path = qxui::ChooseSaveFile(std::string(), "QXVファイル|*.qxv|", "修復QXVファイル", "qxv");
  // A cancelled chooser changes nothing, and RepairResult keeps its earlier value.
  if (path.empty()) return;
  destination_ = path;
  CDlgProgress progress(this);
  progress.caption = "QXVファイルの修復";
  progress.SetMessage("修復ファイルを作成しています");
  progress_ = &progress;
  // Counts as failed until the worker stores its own result. A worker that does not start
  // therefore leaves 0, not the -1 of "none yet" or an earlier success.
  result_ = 0;
  running_ = true;
  // The worker only stores its percentage in percent_; this timer takes it to the progress dialog
  // every 100 milliseconds.
  SetTimer(kRelayTimer, 100);
  // The worker ends the dialog (stop flag, WM_CLOSE); when the user stopped
  // it, the repair ends at its next chunk.
  const bool started = RunUnderProgress(progress, [this](CDlgProgress1& dialog) {
    percent_ = 0;
    CMovieFile movie;
    // The size has to be set before the repair begins to write; 0 leaves the engine's own.
    if (repairWriteBuffer > 0) movie.Writer().SetWriteBufferBytes(repairWriteBuffer);
    // Repair gets the addresses of the stop flag and of percent_, which is how a stop reaches it
    // and progress comes out while the call is still running.
    result_ = MovieFileRepair(movie).Repair(input.path.c_str(), destination_.c_str(), &dialog.stopFlag, &percent_);
    running_ = false;
  });
  KillTimer(kRelayTimer);
  running_ = false;
  // progress is a local of this method, so the pointer is cleared before it goes out of scope.
  progress_ = nullptr;
  if (!started || result_.load() == 0) qxui::MessageBox(kRepairFailedText);
}

void CDlgFileInfo::OnTimer(int id) {
  // The null test drops a tick that comes when no repair is under way.
  if (id == kRelayTimer && progress_) progress_->SetPos(percent_.load());
}
