// CDlgTelopPic (348, "合成映像の管理"): the document's overlay entries, PNG
// pictures and QXV movies laid over the cut list. It adds and removes
// entries, sets each one's period, fades and position, orders them (later
// entries are drawn over earlier ones), shows an entry's rectangle on the
// video through the view's highlight, and saves and loads the list as a
// .qxol file (the older record file loads too).
//
// Threads: the interface thread alone edits. The composition reads the
// entries on the display and export threads under the view's frame lock, so
// every change of the list replaces it whole under that lock, and the
// highlight record is written under it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cutter/core/overlay.h"
#include "ui/dialog.h"

namespace qx::cutter {

class CQXVEditDoc;
class CQXVEditView;

inline constexpr int kIddOverlays = 348;
inline constexpr int kIdcOverlayList = 1107, kIdcOverlayAdd = 1103, kIdcOverlayDelete = 1102, kIdcOverlayInfo = 1120,
                     kIdcOverlayDown = 1131, kIdcOverlayUp = 1132;
inline constexpr int kIdcOverlayStart = 1112, kIdcOverlayEnd = 1113, kIdcOverlaySeekPeriod = 1101;
inline constexpr int kIdcOverlayFadeIn = 1114, kIdcOverlayFadeOut = 1115, kIdcOverlaySeekFade = 1104;
inline constexpr int kIdcOverlayX = 1110, kIdcOverlayY = 1111, kIdcOverlayRegion = 1142;
// Shared with the zoom dialog.
inline constexpr int kIdcListSave = 1020, kIdcListLoad = 1021, kIdcListDeleteAll = 1022, kIdcApplyEdits = 1134;

inline constexpr const char* kOverlayAddFilter = "PNG画像|*.png|QXV動画|*.qxv|";
inline constexpr const char* kOverlayPeriodText = "合成期間を修正して下さい";
inline constexpr const char* kOverlayFadeText = "移行期間を修正して下さい";
inline constexpr const char* kOverlayUnusableText = "指定ファイルは合成用には利用できません";
inline constexpr const char* kOverlayDeleteAllText = "全ての指定を削除します";
inline constexpr const char* kOverlayNoAccessText = "ファイルにアクセスできません\n(パス: %s)";
// The longest period of an entry, and the latest time.
inline constexpr double kOverlayMaxTime = 99999.0;

class CDlgTelopPic : public qxui::Dialog {
 public:
  CDlgTelopPic(CQXVEditDoc* doc, CQXVEditView* view, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  // Stores the edit values into entry index (index < 0: only checks them);
  // false after a message when a value is out of range or the period or
  // the fades do not fit.
  bool ApplyEntry(int index);
  void FillList();
  void ShowEntry(int index);
  void DeleteEntry(int index);
  void UpdateControls();
  void ApplyRegionDisplay();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  int Selected();
  int Count() const;
  void Select(int index);
  void HighlightOff();
  void PostOverlays();
  void OnAdd();
  void OnDelete();
  void OnDeleteAll();
  void OnMove(int delta);
  void OnSeek(bool fades);
  void OnRegion();
  void OnInfo();
  void OnSave();
  void OnLoad();
  void OnSelect();

  CQXVEditDoc* doc_;
  CQXVEditView* view_;
  // The edits.
  double start_ = 0, end_ = 0, fadeIn_ = 0, fadeOut_ = 0;
  int x_ = 0, y_ = 0;
};

// Command 32951 "合成映像の管理(&M)..." (stopped, no job): the dialog, then
// the control bar's overlay marks made again and the view repainted.
void RunOverlayManager(CQXVEditDoc& doc);

}  // namespace qx::cutter
