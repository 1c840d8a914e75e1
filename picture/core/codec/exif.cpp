/*
 * Finds the orientation tag in a JPEG or TIFF, rewrites it in place, and turns pictures by its
 * value. Both readers wrap their input as Bytes, and Orientation picks the route by the first
 * bytes: a JPEG is walked segment by segment to its Exif block, a TIFF is read from offset 0. Both
 * routes end in TiffReader, which also gives SetExifOrientation the place of the value field.
 * ApplyExifOrientation works on decoded pixels alone and builds each turn from one or two kernels.
 */
#include "picture/core/codec/exif.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "picture/core/util/turn_kernels.h"
#include "platform/file.h"

namespace qx::picture {

namespace {

constexpr uint16_t kOrientationTag = 274;
// Directory entries read at most (a directory of more is read that far).
constexpr uint64_t kMaxEntries = 4096;

// Positional reads of the bytes examined; a read past the end gives false.
class Bytes {
 public:
  virtual ~Bytes() = default;
  virtual bool Read(uint64_t offset, uint8_t* dst, size_t n) = 0;
};

class MemoryBytes : public Bytes {
 public:
  MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint64_t offset, uint8_t* dst, size_t n) override {
    // Written as a subtraction so that a huge offset from a damaged file cannot wrap the sum and
    // pass.
    if (offset > size_ || n > size_ - offset) return false;
    std::memcpy(dst, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileBytes : public Bytes {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}
  bool Read(uint64_t offset, uint8_t* dst, size_t n) override {
    // Keeps the end of the read within the signed offset that the positional read takes.
    return offset <= uint64_t(INT64_MAX) - n && PreadFull(fd_, dst, n, static_cast<int64_t>(offset));
  }

 private:
  // Borrowed: ReadExifOrientationFile opens and closes it.
  int fd_;
};

// A TIFF structure lying at base, at most limit bytes long.
class TiffReader {
 public:
  TiffReader(Bytes& bytes, uint64_t base, uint64_t limit) : bytes_(bytes), base_(base), limit_(limit) {}

  // The orientation's value field: where it lies in the structure, its
  // type (3 SHORT, 4 LONG) and byte order; false when there is none.
  bool OrientationField(uint64_t* at, uint16_t* type, bool* little) {
    // Runs the ordinary search with wantField_ set, so that Scan also records where the value
    // lies. The place is relative to base_, not to the start of the source.
    wantField_ = true;
    Orientation();
    wantField_ = false;
    if (!fieldFound_) return false;
    *at = fieldAt_;
    *type = fieldType_;
    *little = little_;
    return true;
  }

  // Must run before the number helpers are relied on, since the first two bytes set little_ and so
  // how every later field is read.
  int32_t Orientation() {
    uint8_t h[16];
    if (!Read(0, h, 8)) return 0;
    if (h[0] == 'I' && h[1] == 'I')
      little_ = true;
    else if (h[0] == 'M' && h[1] == 'M')
      little_ = false;
    else
      return 0;
    const uint16_t magic = U16(h + 2);
    if (magic == 42) return ClassicDirectory(U32(h + 4));
    // BigTIFF has a 16-byte header: after the magic come the offset size, which must be 8, and a
    // zero word, then the 64-bit directory offset.
    if (magic == 43 && Read(0, h, 16) && U16(h + 4) == 8 && U16(h + 6) == 0) return BigDirectory(U64(h + 8));
    return 0;
  }

 private:
  bool Read(uint64_t offset, uint8_t* dst, size_t n) {
    // Offsets count from the start of the structure, so an Exif block cannot lead the reader
    // beyond its own segment.
    if (offset > limit_ || n > limit_ - offset) return false;
    return bytes_.Read(base_ + offset, dst, n);
  }
  uint16_t U16(const uint8_t* p) const {
    return little_ ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  uint32_t U32(const uint8_t* p) const {
    return little_ ? uint32_t(U16(p)) | uint32_t(U16(p + 2)) << 16 : uint32_t(U16(p)) << 16 | U16(p + 2);
  }
  uint64_t U64(const uint8_t* p) const {
    return little_ ? uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32 : uint64_t(U32(p)) << 32 | U32(p + 4);
  }

  // Entries of `size` bytes from offset, their count given; the value of the
  // first orientation tag, whose value field starts at valueAt.
  int32_t Scan(uint64_t offset, uint64_t count, size_t size, size_t valueAt) {
    // Large enough for the longer of the two entry forms, 12 bytes classic and 20 bytes BigTIFF.
    uint8_t e[20];
    // A directory cut short by the end is read as far as it goes.
    for (uint64_t i = 0; i < std::min(count, kMaxEntries) && Read(offset + i * size, e, size); ++i) {
      if (U16(e) != kOrientationTag) continue;
      const uint16_t type = U16(e + 2);
      const uint8_t* v = e + valueAt;
      if (wantField_ && (type == 3 || type == 4)) {
        fieldFound_ = true;
        fieldAt_ = offset + i * size + valueAt;
        fieldType_ = type;
      }
      // A SHORT fills the first two bytes of its field in either byte order, so the big-endian
      // bytes 00 06 00 00 give 6; reading all four as a LONG would give 393216.
      if (type == 3) return U16(v);                                 // SHORT
      if (type == 4) return static_cast<int32_t>(U32(v) & 0xFFFF);  // LONG
      // A first orientation tag of another type ends the search; later duplicates are not tried.
      return 0;
    }
    return 0;
  }
  int32_t ClassicDirectory(uint64_t offset) {
    uint8_t c[2];
    if (!Read(offset, c, 2)) return 0;
    // Classic form: a 2-byte count, then 12-byte entries (tag 2, type 2, count 4, value 4), so the
    // value starts at 8.
    return Scan(offset + 2, U16(c), 12, 8);
  }
  int32_t BigDirectory(uint64_t offset) {
    uint8_t c[8];
    if (!Read(offset, c, 8)) return 0;
    // BigTIFF form: an 8-byte count, then 20-byte entries whose count takes 8 bytes, so the value
    // starts at 12.
    return Scan(offset + 8, U64(c), 20, 12);
  }

  Bytes& bytes_;
  uint64_t base_, limit_;
  bool little_ = true;
  bool wantField_ = false, fieldFound_ = false;
  uint64_t fieldAt_ = 0;
  uint16_t fieldType_ = 0;
};

// The first APP1 "Exif" block before the scan.
int32_t JpegOrientation(Bytes& bytes) {
  uint64_t pos = 2;
  // Bounds the steps, so a file made of fill bytes or tiny segments cannot keep the walk going to
  // its end.
  for (int guard = 0; guard < 100000; ++guard) {
    uint8_t m[4];
    if (!bytes.Read(pos, m, 2) || m[0] != 0xFF) return 0;
    if (m[1] == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    const uint8_t marker = m[1];
    // These markers stand alone with no length after them, so just their two bytes are skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // The end of the image or the start of the scan: compressed data follows and is not searched.
    if (marker == 0xD9 || marker == 0xDA) return 0;
    if (!bytes.Read(pos + 2, m + 2, 2)) return 0;
    const uint16_t length = static_cast<uint16_t>(m[2] << 8 | m[3]);
    if (length < 2) return 0;
    uint8_t id[6];
    // The length counts its own 2 bytes and the 6-byte mark. At least 14 therefore keeps length -
    // 8 below from wrapping.
    if (marker == 0xE1 && length >= 8 + 6 && bytes.Read(pos + 4, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0) {
      // The structure starts after marker, length and mark (2 + 2 + 6 bytes). A length of 100
      // leaves it 92 bytes.
      TiffReader tiff(bytes, pos + 10, length - 8u);
      return tiff.Orientation();
    }
    pos += 2u + length;
  }
  return 0;
}

int32_t Orientation(Bytes& bytes) {
  uint8_t head[4];
  if (!bytes.Read(0, head, 4)) return 0;
  if (head[0] == 0xFF && head[1] == 0xD8) return JpegOrientation(bytes);
  if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) {
    // No limit is known here, so the end of the data is found by the failing reads of the source.
    TiffReader tiff(bytes, 0, UINT64_MAX);
    return tiff.Orientation();
  }
  return 0;
}

// Runs a turn kernel over the whole picture into a new buffer.
bool Turn(void (*kernel)(int32_t, int32_t, const uint32_t*, uint32_t*, int32_t, int32_t, int32_t, int32_t),
          bool swapsSides, PictureRecord* p) {
  const size_t bytes = size_t(p->width) * size_t(p->height) * 4;
  std::unique_ptr<uint8_t[]> turned(new (std::nothrow) uint8_t[bytes]);
  if (!turned) return false;
  kernel(0, p->height, p->pixels(), reinterpret_cast<uint32_t*>(turned.get()), p->width, p->height, 0, p->height);
  p->bytes = std::move(turned);
  // Done after the kernel has run with the old sides, so a second turn sees the new ones: a 4 x 3
  // picture becomes 3 x 4.
  if (swapsSides) std::swap(p->width, p->height);
  return true;
}

}  // namespace

int32_t ReadExifOrientation(const uint8_t* data, size_t size) {
  if (!data) return 0;
  MemoryBytes bytes(data, size);
  return Orientation(bytes);
}

int32_t ReadExifOrientationFile(const std::string& path) {
  const int fd = qx::OpenRegularFile(path);
  if (fd < 0) return 0;
  FileBytes bytes(fd);
  const int32_t orientation = Orientation(bytes);
  close(fd);
  return orientation;
}

bool SetExifOrientation(std::vector<uint8_t>* exif, uint16_t value) {
  if (!exif || exif->empty()) return false;
  MemoryBytes bytes(exif->data(), exif->size());
  TiffReader tiff(bytes, 0, exif->size());
  uint64_t at = 0;
  uint16_t type = 0;
  bool little = true;
  if (!tiff.OrientationField(&at, &type, &little)) return false;
  const size_t n = type == 3 ? 2 : 4;
  if (at > exif->size() || n > exif->size() - at) return false;
  uint8_t* v = exif->data() + at;
  for (size_t i = 0; i < n; ++i) {
    // Gives the shift for each byte in the field's own order. The value 6 in a big-endian LONG
    // uses shifts 24, 16, 8, 0 and is written as 00 00 00 06; the upper two bytes of a LONG are
    // zero.
    const size_t shift = 8 * (little ? i : n - 1 - i);
    v[i] = static_cast<uint8_t>(shift < 16 ? value >> shift : 0);
  }
  return true;
}

bool ApplyExifOrientation(int32_t orientation, PictureRecord* p) {
  // An empty picture has nothing to turn, which counts as success.
  if (!p || !p->bytes || p->width <= 0 || p->height <= 0) return true;
  switch (orientation) {
    case 2: return Turn(FlipHorizontalKernel, false, p);
    case 3:  // two quarter turns clockwise are the mirror of the flip
      return Turn(FlipVerticalKernel, false, p) && Turn(FlipHorizontalKernel, false, p);
    case 4: return Turn(FlipVerticalKernel, false, p);
    case 5: return Turn(RotateRightKernel, true, p) && Turn(FlipHorizontalKernel, false, p);
    case 6: return Turn(RotateRightKernel, true, p);
    case 7: return Turn(RotateLeftKernel, true, p) && Turn(FlipHorizontalKernel, false, p);
    case 8: return Turn(RotateLeftKernel, true, p);
    default: return true;
  }
}

}  // namespace qx::picture
