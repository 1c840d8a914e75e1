/*
 * Turns a captured frame into a BMP or JPEG file. The constructor derives the output size and row
 * layout from the settings, Take or TakeTopDown copies a frame into dib_ in that layout, and Write
 * scales it into scaled_ if needed and encodes it. A frame must therefore be taken before Write,
 * which outputs whatever dib_ holds. The buffers are sized once and reused from frame to frame, so
 * the frame size cannot change during a saver's life.
 */
#include "picture/capture/frame_saver.h"

#include <cstring>

#include "common/picture_io/picture_io.h"
#include "engine/pixel/scale.h"
#include "picture/capture/capture_texts.h"
#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"

namespace qx::picture {

namespace {
// Writes the low byte first whatever the machine's byte order, as BMP headers require.
void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
}  // namespace

MovieFrameSaver::MovieFrameSaver(const MovieSaveSettings& settings, int32_t width, int32_t height)
    : settings_(settings), width_(width), height_(height) {
  const bool full = settings_.scale == 100;
  outWidth_ = full ? width_ : ScaledSide(width_, settings_.scale);
  outHeight_ = full ? height_ : ScaledSide(height_, settings_.scale);
  plain24_ = !settings_.jpeg && full && !settings_.alphaCoding;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and a row of 16.
  const size_t row = plain24_ ? (static_cast<size_t>(width_) * 3 + 3) & ~size_t(3) : static_cast<size_t>(width_) * 4;
  dib_.resize(row * static_cast<size_t>(height_));
  // scaled_ stays empty at 100 %, and Write reads that emptiness as "no scaling needed".
  if (!full && outWidth_ > 0 && outHeight_ > 0) scaled_.resize(static_cast<size_t>(outWidth_) * outHeight_);
}

void MovieFrameSaver::TakeTopDown(const uint8_t* topDown) {
  const size_t srcRow = static_cast<size_t>(width_) * 4;
  // Without rows there is no last row to point at. With 3 rows, TakeRows starts from row 2 and its
  // picture row 0 steps back by 2 rows to the first row of the screen copy.
  if (height_ <= 0) return;
  // Read bottom-up from the last row with a negative step.
  TakeRows(topDown + (height_ - 1) * srcRow, -static_cast<ptrdiff_t>(srcRow));
}

void MovieFrameSaver::Take(const uint8_t* bottomUp) {
  TakeRows(bottomUp, static_cast<ptrdiff_t>(width_) * 4);
}

void MovieFrameSaver::TakeRows(const uint8_t* bottomUp, ptrdiff_t srcStep) {
  const size_t srcRow = static_cast<size_t>(width_) * 4;
  if (plain24_) {
    const size_t row = (static_cast<size_t>(width_) * 3 + 3) & ~size_t(3);
    for (int32_t y = 0; y < height_; ++y) {
      const uint8_t* s = bottomUp + (height_ - 1 - y) * srcStep;
      uint8_t* d = dib_.data() + y * row;
      for (int32_t x = 0; x < width_; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
      // After the pixel loop d stands at the padding, which is cleared because dib_ goes to the
      // file whole.
      std::memset(d, 0, row - static_cast<size_t>(width_) * 3);
    }
    return;
  }
  // 32-bit rows top-down; opaque unless the alpha is kept.
  const bool keepAlpha = settings_.alphaCoding && !settings_.jpeg;
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* s = bottomUp + (height_ - 1 - y) * srcStep;
    uint8_t* d = dib_.data() + y * srcRow;
    std::memcpy(d, s, srcRow);
    if (!keepAlpha)
      for (int32_t x = 0; x < width_; ++x) d[x * 4 + 3] = 0xFF;
  }
}

int32_t MovieFrameSaver::Write(const std::string& path) {
  // A small scale can truncate a side to 0 (50 pixels at 1 %), which counts as a failed write.
  if (outWidth_ <= 0 || outHeight_ <= 0) return 0;
  if (plain24_) {
    uint8_t header[40] = {};
    // A 40-byte BITMAPINFOHEADER: size, width, height, one plane and 24 bits. The fields left at
    // zero include the compression, which means uncompressed rows.
    StoreLe32(header, 40);
    StoreLe32(header + 4, static_cast<uint32_t>(width_));
    StoreLe32(header + 8, static_cast<uint32_t>(-height_));  // rows top-down
    header[12] = 1;
    header[14] = 24;
    return WriteBmpFile(path, header, dib_.data(), static_cast<uint32_t>(dib_.size()));
  }
  const auto* pixels = reinterpret_cast<const uint32_t*>(dib_.data());
  const bool full = scaled_.empty();
  if (!full) {
    // Pictures that keep alpha take a separate resizer, so the nearest option has no effect on
    // them.
    if (settings_.alphaCoding && !settings_.jpeg) {
      ResizeRgb32(dib_.data(), width_, height_, reinterpret_cast<uint8_t*>(scaled_.data()), outWidth_, outHeight_);
    } else if (!ResizePixels(pixels, width_, height_, scaled_.data(), outWidth_, outHeight_, settings_.nearest)) {
      return 0;
    }
    pixels = scaled_.data();
  }
  if (settings_.jpeg) {
    const PixelsView view{reinterpret_cast<const uint8_t*>(pixels), outWidth_, outHeight_, false, 0};
    return SaveJpeg(path, view, settings_.quality) == kPictureOk ? 1 : 0;
  }
  // BMP output at 100 % without alpha has already returned above, so the 24-bit call below serves
  // scaled pictures only.
  if (settings_.alphaCoding) return WriteBmp32(path, pixels, outWidth_, outHeight_);
  return WriteBmp24(path, pixels, outWidth_, outHeight_);
}

}  // namespace qx::picture
