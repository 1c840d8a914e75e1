/*
 * Edits the cut list, works out where navigation should land and maps window points to frame
 * pixels. Inserting or removing changes a copy of the item lengths together with the items' source
 * points, then rebuilds the list starts and ends from 0, so the timeline stays without gaps. A
 * transition borrows its period from both neighbours, and its removal gives it back. The
 * navigation functions only return a target; moving there is left to the caller.
 */
#include "cutter/core/cut_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace qx::cutter {

// The index is the effect number. ParseTransitionCaption compares these names with the caption
// text up to the first space, so a name must hold no space, and only the mask entry may begin with
// "g".
const std::array<const char*, kTransitionEffectCount> kTransitionEffectNames = {
    "クロスディゾルブ", "黒にフェード",     "白にフェード",   "モザイク",         "左にワイプ",   "右にワイプ",
    "上へワイプ",       "下へワイプ",       "左へスライド",   "右へスライド",     "上へスライド", "下へスライド",
    "ボックス(開く)",   "ボックス(閉じる)", "サークル(開く)", "サークル(閉じる)", "クロック",     "3D横回転",
    "3D縦回転",         "キューブ横回転",   "キューブ縦回転", "gifマスク",
};

std::string FileTitle(const std::string& path) {
  // A caption must skip the stem step, which would cut it at the point in its period, as in 1.500.
  if (!path.empty() && path[0] == '<') return path;
  return std::filesystem::path(path).stem().string();
}

std::string TransitionCaption(double period, int effect, const std::string& maskPath) {
  char number[64];
  const auto r = std::to_chars(number, number + sizeof number, period, std::chars_format::fixed, 3);
  const std::string p(number, r.ec == std::errc() ? r.ptr : number);
  if (!maskPath.empty()) return "< トランジション - " + p + "秒: gifマスク - " + FileTitle(maskPath) + " >";
  const char* name = effect >= 0 && effect < kTransitionEffectCount ? kTransitionEffectNames[effect] : "";
  return "< トランジション - " + p + "秒: " + name + " >";
}

std::vector<double> CutList::Boundaries() const {
  std::vector<double> b;
  for (size_t i = 0; i + 1 < items_.size(); ++i) b.push_back(items_[i].listEnd);
  return b;
}

// Item ends are exclusive: with ends at 4 and 10, t = 4 gives item 1 and t = 10 falls through to
// the last item. The negated test also sends NaN to item 0.
int32_t CutList::ItemAt(double t) const {
  if (items_.empty()) return -1;
  if (!(t >= 0)) return 0;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].listStart <= t && t < items_[i].listEnd) return static_cast<int32_t>(i);
  return Count() - 1;
}

std::vector<double> CutList::Lengths() const {
  std::vector<double> lengths;
  lengths.reserve(items_.size());
  for (const CutItem& it : items_) lengths.push_back(it.listEnd - it.listStart);
  return lengths;
}

// Needs one length per item, in the same order. Each start is the very value of the previous end,
// so ItemAt finds no hole between two items.
void CutList::Relayout(const std::vector<double>& lengths) {
  double at = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i].listStart = at;
    items_[i].listEnd = at + lengths[i];
    at = items_[i].listEnd;
  }
}

int32_t CutList::AddItem(const CutItemInfo& info) {
  CutItem it;
  it.path = info.path;
  it.inPoint = info.inPoint;
  it.sourceEnd = info.sourceEnd;
  it.sourceLength = info.sourceLength;
  it.kind = info.kind;
  it.effect = -1;
  it.videoCodec = info.videoCodec;
  it.audioRate = info.audioRate;
  it.audioChannels = info.audioChannels;
  it.audioBits = info.audioBits;
  it.streams = info.streams;
  it.frameDuration = info.frameDuration;
  it.width = info.width;
  it.height = info.height;
  it.listStart = Length();
  it.listEnd = it.listStart + info.sourceEnd - info.inPoint;
  items_.push_back(std::move(it));
  return Count() - 1;
}

// Both length tests are strict: between items of 5 and 3 seconds a period of 3 is refused, as it
// would leave the right one with nothing. The negated comparison refuses NaN.
bool CutList::CanInsertTransition(int32_t index, double period) const {
  if (index < 0 || index + 1 >= Count()) return false;
  if (!(period > 0) || !std::isfinite(period)) return false;
  return period < At(index).ListLength() && period < At(index + 1).ListLength();
}

bool CutList::InsertTransition(const TransitionRequest& request) {
  if (!CanInsertTransition(request.index, request.period)) return false;
  if (request.effect < 0 || request.effect >= kTransitionEffectCount) return false;
  const size_t k = static_cast<size_t>(request.index) + 1;
  const double p = request.period;

  // With items of 10 and 6 seconds and a period of 2, the lengths become 8, 2 and 4, and the list
  // shrinks from 16 to 14.
  std::vector<double> lengths = Lengths();
  // The insert below can move the items and invalidate these references, so everything needed from
  // them is read before it.
  CutItem& left = items_[k - 1];
  CutItem& right = items_[k];
  left.sourceEnd -= p;
  lengths[k - 1] -= p;
  right.inPoint += p;  // its first P seconds now belong to the transition
  lengths[k] -= p;

  CutItem t;
  t.path = TransitionCaption(p, request.effect, request.maskPath);
  t.kind = kKindTransition;
  t.effect = request.effect;
  t.secondPath = request.maskPath;
  t.streams = left.streams;
  t.frameDuration = left.frameDuration;
  t.width = items_[0].width;
  t.height = items_[0].height;
  // In-point and source end are equal here, so the list length comes from the period put into
  // lengths, not from their difference. RemoveItem reads the period back from sourceLength.
  t.inPoint = t.sourceEnd = t.sourceLength = p;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(k), std::move(t));
  lengths.insert(lengths.begin() + static_cast<std::ptrdiff_t>(k), p);
  Relayout(lengths);
  return true;
}

// For a transition of 2 between items shown for 8 and 4 seconds, the neighbours return to 10 and
// 6. With index and current both negative the second test refuses.
bool CutList::RemoveItem(int32_t index) {
  if (index < 0) index = current;
  if (index < 0 || index >= Count()) return false;
  const size_t k = static_cast<size_t>(index);
  std::vector<double> lengths = Lengths();
  const CutItem& gone = items_[k];
  if (gone.kind == kKindTransition) {
    const double p = gone.sourceLength;
    if (k > 0) {
      items_[k - 1].sourceEnd += p;
      lengths[k - 1] += p;
    }
    if (k + 1 < items_.size()) {
      items_[k + 1].inPoint -= p;
      lengths[k + 1] += p;
    }
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(k));
  lengths.erase(lengths.begin() + static_cast<std::ptrdiff_t>(k));
  Relayout(lengths);
  if (current >= Count()) current = Count() - 1;
  return true;
}

void CutList::ClearItems() {
  items_.clear();
  current = -1;
}

// A mark on a seam starts the later item but ends the earlier one, hence < in the first loop and
// <= in the second. With items ending at 4 and 10, marks 4 and 10 give item 1 from offset 0 to 6,
// while an end mark of 4 gives item 0 at offset 4. Without a match, index and offset stay 0.
CutRange CutList::GetCutRange(double startMark, double endMark) const {
  CutRange r;
  r.start = startMark >= 0 ? startMark : 0.0;
  r.end = endMark >= 0 ? endMark : Length();
  for (int32_t i = 0; i < Count(); ++i) {
    if (r.start < At(i).listEnd) {
      r.startItem = i;
      r.startOffset = r.start - At(i).listStart;
      break;
    }
  }
  for (int32_t i = 0; i < Count(); ++i) {
    if (r.end <= At(i).listEnd) {
      r.endItem = i;
      r.endOffset = r.end - At(i).listStart;
      break;
    }
  }
  return r;
}

// ---- navigation targets -----------------------------------------------------

int32_t NavigationItem(const CutList& list, double position) {
  if (list.current >= 0 && list.current < list.Count()) return list.current;
  return list.ItemAt(position);
}

double StepFrameForwardTarget(const CutList& list, double position) {
  const int32_t i = NavigationItem(list, position);
  if (i < 0) return 0.0;
  return std::min(position + list.At(i).frameDuration, list.Length());
}

double StepFrameBackTarget(const CutList& list, double position) {
  const int32_t i = NavigationItem(list, position);
  if (i < 0) return 0.0;
  return std::max(position - list.At(i).frameDuration, 0.0);
}

double StepSecondForwardTarget(const CutList& list, double position) {
  return std::min(position + 1.0, list.Length());
}

double StepSecondBackTarget(double position) {
  return std::max(position - 1.0, 0.0);
}

// Each mark is compared with the target as narrowed so far, so the nearest stop wins: from 2 in an
// item ending at 10, marks 5 and 4 take the target from 10 to 5 to 4.
double NextBoundaryTarget(const CutList& list, double position, double startMark, double endMark) {
  const int32_t i = NavigationItem(list, position);
  if (i < 0) return 0.0;
  double a = list.At(i).listEnd;
  if (a == position && i + 1 < list.Count()) a = list.At(i + 1).listEnd;
  if (position < startMark && startMark < a) a = startMark;
  if (position < endMark && endMark < a) a = endMark;
  return a;
}

double PreviousBoundaryTarget(const CutList& list, double position, double startMark, double endMark) {
  const int32_t i = NavigationItem(list, position);
  if (i < 0) return 0.0;
  double a = list.At(i).listStart;
  if (a == position && i > 0) a = list.At(i - 1).listStart;
  if (a < startMark && startMark < position) a = startMark;
  if (a < endMark && endMark < position) a = endMark;
  return a;
}

WheelStep WheelRule(int delta, bool shiftDown, bool wheelMovesSecond) {
  const bool frames = wheelMovesSecond == shiftDown;
  const bool forward = delta <= 0;
  if (frames) return forward ? WheelStep::FrameForward : WheelStep::FrameBack;
  return forward ? WheelStep::SecondForward : WheelStep::SecondBack;
}

// For a 1920 x 1080 frame in a 960 x 600 area the scale is 0.5 and the picture is 540 high with 30
// above it, so y = 300 gives (300 - 30) * 2 = 540.
FramePoint WindowToFrame(int w, int h, int x, int y, int cw, int ch, bool neverEnlarge) {
  FramePoint p;
  if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return p;
  double s = std::min(static_cast<double>(cw) / w, static_cast<double>(ch) / h);
  if (neverEnlarge && s > 1.0) s = 1.0;
  const int shownW = static_cast<int>(w * s);
  const int shownH = static_cast<int>(h * s);
  const double fx = (x - (cw - shownW) / 2) * (1.0 / s);
  const double fy = (y - (ch - shownH) / 2) * (1.0 / s);
  // Clamped before the conversion, so a point far outside cannot overflow it.
  p.x = static_cast<int32_t>(std::clamp(fx, 0.0, static_cast<double>(w - 1)));
  p.y = static_cast<int32_t>(std::clamp(fy, 0.0, static_cast<double>(h - 1)));
  return p;
}

}  // namespace qx::cutter
