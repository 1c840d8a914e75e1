/*
 * Turns the requests and replies of library sharing into little-endian payload bytes and back.
 * Writers append their fields in a fixed order, and the matching reader takes them in the same
 * order, so both sides of a pair must change together. Payloads of varying length are read through
 * a bounds-checked cursor, while the two format replies demand an exact size and use fixed
 * offsets. Paths travel as UTF-16 and are validated on the way in. Nothing is shared between
 * calls. A reader that returns false may already have changed some of its output fields, so
 * callers must not use them.
 */
#include "player/sources/net/lib_requests.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/text.h"

namespace qx::player {

namespace {

// Reads fixed fields from a payload, failing once a field would run past it.
class FieldReader {
 public:
  // A null payload counts as empty, so the first non-empty read fails instead of touching the
  // pointer. at_ never passes n_, which keeps the subtraction n_ - at_ from wrapping in the checks
  // below.
  FieldReader(const uint8_t* p, size_t n) : p_(p), n_(p ? n : 0) {}
  bool U32(uint32_t* v) {
    if (n_ - at_ < 4) return false;
    *v = qx::Le32(p_ + at_);
    at_ += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    uint32_t lo, hi;
    // Asking for all 8 bytes first means a failed read consumes nothing; with 6 bytes left, the
    // low half is not taken on its own.
    if (n_ - at_ < 8 || !U32(&lo) || !U32(&hi)) return false;
    *v = uint64_t(lo) | uint64_t(hi) << 32;
    return true;
  }
  bool I64(int64_t* v) {
    uint64_t u;
    if (!U64(&u)) return false;
    *v = static_cast<int64_t>(u);
    return true;
  }
  // n bytes in place.
  bool Bytes(size_t n, const uint8_t** out) {
    // The size is compared with what is left, not added to at_, because a huge n from the wire
    // could wrap the sum and pass. The pointer handed out aims into the payload and lives only as
    // long as it does.
    if (n > n_ - at_) return false;
    *out = p_ + at_;
    at_ += n;
    return true;
  }
  size_t Left() const { return n_ - at_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

void PutU32(std::vector<uint8_t>* v, uint32_t x) {
  qx::AppendLe32(v, x);
}
void PutU64(std::vector<uint8_t>* v, uint64_t x) {
  qx::AppendLe32(v, static_cast<uint32_t>(x));
  qx::AppendLe32(v, static_cast<uint32_t>(x >> 32));
}
void PutBytes(std::vector<uint8_t>* v, const std::vector<uint8_t>& b) {
  v->insert(v->end(), b.begin(), b.end());
}

}  // namespace

// Writes neither length nor terminator, so each message has to supply a way to find the end of the
// text.
std::vector<uint8_t> EncodeWirePath(const std::string& path) {
  const std::u16string wide = qx::Utf8ToUtf16(path);
  std::vector<uint8_t> out;
  out.reserve(wide.size() * 2);
  for (char16_t c : wide) qx::AppendLe16(&out, c);
  return out;
}

// Zero bytes give an empty path; an odd size fails. The path is assigned only after the whole text
// has passed, so a failure leaves it as it was. Embedded NUL units are let through, and a caller
// that cannot accept them must check.
bool DecodeWirePath(const uint8_t* bytes, size_t n, std::string* path) {
  if (n % 2 != 0 || (n && !bytes)) return false;
  std::u16string wide(n / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(qx::Le16(bytes + 2 * i));
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    // A high surrogate must be followed by a low one, and the pair is skipped together: D83D DE00
    // passes, while D83D at the end or DE00 alone fails.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  *path = qx::Utf16ToUtf8(wide);
  return true;
}

// ---- requests ----

std::vector<uint8_t> ReadNextRequest::Write() const {
  std::vector<uint8_t> v;
  PutU32(&v, handle);
  PutU32(&v, count);
  return v;
}

// The count limit is part of the parse, so a request for more than kMaxLibReadBytes is refused
// here. Bytes after the second field are ignored.
bool ReadNextRequest::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  return r.U32(&handle) && r.U32(&count) && count <= kMaxLibReadBytes;
}

std::vector<uint8_t> WriteDataRequest::Write(uint32_t handle, const uint8_t* bytes, uint32_t count) {
  std::vector<uint8_t> v;
  v.reserve(8 + size_t(count));
  PutU32(&v, handle);
  PutU32(&v, count);
  if (count) v.insert(v.end(), bytes, bytes + count);
  return v;
}

// data is not copied: it points into p, so the payload must outlive the use of this request. A
// count larger than the bytes that follow fails.
bool WriteDataRequest::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  return r.U32(&handle) && r.U32(&count) && r.Bytes(count, &data);
}

std::vector<uint8_t> SeekRequest::Write() const {
  std::vector<uint8_t> v;
  PutU32(&v, handle);
  // The signed position goes out as its two's complement bits and I64 restores it, so -1 travels
  // as eight FF bytes.
  PutU64(&v, static_cast<uint64_t>(position));
  return v;
}

bool SeekRequest::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  return r.U32(&handle) && r.I64(&position);
}

std::vector<uint8_t> RangeRequest::Write() const {
  std::vector<uint8_t> v;
  PutU32(&v, handle);
  PutU64(&v, static_cast<uint64_t>(offset));
  PutU32(&v, count);
  return v;
}

// The caller sets the limit for its kind of request; a count equal to maxCount is still accepted.
bool RangeRequest::Read(const uint8_t* p, size_t n, uint32_t maxCount) {
  FieldReader r(p, n);
  return r.U32(&handle) && r.I64(&offset) && r.U32(&count) && count <= maxCount;
}

// Both sizes come before both texts and count bytes, not characters. Moving "ab" to "c" writes 4,
// 2, then 4 and 2 bytes of text, 14 bytes in all.
std::vector<uint8_t> MoveRequest::Write() const {
  const std::vector<uint8_t> a = EncodeWirePath(source), b = EncodeWirePath(destination);
  std::vector<uint8_t> v;
  PutU32(&v, static_cast<uint32_t>(a.size()));
  PutU32(&v, static_cast<uint32_t>(b.size()));
  PutBytes(&v, a);
  PutBytes(&v, b);
  return v;
}

bool MoveRequest::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  uint32_t a, b;
  const uint8_t *pa, *pb;
  // The order matters: pa and pb are set only once Bytes has succeeded, and the short-circuit
  // keeps the decoders from seeing them otherwise. A bad destination fails after source has
  // already been replaced.
  return r.U32(&a) && r.U32(&b) && r.Bytes(a, &pa) && r.Bytes(b, &pb) && DecodeWirePath(pa, a, &source) &&
         DecodeWirePath(pb, b, &destination);
}

std::vector<uint8_t> ThumbnailRequest::Write() const {
  std::vector<uint8_t> v = EncodeWirePath(path);
  PutU32(&v, width);
  PutU32(&v, height);
  PutU32(&v, static_cast<uint32_t>(timeMs));
  return v;
}

// The path comes first without a length, so its size is whatever precedes the last 12 bytes: a
// 16-byte payload holds a 4-byte path. The check against 12 must come first, or n - 12 would wrap.
// Exactly 12 bytes mean an empty path.
bool ThumbnailRequest::Read(const uint8_t* p, size_t n) {
  if (n < 12 || !p) return false;
  const size_t m = n - 12;
  FieldReader r(p + m, 12);
  uint32_t t;
  if (!r.U32(&width) || !r.U32(&height) || !r.U32(&t)) return false;
  timeMs = static_cast<int32_t>(t);
  return width >= 1 && width <= 4096 && height >= 1 && height <= 4096 && DecodeWirePath(p, m, &path);
}

std::vector<uint8_t> RangesRequest::Write() const {
  std::vector<uint8_t> v;
  PutU32(&v, handle);
  PutU32(&v, total);
  for (const Range& g : ranges) {
    PutU64(&v, static_cast<uint64_t>(g.offset));
    PutU32(&v, g.count);
  }
  return v;
}

bool RangesRequest::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  // Bytes that do not divide into whole range records are refused before the old ranges are
  // cleared.
  if (!r.U32(&handle) || !r.U32(&total) || total > kMaxLibReadBytes || r.Left() % kRangeBytes != 0) return false;
  ranges.clear();
  // The sum is 64 bits wide because two counts of 0x80000000 would add up to 0 in 32 bits and slip
  // under total. With a total of 100, counts of 60 and 40 pass and 60 and 41 fail; a smaller sum
  // is accepted too.
  uint64_t sum = 0;
  while (r.Left()) {
    Range g;
    if (!r.I64(&g.offset) || !r.U32(&g.count)) return false;
    sum += g.count;
    if (sum > total) return false;
    ranges.push_back(g);
  }
  return true;
}

// ---- replies ----

std::vector<uint8_t> WriteListing(const std::vector<ListingEntry>& entries) {
  std::vector<uint8_t> v;
  PutU32(&v, static_cast<uint32_t>(entries.size()));
  for (const ListingEntry& e : entries) {
    const std::vector<uint8_t> name = EncodeWirePath(e.name);
    PutU32(&v, static_cast<uint32_t>(name.size()));
    PutBytes(&v, name);
    PutU64(&v, e.size);
    PutU32(&v, e.folder);
  }
  return v;
}

// The count is checked by division, which cannot overflow: a count of 3 with 40 bytes left fails,
// since 40 / 16 is 2. When a later entry is malformed, the entries before it stay in the list
// although the result is false.
bool ReadListing(const uint8_t* p, size_t n, std::vector<ListingEntry>* entries) {
  FieldReader r(p, n);
  uint32_t count;
  if (!r.U32(&count)) return false;
  entries->clear();
  // Each entry takes at least 16 bytes: a count cannot reserve more.
  if (count > r.Left() / 16) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ListingEntry e;
    uint32_t m;
    const uint8_t* name;
    if (!r.U32(&m) || !r.Bytes(m, &name) || !DecodeWirePath(name, m, &e.name) || !r.U64(&e.size) || !r.U32(&e.folder)) {
      return false;
    }
    entries->push_back(std::move(e));
  }
  return true;
}

std::vector<uint8_t> FileInfoReply::Write() const {
  std::vector<uint8_t> v;
  PutU64(&v, size);
  PutU32(&v, folder);
  return v;
}

bool FileInfoReply::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  return r.U64(&size) && r.U32(&folder);
}

std::vector<uint8_t> PrefetchDataMessage::Write() const {
  std::vector<uint8_t> v;
  v.reserve(kPrefetchHeadBytes + bytes.size());
  PutU32(&v, handle);
  PutU64(&v, static_cast<uint64_t>(offset));
  PutU32(&v, static_cast<uint32_t>(bytes.size()));
  PutBytes(&v, bytes);
  return v;
}

// The data is copied out, so unlike a write request the message stays valid after the payload is
// gone.
bool PrefetchDataMessage::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  uint32_t count;
  const uint8_t* data;
  if (!r.U32(&handle) || !r.I64(&offset) || !r.U32(&count) || !r.Bytes(count, &data)) return false;
  bytes.assign(data, data + count);
  return true;
}

std::vector<uint8_t> LinkInfoReply::Write() const {
  std::vector<uint8_t> v;
  PutU32(&v, isLink);
  // A path that is no link is answered with the flag alone, 4 bytes; the reader stops at the same
  // point.
  if (!isLink) return v;
  PutU32(&v, targetSize);
  PutBytes(&v, EncodeWirePath(target));
  qx::AppendLe16(&v, 0);
  return v;
}

bool LinkInfoReply::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  if (!r.U32(&isLink)) return false;
  target.clear();
  targetSize = 0;
  if (!isLink) return true;
  const uint8_t* text;
  // Taken before targetSize is read, so m still includes its 4 bytes. For the target "ab" m is 10:
  // 4 for the size, 4 of text and 2 of terminator. The text block is then m - 4 bytes, its
  // terminator sits at m - 6, and m - 6 bytes are decoded.
  const size_t m = r.Left();
  if (!r.U32(&targetSize) || m < 6 || (m - 4) % 2 != 0 || !r.Bytes(m - 4, &text)) return false;
  // The text ends with its terminator.
  if (text[m - 6] != 0 || text[m - 5] != 0) return false;
  // A NUL before the terminator is refused, so the target cannot read differently to code that
  // stops at the first NUL.
  return DecodeWirePath(text, m - 6, &target) && target.find('\0') == std::string::npos;
}

std::vector<uint8_t> WriteU64(uint64_t v) {
  std::vector<uint8_t> out;
  PutU64(&out, v);
  return out;
}

bool ReadU64(const uint8_t* p, size_t n, uint64_t* v) {
  FieldReader r(p, n);
  return r.U64(v);
}

// ---- media source requests ----

std::vector<uint8_t> WriteU32Fields(const std::vector<uint32_t>& fields) {
  std::vector<uint8_t> v;
  for (uint32_t f : fields) PutU32(&v, f);
  return v;
}

// The length must match exactly, with no trailing bytes allowed, and fields needs room for count
// values.
bool ReadU32Fields(const uint8_t* p, size_t n, size_t count, uint32_t* fields) {
  if (!p || n != count * 4) return false;
  FieldReader r(p, n);
  for (size_t i = 0; i < count; ++i)
    if (!r.U32(&fields[i])) return false;
  return true;
}

std::vector<uint8_t> OpenSourceReply::Write() const {
  return WriteU32Fields({static_cast<uint32_t>(result), key});
}

bool OpenSourceReply::Read(const uint8_t* p, size_t n) {
  // Reading into a local array leaves result and key untouched when the payload has the wrong
  // size.
  uint32_t f[2];
  if (!ReadU32Fields(p, n, 2, f)) return false;
  result = static_cast<int32_t>(f[0]);
  key = f[1];
  return true;
}

// Fields are written one by one, so the layout does not depend on struct padding: 4 bytes of tag
// and 18 of format make the 22 the reader insists on. cbSize is sent as a number only; no extra
// format bytes follow it.
std::vector<uint8_t> WriteAudioFormatReply(int32_t tag, const WaveFormatEx& f) {
  std::vector<uint8_t> v;
  PutU32(&v, static_cast<uint32_t>(tag));
  qx::AppendLe16(&v, f.wFormatTag);
  qx::AppendLe16(&v, f.nChannels);
  PutU32(&v, f.nSamplesPerSec);
  PutU32(&v, f.nAvgBytesPerSec);
  qx::AppendLe16(&v, f.nBlockAlign);
  qx::AppendLe16(&v, f.wBitsPerSample);
  qx::AppendLe16(&v, f.cbSize);
  return v;
}

bool ReadAudioFormatReply(const uint8_t* p, size_t n, int32_t* tag, WaveFormatEx* f) {
  if (!p || n != 22) return false;
  *tag = static_cast<int32_t>(qx::Le32(p));
  f->wFormatTag = qx::Le16(p + 4);
  f->nChannels = qx::Le16(p + 6);
  f->nSamplesPerSec = qx::Le32(p + 8);
  f->nAvgBytesPerSec = qx::Le32(p + 12);
  f->nBlockAlign = qx::Le16(p + 16);
  f->wBitsPerSample = qx::Le16(p + 18);
  f->cbSize = qx::Le16(p + 20);
  return true;
}

std::vector<uint8_t> WriteVideoFormatReply(uint32_t fourcc, const BitmapInfoHeader& f) {
  std::vector<uint8_t> v;
  PutU32(&v, fourcc);
  PutU32(&v, f.biSize);
  PutU32(&v, static_cast<uint32_t>(f.biWidth));
  // The sign survives the round trip, which matters because a negative biHeight marks a top-down
  // bitmap.
  PutU32(&v, static_cast<uint32_t>(f.biHeight));
  qx::AppendLe16(&v, f.biPlanes);
  qx::AppendLe16(&v, f.biBitCount);
  PutU32(&v, f.biCompression);
  PutU32(&v, f.biSizeImage);
  PutU32(&v, static_cast<uint32_t>(f.biXPelsPerMeter));
  PutU32(&v, static_cast<uint32_t>(f.biYPelsPerMeter));
  PutU32(&v, f.biClrUsed);
  PutU32(&v, f.biClrImportant);
  return v;
}

bool ReadVideoFormatReply(const uint8_t* p, size_t n, uint32_t* fourcc, BitmapInfoHeader* f) {
  if (!p || n != 44) return false;
  *fourcc = qx::Le32(p);
  f->biSize = qx::Le32(p + 4);
  f->biWidth = static_cast<int32_t>(qx::Le32(p + 8));
  f->biHeight = static_cast<int32_t>(qx::Le32(p + 12));
  f->biPlanes = qx::Le16(p + 16);
  f->biBitCount = qx::Le16(p + 18);
  f->biCompression = qx::Le32(p + 20);
  f->biSizeImage = qx::Le32(p + 24);
  f->biXPelsPerMeter = static_cast<int32_t>(qx::Le32(p + 28));
  f->biYPelsPerMeter = static_cast<int32_t>(qx::Le32(p + 32));
  f->biClrUsed = qx::Le32(p + 36);
  f->biClrImportant = qx::Le32(p + 40);
  return true;
}

// The message has no length field: everything after the 8-byte head is sound, possibly nothing.
// data points into the payload.
bool AudioDataMessage::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  if (!r.U32(&counter) || !r.U32(&coded)) return false;
  bytes = r.Left();
  return r.Bytes(bytes, &data);
}

bool VideoFrameMessage::Read(const uint8_t* p, size_t n) {
  FieldReader r(p, n);
  // The stated size must equal the rest exactly, so both a cut-off frame and one with trailing
  // bytes fail. data points into the payload here as well.
  return r.U32(&timeMs) && r.U32(&key) && r.U32(&bytes) && r.Left() == bytes && r.Bytes(bytes, &data);
}

int32_t TranscodeCodecType(uint32_t coding) {
  // Codes 0 and 2 give 7; every other value, unknown ones included, gives 6.
  return coding == 0 || coding == 2 ? 7 : 6;
}

int32_t TranscodeHeight(uint32_t code) {
  static constexpr int32_t kHeights[] = {240, 360, 480, 720, 1080};
  // Codes count from 1, so 3 gives 480. 0 or anything above 5 returns 0, which callers must treat
  // as no height.
  return code >= 1 && code <= 5 ? kHeights[code - 1] : 0;
}

int32_t TranscodeRate(uint32_t code) {
  static constexpr int32_t kRates[] = {25, 20, 15, 10, 5};
  // Same numbering as the heights, but falling: 1 gives 25 and 5 gives 5, with 0 for a code
  // outside the table.
  return code >= 1 && code <= 5 ? kRates[code - 1] : 0;
}

}  // namespace qx::player
