/*
 * Moves pictures between packed DIBs and the Qt clipboard. A put checks the header, then offers
 * the same picture in three formats within one data object; a get tries the suite's format, PNG,
 * BMP and any other image in that order and stops at the first that reads. Clipboard work runs
 * inside CallOnUi, whose lambdas write the caller's locals by reference, so the code depends on
 * that call returning only after the lambda has run. Each result starts as the value to report
 * when the lambda leaves early.
 */
#include "ui/clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstring>

#include "platform/byte_order.h"
#include "ui/ui_thread.h"

namespace qxui {

namespace {

// The suite's own format: the DIB exactly as it was put.
const char kDibFormat[] = "application/x-qx-dib";
const char kBmpFormat[] = "image/bmp";
const char kPngFormat[] = "image/png";

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
constexpr size_t kInfoHeader = 40, kV5Header = 124, kFileHeader = 14;

using qx::Le16;
using qx::Le32;
using qx::StoreLe16;
using qx::StoreLe32;

struct DibShape {
  int width = 0, height = 0;  // height < 0: rows top-down
  int bits = 0;
  size_t header = 0;
  size_t stride = 0;
  size_t total = 0;  // header and rows
  bool alpha = false;
};

// Checks a DIB of the forms we put; false for anything else.
bool ReadShape(const uint8_t* dib, size_t size, DibShape* s) {
  if (!dib || size < kInfoHeader) return false;
  const uint32_t header = Le32(dib);
  const int32_t width = static_cast<int32_t>(Le32(dib + 4));
  const int32_t height = static_cast<int32_t>(Le32(dib + 8));
  const uint16_t planes = Le16(dib + 12), bits = Le16(dib + 14);
  const uint32_t compression = Le32(dib + 16), colours = Le32(dib + 32);
  // A nonzero colour count would put a palette between header and rows, which the offsets here
  // don't allow for. The height bounds also keep the negations of height further down from
  // overflowing.
  if (planes != 1 || colours != 0 || width <= 0 || width > 32767 || height == 0 || height < -32767 || height > 32767)
    return false;
  if (header == kInfoHeader) {
    if (compression != kBiRgb || (bits != 24 && bits != 32)) return false;
  } else if (header == kV5Header) {
    // The size test stands first because the masks lie at bytes 40 to 55, past the 40 bytes known
    // to exist.
    if (size < kV5Header || compression != kBiBitfields || bits != 32 || Le32(dib + 40) != 0x00FF0000u ||
        Le32(dib + 44) != 0x0000FF00u || Le32(dib + 48) != 0x000000FFu || Le32(dib + 52) != 0xFF000000u)
      return false;
    s->alpha = true;
  } else {
    return false;
  }
  s->width = width;
  s->height = height;
  s->bits = bits;
  s->header = header;
  // Rows are padded to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes hold 9 bytes of pixels.
  s->stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  s->total = header + s->stride * static_cast<size_t>(height < 0 ? -height : height);
  return size >= s->total;
}

// The picture of a checked DIB for other programs; a 32-bit DIB without
// masks is opaque to them, its fourth byte being unused.
QImage PictureOf(const uint8_t* dib, const DibShape& s) {
  const int rows = s.height < 0 ? -s.height : s.height;
  QImage img(s.width, rows, QImage::Format_ARGB32);
  if (img.isNull()) return img;
  for (int y = 0; y < rows; ++y) {
    // Image rows run top-down, so a bottom-up DIB is read from its last stored row: with 10 rows,
    // y = 0 takes stored row 9.
    const uint8_t* src = dib + s.header + s.stride * static_cast<size_t>(s.height < 0 ? y : rows - 1 - y);
    auto* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < s.width; ++x, src += s.bits / 8) {
      const int a = s.alpha ? src[3] : 255;
      dst[x] = qRgba(src[2], src[1], src[0], a);
    }
  }
  return img;
}

// A picture as the 124-byte DIB with ARGB masks, rows bottom-up.
std::vector<uint8_t> ArgbDibOf(const QImage& picture) {
  // The conversion gives colours that are not premultiplied by alpha, in the 32-bit layout the
  // QRgb reads below need.
  const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
  const size_t w = static_cast<size_t>(img.width()), h = static_cast<size_t>(img.height());
  // Four bytes per pixel make every row a multiple of 4, so no padding is needed; header fields
  // not stored below stay 0.
  std::vector<uint8_t> dib(kV5Header + w * h * 4, 0);
  uint8_t* p = dib.data();
  StoreLe32(p, kV5Header);
  StoreLe32(p + 4, static_cast<uint32_t>(w));
  StoreLe32(p + 8, static_cast<uint32_t>(h));
  StoreLe16(p + 12, 1);
  StoreLe16(p + 14, 32);
  StoreLe32(p + 16, kBiBitfields);
  StoreLe32(p + 20, static_cast<uint32_t>(w * h * 4));
  // The same four masks ReadShape insists on for the 124-byte header.
  StoreLe32(p + 40, 0x00FF0000u);
  StoreLe32(p + 44, 0x0000FF00u);
  StoreLe32(p + 48, 0x000000FFu);
  StoreLe32(p + 52, 0xFF000000u);
  StoreLe32(p + 56, 0x73524742u);  // colour space: sRGB
  StoreLe32(p + 108, 4);           // intent: pictures
  for (size_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(img.constScanLine(static_cast<int>(h - 1 - y)));
    uint8_t* dst = p + kV5Header + y * w * 4;
    for (size_t x = 0; x < w; ++x, dst += 4) {
      dst[0] = static_cast<uint8_t>(qBlue(src[x]));
      dst[1] = static_cast<uint8_t>(qGreen(src[x]));
      dst[2] = static_cast<uint8_t>(qRed(src[x]));
      dst[3] = static_cast<uint8_t>(qAlpha(src[x]));
    }
  }
  return dib;
}

// False without an application object and also for a plain QCoreApplication, since
// QGuiApplication::clipboard() needs the GUI kind.
bool HaveApplication() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

int PutClipboardDib(const uint8_t* dib, size_t size) {
  DibShape s;
  if (!ReadShape(dib, size, &s)) return kClipboardWriteFailed;
  int result = kClipboardCannotOpen;
  CallOnUi([&] {
    if (!HaveApplication()) return;
    // Cut to s.total, so bytes after the last row reach none of the formats.
    const QByteArray own(reinterpret_cast<const char*>(dib), static_cast<qsizetype>(s.total));
    QByteArray bmp(static_cast<qsizetype>(kFileHeader), '\0');
    auto* h = reinterpret_cast<uint8_t*>(bmp.data());
    h[0] = 'B';
    h[1] = 'M';
    StoreLe32(h + 2, static_cast<uint32_t>(kFileHeader + s.total));
    // Offset of the pixel rows from the file's start: 14 + 40 = 54 or 14 + 124 = 138.
    StoreLe32(h + 10, static_cast<uint32_t>(kFileHeader + s.header));
    bmp.append(own);
    const QImage img = PictureOf(dib, s);
    if (img.isNull()) {
      result = kClipboardWriteFailed;
      return;
    }
    // Made only once the image exists, so the early return above has nothing to free; setMimeData
    // takes ownership.
    auto* data = new QMimeData;
    data->setData(kDibFormat, own);
    data->setData(kBmpFormat, bmp);
    data->setImageData(img);
    QGuiApplication::clipboard()->setMimeData(data);
    result = kClipboardOk;
  });
  return result;
}

int GetClipboardDib(std::vector<uint8_t>* dib) {
  if (!dib) return kClipboardNoPicture;
  int result = kClipboardCannotOpen;
  CallOnUi([&] {
    if (!HaveApplication()) return;
    // From here on, a failure means no readable picture rather than no clipboard.
    result = kClipboardNoPicture;
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    if (!m) return;
    // If ReadShape refuses the bytes, the search goes on with the other formats.
    if (m->hasFormat(kDibFormat)) {
      const QByteArray own = m->data(kDibFormat);
      DibShape s;
      const auto* p = reinterpret_cast<const uint8_t*>(own.constData());
      if (ReadShape(p, static_cast<size_t>(own.size()), &s)) {
        dib->assign(p, p + s.total);
        result = kClipboardOk;
        return;
      }
    }
    // Tried ahead of BMP, so a program offering both is read through ArgbDibOf, with alpha.
    if (m->hasFormat(kPngFormat)) {
      QImage img;
      if (img.loadFromData(m->data(kPngFormat), "PNG")) {
        *dib = ArgbDibOf(img);
        result = kClipboardOk;
        return;
      }
    }
    if (m->hasFormat(kBmpFormat)) {
      const QByteArray bmp = m->data(kBmpFormat);
      if (static_cast<size_t>(bmp.size()) > kFileHeader + 4 && bmp[0] == 'B' && bmp[1] == 'M') {
        const auto* p = reinterpret_cast<const uint8_t*>(bmp.constData());
        dib->assign(p + kFileHeader, p + bmp.size());
        result = kClipboardOk;
        return;
      }
    }
    if (m->hasImage()) {
      const QImage img = qvariant_cast<QImage>(m->imageData());
      if (!img.isNull()) {
        *dib = ArgbDibOf(img);
        result = kClipboardOk;
      }
    }
  });
  return result;
}

// Asks only which formats are on offer and decodes nothing.
bool ClipboardHasPicture() {
  bool has = false;
  CallOnUi([&] {
    if (!HaveApplication()) return;
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    has = m && (m->hasFormat(kDibFormat) || m->hasFormat(kPngFormat) || m->hasFormat(kBmpFormat) || m->hasImage());
  });
  return has;
}

int EmptyClipboard() {
  int result = kClipboardCannotOpen;
  CallOnUi([&] {
    if (!HaveApplication()) return;
    QGuiApplication::clipboard()->clear();
    result = kClipboardOk;
  });
  return result;
}

}  // namespace qxui
