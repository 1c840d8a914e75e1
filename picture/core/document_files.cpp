/*
 * Loads, changes and writes picture files for the document's items and its edit buffer. Work on an
 * item takes the document's mutex, fetches its path or pixels and hands them to the codec
 * functions. A GIF change composes the frames under the mutex, releases it for the caller's
 * function, then leaves the result in a temporary container file that belongs to the item.
 * SaveContainerFile later copies that container over the item's own path and deletes it.
 */
#include "picture/core/document_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "picture/core/codec/picture_save.h"
#include "picture/core/document.h"
#include "picture/core/util/utility.h"
#include "platform/file.h"

namespace qx::picture {

namespace {

// The field may fill its array with no closing zero, so strnlen stops at size: four characters in
// a four-byte field give a string of four.
std::string OpenTypesText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

int32_t DocumentFiles::IsLoadableFile(const std::string& path) const {
  const ConfigBlock& c = doc_.env_->Config();
  return ::qx::picture::IsLoadableFile(path, OpenTypesText(c.openTypes, sizeof c.openTypes), c.checkOtherTypes);
}

int32_t DocumentFiles::LoadItemImage(int32_t index) {
  qx::MutexLock lock(doc_.docMutex_);
  if (!doc_.ValidIndex(index) || doc_.items[index].loaded) return 1;
  FileListItem& item = doc_.items[index];
  // MakeResident must see neither a spill nor a container, so both are set aside and put back
  // afterwards; the item still owns those files, and removal needs their names to delete them.
  const int32_t spill = item.spillNumber;
  std::string changed = std::move(item.containerFile);
  item.spillNumber = -1;  // the file itself, whatever was spilled
  item.containerFile.clear();
  doc_.MakeResident(item);
  item.spillNumber = spill;
  item.containerFile = std::move(changed);
  return 1;
}

int32_t DocumentFiles::SaveImageFile(const std::string& path, const Guid& format, const uint32_t* pixels, int32_t width,
                                     int32_t height, const std::string& source) const {
  const ConfigBlock& c = doc_.env_->Config();
  const SaveSource from{source, c.noExifRotation};
  return ::qx::picture::SaveImageFile(path, format, pixels, width, height, c.transparentBackColor, c.jpegQuality,
                                      source.empty() ? nullptr : &from);
}

int32_t DocumentFiles::SaveCurrentImage(const std::string& path, const Guid& format) {
  // Held through the whole save so that the edit pixels aren't replaced while they are being
  // encoded.
  qx::MutexLock lock(doc_.docMutex_);
  if (!doc_.edit.bytes) return 0;
  const std::string source = doc_.ValidIndex(doc_.currentItem) ? doc_.items[doc_.currentItem].path : std::string();
  return SaveImageFile(path, format, doc_.edit.pixels(), doc_.edit.width, doc_.edit.height, source);
}

int32_t DocumentFiles::ChangeGifFrames(int32_t index, const std::function<bool(PictureRecord&)>& change) {
  std::vector<PictureRecord> frames;
  std::vector<int32_t> delays;
  int32_t loopCount = -1;
  {
    qx::MutexLock lock(doc_.docMutex_);
    if (!doc_.ValidIndex(index)) return 0;
    doc_.LoadItem(index);
    FileListItem& item = doc_.items[index];
    if (item.formatGuid != kImageFormatGIF || item.pageCount < 2 || !item.picture || !item.picture->gif) return 0;
    CGifCodec& gif = *item.picture->gif;
    const int32_t n = std::min<int32_t>(gif.frameCount, static_cast<int32_t>(gif.frames.size()));
    // A frame count that disagrees with pageCount is refused rather than saved short: 10 pages
    // with 9 frames return 0.
    if (n != item.pageCount) return 0;
    // Composed in order from the first, as the view shows them.
    for (int32_t k = 0; k < n; ++k) {
      PictureRecord frame;
      int32_t alpha = 0;
      if (!gif.frames[size_t(k)] || !AllocatePicture(&frame, gif.screenWidth, gif.screenHeight) ||
          !gif.ComposeFrame(k, frame.pixels(), &alpha))
        return 0;
      frames.push_back(std::move(frame));
      delays.push_back(gif.frames[size_t(k)]->delay);
    }
    loopCount = gif.loopCount;
  }
  // Works on copies without the mutex; a refusal, or a frame left without bytes, returns before
  // the item's container changes.
  for (PictureRecord& frame : frames)
    if (!change(frame) || !frame.bytes) return 0;
  const std::string path = doc_.NewTempFilePath() + ".gif";
  if (!::qx::picture::SaveGifAnimation(path, frames, delays, loopCount)) {
    ::unlink(path.c_str());
    return 0;
  }
  qx::MutexLock lock(doc_.docMutex_);
  if (!doc_.ValidIndex(index)) {
    ::unlink(path.c_str());
    return 0;
  }
  FileListItem& item = doc_.items[index];
  // A container from an earlier change is superseded, so its file is deleted before the name is
  // overwritten.
  if (!item.containerFile.empty()) ::unlink(item.containerFile.c_str());
  item.containerFile = path;
  item.modified = 1;
  // Read again from the new file when next needed.
  item.picture.reset();
  item.loaded = 0;
  item.dirty = 0;
  doc_.thumbs_.DropThumbnail(index);
  return 1;
}

int32_t DocumentFiles::SaveContainerFile(int32_t index) {
  std::string from, to;
  {
    qx::MutexLock lock(doc_.docMutex_);
    if (!doc_.ValidIndex(index) || doc_.items[index].containerFile.empty()) return -1;
    from = doc_.items[index].containerFile;
    to = doc_.items[index].path;
  }
  std::string bytes;
  if (!qx::ReadFileHead(from, size_t{1} << 31, &bytes) || !qx::ReplaceFile(to, bytes.data(), bytes.size())) return 0;
  qx::MutexLock lock(doc_.docMutex_);
  // The mutex was free during the copy, so the item may have moved or gained a newer container;
  // only the one just copied is deleted and cleared.
  if (doc_.ValidIndex(index) && doc_.items[index].containerFile == from) {
    ::unlink(from.c_str());
    doc_.items[index].containerFile.clear();
  }
  return 1;
}

Guid DocumentFiles::SaveFormatOf(int32_t index) const {
  qx::MutexLock lock(doc_.docMutex_);
  if (!doc_.ValidIndex(index)) return kImageFormatUndefined;
  static const struct {
    const char* extension;
    Guid format;
  } kNamed[] = {{"png", kImageFormatPNG},  {"jpg", kImageFormatJPEG},  {"jpeg", kImageFormatJPEG},
                {"jpe", kImageFormatJPEG}, {"jfif", kImageFormatJPEG}, {"gif", kImageFormatGIF},
                {"bmp", kImageFormatBMP},  {"tif", kImageFormatTIFF},  {"tiff", kImageFormatTIFF}};
  // The table holds lower case names without a dot: "A.JPE" gives JPEG, while an extension outside
  // it falls through to the format found in the file.
  const std::string extension = GetExtensionLower(doc_.items[index].path);
  for (const auto& named : kNamed)
    if (extension == named.extension) return named.format;
  return doc_.items[index].formatGuid;
}

}  // namespace qx::picture
