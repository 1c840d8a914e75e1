// The document's picture files: the load probe, an item's file decoded, the
// saves (a picture, the edit buffer, a container's changed pages) and an
// animated GIF changed frame by frame. The document's mutex guards the
// items they read and change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "picture/core/codec/picture_load.h"
#include "picture/core/util/pixels.h"

namespace qx::picture {

class PictureDocument;

class DocumentFiles {
 public:
  explicit DocumentFiles(PictureDocument& doc) : doc_(doc) {}
  DocumentFiles(const DocumentFiles&) = delete;
  DocumentFiles& operator=(const DocumentFiles&) = delete;

  int32_t IsLoadableFile(const std::string& path) const;
  // Decodes item index's file into its picture; always 1.
  int32_t LoadItemImage(int32_t index);
  // source: the file the pixels were read from, whose Exif block, colour
  // profile and further TIFF pages the save keeps (empty: none).
  int32_t SaveImageFile(const std::string& path, const Guid& format, const uint32_t* pixels, int32_t width,
                        int32_t height, const std::string& source = {}) const;
  // The edit buffer, keeping what the current item's file holds besides it.
  int32_t SaveCurrentImage(const std::string& path, const Guid& format);
  // Item index's GIF of several frames changed frame by frame: each frame
  // composed at the screen's size goes through change, and the results,
  // with the frames' delays and the loop count, become a new animated GIF
  // the item reads from (modified) until it is saved. 1 when done; 0 when
  // the item is no such GIF, change refuses a frame (returns false), the
  // changed frames differ in size or the file cannot be written: the item
  // then stays as it was. change runs without the document's lock.
  int32_t ChangeGifFrames(int32_t index, const std::function<bool(PictureRecord&)>& change);
  // Saving item index when its changed pages wait in a container file: the
  // file copied over the item's own (then the item reads its own file
  // again). 1 written, 0 failed, -1 when the item has no such file.
  int32_t SaveContainerFile(int32_t index);
  // The format a save of item index writes: the one its file name's
  // extension names (png, jpg, jpeg, jpe, jfif, gif, bmp, tif, tiff, any
  // case), else the format its file holds.
  Guid SaveFormatOf(int32_t index) const;

 private:
  PictureDocument& doc_;
};

}  // namespace qx::picture
