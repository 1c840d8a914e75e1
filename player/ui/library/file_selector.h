// CWndLibrary (357 "ファイルセレクタ"): a modeless window that shows the
// library list beside the play view, so a movie can be picked while one
// plays. It has no controls of its own: while it is open the list window
// is its child and fills it; when it closes the list goes back into the
// view. Opened below the main window at its width (above the bottom of
// the screen that holds it), or where the menu command last closed it in
// this run; the close box and Esc forget that place.
#pragma once

#include <cstdint>
#include <functional>

#include "ui/dialog.h"

namespace qx::player {

class CWndList;

inline constexpr int kIddFileSelector = 357;
inline constexpr int32_t kFileSelectorHeight = 230;  // times the display scale

// The place the selector had when the menu command last closed it; all
// zero when none is remembered (kept for the run by the application, not
// saved).
struct SelectorPlacement {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Where the selector opens: the remembered place, else below the owner at
// its width and 230 x scale high, moved up to end at the work area's
// bottom. With two monitors or more the work area is the first that holds
// the selector's centre, else (and with one) the desktop.
SelectorPlacement PlaceFileSelector(const SelectorPlacement& remembered, const qxui::Rect& owner, double scale,
                                    const std::vector<qxui::Rect>& monitors, const qxui::Rect& desktop);

class CWndLibrary : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  // remembered: the run's place, which the window reads when it opens and
  // sets when it closes; it outlives the window.
  CWndLibrary(qxui::Window* owner, CWndList* list, qxui::Window* view, double scale, SelectorPlacement& remembered);

  // Opens the selector and moves the list into it.
  bool Open();
  // The menu command's close: the place remembered, the list back in the
  // view, the window destroyed.
  void CloseByCommand();
  // Called once the window has let the list go (the application forgets
  // the selector; it is deleted later).
  std::function<void(CWndLibrary*)> onClosed;

 protected:
  bool OnInitDialog() override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;
  // The close box and Esc: the place forgotten, the list back in the view.
  void OnCancel() override;
  void OnOK() override {}

 private:
  void GiveListBack();

  qxui::Window* owner_;
  CWndList* list_;
  qxui::Window* view_;
  double scale_;
  SelectorPlacement& remembered_;
  bool closed_ = false;
};

}  // namespace qx::player
