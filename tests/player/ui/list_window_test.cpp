// The library list's painting offscreen, pixel by pixel: the two
// backgrounds, resting, lifted, pressed and cut pictures with their
// shadows, the header band, the knob, every row of the names' colour table,
// shortened names and the dragged picture at 0.7.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/ui/library/list_window.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"

namespace qx::player {
namespace {

struct Rgb3 {
  int r, g, b;
  bool operator==(const Rgb3& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Rgb3& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb3 At(const qxui::Canvas& c, int x, int y) {
  const uint8_t* p = c.Bits() + size_t(y) * size_t(c.Stride()) + size_t(x) * 4;
  return Rgb3{p[2], p[1], p[0]};
}

// A colour blended over a pixel as the tint routines do at alpha a.
Rgb3 Tint(Rgb3 colour, Rgb3 pixel, int a) {
  return Rgb3{(colour.r * a + pixel.r * (255 - a)) >> 8, (colour.g * a + pixel.g * (255 - a)) >> 8,
              (colour.b * a + pixel.b * (255 - a)) >> 8};
}

constexpr Rgb3 kLocal{64, 64, 192};
constexpr Rgb3 kRed{255, 0, 0};

// A list window of w x h whose entries are movies with solid red 128 x 72
// thumbnails (16:9), or other kinds as given.
struct ListRig {
  explicit ListRig(int w = 620, int h = 400) : width(w), height(h) {
    list.CreateTopLevel("list", qxui::Rect{20, 20, 20 + w, 20 + h});
    list.Show(qxui::kSwShow);
  }
  ~ListRig() {
    list.StopThreads();
    list.Destroy();
  }
  void Add(const std::string& name, int32_t kind = 2, bool thumbnail = true) {
    auto e = std::make_unique<CLibEntry>();
    e->item = std::make_unique<CLibItem>();
    e->item->SetPath("/lib/" + name);
    e->name = name;
    e->movieKind = kind;
    if (thumbnail) {
      std::vector<uint8_t> red(128 * 72 * 4);
      for (size_t i = 0; i < red.size(); i += 4) {
        red[i + 2] = 255;
        red[i + 3] = 255;
      }
      e->thumbnail = std::make_unique<CThumbImage>();
      e->thumbnail->SetPixels(red.data(), 128, 72);
    }
    qx::MutexLock lock(list.listMutex);
    list.model->entries.push_back(std::move(e));
    list.Grid().Layout(width, height);
  }
  // A paint now (the window rendered), and what it drew.
  const qxui::Canvas& Paint() {
    qxui::Canvas shown;
    list.Grab(&shown);
    return list.BackBuffer();
  }
  // The fitted picture's top-left of entry i.
  int X(int32_t i) { return list.Grid().BoxLeft(i % list.Grid().columns); }
  int Y(int32_t i) { return list.Grid().BoxTop(i / list.Grid().columns) + 28; }
  int width, height;
  CWndList list;
};

TEST(ListPainting, BackgroundsPicturesShadowsHeaderAndKnob) {
  ListRig rig;
  for (int i = 0; i < 4; ++i) rig.Add("clip" + std::to_string(i) + ".mp4");
  CWndList& list = rig.list;
  ASSERT_EQ(list.Grid().columns, 4);
  list.Mouse().hover = kListHitNothing;
  const qxui::Canvas* back = &rig.Paint();
  ASSERT_FALSE(back->IsNull());
  back->SavePng(qxuitest::ArtifactPath("player/library", "paint-resting.png"));
  // Local background; the header band grey over it at 0xC0.
  EXPECT_EQ(At(*back, 3, rig.height - 3), kLocal);
  EXPECT_EQ(At(*back, rig.width - 2, 1), Tint({128, 128, 128}, kLocal, 0xC0));
  // Resting: the picture (255 x 255 >> 8), its shadow at +6 at 0x80.
  const int x = rig.X(0), y = rig.Y(0);
  EXPECT_EQ(At(*back, x, y), (Rgb3{254, 0, 0}));
  EXPECT_EQ(At(*back, x + 127, y + 71), (Rgb3{254, 0, 0}));
  EXPECT_EQ(At(*back, x + 130, y + 74), Tint({0, 0, 0}, kLocal, 0x80));
  EXPECT_EQ(At(*back, x + 134, y + 74), kLocal);
  // Lifted (hovered): at -2, shadow at +8 at 0x40.
  list.Mouse().hover = 0;
  back = &rig.Paint();
  back->SavePng(qxuitest::ArtifactPath("player/library", "paint-lifted.png"));
  EXPECT_EQ(At(*back, x - 2, y - 2), (Rgb3{254, 0, 0}));
  EXPECT_EQ(At(*back, x + 130, y + 76), Tint({0, 0, 0}, kLocal, 0x40));
  // Pressed: at +2 without a shadow.
  list.Mouse().buttonDown = 1;
  back = &rig.Paint();
  back->SavePng(qxuitest::ArtifactPath("player/library", "paint-pressed.png"));
  EXPECT_EQ(At(*back, x + 129, y + 73), (Rgb3{254, 0, 0}));
  EXPECT_EQ(At(*back, x + 1, y + 1), kLocal);
  EXPECT_EQ(At(*back, x + 132, y + 76), kLocal);
  list.Mouse().buttonDown = 0;
  // Cut: at -2 with opacity 0.5 (127), no shadow.
  list.Mouse().hover = kListHitNothing;
  {
    qx::MutexLock lock(list.listMutex);
    list.Selection().indices = {1};
    list.Clipboard().CutOrCopy(1);
  }
  back = &rig.Paint();
  back->SavePng(qxuitest::ArtifactPath("player/library", "paint-cut.png"));
  const int x1 = rig.X(1);
  EXPECT_EQ(At(*back, x1 - 2, y - 2), (Rgb3{(255 * 127 + 64 * 128) >> 8, (64 * 128) >> 8, (192 * 128) >> 8}));
  EXPECT_EQ(At(*back, x1 + 130, y + 74), kLocal);
  // The dragged picture follows the cursor at 0.7 (178).
  list.Clipboard().ClearClipboard();
  list.Mouse().hover = 0;
  list.Mouse().dragging = 1;
  list.Mouse().cursorX = rig.width / 2;
  list.Mouse().cursorY = rig.height - 60;
  back = &rig.Paint();
  back->SavePng(qxuitest::ArtifactPath("player/library", "paint-dragged.png"));
  EXPECT_EQ(At(*back, rig.width / 2, rig.height - 60),
            (Rgb3{(255 * 178 + 64 * 77) >> 8, (64 * 77) >> 8, (192 * 77) >> 8}));
  list.Mouse().dragging = 0;

  // A peer's folder: the remote background.
  SetLibraryRootPath("/lib");
  {
    qx::MutexLock lock(list.listMutex);
    list.model->currentFolder = std::make_unique<CLibItem>();
    list.model->currentFolder->SetPath("/lib/Peer<0100A8C0:1F90");
  }
  back = &rig.Paint();
  back->SavePng(qxuitest::ArtifactPath("player/library", "paint-remote.png"));
  EXPECT_EQ(At(*back, 3, rig.height - 3), (Rgb3{0xA0, 0x40, 0xA0}));
  SetLibraryRootPath("");
}

TEST(ListPainting, TheKnobAndItsTrack) {
  ListRig rig(620, 300);
  for (int i = 0; i < 24; ++i) rig.Add("c" + std::to_string(i) + ".mp4");
  CWndList& list = rig.list;
  ASSERT_EQ(list.Grid().scrollBarShown.load(), 1);
  list.Grid().scroll = 100;
  list.Grid().Layout(rig.width, rig.height);
  const qxui::Canvas& back = rig.Paint();
  back.SavePng(qxuitest::ArtifactPath("player/library", "paint-knob.png"));
  int32_t top = 0, height = 0;
  ASSERT_TRUE(list.Grid().Knob(&top, &height));
  const int bar = rig.width - 16;
  // The track: grey at 0xC0 over the background (no entry reaches there).
  const Rgb3 track = Tint({128, 128, 128}, kLocal, 0xC0);
  EXPECT_EQ(At(back, bar, top - 2), track);
  // The knob: light grey at 0x80 over the track; its border black at 0xC0
  // (the border routine passes the inside through at 255 / 256).
  const Rgb3 knob = Tint({192, 192, 192}, track, 0x80);
  EXPECT_EQ(At(back, bar + 5, top + height / 2), Tint({0, 0, 0}, knob, 0));
  EXPECT_EQ(At(back, bar + 1, top + height / 2), Tint({0, 0, 0}, knob, 0xC0));
  // Hovered, the knob is opaque.
  list.Mouse().hover = kListHitKnob;
  const qxui::Canvas& hovered = rig.Paint();
  EXPECT_EQ(At(hovered, bar + 5, top + height / 2), Tint({0, 0, 0}, Tint({192, 192, 192}, track, 0xFF), 0));
}

TEST(ListPainting, EveryRowOfTheNameColoursAndShortenedNames) {
  ListRig rig;
  rig.Add("a.mp4");
  rig.Add("b.qxv", 1);
  CWndList& list = rig.list;
  struct Case {
    const char* what;
    int32_t index, hover, down, resume;
    bool selected, nowPlaying, cut;
    Rgb3 colour;
  };
  const Case cases[] = {
      {"cut", 0, -1000, 0, -1, true, false, true, {0x80, 0x80, 0x80}},
      {"selected", 0, -1000, 0, -1, true, false, false, {0xFF, 0, 0}},
      {"now playing", 0, -1000, 0, -1, false, true, false, {0xD0, 0xD0, 0}},
      {"resume", 0, -1000, 0, 3000, false, false, false, {0, 0xD0, 0xD0}},
      {"qxv", 1, -1000, 0, -1, false, false, false, {0xD0, 0xD0, 0xD0}},
      {"other", 0, -1000, 0, -1, false, false, false, {0x40, 0xC0, 0x40}},
      {"pressed", 0, 0, 1, -1, false, false, false, {0, 0xFF, 0}},
      {"hovered now playing", 0, 0, 0, -1, false, true, false, {0xFF, 0xFF, 0}},
      {"hovered", 0, 0, 0, -1, false, false, false, {0xFF, 0xFF, 0xFF}},
      {"hovered resume", 0, 0, 0, 3000, false, false, false, {0, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    ListEntryLook look;
    {
      qx::MutexLock lock(list.listMutex);
      list.Mouse().hover = c.hover;
      list.Mouse().buttonDown = c.down;
      list.model->entries[size_t(c.index)]->resumeTime = c.resume;
      list.Selection().indices = c.selected ? std::vector<int32_t>{c.index} : std::vector<int32_t>{};
      list.nowPlayingPath = c.nowPlaying ? "/lib/a.mp4" : "";
      list.Clipboard().ClearClipboard();
      if (c.cut) list.Clipboard().CutOrCopy(1);
      look = list.DecideEntry(c.index, c.index, 0);
    }
    const qxui::Canvas& back = rig.Paint();
    back.SavePng(qxuitest::ArtifactPath("player/library", "name-" + std::to_string(&c - cases) + ".png"));
    // Names are drawn without antialiasing: the colour itself appears.
    int found = 0;
    for (int y = look.textY; y < look.textY + 16; ++y)
      for (int x = std::max(0, look.textX); x < look.textX + 128 && x < back.Width(); ++x)
        if (At(back, x, y) == c.colour) ++found;
    EXPECT_GT(found, 5) << c.what;
    qx::MutexLock lock(list.listMutex);
    list.model->entries[size_t(c.index)]->resumeTime = -1;
    list.Clipboard().mode = 0;
  }
  // A name wider than the box ends in "..." within it; one that fits stays.
  rig.Add("とても長い名前の動画ファイルを並べてみる.mp4");
  qx::MutexLock lock(list.listMutex);
  list.Mouse().hover = kListHitNothing;
  list.nowPlayingPath.clear();
  const ListEntryLook shortened = list.DecideEntry(2, 2, 0);
  ASSERT_GE(shortened.text.size(), 3u);
  EXPECT_EQ(shortened.text.substr(shortened.text.size() - 3), "...");
  EXPECT_LE(list.measureName(shortened.text), list.Grid().Metrics().boxWidth);
  EXPECT_GE(shortened.textX, list.Grid().BoxLeft(2));
  EXPECT_EQ(list.DecideEntry(0, 0, 0).text, "a.mp4");
}

}  // namespace
}  // namespace qx::player
