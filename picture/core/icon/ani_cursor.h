// Animated cursor files (.ani): a RIFF file of form "ACON" with an "anih"
// header, per-step display times ("rate"), a step sequence ("seq ") and a
// "fram" list of frames, each frame a whole cursor file in an "icon" chunk.
//
// Reading walks the chunks of the form: known ones are read, others (an
// INFO list's texts among them) are skipped by their size and pad byte.
// Counts and sizes are bounded by the bytes that remain; an "icon" chunk
// without a free frame slot is left out, and a frame whose cursor does not
// decode holds one transparent 32 x 32 image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/icon/icon_file.h"

namespace qx::picture {

// The nine fields of the "anih" chunk, in file order. Rates are in jiffies
// of 1/60 s.
struct AniHeader {
  uint32_t headerSize = 36;
  uint32_t frames = 0;
  uint32_t steps = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitCount = 0;
  uint32_t planes = 0;
  uint32_t displayRate = 0;
  uint32_t flags = 0;
};
static_assert(sizeof(AniHeader) == 36);

class CAniCursor {
 public:
  int32_t frameCount = 0;
  AniHeader header;
  // The first frameCount slots hold frames; after an "anih" chunk there are
  // header.frames slots.
  std::vector<std::unique_ptr<CIconFile>> frameTable;
  int32_t stepCount = 0;
  std::vector<uint32_t> sequence;  // stepCount frame indices
  std::vector<uint32_t> rates;     // stepCount display times
  // Frames read whose cursor decoded (the others hold the stand-in image).
  int32_t decodedFrames = 0;

  // Reads the file into the object; what was read before a fault stays.
  void Load(const std::string& path);
  void LoadFromMemory(const uint8_t* data, size_t size);
  // Writes the file whole with header.steps steps: 0, or -1 when the file
  // cannot be created or written, a frame cannot be encoded, or the arrays
  // hold fewer steps (an old file stays).
  int32_t Save(const std::string& path) const;
  // The bytes Save stores; empty on the same faults.
  std::vector<uint8_t> SaveToMemory() const;

  // Appends a cursor frame with one 32 x 32 image of opaque black, depth 0
  // and no map; returns its index.
  int32_t AddFrame();
  // Image 0 of frame i; out of range: nothing happens. The map and the
  // pixels are copied (width x height of the image).
  void SetFrameDepth(int32_t i, int32_t depth);
  void SetFrameHotspot(int32_t i, int32_t x, int32_t y);
  void SetFrameXorMap(int32_t i, const uint8_t* map);
  void SetFramePixels(int32_t i, const uint32_t* pixels);
  void Clear();

 private:
  IconImage* FrameImage(int32_t i);
};

// True when the file opens and starts with "RIFF", a size and the form
// "ACON".
bool IsAniFile(const std::string& path);

}  // namespace qx::picture
