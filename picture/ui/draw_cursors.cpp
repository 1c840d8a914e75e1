#include "picture/ui/draw_cursors.h"

#include <cstring>

#include "ui/canvas.h"

namespace qx::picture {

namespace {

constexpr int kArtSize = 16;  // the art's pixels, each drawn 2 x 2
constexpr int kScale = 2;

struct CursorArt {
  int32_t id;
  qxui::Point hotSpot;  // in the 32 x 32 picture
  const char* rows[kArtSize];
};

// '.' transparent, '#' black, 'o' white, 'y' yellow, 'b' blue.
constexpr CursorArt kArt[] = {
    {252,  // a pencil; its point draws
     {0, 31},
     {".............#..", "............###.", "...........#####", "..........#yyy#.", ".........#yyy#..",
      "........#yyy#...", ".......#yyy#....", "......#yyy#.....", ".....#yyy#......", "....#yyy#.......",
      "...#yyy#........", "..#yyy#.........", "..#oo#..........", ".####...........", ".##.............",
      "#..............."}},
    {253,  // a pail pouring; the drop fills
     {27, 29},
     {"................", ".....###........", "....#...#.......", "....#...#.......", ".###########....",
      ".#ooooooooo#bb..", ".#ooooooooo#bbb.", "..#ooooooo#..bb.", "..#ooooooo#..bb.", "..#ooooooo#..bb.",
      "...#ooooo#...bb.", "...#ooooo#..bbbb", "...#######..bbbb", "............bbbb", ".............bb.",
      "................"}},
    {254,  // a cross hair; its centre places the line or shape
     {15, 15},
     {"......ooo.......", "......o#o.......", "......o#o.......", "......o#o.......", "......o#o.......",
      "......ooo.......", ".oooo..o..oooo..", "o####oo#oo####o.", ".oooo..o..oooo..", "......ooo.......",
      "......o#o.......", "......o#o.......", "......o#o.......", "......o#o.......", "......ooo.......",
      "................"}},
    {255,  // a dropper; its tip picks
     {0, 31},
     {"...........##...", "..........####..", ".........######.", "........#######.", ".......#######..",
      "........#o###...", ".......#o#......", "......#o#.......", ".....#o#........", "....#o#.........",
      "...#o#..........", "..#o#...........", ".#o#............", "#o#.............", "##..............",
      "#..............."}},
};

// B, G, R, A of an art pixel; alpha 0 for transparent.
void ArtPixel(char c, uint8_t out[4]) {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  switch (c) {
    case '#': break;
    case 'o': r = g = b = 255; break;
    case 'y': r = 250, g = 206, b = 60; break;
    case 'b': r = 40, g = 100, b = 230; break;
    default: a = 0; break;
  }
  out[0] = b;
  out[1] = g;
  out[2] = r;
  out[3] = a;
}

}  // namespace

bool DrawCursorPicture(int32_t id, qxui::Canvas* picture, qxui::Point* hotSpot) {
  for (const CursorArt& art : kArt) {
    if (art.id != id) continue;
    if (!picture->Create(kArtSize * kScale, kArtSize * kScale)) return false;
    uint8_t* bits = picture->Bits();
    const int stride = picture->Stride();
    for (int y = 0; y < kArtSize * kScale; ++y) {
      for (int x = 0; x < kArtSize * kScale; ++x) {
        ArtPixel(art.rows[y / kScale][x / kScale], bits + static_cast<size_t>(y) * stride + x * 4);
      }
    }
    *hotSpot = art.hotSpot;
    return true;
  }
  return false;
}

qxui::Cursor DrawCursor(int32_t id) {
  qxui::Canvas picture;
  qxui::Point hot{};
  if (!DrawCursorPicture(id, &picture, &hot)) return qxui::Cursor();
  return qxui::Cursor(picture, hot);
}

}  // namespace qx::picture
