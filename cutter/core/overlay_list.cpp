/*
 * Writes and reads the overlay and zoom lists, reads the older binary record file, loads overlay
 * pictures as pixels and computes the rectangle a zoom shows. The writers put header and count in
 * front and leave the records to the line functions shared with movie lists. In reverse,
 * OpenTextList decodes the bytes and checks the first two lines, then the shared functions parse
 * the counted records. The list readers fill a local vector and hand it to the caller only after
 * full success.
 */
#include "cutter/core/overlay_list.h"

#include <cmath>
#include <cstring>

#include "common/picture_io/picture_io.h"
#include "cutter/core/movie_list.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace qx::cutter {

namespace {

constexpr char16_t kLegacyMagic[] = u"QXVEDIT_TELOP_PIC";
constexpr size_t kLegacyMagicUnits = 18;  // with its zero
constexpr size_t kLegacyPathUnits = 260;

// The text after the header line, or false when the first line is not
// header. The text is UTF-8 afterwards.
bool OpenTextList(std::string_view bytes, const char* header, std::string* text, size_t* pos, int32_t* count) {
  *text = LegacyTextToUtf8(bytes);
  *pos = 0;
  // NextListLine moves *pos along, so after success it stands at the first record. A bad or
  // negative count fails here, before a record is read.
  std::string_view line;
  if (!NextListLine(*text, pos, &line) || line.empty() || line != header) return false;
  return NextListLine(*text, pos, &line) && !line.empty() && ParseListCount(line, count) && *count >= 0;
}

int32_t LeInt(const uint8_t* p) {
  return static_cast<int32_t>(Le32(p));
}

double LeReal(const uint8_t* p) {
  const uint64_t bits = uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32);
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

double TruncateToMilliseconds(double v) {
  const double scaled = v * 1000.0;
  // Beyond the range of a 64-bit integer (and NaN) there is nothing to cut.
  if (!(std::fabs(scaled) < 9.0e18)) return v;
  return static_cast<double>(static_cast<int64_t>(scaled)) * 0.001;
}

// ---- overlay lists ------------------------------------------------------------

std::string WriteOverlayList(const std::vector<TelopPicEntry>& entries) {
  std::string out(kOverlayListHeader);
  out += "\r\n";
  out += std::to_string(entries.size());
  out += "\r\n";
  AppendOverlayLines(entries, {}, &out);
  return out;
}

bool IsLegacyOverlayList(std::string_view bytes) {
  if (bytes.size() < kLegacyMagicUnits * 2) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < kLegacyMagicUnits; ++i)
    if (Le16(p + 2 * i) != static_cast<uint16_t>(kLegacyMagic[i])) return false;
  return true;
}

bool ReadLegacyOverlayList(std::string_view bytes, std::vector<TelopPicEntry>* entries) {
  if (!IsLegacyOverlayList(bytes) || bytes.size() < kLegacyOverlayHeadBytes) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // The count follows the 36 magic bytes. The check below divides what is left by the record size:
  // 1160 bytes hold (1160 - 40) / 560 = 2 records, so a count of 3 fails. Extra bytes at the end
  // are accepted.
  const int32_t count = LeInt(p + 36);
  // Every counted record must be in the file before anything is made of it.
  if (count < 0 || static_cast<uint64_t>(count) > (bytes.size() - kLegacyOverlayHeadBytes) / kLegacyOverlayRecordBytes)
    return false;
  std::vector<TelopPicEntry> read;
  read.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* r = p + kLegacyOverlayHeadBytes + kLegacyOverlayRecordBytes * static_cast<size_t>(i);
    std::u16string path;
    for (size_t u = 0; u < kLegacyPathUnits; ++u) {
      const uint16_t ch = Le16(r + 2 * u);
      if (ch == 0) break;
      path.push_back(static_cast<char16_t>(ch));
    }
    TelopPicEntry e;
    e.path = Utf16ToUtf8(path);
    // The 260 path units take bytes 0 to 519, so the values begin at 520. Bytes 532 to 535 are
    // skipped, and the fades keep their default of 0.
    e.kind = LeInt(r + 520);
    e.x = LeInt(r + 524);
    e.y = LeInt(r + 528);
    e.start = LeReal(r + 536);
    e.end = LeReal(r + 544);
    read.push_back(std::move(e));
  }
  *entries = std::move(read);
  return true;
}

bool ReadOverlayList(std::string_view bytes, std::vector<TelopPicEntry>* entries) {
  // The binary form has to be recognised before any text decoding. Once its magic matches, a
  // failed read is final and the text form is not tried.
  if (IsLegacyOverlayList(bytes)) return ReadLegacyOverlayList(bytes, entries);
  std::string text;
  size_t pos = 0;
  int32_t count = 0;
  if (!OpenTextList(bytes, kOverlayListHeader, &text, &pos, &count)) return false;
  std::vector<TelopPicEntry> read;
  if (!ReadOverlayLines(text, &pos, count, std::string(), &read, true)) return false;
  *entries = std::move(read);
  return true;
}

// ---- zoom lists -----------------------------------------------------------------

std::string WriteZoomList(const std::vector<ZoomRegion>& regions) {
  std::string out(kZoomListHeader);
  out += "\r\n";
  out += std::to_string(regions.size());
  out += "\r\n";
  AppendZoomLines(regions, &out);
  return out;
}

bool ReadZoomList(std::string_view bytes, std::vector<ZoomRegion>* regions) {
  std::string text;
  size_t pos = 0;
  int32_t count = 0;
  if (!OpenTextList(bytes, kZoomListHeader, &text, &pos, &count)) return false;
  std::vector<ZoomRegion> read;
  if (!ReadZoomLines(text, &pos, count, &read, true)) return false;
  *regions = std::move(read);
  return true;
}

// ---- pictures and rectangles --------------------------------------------------------

std::vector<uint32_t> LoadOverlayPicture(const std::string& path, int32_t* width, int32_t* height) {
  *width = *height = 0;
  DecodedPicture pic;
  if (DecodePicture(path, &pic) != kPictureOk || pic.width <= 0 || pic.height <= 0 || !pic.pixels) return {};
  std::vector<uint32_t> pixels(static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height));
  // Bytes B, G, R, A are the pixel 0xAARRGGBB read little-endian.
  const uint8_t* s = pic.pixels.get();
  for (size_t i = 0; i < pixels.size(); ++i, s += 4) pixels[i] = Le32(s);
  *width = pic.width;
  *height = pic.height;
  return pixels;
}

// The size is the frame divided by the scale: 1920 x 1080 at scale 2 gives 960 x 540, which a
// centre of 50, 50 puts at 480, 270. Nothing is clamped, so a centre of 0, 0 gives -480, -270. A
// scale that is zero, negative or NaN gives the empty rectangle.
ZoomRect ZoomRectangle(int32_t frameWidth, int32_t frameHeight, double scale, double centreX, double centreY) {
  ZoomRect r;
  if (!(scale > 0)) return r;
  r.width = static_cast<int32_t>(frameWidth * (1.0 / scale));
  r.height = static_cast<int32_t>(frameHeight * (1.0 / scale));
  r.x = static_cast<int32_t>(frameWidth * centreX * 0.01 - r.width / 2);
  r.y = static_cast<int32_t>(frameHeight * centreY * 0.01 - r.height / 2);
  return r;
}

}  // namespace qx::cutter
