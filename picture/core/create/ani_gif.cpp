/*
 * Builds an animated GIF from picture pages. Open fills the frame records, the shared palette and
 * the output size; the palette methods then replace tables, ComposePreview shows a frame on top of
 * the earlier ones, and Write encodes the result. Page pictures reach both the preview and the
 * file through MakePreview, which fits them into the output box. The methods share frames and
 * globalPalette, and a frame's localPalette takes precedence over globalPalette wherever that
 * frame is mapped to colours. Open comes first, since it sets all of these.
 */
#include "picture/core/create/ani_gif.h"

#include <algorithm>
#include <cstring>

#include "picture/core/create/frame_choice.h"
#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"

namespace qx::picture {

namespace {

inline uint32_t Alpha(uint32_t p) {
  return p >> 24;
}

OwnedPalette NewPalette() {
  return OwnedPalette(NewPaletteBuilder());
}

// The fixed table of bits into a builder.
void FixedPalette(int32_t bits, PaletteBuilder& into) {
  CGifCodec gif;
  gif.SetDefaultPalette(bits, 0);
  PaletteToBuilder(gif.globalPalette, into);
}

// Alpha 128 and above opaque, below that the pixel becomes 0.
void BinaryAlpha(std::vector<uint32_t>& pixels) {
  // Clearing the colour along with the alpha lets WriteDifferenceFrame find transparent pixels by
  // comparing the whole value with 0.
  for (uint32_t& p : pixels) p = Alpha(p) >= 128 ? (p | 0xFF000000u) : 0;
}

}  // namespace

OwnedPalette CopyPalette(const PaletteBuilder& from) {
  OwnedPalette p = NewPalette();
  *p = from;
  return p;
}

BoxSize PreviewBox(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return {320, 240};
  // 64-bit products keep large sizes from overflowing. 1000 x 500 gives c = 160, so 320 x 160; 500
  // x 1000 gives c = 640, too tall, so the height is fixed at 240 and the width becomes 120.
  const int64_t c = int64_t(height) * 320 / width;
  if (c <= 240) return {320, int32_t(std::max<int64_t>(c, 1))};
  return {int32_t(std::max<int64_t>(int64_t(width) * 240 / height, 1)), 240};
}

AniGifCreator::AniGifCreator(CreatorSource& s, int32_t c, int32_t nearest)
    : source(s), choice(c), noSmoothing(nearest), globalPalette(NewPalette()) {}

void AniGifCreator::Open() {
  frames.clear();
  colourRow = 0;
  optimize = 0;
  FixedPalette(8, *globalPalette);
  const CGifCodec* gif = choice == kChoiceShownFile ? source.ShownGif() : nullptr;
  // A GIF with a single frame or without a global table is treated like any other file and gets
  // the fixed 256-colour table.
  if (gif && gif->frameCount >= 2 && gif->globalPalette.bits > 0) {
    // Everything of a shown GIF: its table, delays and local tables. A table
    // of fewer than 3 bits takes the last row with its own colours.
    colourRow = std::clamp(8 - gif->globalPalette.bits, 0, kColourRows - 1);
    // The table keeps its own size even when the row was clamped: 2 bits would be row 6, becomes
    // row 5, and RowBits then reads 3.
    PaletteToBuilder(gif->globalPalette, *globalPalette);
    optimize = 1;
    const int32_t item = source.ShownItem();
    for (int32_t k = 0; k < gif->frameCount; ++k) {
      AniGifFrame f;
      f.file = item;
      f.page = k;
      f.delay = gif->frames[k]->delay;
      // A null localPalette means that the frame uses the global table, so one is created only
      // where the GIF has one.
      if (gif->frames[k]->localPalette.bits > 0) {
        f.localPalette = NewPalette();
        PaletteToBuilder(gif->frames[k]->localPalette, *f.localPalette);
      }
      frames.push_back(std::move(f));
    }
  } else {
    for (const ChoiceFrame& c : ListChoiceFrames(choice, source)) {
      AniGifFrame f;
      f.file = c.item;
      f.page = c.page;
      frames.push_back(std::move(f));
    }
  }
  // The size never falls below 1 x 1, even without frames or when the first page gives a 0 x 0
  // picture.
  width = height = 1;
  if (!frames.empty()) {
    const CreatorPicture first = source.PagePixels(frames[0].file, frames[0].page);
    width = std::clamp(first.width, 1, 9999);
    height = std::clamp(first.height, 1, 9999);
  }
  // With -1 the next composition begins at frame 0.
  composedIndex_ = -1;
}

// The result always has the box size. Write passes bits 0 to get true colours, because its frame
// writers apply the tables themselves.
CreatorPicture AniGifCreator::MakePreview(int32_t item, int32_t page, int32_t boxWidth, int32_t boxHeight, int32_t bits,
                                          int32_t ditherOn, const PaletteBuilder* local) {
  CreatorPicture out;
  out.width = std::max(boxWidth, 1);
  out.height = std::max(boxHeight, 1);
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
  CreatorPicture src = source.PagePixels(item, page);
  if (src.width <= 0 || src.height <= 0) return out;  // nothing to give: a transparent frame
  // Partly transparent pixels become opaque before scaling; only alpha 0 stays transparent.
  for (uint32_t& p : src.pixels)
    if (Alpha(p) != 0) p |= 0xFF000000u;
  // The smaller ratio makes both sides fit: 400 x 100 into 200 x 200 gives f = 0.5, a 200 x 50
  // picture and y0 = 75. Very thin pictures keep at least one pixel per side.
  const double f = std::min(double(out.width) / src.width, double(out.height) / src.height);
  const int32_t w = std::max(1, int32_t(src.width * f));
  const int32_t h = std::max(1, int32_t(src.height * f));
  std::vector<uint32_t> fitted(size_t(w) * size_t(h));
  if (w == src.width && h == src.height)
    fitted = std::move(src.pixels);
  else
    ResizePixels(src.pixels.data(), src.width, src.height, fitted.data(), w, h, noSmoothing);
  if (bits > 0) {
    CGifCodec gif;
    if (local) {
      // This codec holds just one frame, so a local table can stand in its global slot.
      gif.globalPalette.SetFromBuilder(*local);
    } else {
      gif.globalPalette.SetFromBuilder(*globalPalette);
      if (!optimize && gif.globalPalette.bits == 2) gif.globalPalette.kind = kGifPaletteFourColor;
    }
    gif.AddFrame();
    gif.SetFramePixels(0, fitted.data(), w, h, ditherOn);
    const std::vector<uint8_t>& idx = gif.frames[0]->indices;
    // Only the colour comes from the table; the alpha of the fitted picture is kept, so
    // transparency survives the mapping.
    for (size_t i = 0; i < fitted.size() && i < idx.size(); ++i)
      fitted[i] = (gif.globalPalette.DisplayColor(idx[i]) & 0xFFFFFFu) | (fitted[i] & 0xFF000000u);
  }
  const int32_t x0 = (out.width - w) / 2, y0 = (out.height - h) / 2;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(&out.pixels[size_t(y0 + y) * out.width + x0], &fitted[size_t(y) * w], size_t(w) * 4);
  return out;
}

void AniGifCreator::MeasureFrame(AniGifFrame& f) {
  // Width -1 marks a frame not yet measured. A page without a picture stores 0 and is not read
  // again.
  if (f.width >= 0) return;
  const CreatorPicture p = source.PagePixels(f.file, f.page);
  f.width = p.width;
  f.height = p.height;
  f.hasTransparency = std::any_of(p.pixels.begin(), p.pixels.end(), [](uint32_t v) { return Alpha(v) == 0; });
}

const CreatorPicture& AniGifCreator::ComposePreview(int32_t current, BoxSize box, bool alone, bool resetIndex) {
  const int32_t bits = RowBits(colourRow);
  if (current < 0 || current >= int32_t(frames.size())) {
    preview_ = CreatorPicture{box.width, box.height, std::vector<uint32_t>(size_t(box.width) * box.height, 0)};
    return preview_;
  }
  if (alone) {
    const AniGifFrame& f = frames[current];
    preview_ = MakePreview(f.file, f.page, box.width, box.height, bits, dither, f.localPalette.get());
    // The buffer now holds a single frame instead of a composition, so the frame count of the old
    // one no longer applies.
    composedIndex_ = -1;
    return preview_;
  }
  // Composited frames cannot be taken off again, so stepping back starts over. Asking for the same
  // frame again draws nothing, so after a change of palette or dithering the caller has to pass
  // resetIndex.
  if (resetIndex || current < composedIndex_ || preview_.width != box.width || preview_.height != box.height) {
    composedIndex_ = -1;
    preview_ = CreatorPicture{box.width, box.height, std::vector<uint32_t>(size_t(box.width) * box.height, 0)};
  }
  MeasureFrame(frames[current]);
  const AniGifFrame& cur = frames[current];
  const PixelRect clip{0, 0, box.width - 1, box.height - 1};
  // Only the missing frames are drawn: with composedIndex_ 2 and current 5 these are 3, 4 and 5.
  for (int32_t j = composedIndex_ + 1; j <= current; ++j) {
    AniGifFrame& f = frames[j];
    if (j < current) {
      MeasureFrame(f);
      // An opaque current frame of the same page size lands on the same area and hides this one
      // completely, so rendering it would be wasted.
      if (!cur.hasTransparency && f.width == cur.width && f.height == cur.height) continue;
    }
    CreatorPicture p = MakePreview(f.file, f.page, box.width, box.height, bits, dither, f.localPalette.get());
    BinaryAlpha(p.pixels);
    CompositeArgbRect(p.pixels.data(), p.width, p.height, 0, 0, preview_.pixels.data(), box.width, box.height, clip);
  }
  composedIndex_ = current;
  return preview_;
}

void AniGifCreator::SetFixedPalette() {
  FixedPalette(RowBits(colourRow), *globalPalette);
}

// Needs two passes over the same pictures: the first counts colours, the second assigns pixels to
// the table entries prepared from those counts. The work goes into a separate table, which
// replaces globalPalette only at the end, so a stop leaves the old palette intact.
bool AniGifCreator::OptimizePalette(CreatorProgress& progress) {
  const int32_t n = int32_t(frames.size());
  CGifCodec gif;
  GifPalette table;
  progress.SetRange(n);
  gif.BeginColorCount(table, RowBits(colourRow));
  progress.SetText("カラーパレットの最適化中 - 1/2");
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      gif.BeginColorAssign(table);
      progress.SetText("カラーパレットの最適化中 - 2/2");
    }
    for (int32_t k = 0; k < n; ++k) {
      if (progress.Stopped()) return false;
      progress.SetPos(k);
      // Frames with their own table never use the global one, so their colours must not take
      // entries in it.
      if (frames[k].localPalette) continue;
      const CreatorPicture p = source.PagePixels(frames[k].file, frames[k].page);
      if (p.width <= 0) continue;
      if (pass == 0)
        gif.CountDistinctColors(p.pixels.data(), p.width, p.height);
      else
        gif.AssignColors(p.pixels.data(), p.width, p.height);
    }
  }
  if (progress.Stopped()) return false;
  gif.FinishPalette(table);
  PaletteToBuilder(table, *globalPalette);
  return true;
}

// Runs the count and assign sequence of OptimizePalette on one picture, always with 8 bits
// whatever the colour row. An existing local palette is replaced.
void AniGifCreator::MakeLocalPalette(int32_t k) {
  if (k < 0 || k >= int32_t(frames.size())) return;
  const CreatorPicture p = source.PagePixels(frames[k].file, frames[k].page);
  CGifCodec gif;
  GifPalette table;
  gif.BeginColorCount(table, 8);
  if (p.width > 0) gif.CountDistinctColors(p.pixels.data(), p.width, p.height);
  gif.BeginColorAssign(table);
  if (p.width > 0) gif.AssignColors(p.pixels.data(), p.width, p.height);
  gif.FinishPalette(table);
  OwnedPalette local = NewPalette();
  PaletteToBuilder(table, *local);
  frames[k].localPalette = std::move(local);
}

bool AniGifCreator::MakeLocalPalettes(CreatorProgress& progress) {
  const int32_t n = int32_t(frames.size());
  progress.SetRange(n);
  for (int32_t k = 0; k < n; ++k) {
    // Palettes made before a stop stay in their frames, and a later run continues with the frames
    // that still lack one.
    if (progress.Stopped()) return false;
    progress.SetPos(k);
    if (!frames[k].localPalette) MakeLocalPalette(k);
  }
  return true;
}

// Both writers call this before the final SetFramePixels, which maps the pixels through the table
// set here.
void AniGifCreator::SetFrameTable(CGifCodec& gif, int32_t k) const {
  if (const PaletteBuilder* local = frames[k].localPalette.get()) {
    gif.frames[k]->localPalette.SetFromBuilder(*local);
    return;
  }
  gif.globalPalette.SetFromBuilder(*globalPalette);
  if (!optimize && gif.globalPalette.bits == 2) gif.globalPalette.kind = kGifPaletteFourColor;
}

void AniGifCreator::WriteIndependentFrame(CGifCodec& gif, int32_t k, CreatorPicture& p) const {
  SetFrameTable(gif, k);
  gif.SetFramePixels(k, p.pixels.data(), p.width, p.height, dither);
  GifFrame& f = *gif.frames[k];
  // Disposal method 2 in its place in the GIF control block: the frame's area is cleared before
  // the next one, so each frame stands alone.
  f.disposalBits = 8;
  f.delay = frames[k].delay;
  gif.AssignTransparentIndex(k, p.pixels.data(), p.width, p.height);
}

// canvas holds what the earlier frames have left on screen and is updated here, so frames must be
// written in order. p is modified too.
void AniGifCreator::WriteDifferenceFrame(CGifCodec& gif, int32_t k, CreatorPicture& p,
                                         std::vector<uint32_t>& canvas) const {
  const int32_t w = p.width, h = p.height;
  // The unchanged pixels transparent, when that encodes shorter.
  std::vector<uint32_t> d = p.pixels;
  for (size_t i = 0; i < d.size(); ++i)
    if (d[i] == canvas[i]) d[i] = 0;
  const size_t count = size_t(w) * size_t(h);
  // Trial encodings to compare lengths, both without dithering; the frame's final indices are made
  // further down from the cropped pixels.
  gif.SetFramePixels(k, p.pixels.data(), w, h, 0);
  const size_t whole = gif.LzwEncode(gif.frames[k]->indices.data(), count, 8).size();
  gif.SetFramePixels(k, d.data(), w, h, 0);
  const size_t changed = gif.LzwEncode(gif.frames[k]->indices.data(), count, 8).size();
  if (changed < whole) p.pixels = std::move(d);
  BinaryAlpha(p.pixels);
  // The canvas receives the true colours, not the palette's, so the next frame is compared with
  // source pixels and rounding to the table does not count as change.
  CompositeArgbRect(p.pixels.data(), w, h, 0, 0, canvas.data(), w, h, PixelRect{0, 0, w - 1, h - 1});
  // The box starts inverted, and right stays -1 when no pixel is left to draw. Pixels at (10, 5)
  // and (12, 9) give left 10, top 5 and a 3 x 5 crop.
  int32_t left = w, right = -1, top = h, bottom = -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (p.pixels[size_t(y) * w + x] != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  // A frame without changes still needs a picture to carry its delay, so it becomes one
  // transparent pixel at the corner.
  if (right < 0) left = right = top = bottom = 0;
  const int32_t bw = right - left + 1, bh = bottom - top + 1;
  std::vector<uint32_t> crop(size_t(bw) * size_t(bh));
  for (int32_t y = 0; y < bh; ++y)
    std::memcpy(&crop[size_t(y) * bw], &p.pixels[size_t(top + y) * w + left], size_t(bw) * 4);
  SetFrameTable(gif, k);
  gif.SetFramePixels(k, crop.data(), bw, bh, dither);
  GifFrame& f = *gif.frames[k];
  // Disposal method 1: the picture stays on screen, which the following difference frames build
  // on.
  f.disposalBits = 4;
  f.delay = frames[k].delay;
  f.left = left;
  f.top = top;
  gif.AssignTransparentIndex(k, crop.data(), bw, bh);
}

AniGifCreator::WriteResult AniGifCreator::Write(const std::string& path, CreatorProgress& progress) {
  const int32_t n = int32_t(frames.size());
  progress.SetRange(n);
  CGifCodec gif;
  gif.Reset();
  gif.screenWidth = width;
  gif.screenHeight = height;
  gif.loopCount = loopCount;
  // Gives the codec a table before the first trial encoding, and also when every frame has a local
  // one.
  gif.SetDefaultPalette(8, 0);
  std::vector<uint32_t> canvas(size_t(width) * size_t(height), 0);
  for (int32_t k = 0; k < n; ++k) {
    if (progress.Stopped()) return kStopped;
    progress.SetPos(k);
    // One codec frame per record keeps index k the same in gif.frames and frames.
    gif.AddFrame();
    CreatorPicture p = MakePreview(frames[k].file, frames[k].page, width, height, 0, 0, nullptr);
    if (independent)
      WriteIndependentFrame(gif, k, p);
    else
      WriteDifferenceFrame(gif, k, p, canvas);
  }
  if (progress.Stopped()) return kStopped;
  // The path is first touched here, after the last stop check, which is why a stop leaves no file
  // behind.
  return gif.WriteFile(path.c_str()) == 0 ? kWritten : kWriteFailed;
}

}  // namespace qx::picture
