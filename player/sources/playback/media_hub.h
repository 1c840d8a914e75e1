// CMediaHub, the player's frame decoder front-end: one QXV frame payload of
// any coding into 32-bit pixels (rows top-down), with its DCT decoder and
// its Huffman segment workers; the colour adjustment the presenter applies
// to every picture; and the pixel helper of the conversion jobs. The table
// of media source slots joins it later.
//
// One hub decodes one frame at a time; every reader and playback object
// has its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/qxv/frame_decode.h"
#include "engine/media/qxv/qxv_format.h"

class CDctCodec;

namespace qx::player {

// The process-wide clamp table: entries 0..255 the index, 256..511 give
// 255, 512..1023 give 0; indexed with (value & 0x3FF) it clamps any value
// in -512..767 to 0..255.
const uint8_t* ClampTable();

// Huffman workers for a processor count under a thread limit: 0 for one
// processor, else 2 (2-3), 4 (4-7) or 8.
int32_t HuffmanWorkersFor(uint32_t processors, int32_t threadLimit);

class CMediaHub {
 public:
  CMediaHub();
  ~CMediaHub();
  CMediaHub(const CMediaHub&) = delete;
  CMediaHub& operator=(const CMediaHub&) = delete;

  // The thread limit (low 6 bits of EncodeFlags, 1..16) the decoders use.
  void SetThreadLimit(int32_t limit);
  // Sets up the DCT decoder for a picture size with min(processors, thread
  // limit) threads, output 32-bit top-down; 1, or 0 for a size it cannot
  // decode.
  int32_t InitDctDecoder(int32_t width, int32_t height);
  void ReleaseDctDecoder();
  // Starts the Huffman workers now (0, 2, 4 or 8); otherwise the first
  // Huffman payload starts them by processors and thread limit. Segmented
  // payloads of less than 64 KB decode on the calling thread (the hand-off
  // costs more) unless always is set.
  int32_t StartHuffmanWorkers(int32_t count, bool always = false);
  int32_t HuffmanWorkers() const { return payloads_.Workers(); }

  // A DCT frame of the coding fourcc ("QXV2", "QXV3", "QXV6", "QXV7") into
  // out (width x height x 4 bytes), or with out null only into the
  // decoder's state. 1, or 0 when the payload does not decode.
  int32_t DecodeDctFrame(int32_t key, const uint8_t* payload, int64_t size, uint8_t* out,
                         uint32_t fourcc = QxvFourCC(3));
  // A raw frame ("QXV0", "QXV1", "QXV4", "QXV5", "QXV8") of width x height:
  // a key frame replaces the reference picture (RawReferenceBytes bytes), a
  // delta adds its run-length words to it; with convert the reference goes
  // to out as 32-bit top-down pixels, a "QXV8" delta flattened over the
  // background. 1, or 0 for another FourCC or a payload that does not fit.
  int32_t DecodeRawFrame(uint32_t fourcc, int32_t key, const uint8_t* payload, int64_t size, uint8_t* reference,
                         uint8_t* out, int32_t width, int32_t height, int32_t convert);
  // 1 when the file is a movie the player plays: a QXV movie, or one whose
  // picture the Media Foundation or DirectShow reader decodes; else 0.
  static int32_t CanPlay(const std::string& path);

  // Bytes of the reference picture of a raw coding; 0 for others.
  static int64_t RawReferenceBytes(uint32_t fourcc, int32_t width, int32_t height);
  // The largest payload a frame of the coding and size can have.
  int64_t MaxPayloadBytes(uint32_t fourcc, int32_t width, int32_t height) const;

  int32_t lastSourceKind = 0;
  uint32_t background = 0;  // 0x00RRGGBB under flattened alpha; nothing sets it

 private:
  bool EnsureScratch(int64_t bytes);
  void StartWorkersOnce();

  std::unique_ptr<CDctCodec> dct_;
  int32_t dctWidth_ = 0, dctHeight_ = 0;
  QxvPayloadDecoder payloads_;
  bool workersReady_ = false;
  int32_t threadLimit_ = 16;
  uint8_t* scratch_ = nullptr;  // unpacked frames and run-length words
  int64_t scratchBytes_ = 0;
};

// Adds a delta of run-length words (deltaBytes bytes) to a reference
// picture of referenceBytes bytes, 4-byte unit by unit, each byte modulo
// 256: a word 0x77nnnnnn and the next word v add v to nnnnnn units (v = 0
// skips them), any other word adds itself to one unit. False (the
// reference perhaps partly changed) when the words are malformed or do not
// cover the picture exactly.
bool ApplyRunDelta(const uint8_t* delta, int64_t deltaBytes, uint8_t* reference, int64_t referenceBytes);

// The colour adjustments the presenter applies, each only when on and in
// this order, channels B, G, R (alpha untouched), each step clamped:
// brightness (-100..100), contrast, saturation, colour temperature.
void AdjustPictureColours(uint8_t* pixels, int32_t width, int32_t height, int32_t brightnessOn, int32_t brightness,
                          int32_t contrastOn, int32_t contrast, int32_t saturationOn, int32_t saturation,
                          int32_t temperatureOn, int32_t temperature);

// Puts a planar 4:2:0 picture (sw x sh) on a canvas of dw x dh filled with
// black (luma 16, chroma 128) at (x, y) rounded down to even; what lies
// outside the canvas is cut off.
void PlacePlanar420OnCanvas(const uint8_t* source, int32_t sw, int32_t sh, int32_t x, int32_t y, uint8_t* canvas,
                            int32_t dw, int32_t dh);

}  // namespace qx::player
