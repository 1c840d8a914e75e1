// CDlgZoom (366, "ズーム領域の管理"): the document's zoom regions. It adds,
// removes and orders regions, edits each one's name, period, zoom times and
// start and end scale and centre, shows the start or end rectangle on the
// video through the view's highlight (the composition then leaves out that
// region and the ones after it, so the rectangle sits on the picture the
// region will enlarge), and saves and loads the list as a .qxzl file.
//
// Threads: the interface thread alone edits; the regions reach the document
// as a whole new list under the view's frame lock, the highlight record is
// written under it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cutter/core/overlay.h"
#include "cutter/core/overlay_list.h"
#include "ui/dialog.h"

namespace qx::cutter {

class CQXVEditDoc;
class CQXVEditView;

inline constexpr int kIddZoom = 366;
inline constexpr int kIdcZoomList = 1107, kIdcZoomAdd = 1135, kIdcZoomDelete = 1102, kIdcZoomDown = 1131,
                     kIdcZoomUp = 1132, kIdcZoomName = 1073;
inline constexpr int kIdcZoomStart = 1112, kIdcZoomEnd = 1113, kIdcZoomSeekPeriod = 1101;
inline constexpr int kIdcZoomIn = 1136, kIdcZoomOut = 1137, kIdcZoomSeekMove = 1104;
inline constexpr int kIdcZoomStartScale = 1118, kIdcZoomStartX = 1138, kIdcZoomStartY = 1139, kIdcZoomShowStart = 1039;
inline constexpr int kIdcZoomEndScale = 1121, kIdcZoomEndX = 1119, kIdcZoomEndY = 1120, kIdcZoomShowEnd = 1105;

inline constexpr const char* kZoomNameFormat = "ズーム領域%d";
inline constexpr const char* kZoomDeleteAllText = "全てのズーム領域設定を削除します";

class CDlgZoom : public qxui::Dialog {
 public:
  CDlgZoom(CQXVEditDoc* doc, CQXVEditView* view, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  // Stores the edit values into region index (index < 0: nothing); false
  // after the range message when a value is out of range.
  bool StoreRegion(int index);
  void ShowRegion(int index);
  void FillList();
  void UpdateControls();
  // The control bar's zoom marks made from the regions.
  void PublishRanges();
  // The edits stored into the selected region (Enter, or leaving an edit).
  void Apply();
  // Shows (or, when it is shown, hides) the start (1) or end (2) rectangle.
  void ShowRectangle(int which);
  // 0 none, 1 the start rectangle, 2 the end rectangle.
  int RectangleState() const { return state_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  int Selected();
  int Count() const { return static_cast<int>(regions_.size()); }
  void Select(int index) { Item(kIdcZoomList).SetCurSel(index); }
  // The regions handed to the document, whole, under the frame lock.
  void Commit();
  void HighlightOff();
  void PostOverlays();
  // The rectangle of the start (1) or end (2) edit values on the current
  // item's frame; false when the view has no current item.
  bool RectangleOf(int which, ZoomRect* r);
  void OnAdd();
  void OnDelete();
  void OnDeleteAll();
  void OnMove(int delta);
  void OnSeek(bool moves);
  void OnSelect();
  void OnSave();
  void OnLoad();

  CQXVEditDoc* doc_;
  CQXVEditView* view_;
  std::vector<ZoomRegion> regions_;
  ZoomRegion edit_;  // the edits
  int state_ = 0;
};

// Command 32981 "ズーム領域の管理(&Z)..." (stopped, no job): the dialog, then
// the frame drawn again.
void RunZoomManager(CQXVEditDoc& doc);
// Registers 32951 and 32981.
void RegisterOverlayCommands(CQXVEditDoc& doc);

}  // namespace qx::cutter
