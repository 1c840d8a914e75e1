// The animated GIF creator's data and work, without windows: the frame
// records and palettes, the frame pictures fitted into the output size, the
// preview box and its accumulated composition, the palette optimisation, the
// local palettes and the two writers. The dialog (picture/create) runs the
// long ones on workers under its progress dialog; a worker only reads the
// records while the interface thread runs that dialog modally.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gif/gif_codec.h"
#include "picture/core/create/creator_source.h"

namespace qx::picture {

struct PaletteBuilderDeleter {
  void operator()(PaletteBuilder* p) const { FreePaletteBuilder(p); }
};
using OwnedPalette = std::unique_ptr<PaletteBuilder, PaletteBuilderDeleter>;
OwnedPalette CopyPalette(const PaletteBuilder& from);

struct AniGifFrame {
  int32_t file = 0;
  int32_t page = 0;
  int32_t delay = 10;  // 1/100 s
  OwnedPalette localPalette;
  int32_t width = -1, height = -1;  // the page picture's, once the preview needed them
  int32_t hasTransparency = 0;
};

// What a worker reports to the progress dialog and asks of it.
class CreatorProgress {
 public:
  virtual ~CreatorProgress() = default;
  virtual bool Stopped() const = 0;
  virtual void SetRange(int32_t count) = 0;
  virtual void SetPos(int32_t pos) = 0;
  virtual void SetText(const std::string& text) = 0;
};

inline constexpr int32_t kColourRows = 6;  // "256色" .. "8色"
// The colour table bits of a combo row (row r: 8 - r).
inline int32_t RowBits(int32_t row) {
  return 8 - row;
}

// The preview box: the output aspect fitted into 320 x 240.
struct BoxSize {
  int32_t width = 0, height = 0;
  bool operator==(const BoxSize&) const = default;
};
BoxSize PreviewBox(int32_t width, int32_t height);

class AniGifCreator {
 public:
  enum WriteResult { kWritten, kStopped, kWriteFailed };

  AniGifCreator(CreatorSource& source, int32_t choice, int32_t noSmoothing);

  // The records, the palette, the colour row and the optimise flag by the
  // frame choice, and the output size from the first frame's picture.
  void Open();

  // The page picture fitted into W x H, centred on transparency; bits > 0
  // maps it through the frame's table (the local one when given).
  CreatorPicture MakePreview(int32_t item, int32_t page, int32_t boxWidth, int32_t boxHeight, int32_t bits,
                             int32_t dither, const PaletteBuilder* local);

  // The preview of frame `current` at the box size: alone (independent
  // frames, or after a resize), else the frames composed since the last
  // call onto the kept buffer. resetIndex starts the composition again.
  const CreatorPicture& ComposePreview(int32_t current, BoxSize box, bool alone, bool resetIndex);
  int32_t ComposedIndex() const { return composedIndex_; }

  // The palette: optimised over the frames without a local palette (false
  // when stopped: the palette stays), or the fixed table of the row.
  bool OptimizePalette(CreatorProgress& progress);
  void SetFixedPalette();
  // An optimised 8-bit table of the frame's own picture.
  void MakeLocalPalette(int32_t frame);
  // The same for every frame without one; false when stopped.
  bool MakeLocalPalettes(CreatorProgress& progress);

  // Writes the file; a stop writes nothing, a failure keeps an existing file.
  WriteResult Write(const std::string& path, CreatorProgress& progress);

  CreatorSource& source;
  int32_t choice;
  int32_t noSmoothing;
  std::vector<AniGifFrame> frames;
  OwnedPalette globalPalette;
  int32_t colourRow = 0;
  int32_t width = 1, height = 1;
  int32_t loopCount = 0;
  int32_t dither = 0;
  int32_t optimize = 0;
  int32_t independent = 0;

 private:
  void SetFrameTable(CGifCodec& gif, int32_t k) const;
  void WriteIndependentFrame(CGifCodec& gif, int32_t k, CreatorPicture& p) const;
  void WriteDifferenceFrame(CGifCodec& gif, int32_t k, CreatorPicture& p, std::vector<uint32_t>& canvas) const;
  void MeasureFrame(AniGifFrame& f);

  CreatorPicture preview_;
  int32_t composedIndex_ = -1;
};

}  // namespace qx::picture
