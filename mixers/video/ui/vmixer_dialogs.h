// The video mixer settings program's dialogs: the main dialog
// CQXVVMixerSetupDlg (102) with the preview, the source dialog CDlgAddPic
// (130) that places and colours one source live, and the stream chooser
// CDlgAddMon (129).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mixers/video/core/video_mixer_setup.h"
#include "ui/dialog.h"

namespace qx {
class SingleInstance;
}

namespace qx::mixers {

const qxui::DialogTemplate& VMixerTemplate();
const qxui::DialogTemplate& AddPicTemplate();
const qxui::DialogTemplate& AddMonTemplate();

inline constexpr const char* kVMixerCaption = "QXVビデオミキサー";
inline constexpr const char* kAddMonitorTitle = "モニター出力の追加";
inline constexpr const char* kAddPictureTitle = "静止画の追加";
inline constexpr const char* kChangeSourceTitle = "選択映像の変更";
inline constexpr const char* kNoMonitorMessage = "現在利用可能なモニター出力はありません";
inline constexpr const char* kUnusableFileMessage = "このファイルは使用できません";
// The settings' name of a picture source's path, for the message that
// refuses one too long for its field.
inline constexpr const char* kPictureFieldName = "静止画";
inline constexpr const char* kPictureFilter = "PNG画像|*.png|JPG画像|*.jpg|全てのファイル|*.*|";
inline constexpr const char* kAboutItem = "バージョン情報 (&A)...";

// The source dialog: works on a copy of source index's record, copied into
// the source at every change so that the preview shows it at once.
class CDlgAddPic : public qxui::Dialog {
 public:
  CDlgAddPic(VideoMixerSetup& setup, int32_t index, std::string title, qxui::Window* parent = nullptr);

  VideoMixerSource record{};

  void EnableControls();
  void ApplySizeMode();
  void ApplyPositionMode();
  // Takes the controls into the record and copies it into the source; false
  // when they do not validate.
  bool StoreRecord();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ShowAdjustLabels();
  // The controls taken, then the size and place worked out again from the
  // modes and typed values and stored (a mode changed: the enabling too).
  void Replace(bool modeChanged);
  VideoMixerSetup& setup_;
  int32_t index_;
  std::string title_;
  int32_t ownWidth_ = 1, ownHeight_ = 1, outWidth_ = 1, outHeight_ = 1;
  int sizeMode_ = 0, positionMode_ = 0, width_ = 1, height_ = 1, x_ = 0, y_ = 0;
  int on_[5] = {}, value_[5] = {};
};

// The stream chooser: one line "%s:%d" per monitor output.
class CDlgAddMon : public qxui::Dialog {
 public:
  explicit CDlgAddMon(std::vector<MonitorOutput> outputs, qxui::Window* parent = nullptr);
  MonitorOutput chosen;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::vector<MonitorOutput> outputs_;
};

class CQXVVMixerSetupDlg : public qxui::Dialog {
 public:
  // instance: the program's single-instance event, polled by the 100 ms
  // timer (may be null).
  explicit CQXVVMixerSetupDlg(SingleInstance* instance = nullptr, const StreamMemoryTimeouts& timeouts = {});
  ~CQXVVMixerSetupDlg() override;

  VideoMixerSetup setup;
  std::string setupPath;

  void OnAddMonitor();
  void OnAddPicture();
  void OnChangeSource();
  void OnDeleteSource();
  void OnBringToFront();
  void OnApply();
  void FillSourceList();
  void UpdateButtons();
  void SetWindowHeight();
  void Shutdown();
  void OnSysCommand(int command);
  // The preview's place in the client area (x, y, w, h), empty when none.
  qxui::Rect PreviewPlace() const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnTimer(int id) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  void OnContextMenu(int screenX, int screenY) override;
  void OnDestroy() override;

 private:
  void RunSourceDialog(int32_t index, const char* title, bool adding);
  void SelectLine(int32_t index);
  void PlacePreviewArea();
  SingleInstance* instance_;
  std::atomic<bool> paintPending_{false};
  bool shutDown_ = false;
  int width_ = 640, height_ = 480;
  double fps_ = 30.0;
  int frontMostOnly_ = 0, mirror_ = 0, flip_ = 0, shown_ = 0, selectedOnly_ = 0;
};

}  // namespace qx::mixers
