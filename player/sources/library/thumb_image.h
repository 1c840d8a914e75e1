// CThumbImage: the picture of a library entry and its compressed form, the
// one the folder info file stores and peers send. The codec is a small
// intra-only DCT: the blue, green and red planes (alpha is not stored) are
// padded to whole 8 x 8 blocks, transformed in integers, quantised and
// written as category and zero-run tokens into a bit stream that fills each
// byte from its lowest bit.
//
// Compressed form (little-endian): u32 kind 0, i32 W, H, PW, PH (W and H
// rounded up to 8), u32 NB, NG, NR (bytes of the three plane streams), then
// the blue, green and red streams. The decoder takes the form as outside
// input: any other kind, W or H outside 1..4096, PW or PH that are not W
// and H rounded up, streams that run past the data, a stream cut short or a
// category above 10 make it "another kind": no pixels, nothing drawn.
//
// A thumbnail is used by one thread at a time; the tables are built once
// (thread-safe) and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxui {
class Canvas;
}

namespace qx::player {

inline constexpr int32_t kThumbHeaderBytes = 32;
inline constexpr int32_t kThumbMaxSide = 4096;

// ---- codec ----

// The basis B[u][x] and its transpose; the quantiser Q[v][u] = 2(v + u) + 3.
// Both are built once, whichever thread asks first.
void BuildBasisTables();
void BuildQuantiser();
int32_t BasisValue(int32_t u, int32_t x);
int32_t QuantiserValue(int32_t v, int32_t u);

// The 8 x 8 block at pixels (pitch bytes a row) into 64 quantised
// coefficients at out (outPitch values a row).
void ForwardDct8x8(const uint8_t* pixels, int32_t pitch, int32_t* out, int32_t outPitch);
// 64 coefficients (pitch values a row) into the block at pixels. Sums are
// taken in 64 bits, so any coefficients give clamped bytes.
void InverseDct8x8(const int32_t* coefficients, int32_t pitch, uint8_t* pixels, int32_t pixelPitch);
// The same two transforms, bit for bit, in vector registers where the
// processor has them (the plain ones above elsewhere): what the planes use.
// The inverse takes coefficients within +-1023, as the stream decoder gives
// them (the products then fit 16 bits).
void ForwardDct8x8Fast(const uint8_t* pixels, int32_t pitch, int32_t* out, int32_t outPitch);
void InverseDct8x8Fast(const int32_t* coefficients, int32_t pitch, uint8_t* pixels, int32_t pixelPitch);
// The coefficients of a pw x ph plane (block rows, zig-zag within a block)
// into a stream of at least pw x ph x 4 bytes; its byte count.
int32_t EncodeCoefficients(const int32_t* coefficients, int32_t pw, int32_t ph, uint8_t* stream);
// A plane stream of `bytes` bytes into the coefficients of a pw x ph plane;
// false when it ends early or holds a category above 10.
bool DecodeCoefficients(const uint8_t* stream, size_t bytes, int32_t pw, int32_t ph, int32_t* coefficients);
// Transform every block of the plane, then EncodeCoefficients.
int32_t EncodePlane(const uint8_t* plane, int32_t pw, int32_t ph, uint8_t* stream);
// DecodeCoefficients, then InverseDct8x8 for every block; false as above.
bool DecodePlane(const uint8_t* stream, size_t bytes, int32_t pw, int32_t ph, uint8_t* plane);

// The header of a compressed form, checked: true when the decoder takes it.
struct ThumbHeader {
  int32_t width = 0, height = 0, paddedWidth = 0, paddedHeight = 0;
  uint32_t streamBytes[3] = {0, 0, 0};  // blue, green, red
};
bool ParseThumbHeader(const uint8_t* bytes, size_t length, ThumbHeader* header);

// A w x h picture fitted into a bw x bh box, keeping its aspect (computed in
// doubles, sides truncated). A picture without area fits as 0 x 0.
void FitIntoBox(int32_t w, int32_t h, int32_t bw, int32_t bh, int32_t* fitWidth, int32_t* fitHeight);

// The drawing blend over pixels read from the screen: o = trunc(source
// alpha x opacity), each colour byte (s x o + b x (255 - o)) >> 8, alpha 0.
// source is w x h top-down; background w x h, bottom-up when asked. The
// opacity is held to 0..1 (none at all counts as 0).
void BlendThumbPixels(const uint8_t* source, uint8_t* background, int32_t w, int32_t h, bool backgroundBottomUp,
                      double opacity);

class CThumbImage {
 public:
  CThumbImage() = default;
  ~CThumbImage() = default;  // DeleteThumbImage
  CThumbImage(const CThumbImage&) = delete;
  CThumbImage& operator=(const CThumbImage&) = delete;

  // An opaque black picture of width x height, no compressed form.
  void CreateBlank(int32_t width, int32_t height);
  // A picture of width x height holding a copy of pixels (32-bit B, G, R,
  // A, top-down), no compressed form.
  void SetPixels(const uint8_t* source, int32_t width, int32_t height);
  // The w x h picture (32-bit, top-down) fitted into the box, opaque, no
  // compressed form; false (nothing changed) when it fits as nothing.
  bool SetFitted(const uint8_t* source, int32_t w, int32_t h, int32_t boxWidth, int32_t boxHeight);
  // A deep copy with the other's display size; drawing caches empty.
  void CopyFrom(const CThumbImage& other);
  // Keeps a copy of the bytes; the stored size from the header; the display
  // size fitted into the box; no pixels yet.
  void FromCompressed(int32_t boxWidth, int32_t boxHeight, const uint8_t* bytes, size_t length);
  // The pixels at the display size, decoded (once) first; null for a form
  // the decoder refuses or a picture without area.
  const uint8_t* GetPixels();
  // Decodes the form into a buffer of storedWidth x storedHeight pixels;
  // 1, or 0 for a form the decoder refuses.
  int32_t DecodeTo(uint8_t* pixels) const;
  // Makes the compressed form from the pixels when there is none.
  void Compress();
  // A new display size; pixels are resampled, the form stays.
  void Resize(int32_t width, int32_t height);
  // Draws the picture at cx x cy over what the canvas shows at (x, y), at
  // the opacity. Defined by the player's window layer (player/ui/library).
  void DrawTo(qxui::Canvas& dc, int32_t x, int32_t y, int32_t cx, int32_t cy, double opacity);

  bool HasCompressed() const { return !compressed.empty(); }
  int32_t CompressedSize() const { return static_cast<int32_t>(compressed.size()); }
  // The source of a drawing at cx x cy (steps 1 and 4 of DrawTo): the
  // pixels, or the scaled copy, made again when the size changed. Null
  // when there is nothing to draw.
  const uint8_t* DrawingSource(int32_t cx, int32_t cy);

  std::vector<uint8_t> pixels;      // width x height x 4, or empty
  std::vector<uint8_t> background;  // the last drawing area, bottom-up
  std::vector<uint8_t> scaled;      // pixels at the last drawing size
  int32_t width = 0, height = 0;    // the display size
  // The size of the compressed form: its header's W and H (the decoder
  // writes exactly this many pixels).
  int32_t storedWidth = 0, storedHeight = 0;
  int32_t backgroundWidth = 0, backgroundHeight = 0;
  int32_t scaledWidth = 0, scaledHeight = 0;
  std::vector<uint8_t> compressed;
};

// Frees the thumbnail and everything it holds.
inline void DeleteThumbImage(CThumbImage* thumbnail) {
  delete thumbnail;
}

}  // namespace qx::player
