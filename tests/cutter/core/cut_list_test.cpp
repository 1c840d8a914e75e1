/*
 * Checks how a cut list lays parts of source files end to end, and the helpers that turn a
 * position, wheel turn or window point into a target. ThreeMovies supplies the list for most
 * tests; they add or remove items and then compare times with ExpectInvariants or whole items with
 * ExpectSameItem. Item times are linked: a change to one item moves all that follow. The list also
 * carries the index of the current item, which tests set before asking for step and jump targets,
 * because the frame step takes its frame length from that item.
 */
#include "cutter/core/cut_list.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::cutter {
namespace {

// Differences such as 10.01 - 1.5 are rounded, so derived times are compared within this
// tolerance. Where two items meet, the values must be equal exactly.
constexpr double kEps = 1e-9;

// The item covers its whole source, so its list length equals length until a test moves inPoint or
// a transition shortens it.
CutItemInfo Movie(const std::string& path, double length, double frame = 1.0 / 30, int streams = 3) {
  CutItemInfo i;
  i.path = path;
  i.inPoint = 0;
  i.sourceEnd = i.sourceLength = length;
  i.kind = kKindMediaFoundation;
  i.streams = streams;
  i.frameDuration = frame;
  i.width = 640;
  i.height = 360;
  return i;
}

// The time model holds after every operation.
void ExpectInvariants(const CutList& l) {
  // End of the item before. Each listStart must equal it exactly, so neighbours share one boundary
  // value and no position falls between them.
  double at = 0;
  for (int i = 0; i < l.Count(); ++i) {
    const CutItem& it = l.At(i);
    EXPECT_EQ(it.listStart, at) << "item " << i;
    EXPECT_GT(it.ListLength(), 0) << "item " << i;
    // A transition has inPoint and sourceEnd both equal to its period, so their difference is 0
    // and its length has to come from sourceLength.
    if (it.kind == kKindTransition)
      EXPECT_NEAR(it.ListLength(), it.sourceLength, kEps) << "item " << i;
    else
      EXPECT_NEAR(it.ListLength(), it.sourceEnd - it.inPoint, kEps) << "item " << i;
    at = it.listEnd;
  }
  EXPECT_EQ(l.Length(), at);
}

// Inserting and removing a transition subtracts a period and adds it back, which may round; those
// times get the tolerance. Copied fields and sourceLength must match exactly.
void ExpectSameItem(const CutItem& a, const CutItem& b) {
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.effect, b.effect);
  EXPECT_EQ(a.secondPath, b.secondPath);
  EXPECT_EQ(a.streams, b.streams);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.frameDuration, b.frameDuration);
  EXPECT_NEAR(a.listStart, b.listStart, kEps);
  EXPECT_NEAR(a.listEnd, b.listEnd, kEps);
  EXPECT_NEAR(a.inPoint, b.inPoint, kEps);
  EXPECT_NEAR(a.sourceEnd, b.sourceEnd, kEps);
  EXPECT_EQ(a.sourceLength, b.sourceLength);
}

// The items end at 10.01, 15.51 and 18.51. Only b has 25 frames a second, so a test can tell whose
// frame length was used.
CutList ThreeMovies() {
  CutList l;
  l.AddItem(Movie("/m/a.mp4", 10.01));
  l.AddItem(Movie("/m/b.mp4", 5.5, 1.0 / 25));
  l.AddItem(Movie("/m/c.mp4", 3.0));
  return l;
}

TEST(CutList, AddItemLaysItemsEndToEnd) {
  CutList l;
  EXPECT_EQ(l.ItemAt(1.0), -1);
  CutItemInfo in = Movie("/m/a.mp4", 10.0);
  // Starting 2 s into a 10 s source leaves 8 s on the list, so the second movie starts at 8 and
  // the list ends at 12.
  in.inPoint = 2.0;
  in.kind = kKindQxv;
  in.videoCodec = 0x36565851;
  in.audioRate = 44100;
  EXPECT_EQ(l.AddItem(in), 0);
  EXPECT_EQ(l.AddItem(Movie("/m/b.mp4", 4.0)), 1);
  ExpectInvariants(l);
  EXPECT_EQ(l.At(0).listEnd, 8.0);
  EXPECT_EQ(l.At(0).effect, -1);
  EXPECT_EQ(l.At(0).videoCodec, 0x36565851u);
  EXPECT_EQ(l.At(1).listStart, 8.0);
  EXPECT_EQ(l.Length(), 12.0);
  // Only joins between items count as boundaries: neither 0 nor the end at 12 is among them.
  EXPECT_EQ(l.Boundaries(), std::vector<double>{8.0});
}

// An item owns its start but not its end: b0 belongs to item 1, the double just below it to item
// 0. The last item also takes the list's end and anything beyond; negative and NaN positions give
// item 0.
TEST(CutList, APositionBelongsToItsItem) {
  const CutList l = ThreeMovies();
  const double b0 = l.At(0).listEnd, len = l.Length();
  struct Case {
    double t;
    int want;
  } cases[] = {{0, 0},   {5, 0},       {b0, 1}, {std::nextafter(b0, 0), 0}, {l.At(1).listEnd, 2},
               {len, 2}, {len + 5, 2}, {-1, 0}, {std::nan(""), 0}};
  for (const Case& k : cases) EXPECT_EQ(l.ItemAt(k.t), k.want) << k.t;
}

TEST(CutList, InsertThenRemoveRestoresEveryField) {
  for (int effect : {0, 13, kEffectGifMask}) {
    CutList l = ThreeMovies();
    const CutList before = l;
    TransitionRequest r;
    r.effect = effect;
    r.maskPath = effect == kEffectGifMask ? "/masks/star.gif" : "";
    // Names the item on the left; the transition goes in after it, at index 1.
    r.index = 0;
    r.period = 1.5;
    ASSERT_TRUE(l.InsertTransition(r));
    ExpectInvariants(l);
    ASSERT_EQ(l.Count(), 4);
    EXPECT_NEAR(l.Length(), before.Length() - 1.5, kEps);
    const CutItem& t = l.At(1);
    EXPECT_EQ(t.kind, kKindTransition);
    EXPECT_EQ(t.effect, effect);
    EXPECT_EQ(t.secondPath, r.maskPath);
    EXPECT_EQ(t.inPoint, 1.5);
    EXPECT_EQ(t.sourceEnd, 1.5);
    EXPECT_EQ(t.sourceLength, 1.5);
    EXPECT_EQ(t.streams, l.At(0).streams);
    // The neighbours differ here, 1/30 against 1/25, so this shows that the format comes from the
    // left item.
    EXPECT_EQ(t.frameDuration, l.At(0).frameDuration);
    EXPECT_EQ(t.width, 640);
    EXPECT_NEAR(t.listStart, 10.01 - 1.5, kEps);
    EXPECT_NEAR(l.At(0).sourceEnd, 10.01 - 1.5, kEps);
    EXPECT_EQ(l.At(2).inPoint, 1.5);
    // The caption of a mask names the file without folder and extension, so "/masks/star.gif"
    // gives "star".
    if (effect == kEffectGifMask)
      EXPECT_EQ(t.path, "< トランジション - 1.500秒: gifマスク - star >");
    else
      EXPECT_EQ(t.path, std::string("< トランジション - 1.500秒: ") + kTransitionEffectNames[effect] + " >");

    ASSERT_TRUE(l.RemoveItem(1));
    ExpectInvariants(l);
    ASSERT_EQ(l.Count(), before.Count());
    for (int i = 0; i < l.Count(); ++i) ExpectSameItem(l.At(i), before.At(i));
  }
}

TEST(CutList, ATooLongPeriodChangesNothing) {
  CutList l = ThreeMovies();
  // A transition between b and c (5.5 s and 3 s on the list) first, so that
  // b's list length is shorter than its source.
  ASSERT_TRUE(l.InsertTransition({0, "", 1, 2.0}));
  // The list now holds a (10.01 s), b (3.5 s), the transition (2 s) and c (1 s), so index 3 is the
  // last item.
  const CutList before = l;
  struct Case {
    int index;
    double period;
  } refused[] = {
      {0, 10.01},  // the left item's whole length
      {0, 3.5},    // b is 3.5 s on the list now, though its source is 5.5 s
      {0, 0},     {0, -1},  {0, std::nan("")}, {0, INFINITY}, {3, 0.5},  // no item on the right
      {-1, 0.5},  {7, 0.5},
  };
  // The question and the insertion must agree, and a refusal must leave every item as it was, with
  // no neighbour already shortened.
  for (const Case& k : refused) {
    EXPECT_FALSE(l.CanInsertTransition(k.index, k.period)) << k.index << " " << k.period;
    EXPECT_FALSE(l.InsertTransition({0, "", k.index, k.period})) << k.index << " " << k.period;
    ASSERT_EQ(l.Count(), before.Count());
    for (int i = 0; i < l.Count(); ++i) ExpectSameItem(l.At(i), before.At(i));
  }
  EXPECT_FALSE(l.InsertTransition({22, "", 0, 0.5}));
  // Just under the 3.5 s that b still has, so it fits and leaves b 0.1 s.
  EXPECT_TRUE(l.InsertTransition({0, "", 0, 3.4}));
  ExpectInvariants(l);
}

TEST(CutList, RemovingAnItemMovesTheRestUp) {
  CutList l = ThreeMovies();
  // The index has to follow its item: once item 0 is gone, c sits at 1. Removing c itself, the
  // last item, moves it to 0, and clearing the list gives -1, after which RemoveItem(-1) has
  // nothing to remove.
  l.current = 2;
  ASSERT_TRUE(l.RemoveItem(0));
  ExpectInvariants(l);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.At(0).path, "/m/b.mp4");
  EXPECT_EQ(l.current, 1);
  EXPECT_FALSE(l.RemoveItem(2));
  EXPECT_EQ(l.Count(), 2);
  ASSERT_TRUE(l.RemoveItem(-1));  // the current item
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.current, 0);
  EXPECT_TRUE(l.Boundaries().empty());
  l.ClearItems();
  EXPECT_EQ(l.current, -1);
  EXPECT_EQ(l.Length(), 0);
  EXPECT_FALSE(l.RemoveItem(-1));
}

TEST(CutList, CutRangeWithAndWithoutMarks) {
  const CutList l = ThreeMovies();  // items end at 10.01, 15.51, 18.51
  const double b0 = l.At(0).listEnd, b1 = l.At(1).listEnd, len = l.Length();
  struct Case {
    // -1 means no mark, which gives 0 for the start and the list length for the end. Offsets count
    // from the start of the item: a mark at 11 lies 11 - 10.01 = 0.99 s into item 1.
    double startMark, endMark;
    CutRange want;
  } cases[] = {
      {-1, -1, {0, len, 0, 0, 2, 3.0}},     {11, 12, {11, 12, 1, 11 - b0, 1, 12 - b0}},
      {b0, b1, {b0, b1, 1, 0, 1, b1 - b0}},                                  // an end on a boundary stays in its item
      {2, -1, {2, len, 0, 2, 2, 3.0}},      {30, 40, {30, 40, 0, 0, 0, 0}},  // beyond the list: no item
  };
  for (const Case& k : cases) {
    const CutRange r = l.GetCutRange(k.startMark, k.endMark);
    EXPECT_NEAR(r.start, k.want.start, kEps);
    EXPECT_NEAR(r.end, k.want.end, kEps);
    EXPECT_EQ(r.startItem, k.want.startItem) << k.startMark;
    EXPECT_NEAR(r.startOffset, k.want.startOffset, kEps) << k.startMark;
    EXPECT_EQ(r.endItem, k.want.endItem) << k.endMark;
    EXPECT_NEAR(r.endOffset, k.want.endOffset, kEps) << k.endMark;
  }
}

// With b current a frame is 0.04 s, hence 11.04 and 10.96 around 11. Steps past either end stop at
// 0 or at the length, and an empty list gives 0.
TEST(CutList, StepTargetsStopAtTheEnds) {
  CutList l = ThreeMovies();
  const double len = l.Length();
  l.current = 1;  // 25 frames a second
  EXPECT_NEAR(StepFrameForwardTarget(l, 11.0), 11.04, kEps);
  EXPECT_NEAR(StepFrameBackTarget(l, 11.0), 10.96, kEps);
  EXPECT_EQ(StepFrameBackTarget(l, 0.01), 0.0);
  l.current = 2;
  EXPECT_EQ(StepFrameForwardTarget(l, len - 0.001), len);
  EXPECT_EQ(StepSecondForwardTarget(l, len - 0.5), len);
  EXPECT_EQ(StepSecondForwardTarget(l, 3.0), 4.0);
  EXPECT_EQ(StepSecondBackTarget(0.5), 0.0);
  l.current = -1;  // no reader open: the item at the position
  EXPECT_NEAR(StepFrameForwardTarget(l, 11.0), 11.04, kEps);
  EXPECT_EQ(StepFrameForwardTarget(CutList(), 1.0), 0.0);
}

TEST(CutList, BoundaryJumpsStopAtMarks) {
  CutList l = ThreeMovies();  // boundaries 10.01 and 15.51, length 18.51
  struct Case {
    int current;
    double position, startMark, endMark;
    // The nearest target on each side, where marks count like item edges. At 5 with marks 2 and 3
    // the way back stops at 3, and the way on passes both marks to 10.01.
    double next, previous;
  } cases[] = {
      {0, 5, -1, -1, 10.01, 0},
      {1, 10.01, -1, -1, 15.51, 0},  // on a start: the previous item's start
      {0, 0, -1, -1, 10.01, 0},
      {0, 5, 7, -1, 7, 0},     // the start mark lies between
      {0, 5, 7, 6, 6, 0},      // the end mark comes first
      {0, 5, 2, 3, 10.01, 3},  // marks before the position
      {1, 12, 11, 14, 14, 11},
      {1, 15.51, -1, -1, 18.51, 10.01},  // on its end: the next item's end
      {2, 15.51, -1, -1, 18.51, 10.01},
      {2, 18.51, -1, -1, 18.51, 15.51},
  };
  for (const Case& k : cases) {
    l.current = k.current;
    EXPECT_NEAR(NextBoundaryTarget(l, k.position, k.startMark, k.endMark), k.next, kEps)
        << k.current << " at " << k.position;
    EXPECT_NEAR(PreviousBoundaryTarget(l, k.position, k.startMark, k.endMark), k.previous, kEps)
        << k.current << " at " << k.position;
  }
}

// Shift reverses the setting: exactly one of the two gives second steps, both or neither give
// frame steps. A delta of 0 counts as forward.
TEST(CutList, WheelRule) {
  struct Case {
    int delta;
    bool shift, setting;
    WheelStep want;
  } cases[] = {
      {-120, false, false, WheelStep::FrameForward}, {120, false, false, WheelStep::FrameBack},
      {0, false, false, WheelStep::FrameForward},    {-120, true, false, WheelStep::SecondForward},
      {120, true, false, WheelStep::SecondBack},     {-120, false, true, WheelStep::SecondForward},
      {120, false, true, WheelStep::SecondBack},     {-120, true, true, WheelStep::FrameForward},
      {120, true, true, WheelStep::FrameBack},
  };
  for (const Case& k : cases)
    EXPECT_EQ(WheelRule(k.delta, k.shift, k.setting), k.want) << k.delta << k.shift << k.setting;
}

TEST(CutList, WindowToFrame) {
  struct Case {
    int w, h, x, y, cw, ch;
    // When set, a small picture is not enlarged. 320x240 in a 640x480 window then starts at
    // 160,120, so window point 479,359 is frame point 319,239; otherwise the scale is 2 and
    // 639,479 gives the same point.
    bool never;
    int fx, fy;
  } cases[] = {
      {320, 240, 0, 0, 640, 480, false, 0, 0},
      {320, 240, 639, 479, 640, 480, false, 319, 239},
      {320, 240, 320, 240, 640, 480, false, 160, 120},
      {320, 240, 320, 240, 640, 480, true, 160, 120},  // shown 1:1 in the middle
      {320, 240, 160, 120, 640, 480, true, 0, 0},
      {320, 240, 479, 359, 640, 480, true, 319, 239},
      {320, 240, 100, 100, 640, 480, true, 0, 0},       // left of the picture: clamped
      {320, 240, 639, 479, 640, 480, true, 319, 239},   // right of it: clamped
      {640, 360, 320, 240, 640, 480, false, 320, 180},  // letterboxed
      {640, 360, 320, 0, 640, 480, false, 320, 0},
      {1920, 1080, 100000, -100000, 640, 480, false, 1919, 0},
      {0, 240, 10, 10, 640, 480, false, 0, 0},
      {320, 240, 10, 10, 0, 480, false, 0, 0},
  };
  // Points outside the picture clamp to its nearest edge: 640x360 leaves 60 rows above it, so y
  // 240 gives 180 and y 0 gives 0. A frame or window without width gives 0,0 instead of a division
  // by zero.
  for (const Case& k : cases) {
    const FramePoint p = WindowToFrame(k.w, k.h, k.x, k.y, k.cw, k.ch, k.never);
    EXPECT_EQ(p.x, k.fx) << k.w << "x" << k.h << " at " << k.x << "," << k.y << " never " << k.never;
    EXPECT_EQ(p.y, k.fy) << k.w << "x" << k.h << " at " << k.x << "," << k.y << " never " << k.never;
  }
}

}  // namespace
}  // namespace qx::cutter
