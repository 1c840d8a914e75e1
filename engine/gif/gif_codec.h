// CGifCodec: the suite's GIF reader, analyser, compositor and writer, with its
// colour tables, LZW coder, palette builders and quantisers.
//
// One object holds one GIF picture or animation: the logical screen, a global
// colour table, the frames (palette indices, position, size, local table,
// graphic-control data), the loop count, the comment and a composition canvas.
// An object has no lock and is used by one thread at a time; only the
// quantiser's band threads run inside one call.
//
// Pixels are 32-bit B, G, R, A in memory, rows top-down. Colour tables keep
// every colour in file order (red | green << 8 | blue << 16 | 0xFF000000) and,
// for tables read from a file or set from a builder, in display order too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qx {
class FileReplacer;
}

struct PaletteBuilder;

// Kinds of colour table.
enum GifPaletteKind : int32_t {
  kGifPaletteCube = 0,      // generated colour cube, mapped through levelTable
  kGifPaletteList = 1,      // explicit list of colours
  kGifPaletteFourColor = 2  // black, red, green, blue: dithered at a third of the intensity
};

struct GifPalette {
  int32_t bits = 0;     // size exponent 1..8; 0 = no table
  int32_t entries = 0;  // colours held
  int32_t kind = kGifPaletteList;
  std::vector<uint32_t> fileColors;     // red, green, blue, 0xFF bytes
  std::vector<uint32_t> displayColors;  // blue, green, red, 0xFF bytes; may be empty
  std::vector<uint8_t> levelTable;      // cube tables: nearest level of each channel value

  // Drops the colours; bits 0.
  void Clear();
  // Replaces the table by the builder's colours (kind list, bits the smallest
  // that holds them, arrays of 2^bits entries zero-filled past the colours).
  void SetFromBuilder(const PaletteBuilder& builder);
  // The file-order colour of an index; 0 for an index the table does not hold.
  uint32_t FileColor(int32_t index) const;
  // The display-order colour of an index; 0 for an index the table does not hold.
  uint32_t DisplayColor(int32_t index) const;
};

struct GifFrame {
  int32_t left = 0, top = 0;
  int32_t width = 0, height = 0;
  int32_t transparentIndex = -1;
  int32_t disposalBits = 0;  // graphic-control packed byte & 0x1C: 0, 4, 8 (background), 12 (previous)
  int32_t interlaced = 0;
  int32_t delay = 0;  // 1/100 s
  GifPalette localPalette;
  std::vector<uint8_t> lzwData;  // image data as read; freed once decoded
  int32_t minCodeSize = 0;
  std::vector<uint8_t> indices;  // width x height palette indices, rows top-down, once decoded or filled

  bool Decoded() const { return !indices.empty() || width <= 0 || height <= 0; }
};

// One cluster of the clustering quantiser, or one palette colour of a builder.
struct PaletteColor {
  uint32_t color = 0;  // file order, alpha 255
  int32_t pixelCount = 0;
  double error = 0;  // accumulated squared distances of its members
  double sum0 = 0, sum1 = 0, sum2 = 0;
};

// Up to 256 palette colours: the clustering's working set and the form in
// which the animated GIF creator keeps its palettes.
struct PaletteBuilder {
  static constexpr int32_t kCapacity = 256;
  PaletteColor colors[kCapacity];
  int32_t count = 0;
};

// One distinct 24-bit colour of the pictures being clustered.
struct DistinctColor {
  int32_t cluster;  // index of its PaletteColor
  uint32_t color;
  int32_t pixelCount;
  int32_t distance;  // squared distance to its cluster's colour
};

class CGifCodec {
 public:
  CGifCodec();
  ~CGifCodec();
  CGifCodec(const CGifCodec&) = delete;
  CGifCodec& operator=(const CGifCodec&) = delete;

  // Frees frames, tables, comment, analysis text, canvas and saved area;
  // loop count -1, background index 0; turns the analysis text on. Screen
  // size and lastComposed stay.
  void Reset();
  void FreeFrames();
  // Appends an empty frame (no table, no transparency); returns its index.
  int32_t AddFrame();

  // Reads a GIF file. 0 when the file was opened (also when it ends
  // abnormally: the frames read before the fault stay usable, frameCount
  // tells how many), -1 when it cannot be opened, is not a plain file or is
  // larger than kMaxFileBytes.
  static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;
  int32_t ReadFile(const char* path);
  // The same from bytes in memory (never read past size).
  int32_t ReadMemory(const uint8_t* data, size_t size);

  // The bare frame: width x height pixels of that frame's display colours,
  // the transparent index giving 0. False for a frame index out of range.
  bool GetFramePixels(int32_t frame, uint32_t* destination);
  // Composes the frame onto the canvas honouring the earlier frames'
  // disposal; copies the canvas (screen size) to destination when given;
  // *hasAlpha = 1 when some canvas pixel has alpha below 255.
  bool ComposeFrame(int32_t frame, uint32_t* destination, int32_t* hasAlpha);

  // Writes the object as a GIF89a file: 0 on success, -1 when the file cannot
  // be created or written or a size does not fit the format (an existing file
  // then keeps its content). The frames keep their rows as they were.
  int32_t WriteFile(const char* path);
  // Streaming writer: BeginFile writes the header, tables, loop block and
  // comment and keeps the file open; AppendFrames writes every frame held;
  // EndFile writes the trailer, closes and puts the file in place. Each
  // returns 0 or -1; after a failure, or when the object is destroyed before
  // EndFile, nothing is left behind and an existing file keeps its content.
  int32_t BeginFile(const char* path);
  int32_t AppendFrames();
  int32_t EndFile();

  void AppendLog(const char* text);

  // Decodes one frame's LZW data into at most destinationLength bytes;
  // returns the bytes produced.
  size_t LzwDecode(const uint8_t* data, size_t length, int32_t minCodeSize, uint8_t* destination,
                   size_t destinationLength);
  // Encodes count indices (each below 2^minCodeSize) with minimum code size
  // 2..8: clear code first, end code last.
  std::vector<uint8_t> LzwEncode(const uint8_t* indices, size_t count, int32_t minCodeSize);

  // Palettes. Bits are 1..8. The operations compare bytes 0, 1 and 2 of a
  // pixel with the same bytes of the table's file-order colours, so pass
  // pixels swapped to file order when the table is to be written to a file;
  // SetFramePixels, CountDistinctColors and AssignColors take display-order
  // pixels and swap them themselves. Alpha is ignored.
  void SetDefaultPalette(int32_t bits, int32_t webSafe);
  void MakeGrayPalette(int32_t bits);
  void SetExactPalette(const uint32_t* pixels, int32_t width, int32_t height, int32_t bits);
  void ReducePalette(const uint32_t* pixels, int32_t width, int32_t height, int32_t bits, int32_t webSafe);
  // One palette over many pictures (display-order pixels).
  void BeginColorCount(GifPalette& table, int32_t bits);
  void CountDistinctColors(const uint32_t* pixels, int32_t width, int32_t height);
  void BeginColorAssign(GifPalette& table);
  void AssignColors(const uint32_t* pixels, int32_t width, int32_t height);
  void FinishPalette(GifPalette& table);

  // Maps the picture into frame 0 (the frame's local table or the global one).
  void QuantizeFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t dither);
  // colourMode 0 maps each pixel's grey value (without dithering).
  void QuantizeFrameThreaded(const uint32_t* pixels, int32_t width, int32_t height, int32_t dither, int32_t colourMode);
  // Maps display-order pixels into frame n.
  void SetFramePixels(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height, int32_t dither);
  // Writes frame 0's colours back into its pixels, keeping each pixel's alpha.
  void IndicesToPixels(uint32_t* pixels);
  // Gives frame n a transparent index when the picture has pixels of alpha 0.
  void AssignTransparentIndex(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height);

  // Public state read directly by the view, the document and the creators.
  int32_t screenWidth = 0, screenHeight = 0;
  std::vector<uint32_t> canvas;  // screen size, display order
  int32_t lastComposed = -1;
  int32_t backgroundIndex = 0;
  std::string comment;
  int32_t loopCount = -1;  // -1 none given, 0 endless, n plays
  int32_t frameCount = 0;
  GifPalette globalPalette;
  std::vector<std::unique_ptr<GifFrame>> frames;
  std::string logText;
  int32_t logEnabled = 0;
  GifFrame* currentFrame = nullptr;

  struct Lzw;
  struct Clustering;
  struct LzwDeleter {
    void operator()(Lzw* p) const;
  };
  struct ClusteringDeleter {
    void operator()(Clustering* p) const;
  };

 private:
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool DecodeFrame(GifFrame& f);
  void DrawFrame(const GifFrame& f);
  void ClearRect(const GifFrame& f);
  const GifPalette& TableOf(const GifFrame& f) const;
  GifPalette& TableOf(GifFrame& f);
  int32_t WriteHeader(std::FILE* out);
  int32_t WriteFrame(std::FILE* out, GifFrame& f);
  void CloseFailed();
  uint8_t* FreshCache();
  void QuantizeInto(GifFrame& f, const uint32_t* pixels, int32_t width, int32_t height, int32_t dither,
                    int32_t colourMode, bool threaded);
  void ReduceClusters(GifPalette& table);

  std::vector<uint32_t> savedArea_;
  std::unique_ptr<Lzw, LzwDeleter> lzw_;
  std::unique_ptr<Clustering, ClusteringDeleter> clustering_;
  std::unique_ptr<uint8_t[]> cache_;            // colour cache, 2^24 bytes
  std::unique_ptr<qx::FileReplacer> openFile_;  // the file being written, until EndFile
};

// True when the file opens and starts with "GIF".
bool IsGifFile(const char* path);

// The host's thread limit for the quantiser's band threads (0 = none). Band
// work uses the processor count, capped by this limit and by 32.
void SetGifThreadLimit(uint32_t limit);
int32_t GifBandThreadCount();

// Fixed tables.
void BuildWebSafeTables();
// The 216 web-safe colours in file order and the nearest web-safe level of each value.
const uint32_t* WebSafeColors();
const uint8_t* WebSafeLevel();
int32_t WebSafeIndex(uint32_t color);
// Fills table with the fixed table for n bits (fileColors must hold 2^n
// entries); returns its colour count.
int32_t BuildDefaultPalette(GifPalette& table, int32_t n, int32_t webSafe);
// A 256-entry web-safe cube (entries 216..255 black) with its level table; returns 216.
int32_t BuildWebSafePalette(GifPalette& table);
// Index of the nearest colour of the table (cube tables arithmetically);
// cache: 2^24 bytes, 0xFF = unknown, or null.
int32_t NearestPaletteIndex(uint32_t color, const GifPalette& table, uint8_t* cache);

PaletteBuilder* NewPaletteBuilder();
void FreePaletteBuilder(PaletteBuilder* builder);
void PaletteToBuilder(const GifPalette& table, PaletteBuilder& builder);

// Writes bytes as sub-blocks of at most 255 bytes and a 0 terminator.
bool WriteGifSubBlocks(const uint8_t* bytes, size_t length, std::FILE* file);
int32_t Pow2(int32_t n);
