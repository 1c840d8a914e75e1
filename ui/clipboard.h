// Pictures on the clipboard, as packed device-independent bitmaps (DIB: the
// header, for bit fields the masks, then the bottom-up rows padded to 4
// bytes). Callable from any thread: the clipboard is used on the interface
// thread and the caller waits.
//
// Our DIB is offered three ways: unchanged to the programs of the suite,
// as image/bmp (a 14-byte file header before the DIB) and as a picture any
// program can paste. Reading gives our own DIB back byte for byte; a picture
// from another program comes in the 124-byte form with ARGB masks, alpha
// included; another program's image/bmp comes as its DIB after the file
// header, which the caller's reader checks like any outside data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxui {

enum ClipboardResult : int {
  kClipboardOk = 1,
  kClipboardCannotOpen = 0,    // no clipboard (no application)
  kClipboardWriteFailed = -1,  // the DIB is not one we put, or it is cut short
  kClipboardNoPicture = -2,    // nothing on the clipboard reads as a picture
};

// What the programs show for the results above.
inline constexpr const char* kClipboardOpenFailedText = "クリップボードをオープンできませんでした";
inline constexpr const char* kClipboardWriteFailedText = "クリップボードへの書き込みに失敗しました";
inline constexpr const char* kClipboardReadFailedText = "クリップボードからデータが読み込めませんでした";

// Replaces the clipboard's contents by the DIB. Accepted: a 40-byte header
// with 24 or 32 bits (uncompressed), or the 124-byte header with 32 bits and
// the masks R 0x00FF0000, G 0x0000FF00, B 0x000000FF, A 0xFF000000; the rows
// must all be there (extra bytes after them are not put).
int PutClipboardDib(const uint8_t* dib, size_t size);
inline int PutClipboardDib(const std::vector<uint8_t>& dib) {
  return PutClipboardDib(dib.data(), dib.size());
}

// The clipboard's picture as a DIB (see the file comment).
int GetClipboardDib(std::vector<uint8_t>* dib);

// True when the clipboard holds something GetClipboardDib reads.
bool ClipboardHasPicture();

// Empties the clipboard.
int EmptyClipboard();

}  // namespace qxui
