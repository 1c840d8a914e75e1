// Pictures and cursors of a program's resources.
//
// A program's art lives in <program>/res/<TYPE>/<id>.png (TYPE as the
// programs name it: "PNG", "BITMAP", "CURSOR", ...), made by
// <program>/res/make_art.py and committed; qx_resources() (cmake) builds the
// folder into the program's library as Qt resources.
#pragma once

#include <memory>
#include <string>

#include "ui/graphics.h"
#include "ui/window.h"

namespace qxui {

class Canvas;

// Loads resource <type>/<id> as a 32-bit picture (alpha kept); false (and
// out untouched) when the program has no such resource or it cannot be read.
// Any thread.
bool LoadResourcePicture(const std::string& type, int id, Canvas* out);

// Makes resource ICON/<id> the program's icon: the window icon of every
// top-level window (those made before too) and the picture of the dialogs'
// icon controls made after it. ICON/<id>.png is the largest drawing; smaller
// drawings of the same icon, ICON/<id>_<size>.png, serve the small sizes.
// False (the icon unchanged) when the program has no such resource.
// Interface thread; a program calls it in InitInstance before its first
// window.
bool SetApplicationIcon(int id);

// A mouse cursor: one of the shapes, or a picture with its hot spot. Made and
// used on the interface thread; copies share one cursor.
class Cursor {
 public:
  Cursor();  // the arrow
  explicit Cursor(CursorShape shape);
  // A 32-bit picture (transparent where alpha is 0); the hot spot is the
  // pixel that points. An empty picture gives the arrow.
  Cursor(const Canvas& picture, Point hotSpot);
  ~Cursor();
  Cursor(const Cursor&);
  Cursor& operator=(const Cursor&);

  bool IsPicture() const;
  Point HotSpot() const;

  struct Impl;
  const Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace qxui
