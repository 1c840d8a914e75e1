// The GIF89a writer: whole files (WriteFile) and files written frame by frame
// (BeginFile, AppendFrames, EndFile). Integers are little-endian.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/gif/gif_codec.h"
#include "platform/file.h"

namespace {

// Collects the bytes of one block and writes them, remembering a failure.
struct Out {
  std::FILE* file;
  bool ok = true;
  void Bytes(const void* p, size_t n) {
    if (ok && n && std::fwrite(p, 1, n, file) != n) ok = false;
  }
  void Byte(int v) {
    const uint8_t b = uint8_t(v);
    Bytes(&b, 1);
  }
  void U16(int32_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    Bytes(b, 2);
  }
  void Table(const GifPalette& t) {
    // Always 2^bits entries, as the packed byte announces.
    const int32_t n = 1 << t.bits;
    uint8_t rgb[3 * 256];
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t c = t.FileColor(i);
      rgb[3 * i] = uint8_t(c);
      rgb[3 * i + 1] = uint8_t(c >> 8);
      rgb[3 * i + 2] = uint8_t(c >> 16);
    }
    Bytes(rgb, size_t(n) * 3);
  }
};

bool Fits16(int32_t v) {
  return v >= 0 && v <= 0xFFFF;
}

}  // namespace

bool WriteGifSubBlocks(const uint8_t* bytes, size_t length, std::FILE* file) {
  Out o{file};
  for (size_t at = 0; at < length;) {
    const size_t n = std::min<size_t>(255, length - at);
    o.Byte(int(n));
    o.Bytes(bytes + at, n);
    at += n;
  }
  o.Byte(0);
  return o.ok;
}

int32_t CGifCodec::WriteHeader(std::FILE* file) {
  if (!Fits16(screenWidth) || !Fits16(screenHeight) || globalPalette.bits < 0 || globalPalette.bits > 8) return -1;
  if (!file) return 0;  // checking only
  Out o{file};
  o.Bytes("GIF89a", 6);
  o.U16(screenWidth);
  o.U16(screenHeight);
  const int32_t b = globalPalette.bits;
  o.Byte(b >= 1 ? 0x80 | ((b - 1) << 4) | (b - 1) : 0);
  o.Byte(backgroundIndex);
  o.Byte(0);
  if (b >= 1) o.Table(globalPalette);
  if (loopCount == 0 || loopCount >= 2) {
    // Plays beyond 65536 are stored as the largest count the block holds,
    // never wrapped into a small or an endless count.
    const int32_t repeats = loopCount == 0 ? 0 : std::min(loopCount - 1, 0xFFFF);
    o.Bytes("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    o.U16(repeats);
    o.Byte(0);
  }
  if (!comment.empty()) {
    o.Bytes("\x21\xFE", 2);
    o.ok = o.ok && WriteGifSubBlocks(reinterpret_cast<const uint8_t*>(comment.data()), comment.size(), file);
  }
  return o.ok ? 0 : -1;
}

int32_t CGifCodec::WriteFrame(std::FILE* file, GifFrame& f) {
  if (!Fits16(f.left) || !Fits16(f.top) || !Fits16(f.width) || !Fits16(f.height) || f.localPalette.bits < 0 ||
      f.localPalette.bits > 8 || f.transparentIndex > 255)
    return -1;
  if (!file) return 0;  // checking only
  DecodeFrame(f);
  const size_t w = size_t(f.width), h = size_t(f.height), n = w * h;
  std::vector<uint8_t> scratch;
  const uint8_t* rows = f.indices.data();
  if (f.indices.size() < n) {
    // A frame that was never filled is written as index 0.
    scratch.assign(n, 0);
    std::copy(f.indices.begin(), f.indices.end(), scratch.begin());
    rows = scratch.data();
  }
  if (f.interlaced && h > 1) {
    // Rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ... into a copy: the
    // frame keeps its rows in picture order.
    std::vector<uint8_t> laced(n);
    size_t dst = 0;
    static constexpr size_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (size_t y = kStart[pass]; y < h; y += kStep[pass], ++dst) std::memcpy(&laced[dst * w], rows + y * w, w);
    scratch.swap(laced);
    rows = scratch.data();
  }

  Out o{file};
  if (f.transparentIndex >= 0 || f.delay != 0) {
    o.Bytes("\x21\xF9\x04", 3);
    o.Byte((f.disposalBits & 0x1C) | (f.transparentIndex >= 0 ? 1 : 0));
    o.U16(std::clamp(f.delay, 0, 0xFFFF));
    o.Byte(f.transparentIndex >= 0 ? f.transparentIndex : 0);
    o.Byte(0);
  }
  o.Byte(0x2C);
  o.U16(f.left);
  o.U16(f.top);
  o.U16(f.width);
  o.U16(f.height);
  const int32_t b = f.localPalette.bits;
  o.Byte((f.interlaced ? 0x40 : 0) + (b >= 1 ? 0x80 | (b - 1) : 0));
  if (b >= 1) o.Table(f.localPalette);
  o.Byte(8);
  const std::vector<uint8_t> lzw = LzwEncode(rows, n, 8);
  o.ok = o.ok && WriteGifSubBlocks(lzw.data(), lzw.size(), file);
  return o.ok ? 0 : -1;
}

// The file is written beside the target without a name (where the file
// system allows) and put in place only when complete, so a failed write
// leaves an existing file as it was, and a process that ends while writing,
// however it ends, leaves nothing behind (platform/file.h).
void CGifCodec::CloseFailed() {
  if (openFile_) openFile_->Abort();
  openFile_.reset();
}

int32_t CGifCodec::BeginFile(const char* path) {
  CloseFailed();
  if (!path || !*path || WriteHeader(nullptr) != 0) return -1;
  auto out = std::make_unique<qx::FileReplacer>();
  if (!out->Open(path, /*unnamed=*/true) || WriteHeader(out->File()) != 0) return -1;
  openFile_ = std::move(out);
  return 0;
}

int32_t CGifCodec::AppendFrames() {
  if (!openFile_) return -1;
  for (int32_t i = 0; i < frameCount; ++i)
    if (WriteFrame(openFile_->File(), *frames[i]) != 0) {
      CloseFailed();
      return -1;
    }
  return 0;
}

int32_t CGifCodec::EndFile() {
  if (!openFile_) return -1;
  const bool written = std::fputc(0x3B, openFile_->File()) != EOF && openFile_->Commit();
  openFile_.reset();
  return written ? 0 : -1;
}

int32_t CGifCodec::WriteFile(const char* path) {
  // Check every size before touching the file system.
  for (int32_t i = 0; i < frameCount; ++i)
    if (WriteFrame(nullptr, *frames[i]) != 0) return -1;
  if (BeginFile(path) != 0 || AppendFrames() != 0) return -1;
  return EndFile();
}
