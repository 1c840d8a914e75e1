// The records the frame composition draws from: overlay entries (pictures
// and movies laid over a period of the list) and zoom regions (a period during
// which part of the picture is enlarged). The document owns both lists; the
// dialogs that edit them and their files come with their own modules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMovieFile;

namespace qx::cutter {

struct MovieFileDeleter {
  void operator()(CMovieFile* m) const;
};

// One overlay entry.
struct TelopPicEntry {
  std::string path;
  int32_t kind = 0;           // 0 picture, any other value a movie
  int32_t x = 0, y = 0;       // left and top edge in frame pixels (y from the top)
  double start = 0, end = 0;  // on the list timeline, both inside the period
  double fadeIn = 0, fadeOut = 0;
  int32_t width = 0, height = 0;
  // width x height pixels 0xAARRGGBB: the picture (rows top-down), or the
  // movie's frame buffer refilled for each composed frame.
  std::vector<uint32_t> pixels;
  // The open movie of a movie entry; null for pictures and unreadable movies.
  std::unique_ptr<CMovieFile, MovieFileDeleter> engine;
};

// One zoom region: between start and end the picture zooms in from the full
// frame to the start scale and centre during the zoom-in time, moves to the
// end scale and centre, and zooms out again during the zoom-out time.
// Centres are percent of the width and height from the left and the top.
struct ZoomRegion {
  std::string name;
  double start = 0, end = 0;
  double zoomIn = 0.5, zoomOut = 0.5;
  double startScale = 2.0, startX = 50.0, startY = 50.0;
  double endScale = 2.0, endX = 50.0, endY = 50.0;
};

}  // namespace qx::cutter
