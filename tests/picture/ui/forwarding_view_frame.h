// A view-and-frame for tests that hands every call to the program's view
// but answers the region, the sets and the hover cell itself, so commands
// that need what the view does not hold yet can run in the whole program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/view/list_sets.h"
#include "picture/core/view_frame.h"

namespace qx::picture {

// Stands between the document and the program's view during a test. Calls about display, input
// mode, bars and messages go on through to_ to its Input(), View() or Frame() part, while the
// region, the hover cell and the list sets are answered from public fields that a test fills in
// beforehand. Two calls, ClearRegionAndPaste and RemoveFromSets, do both, so that the local state
// and the view stay in step. A virtual of NullViewFrame that is not overridden here keeps the
// base's behaviour and never reaches the view.
class ForwardingViewFrame : public NullViewFrame {
 public:
  // Keeps only a reference, so the wrapped view frame has to outlive this object.
  explicit ForwardingViewFrame(DocumentViewFrame& to) : to_(to) {}

  // Decides whether region counts; a rectangle set while this is false is not reported.
  bool hasRegion = false;
  qxui::Rect region;
  // Separate from the view's own sets: a change made here is not passed on to the view.
  ListSets sets;
  int32_t hover = -1;
  // Goes up on each ClearRegionAndPaste call, even when no region was set.
  int32_t regionClears = 0;

  // Leaves *r untouched when it returns false, so the caller must check the result before using
  // the rectangle.
  bool SelectedRegion(qxui::Rect* r) const override {
    if (hasRegion) *r = region;
    return hasRegion;
  }
  int32_t HoverCell() const override { return hover; }
  bool InputBusy() const override { return to_.Input().InputBusy(); }
  bool InputPasting() const override { return to_.Input().InputPasting(); }
  void ArmColourPick() override { to_.Input().ArmColourPick(); }
  void ArmTrimmingDrag() override { to_.Input().ArmTrimmingDrag(); }
  void DisplayedPictureSize(int32_t* width, int32_t* height) const override {
    to_.View().DisplayedPictureSize(width, height);
  }
  void StartPasteMode() override { to_.Input().StartPasteMode(); }
  void CancelPaste() override { to_.Input().CancelPaste(); }
  void RouteViewCommand(int32_t id) override { to_.Input().RouteViewCommand(id); }
  // The anchor comes from the view although the selection is local, so setting up sets does not
  // move it.
  int32_t RangeAnchor() const override { return to_.View().RangeAnchor(); }
  // The callback edits the local sets in place, and the four queries below see the result at once.
  void ChangeSets(const std::function<void(ListSets&)>& change) override { change(sets); }
  std::vector<int32_t> Selection() const override { return sets.Selection(); }
  std::vector<int32_t> CutSet() const override { return sets.CutSet(); }
  std::vector<int32_t> CopySet() const override { return sets.CopySet(); }
  bool IsSelected(int32_t index) const override { return sets.IsSelected(index); }
  void ClearRegionAndPaste() override {
    // Only the flag is reset; region keeps its old rectangle. The paste state belongs to the
    // view's input, so the call must also be forwarded to reach it.
    hasRegion = false;
    ++regionClears;
    to_.Input().ClearRegionAndPaste();
  }

  void StartThumbnailThread(int32_t first, int32_t count) override { to_.View().StartThumbnailThread(first, count); }
  void StopThumbnailThread() override { to_.View().StopThumbnailThread(); }
  // Resets the view only: sets, hover and the region set by a test survive it.
  void ResetListState() override { to_.View().ResetListState(); }
  bool SlideShowShowing(int32_t* item, int32_t* slide) const override {
    return to_.View().SlideShowShowing(item, slide);
  }
  bool SlideShowRunning() const override { return to_.View().SlideShowRunning(); }
  bool DrawPaletteOpen() const override { return to_.Input().DrawPaletteOpen(); }
  void SetPathToOpen(const std::string& path) override { to_.View().SetPathToOpen(path); }
  void UpdateViews(bool fit) override { to_.View().UpdateViews(fit); }
  void SetCaption(const std::string& caption) override { to_.Frame().SetCaption(caption); }
  void ShowPageBar(bool show, bool play) override { to_.Frame().ShowPageBar(show, play); }
  void UpdatePageBar(int32_t count, int32_t page, int32_t flags) override {
    to_.Frame().UpdatePageBar(count, page, flags);
  }
  void ShowThumbnailBar(bool show) override { to_.Frame().ShowThumbnailBar(show); }
  int32_t ThumbnailLevel() const override { return to_.Frame().ThumbnailLevel(); }
  void SetMaximumLevel(int32_t level) override { to_.Frame().SetMaximumLevel(level); }
  void SetStatusIcon(int32_t id) override { to_.Frame().SetStatusIcon(id); }
  bool FrameMinimized() const override { return to_.Frame().FrameMinimized(); }
  bool FrameMaximized() const override { return to_.Frame().FrameMaximized(); }
  qxui::Rect FrameRect() const override { return to_.Frame().FrameRect(); }
  void RestoreNormalFrame(const qxui::Rect& r, const BarsShown& b, bool m) override {
    to_.Frame().RestoreNormalFrame(r, b, m);
  }
  void RemoveFromSets(int32_t index) override {
    // The removal goes to the local sets and to the view, as each side keeps its own.
    sets.RemoveIndex(index);
    to_.View().RemoveFromSets(index);
  }
  int32_t ClientWidth() const override { return to_.View().ClientWidth(); }
  void ResetScrollPosition() override { to_.View().ResetScrollPosition(); }
  double DisplayScale() const override { return to_.View().DisplayScale(); }
  void StartStatusBlink() override { to_.Frame().StartStatusBlink(); }
  void ShowDrawPalette(bool show) override { to_.Input().ShowDrawPalette(show); }
  void SetDrawPaletteOpen(bool open) override { to_.Input().SetDrawPaletteOpen(open); }
  void SetDrawCursor(int32_t cursorId) override { to_.Input().SetDrawCursor(cursorId); }
  void RefreshStatusText() override { to_.View().RefreshStatusText(); }
  void PostFrameMessage(uint32_t m, intptr_t w, intptr_t l) override { to_.Frame().PostFrameMessage(m, w, l); }
  bool PostViewMessage(uint32_t m, intptr_t w, intptr_t l) override { return to_.View().PostViewMessage(m, w, l); }

 private:
  DocumentViewFrame& to_;
};

}  // namespace qx::picture
