// CGifCodec: object life, the block-by-block reader with its analysis text,
// frame decoding and composition.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "engine/gif/gif_codec.h"
#include "engine/gif/gif_internal.h"
#include "platform/file.h"

namespace {

// A frame whose declared size lies beyond what its image data could ever
// produce keeps only the rows the data can reach, unless it is this small
// (a truncated file's last frame keeps its size, the rest background). The
// pixels so granted beyond the data's reach are counted over the file, so a
// file of many tiny image blocks cannot claim 64 Ki pixels each.
constexpr uint64_t kFrameFloorPixels = uint64_t(1) << 16;
constexpr uint64_t kFloorBudgetPixels = uint64_t(1) << 24;
// The canvas is kept within what all frames' data can produce, or this.
constexpr uint64_t kScreenFloorPixels = uint64_t(1) << 22;

// Bounds-checked reader over the file's bytes.
struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  // Reads n bytes; a short read fills the rest with 0, consumes what was
  // there and returns false.
  bool Read(uint8_t* dst, size_t n) {
    const size_t have = std::min(n, size - pos);
    if (have) std::memcpy(dst, data + pos, have);
    std::memset(dst + have, 0, n - have);
    pos += have;
    return have == n;
  }
  int Byte() { return pos < size ? data[pos++] : -1; }
};

// Calls fn(bytes, length) for every data sub-block until the 0 terminator;
// a failed read of a length ends the loop, a short block passes what is there.
template <typename F>
void ForEachSubBlock(Cursor& c, F fn) {
  for (;;) {
    const int len = c.Byte();
    if (len <= 0) return;
    const size_t have = std::min<size_t>(size_t(len), c.size - c.pos);
    fn(c.data + c.pos, have);
    c.pos += have;
    if (have < size_t(len)) return;
  }
}

void SkipSubBlocks(Cursor& c) {
  ForEachSubBlock(c, [](const uint8_t*, size_t) {});
}

inline int32_t U16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}

// The most bytes an LZW stream of `length` bytes can expand to: codes are at
// least minCodeSize + 1 bits wide, and the j-th code after a clear code
// yields at most j bytes (never more than the 4096 a table entry can hold).
uint64_t MaxLzwOutput(size_t length, int32_t minCodeSize) {
  const uint64_t codes = uint64_t(length) * 8 / uint64_t(std::max(minCodeSize, 1) + 1);
  if (codes <= 4096) return codes * (codes + 1) / 2;
  return uint64_t(4096) * 4097 / 2 + (codes - 4096) * 4096;
}

}  // namespace

// ---------------------------------------------------------------------------
// GifPalette

void GifPalette::Clear() {
  bits = 0;
  entries = 0;
  kind = kGifPaletteList;
  fileColors.clear();
  displayColors.clear();
  levelTable.clear();
}

uint32_t GifPalette::FileColor(int32_t index) const {
  return index >= 0 && size_t(index) < fileColors.size() ? fileColors[index] : 0;
}

uint32_t GifPalette::DisplayColor(int32_t index) const {
  if (index < 0) return 0;
  if (!displayColors.empty()) return size_t(index) < displayColors.size() ? displayColors[index] : 0;
  return gif_detail::SwapRB(FileColor(index));
}

// ---------------------------------------------------------------------------
// Object life

CGifCodec::CGifCodec() {
  BuildWebSafeTables();
}

CGifCodec::~CGifCodec() {
  CloseFailed();  // a file begun and never ended is not left behind
  Reset();
}

void CGifCodec::Reset() {
  FreeFrames();
  frames.shrink_to_fit();
  globalPalette.Clear();
  comment.clear();
  logText.clear();
  logText.shrink_to_fit();
  canvas.clear();
  canvas.shrink_to_fit();
  savedArea_.clear();
  savedArea_.shrink_to_fit();
  loopCount = -1;
  backgroundIndex = 0;
  logEnabled = 1;
}

void CGifCodec::FreeFrames() {
  frames.clear();
  frameCount = 0;
  currentFrame = nullptr;
}

int32_t CGifCodec::AddFrame() {
  frames.push_back(std::make_unique<GifFrame>());
  return frameCount++;
}

void CGifCodec::AppendLog(const char* text) {
  if (logEnabled && text) logText += text;
}

void CGifCodec::Log(const char* format, ...) {
  if (!logEnabled) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  logText += line;  // up to the first NUL, as the text is a C string
}

bool IsGifFile(const char* path) {
  std::FILE* f = (path ? qx::OpenRegularFileStream(path) : nullptr);
  if (!f) return false;
  char sig[3];
  const bool ok = std::fread(sig, 1, 3, f) == 3 && std::memcmp(sig, "GIF", 3) == 0;
  std::fclose(f);
  return ok;
}

// ---------------------------------------------------------------------------
// Reading

int32_t CGifCodec::ReadFile(const char* path) {
  std::FILE* f = (path ? qx::OpenRegularFileStream(path) : nullptr);
  if (!f) return -1;
  // The whole file is read at once: refuse what is not a plain file or is
  // larger than any picture we would decode from it.
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxFileBytes) {
    std::fclose(f);
    return -1;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return ReadMemory(bytes.data(), got);  // a file cut short while read reads as cut short
}

namespace {

void ReadColorTable(CGifCodec& gif, Cursor& c, GifPalette& table) {
  gif.AppendLog("\n[Color Table]\n");
  const int32_t count = table.entries;
  table.fileColors.assign(count, 0);
  table.displayColors.assign(count, 0);
  uint8_t rgb[3 * 256];
  c.Read(rgb, size_t(count) * 3);  // a truncated table reads as black
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    table.fileColors[i] = r | g << 8 | b << 16 | 0xFF000000u;
    table.displayColors[i] = b | g << 8 | r << 16 | 0xFF000000u;
  }
  char line[64];
  std::snprintf(line, sizeof line, " Color Num = %d\n", count);
  gif.AppendLog(line);
}

}  // namespace

int32_t CGifCodec::ReadMemory(const uint8_t* data, size_t size) {
  Cursor c{data, size};
  uint64_t floorGranted = 0;  // pixels kept beyond the data's reach so far
  uint8_t h[13];

  Log("\n[Header]\n");
  c.Read(h, 6);
  Log(" Signature = %c%c%c\n", h[0], h[1], h[2]);
  Log(" Version = %c%c%c\n", h[3], h[4], h[5]);

  Log("\n[Logical Screen Descriptor]\n");
  c.Read(h, 7);
  screenWidth = U16(h);
  screenHeight = U16(h + 2);
  const int packed = h[4];
  canvas.clear();
  savedArea_.clear();
  lastComposed = -1;
  Log(" Logical Screen Width = %d\n", screenWidth);
  Log(" Logical Screen Height = %d\n", screenHeight);
  Log(" Packed Fields = %x\n", packed);
  globalPalette.Clear();
  if (packed & 0x80) {
    Log(" -->Global Color Table Flag = Yes\n");
    globalPalette.bits = (packed & 7) + 1;
    globalPalette.entries = 1 << globalPalette.bits;
    Log(" -->Goloba Color Table Bit = %d\n", globalPalette.bits);
  } else {
    Log(" -->Global Color Table Flag = No\n");
  }
  Log(" -->Color Resolution = %d\n", ((packed >> 4) & 7) + 1);
  Log(packed & 8 ? " -->Sort Flag = Yes\n" : " -->Sort Flag = No\n");
  backgroundIndex = h[5];
  Log(" Background Color Index = %d\n", backgroundIndex);
  Log(" Pixel Aspect Rasio = %d\n", h[6]);
  if (globalPalette.bits) ReadColorTable(*this, c, globalPalette);

  FreeFrames();
  currentFrame = frames[AddFrame()].get();
  loopCount = -1;
  comment.clear();

  for (;;) {
    const int block = c.Byte();
    if (block < 0) {
      Log("!! Abnormal End !!");
      break;
    }
    if (block == 0x3B) {
      Log("\n[Tailer]\n");
      break;
    }
    if (block == 0x2C) {
      GifFrame& f = *currentFrame;
      Log("\n[Image Descriptor]\n");
      if (!c.Read(h, 9)) {
        Log("!! Abnormal End !!");
        break;
      }
      f.left = U16(h);
      f.top = U16(h + 2);
      f.width = U16(h + 4);
      f.height = U16(h + 6);
      const int p = h[8];
      Log(" Image Left Position = %d\n", f.left);
      Log(" Image Top Position = %d\n", f.top);
      Log(" Image Width = %d\n", f.width);
      Log(" Image Height = %d\n", f.height);
      Log(" Packed Fields = %x\n", p);
      if (p & 0x80) {
        Log(" -->Local Color Table Flag = Yes\n");
        f.localPalette.bits = (p & 7) + 1;
        f.localPalette.entries = 1 << f.localPalette.bits;
        Log(" -->Local Color Table Bit = %d", f.localPalette.bits);
      } else {
        Log(" -->Local Color Table Flag = No\n");
      }
      f.interlaced = (p & 0x40) ? 1 : 0;
      Log(f.interlaced ? " -->Interlace Flag = Yes\n" : " -->Interlace Flag = No\n");
      Log(p & 0x20 ? " -->Sort Flag = Yes\n" : " -->Sort Flag = No\n");
      if (f.localPalette.bits) ReadColorTable(*this, c, f.localPalette);

      Log("\n[Image Data]\n");
      f.minCodeSize = std::max(c.Byte(), 0);
      Log(" LZW Minimum Code Size = %d\n", f.minCodeSize);
      ForEachSubBlock(c, [&](const uint8_t* b, size_t n) { f.lzwData.insert(f.lzwData.end(), b, b + n); });
      Log(" All Data Size = %d\n", int32_t(f.lzwData.size()));
      // A declared size far beyond what the data can produce keeps only the
      // rows the data can reach.
      const uint64_t area = uint64_t(f.width) * uint64_t(f.height);
      const uint64_t produced = MaxLzwOutput(f.lzwData.size(), f.minCodeSize);
      uint64_t reach = produced;
      if (area > produced && floorGranted < kFloorBudgetPixels) {
        reach = std::max(produced, std::min(kFrameFloorPixels, produced + (kFloorBudgetPixels - floorGranted)));
        floorGranted += std::min(area, reach) - produced;
      }
      if (area > reach) f.height = f.width > 0 ? int32_t(reach / uint64_t(f.width)) : 0;
      currentFrame = frames[AddFrame()].get();
      continue;
    }
    if (block != 0x21) {
      Log("\n!! Abnormal End !!\n");
      break;
    }
    const int label = c.Byte();
    if (label < 0) {
      Log("!! Abnormal End !!");
      break;
    }
    if (label == 0xF9) {
      Log("\n[Graphic Control Extension]\n");
      GifFrame& f = *currentFrame;
      const int len = c.Byte();
      if (len < 4) {
        // Too short to hold the fields: skip what follows.
        if (len > 0) {
          c.pos = std::min(c.size, c.pos + size_t(len));
          SkipSubBlocks(c);
        }
        continue;
      }
      if (!c.Read(h, 4)) continue;
      c.pos = std::min(c.size, c.pos + size_t(len - 4));
      SkipSubBlocks(c);
      const int p = h[0];
      Log(" Packed Fields = %x\n", p);
      Log(" -->Disposal Method = %d\n", (p >> 2) & 7);
      f.disposalBits = p & 0x1C;
      Log(p & 2 ? " -->User Input Flag = Yes\n" : " -->User Input Flag = No\n");
      if (p & 1) {
        Log(" -->Transparent Color Flag = Yes\n");
        f.transparentIndex = h[3];
        Log(" Transparent Color Index = %d\n", f.transparentIndex);
      } else {
        Log(" -->Transparent Color Flag = No\n");
        f.transparentIndex = -1;
      }
      f.delay = U16(h + 1);
      Log(" Delay Time = %d\n", f.delay);
    } else if (label == 0xFF) {
      Log("\n[Application Extension]\n");
      const int len = c.Byte();
      if (len != 11) {
        if (len > 0) {
          c.pos = std::min(c.size, c.pos + size_t(len));
          SkipSubBlocks(c);
        }
        continue;
      }
      if (!c.Read(h, 11)) continue;
      Log(" Identifier = ");
      for (int i = 0; i < 8; ++i) Log("%c", h[i]);
      Log("\n Authentication Code = ");
      for (int i = 8; i < 11; ++i) Log("%c", h[i]);
      Log("\n Data = ");
      const bool loopBlock = std::memcmp(h, "NETSCAPE2.0", 11) == 0;
      int32_t count = -1;
      ForEachSubBlock(c, [&](const uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) Log("%x ", b[i]);
        if (loopBlock && n == 3 && b[0] == 1) count = U16(b + 1);
      });
      Log("\n");
      if (count == 0) {
        Log(" -->Animation Loop Num = Infinite\n");
        loopCount = 0;
      } else if (count > 0) {
        Log(" -->Animation Loop Num = %d\n", count);
        loopCount = count + 1;  // plays: the first and count repeats
      }
    } else if (label == 0x01) {
      Log("\n[Plain Text Extension]\n");
      const int len = c.Byte();
      if (len == 12 && c.Read(h, 12)) {
        Log(" Text Grid Left Position = %d\n", U16(h));
        Log(" Text Grid Top Position = %d\n", U16(h + 2));
        Log(" Text Grid Width = %d\n", U16(h + 4));
        Log(" Text Grid Height = %d\n", U16(h + 6));
        Log(" Character Cell Width = %d\n", h[8]);
        Log(" Character Cell Height = %d\n", h[9]);
        Log(" Text Foreground Color Index = %d\n", h[10]);
        Log(" Text Background Color Index = %d\n", h[11]);
      } else if (len > 0) {
        c.pos = std::min(c.size, c.pos + size_t(len));
      }
      if (len > 0) SkipSubBlocks(c);
    } else if (label == 0xFE) {
      Log("\n[Comment Extension]\n");
      Log(" Data = ");
      ForEachSubBlock(c, [&](const uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) Log("%c", b[i]);
        comment.append(reinterpret_cast<const char*>(b), n);
      });
      Log("\n");
    } else {
      Log("\n[Not Supported Extensions: %x]\n", label);
      SkipSubBlocks(c);
      Log(" -->Data is Skipped\n");
    }
  }

  // The last frame record was never filled.
  frames.pop_back();
  --frameCount;
  currentFrame = nullptr;
  Log(" -->All Image Num = %d\n", frameCount);
  if (loopCount < 0) loopCount = 1;

  // The canvas stays within what the frames' data can cover.
  uint64_t reach = kScreenFloorPixels;
  for (const auto& f : frames) reach += MaxLzwOutput(f->lzwData.size(), f->minCodeSize);
  if (uint64_t(screenWidth) * uint64_t(screenHeight) > reach) screenHeight = int32_t(reach / uint64_t(screenWidth));
  canvas.assign(size_t(screenWidth) * size_t(screenHeight), 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Decoding and composition

bool CGifCodec::DecodeFrame(GifFrame& f) {
  if (f.Decoded()) return true;
  const size_t w = size_t(f.width), h = size_t(f.height), n = w * h;
  // What the data does not cover shows the background colour.
  f.indices.assign(n, uint8_t(backgroundIndex));
  if (f.minCodeSize >= 1 && f.minCodeSize <= 11)
    LzwDecode(f.lzwData.data(), f.lzwData.size(), f.minCodeSize, f.indices.data(), n);
  f.lzwData.clear();
  f.lzwData.shrink_to_fit();
  if (f.interlaced && h > 1) {
    // Rows arrive as 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
    std::vector<uint8_t> rows(n);
    size_t src = 0;
    static constexpr size_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (size_t y = kStart[pass]; y < h; y += kStep[pass], ++src) std::memcpy(&rows[y * w], &f.indices[src * w], w);
    f.indices.swap(rows);
  }
  return true;
}

const GifPalette& CGifCodec::TableOf(const GifFrame& f) const {
  return f.localPalette.bits ? f.localPalette : globalPalette;
}
GifPalette& CGifCodec::TableOf(GifFrame& f) {
  return f.localPalette.bits ? f.localPalette : globalPalette;
}

namespace {

// Display colours of every index of a table (0 where the table has none).
void DisplayLookup(const GifPalette& table, uint32_t* lut) {
  for (int32_t i = 0; i < 256; ++i) lut[i] = table.bits ? table.DisplayColor(i) : 0;
}

// A frame whose indices match its size (a writer may have changed the size
// after filling the frame).
bool Drawable(const GifFrame& f) {
  return f.width > 0 && f.height > 0 && f.indices.size() == size_t(f.width) * size_t(f.height);
}

// The part of a frame's rectangle that lies on the screen.
struct Clip {
  int32_t x0, y0, x1, y1;  // frame coordinates, exclusive ends
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};
Clip ClipToScreen(const GifFrame& f, int32_t sw, int32_t sh) {
  Clip c;
  c.x0 = std::clamp(-f.left, 0, std::max(f.width, 0));
  c.y0 = std::clamp(-f.top, 0, std::max(f.height, 0));
  c.x1 = std::clamp(sw - f.left, c.x0, std::max(f.width, c.x0));
  c.y1 = std::clamp(sh - f.top, c.y0, std::max(f.height, c.y0));
  return c;
}

}  // namespace

bool CGifCodec::GetFramePixels(int32_t frame, uint32_t* destination) {
  if (frame < 0 || frame >= frameCount || !destination) return false;
  GifFrame& f = *frames[frame];
  DecodeFrame(f);
  uint32_t lut[256];
  DisplayLookup(TableOf(f), lut);
  if (f.transparentIndex >= 0 && f.transparentIndex < 256) lut[f.transparentIndex] = 0;
  const size_t n = size_t(std::max(f.width, 0)) * size_t(std::max(f.height, 0));
  const size_t have = std::min(n, f.indices.size());
  for (size_t i = 0; i < have; ++i) destination[i] = lut[f.indices[i]];
  std::fill(destination + have, destination + n, 0u);
  return true;
}

void CGifCodec::DrawFrame(const GifFrame& f) {
  if (!Drawable(f)) return;
  uint32_t lut[256];
  DisplayLookup(TableOf(f), lut);
  const Clip c = ClipToScreen(f, screenWidth, screenHeight);
  if (c.Empty()) return;
  const int32_t t = f.transparentIndex;
  for (int32_t y = c.y0; y < c.y1; ++y) {
    const uint8_t* src = f.indices.data() + size_t(y) * f.width;
    uint32_t* row = canvas.data() + size_t(f.top + y) * screenWidth;
    for (int32_t x = c.x0; x < c.x1; ++x)
      if (src[x] != t) row[f.left + x] = lut[src[x]];
  }
}

void CGifCodec::ClearRect(const GifFrame& f) {
  const Clip c = ClipToScreen(f, screenWidth, screenHeight);
  if (c.Empty()) return;
  for (int32_t y = c.y0; y < c.y1; ++y)
    std::fill_n(&canvas[size_t(f.top + y) * screenWidth + f.left + c.x0], c.x1 - c.x0, 0u);
}

bool CGifCodec::ComposeFrame(int32_t frame, uint32_t* destination, int32_t* hasAlpha) {
  if (frame < 0 || frame >= frameCount) return false;
  const size_t screen = size_t(screenWidth) * size_t(screenHeight);
  if (canvas.size() != screen) {
    canvas.assign(screen, 0);
    lastComposed = -1;
    savedArea_.clear();
  }
  GifFrame& target = *frames[frame];
  DecodeFrame(target);

  if (frame != lastComposed) {
    if (frame < lastComposed) {
      std::fill(canvas.begin(), canvas.end(), 0u);
      lastComposed = -1;
      savedArea_.clear();
    } else if (lastComposed >= 0) {
      GifFrame& last = *frames[lastComposed];
      DecodeFrame(last);
      if (last.disposalBits == 12) {
        if (Drawable(last) && savedArea_.size() == last.indices.size()) {
          const Clip c = ClipToScreen(last, screenWidth, screenHeight);
          for (int32_t y = c.y0; y < c.y1; ++y)
            for (int32_t x = c.x0; x < c.x1; ++x) {
              const size_t i = size_t(y) * last.width + x;
              if (last.indices[i] != last.transparentIndex)
                canvas[size_t(last.top + y) * screenWidth + last.left + x] = savedArea_[i];
            }
        }
        savedArea_.clear();
      } else if (last.disposalBits == 8) {
        ClearRect(last);
      }
    }

    int32_t first = lastComposed + 1;
    if (target.left == 0 && target.top == 0 && target.width == screenWidth && target.height == screenHeight &&
        target.transparentIndex < 0)
      first = frame;
    for (int32_t t = first; t < frame; ++t) {
      GifFrame& f = *frames[t];
      if (f.disposalBits == 12) continue;
      if (f.disposalBits == 8) {
        ClearRect(f);
        continue;
      }
      DecodeFrame(f);
      DrawFrame(f);
    }

    if (target.disposalBits == 12 && Drawable(target)) {
      savedArea_.assign(target.indices.size(), 0);
      const Clip c = ClipToScreen(target, screenWidth, screenHeight);
      for (int32_t y = c.y0; y < c.y1 && !c.Empty(); ++y)
        std::copy_n(&canvas[size_t(target.top + y) * screenWidth + target.left + c.x0], c.x1 - c.x0,
                    &savedArea_[size_t(y) * target.width + c.x0]);
    }
    DrawFrame(target);
    lastComposed = frame;
  }

  if (destination) std::copy(canvas.begin(), canvas.end(), destination);
  if (hasAlpha)
    *hasAlpha = std::any_of(canvas.begin(), canvas.end(), [](uint32_t p) { return (p >> 24) != 0xFF; }) ? 1 : 0;
  return true;
}
