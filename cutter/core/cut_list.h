// The cut list: items laid end to end on one list timeline, transitions that
// overlap the tail of the item before them and the head of the item after
// them, and the positions the view's navigation moves to.
//
// Time model: item 0 starts at 0, every item starts where the previous one
// ends, and an item's length on the list is source end - in-point (for a
// transition item its period). A position t belongs to the first item with
// list start <= t < list end; at or beyond the list length it belongs to the
// last item (and before 0 to the first).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::cutter {

// Reader kinds of an item; the numbers are stored in movie lists and shown.
enum ItemKind : int32_t {
  kKindDirectShow = 1,     // system movie reader
  kKindDirectShowAvi = 2,  // the same on a RIFF AVI file
  kKindQxv = 3,            // QXV movie through the movie engine
  kKindWindowsMedia = 4,   // Windows Media file
  kKindMediaFoundation = 5,
  kKindTransition = 10,
};

// Stream bits of an item.
inline constexpr int32_t kStreamVideo = 1;
inline constexpr int32_t kStreamAudio = 2;

struct CutItem {
  std::string path;  // the source file; for a transition its caption
  int32_t kind = 0;
  int32_t effect = -1;                                      // transition effect 0..21, -1 for other kinds
  std::string secondPath;                                   // a transition's GIF mask file
  uint32_t videoCodec = 0;                                  // QXV video FourCC (kind 3)
  int32_t audioRate = 0, audioChannels = 0, audioBits = 0;  // kind 3
  int32_t streams = 0;
  int32_t width = 0, height = 0;
  double frameDuration = 0;  // seconds per frame
  double listStart = 0, listEnd = 0;
  double inPoint = 0, sourceEnd = 0;
  double sourceLength = 0;  // whole source; a transition's period

  double ListLength() const { return listEnd - listStart; }
};

// What the document hands over for a new item.
struct CutItemInfo {
  std::string path;
  double inPoint = 0, sourceEnd = 0, sourceLength = 0;
  int32_t kind = 0;
  uint32_t videoCodec = 0;
  int32_t audioRate = 0, audioChannels = 0, audioBits = 0;
  int32_t streams = 0;
  double frameDuration = 0;
  int32_t width = 0, height = 0;
};

// The period of an overlay entry as the control bar marks it.
struct OverlayMark {
  int32_t kind = 0;  // 0 picture, otherwise movie
  double start = 0, end = 0;
};

// The period of a zoom region as the control bar marks it.
struct ZoomRange {
  double start = 0, end = 0;
};

struct TransitionRequest {
  int32_t effect = 0;
  std::string maskPath;  // empty: none
  int32_t index = 0;     // the item after which the transition goes
  double period = 0;     // seconds
};

// The transition effects in number order (captions of movie lists carry them).
inline constexpr int kTransitionEffectCount = 22;
inline constexpr int kEffectGifMask = 21;
extern const std::array<const char*, kTransitionEffectCount> kTransitionEffectNames;

// A file's name without its folder and extension; a transition's caption
// (beginning with "<") as it is.
std::string FileTitle(const std::string& path);

// The caption of a transition item: "< トランジション - 1.500秒: クロスディゾルブ >", or
// with a mask "< トランジション - 1.500秒: gifマスク - mask >". The period is
// written with a point whatever the locale.
std::string TransitionCaption(double period, int effect, const std::string& maskPath);

// The marked range of the list as the exports take it.
struct CutRange {
  double start = 0, end = 0;
  int32_t startItem = 0;
  double startOffset = 0;
  int32_t endItem = 0;
  double endOffset = 0;
};

class CutList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  const CutItem& At(int32_t i) const { return items_[static_cast<size_t>(i)]; }
  const std::vector<CutItem>& Items() const { return items_; }
  // The last item's list end; 0 for an empty list.
  double Length() const { return items_.empty() ? 0.0 : items_.back().listEnd; }
  // The list ends of every item but the last (the control bar's boundaries).
  std::vector<double> Boundaries() const;

  // The item whose reader is open, -1 for none.
  int32_t current = -1;

  // The item a position belongs to (time model above); -1 for an empty list.
  int32_t ItemAt(double t) const;

  // Appends an item after the last; returns its index.
  int32_t AddItem(const CutItemInfo& info);
  // Inserts a transition after request.index. Refused (false, the list
  // unchanged) without an item on either side, for an effect outside
  // 0..21, or for a period that is not positive or not shorter than the
  // list length of either neighbour, whose lengths must stay positive.
  bool InsertTransition(const TransitionRequest& request);
  // True when InsertTransition would take a transition of that period after
  // item index (the command and the list loader ask first).
  bool CanInsertTransition(int32_t index, double period) const;
  // Removes an item (index < 0: the current one); false for an index
  // outside the list. Removing a transition gives its period back to both
  // neighbours. The current index is kept inside the list.
  bool RemoveItem(int32_t index);
  void ClearItems();

  // The marked range: marks < 0 are not set (start 0, end the list length).
  CutRange GetCutRange(double startMark, double endMark) const;

 private:
  // Lays the items end to end again from 0 with the given lengths.
  void Relayout(const std::vector<double>& lengths);
  std::vector<double> Lengths() const;

  std::vector<CutItem> items_;
};

// ---- navigation targets -----------------------------------------------------

// The item whose frame duration and boundaries the moves use: the current
// one, else the one at the position.
int32_t NavigationItem(const CutList& list, double position);

double StepFrameForwardTarget(const CutList& list, double position);
double StepFrameBackTarget(const CutList& list, double position);
double StepSecondForwardTarget(const CutList& list, double position);
double StepSecondBackTarget(double position);
// The next item end (or the next one's when the position sits on it), or a
// mark lying between the position and it.
double NextBoundaryTarget(const CutList& list, double position, double startMark, double endMark);
double PreviousBoundaryTarget(const CutList& list, double position, double startMark, double endMark);

enum class WheelStep { FrameForward, FrameBack, SecondForward, SecondBack };
// A wheel turn: frame steps unless exactly one of the second-step setting
// and Shift is on; a delta <= 0 steps forward, a positive delta back.
WheelStep WheelRule(int delta, bool shiftDown, bool wheelMovesSecond);

// A point of the video window mapped to frame pixels, for a frame of w x h
// shown fitted and centred in a client area of cw x ch (never enlarged when
// neverEnlarge is set), clamped to the frame.
struct FramePoint {
  int32_t x = 0, y = 0;
};
FramePoint WindowToFrame(int w, int h, int x, int y, int cw, int ch, bool neverEnlarge);

}  // namespace qx::cutter
