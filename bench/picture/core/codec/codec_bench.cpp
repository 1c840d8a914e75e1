// The picture program's load and save paths on one core. Loading: a
// 24-megapixel JPEG whose Exif orientation is 6, decoded and turned upright,
// beside TurboJPEG's lossless quarter turn of the same file followed by its
// decode. Saving: 200- and 300-colour pictures by the saving rules beside
// ImageMagick's convert writing the same formats from raw pixels (its run
// includes its start).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "engine/gif/gif_codec.h"
#include "picture/core/codec/picture_load.h"
#include "picture/core/codec/picture_save.h"
#include "platform/file.h"

namespace {

// 6000 / 16 = 375 and 4000 / 16 = 250, both exact. A lossless turn moves whole blocks, so there
// are no partial blocks at the edges to treat apart.
constexpr int kJpegW = 6000, kJpegH = 4000;  // 24 megapixels, whole 16 x 16 blocks
constexpr int kSaveW = 1920, kSaveH = 1080;

// A folder of this run's files, removed at exit.
struct BenchFolder {
  // Stays empty when mkdtemp fails; the destructor then removes nothing.
  std::string path;
  BenchFolder() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the six X's in place.
    char name[] = "/tmp/qx_codec_bench_XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~BenchFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// The folder is made at the first call and removed when the static is destroyed at normal exit, so
// files in it can be shared by the benchmarks of one run.
std::string Folder() {
  static const BenchFolder folder;
  return folder.path;
}

// A photograph-like picture: smooth shapes with fine grain.
std::vector<uint8_t> Photo(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  // A fixed seed gives the same grain, and so the same JPEG input, in each run.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the grain runs from -8 to 7. The high bits of such a
      // generator are far less regular than the low ones.
      const int grain = int(seed >> 28) - 8;
      const double fx = double(x) / w, fy = double(y) / h;
      uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
      // With these amplitudes the three channels stay between 20 (128 - 100 - 8) and 235 (128 +
      // 100 + 7); the clamp matters once an amplitude is raised.
      p[0] = uint8_t(std::clamp(int(110 + 80 * std::sin((fx + fy) * 5)) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(128 + 90 * std::cos(fy * 7 - fx * 2)) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 3)) + grain, 0, 255));
      p[3] = 255;
    }
  return px;
}

// The JPEG with an Exif block of orientation 6 after its SOI.
const std::string& RotatedJpeg() {
  static const std::string path = [] {
    std::vector<uint8_t> jpeg;
    // The vector from Photo is a temporary that lives until the end of this statement, so the
    // pointer in the view is valid during the encoding but not after it.
    qx::EncodeJpeg(qx::PixelsView{Photo(kJpegW, kJpegH).data(), kJpegW, kJpegH}, 90, &jpeg);
    const uint8_t exif[] = {0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                            1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, 6,   0,   0,  0, 0, 0, 0, 0};
    // The SOI marker takes two bytes, hence the insertion at offset 2.
    jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
    const std::string p = Folder() + "/rotated.jpg";
    qx::ReplaceFile(p, jpeg.data(), jpeg.size());
    return p;
  }();
  return path;
}

void BM_LoadJpegExif6_Ours(benchmark::State& state) {
  const std::string& path = RotatedJpeg();
  for (auto _ : state) {
    qx::picture::LoadedPicture l;
    qx::picture::LoadItemImage(path, 0, &l);
    // The upright picture must be 4000 wide, the stored height. A width of 6000 would mean that
    // the turn was left out and the comparison was uneven.
    if (l.loadError || l.plain.width != kJpegH) state.SkipWithError("load");
    benchmark::DoNotOptimize(l.plain.bytes.get());
  }
}

// The same work through TurboJPEG: read the file, turn it without loss, decode the result. The
// handles and the output buffer are made before the loop and reused.
void BM_LoadJpegExif6_TurboJpegTransform(benchmark::State& state) {
  const std::string& path = RotatedJpeg();
  tjhandle transform = tjInitTransform(), decompress = tjInitDecompress();
  std::vector<uint8_t> out(size_t(kJpegW) * kJpegH * 4);
  for (auto _ : state) {
    std::string file;
    // Read inside the loop because LoadItemImage also starts from a path. The limit of 1 GiB is
    // far above this file's size.
    qx::ReadFileHead(path, size_t(1) << 30, &file);
    unsigned char* turned = nullptr;
    unsigned long turnedSize = 0;
    tjtransform t{};
    t.op = TJXOP_ROT90;
    // The turn swaps the sides, so the decode asks for kJpegH by kJpegW. Pitch 0 means rows
    // without padding, which fills the 96,000,000 bytes of the buffer exactly.
    if (tjTransform(transform, reinterpret_cast<const unsigned char*>(file.data()), file.size(), 1, &turned,
                    &turnedSize, &t, 0) != 0 ||
        tjDecompress2(decompress, turned, turnedSize, out.data(), kJpegH, 0, kJpegW, TJPF_BGRA, 0) != 0)
      state.SkipWithError("turbojpeg");
    // tjTransform allocates the turned JPEG, since it is handed a null pointer, so each iteration
    // has to free its own.
    tjFree(turned);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(transform);
  tjDestroy(decompress);
}

// n distinct colours in blocks across the picture.
const std::vector<uint32_t>& Colours(int n) {
  static std::vector<uint32_t> pictures[2];
  // One cached picture for counts up to 256 and one for counts above. The slot doesn't record n,
  // so use a single count on each side, as SaveCases does with 200 and 300.
  std::vector<uint32_t>& p = pictures[n > 256 ? 1 : 0];
  if (p.empty()) {
    p.resize(size_t(kSaveW) * kSaveH);
    for (int y = 0; y < kSaveH; ++y)
      for (int x = 0; x < kSaveW; ++x) {
        // Blocks of 24 x 24 pixels, 80 to a row and 45 rows, make 3600 blocks: enough to show 300
        // colours 12 times over.
        const int k = ((y / 24) * 80 + x / 24) % n;
        // Blue and red repeat after 256 steps, so green tells the rounds apart: k = 0 has green 20
        // and k = 256 has green 80, with blue 0 and red 255 in both.
        p[size_t(y) * kSaveW + x] =
            0xFF000000u | uint32_t(255 - k % 256) << 16 | uint32_t(20 + 60 * (k / 256)) << 8 | uint32_t(k % 256);
      }
    // The same pixels for ImageMagick, which reads them from this file as raw BGRA.
    const std::string raw = Folder() + "/colours" + std::to_string(n) + ".bgra";
    qx::ReplaceFile(raw, p.data(), p.size() * 4);
  }
  return p;
}

// The index order is shared with the guids in BM_Save_Ours and with the test for format 2 (TIFF)
// in BM_Save_ImageMagick.
const char* Extension(int format) {
  static const char* const names[] = {"png", "gif", "tif", "bmp"};
  return names[format];
}

void BM_Save_Ours(benchmark::State& state) {
  const int colours = int(state.range(0)), format = int(state.range(1));
  const qx::picture::Guid guids[] = {qx::picture::kImageFormatPNG, qx::picture::kImageFormatGIF,
                                     qx::picture::kImageFormatTIFF, qx::picture::kImageFormatBMP};
  const std::vector<uint32_t>& p = Colours(colours);
  const std::string out = Folder() + "/ours." + Extension(format);
  for (auto _ : state)
    if (qx::picture::SaveImageFile(out, guids[format], p.data(), kSaveW, kSaveH, 0xFFFFFF, 80) != 1)
      state.SkipWithError("save");
  state.SetLabel(std::string(Extension(format)) + ", " + std::to_string(colours) + " colours");
}

void BM_Save_ImageMagick(benchmark::State& state) {
  const int colours = int(state.range(0)), format = int(state.range(1));
  // Called for its raw file, which the command reads; without it this benchmark would fail when
  // run alone.
  Colours(colours);
  const std::string command = "convert-im6.q16 -size " + std::to_string(kSaveW) + "x" + std::to_string(kSaveH) +
                              " -depth 8 bgra:" + Folder() + "/colours" + std::to_string(colours) + ".bgra " +
                              (format == 2 ? "-compress LZW " : "") + "-alpha off " + Folder() + "/im." +
                              Extension(format);
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("convert-im6.q16");
  state.SetLabel(std::string(Extension(format)) + ", " + std::to_string(colours) + " colours");
}

// Eight cases: 200 colours fit a 256-entry palette and 300 don't, each in the four formats.
void SaveCases(benchmark::internal::Benchmark* b) {
  for (int colours : {200, 300})
    for (int format = 0; format < 4; ++format) b->Args({colours, format});
}

// The initialiser runs before main, so the GIF thread limit is in place before the first benchmark
// starts.
const bool kOneCore = [] {
  SetGifThreadLimit(1);
  return true;
}();

}  // namespace

BENCHMARK(BM_LoadJpegExif6_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadJpegExif6_TurboJpegTransform)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Save_Ours)->Apply(SaveCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_ImageMagick)->Apply(SaveCases)->Unit(benchmark::kMillisecond);
