// The picture list on one core. Opening a folder of 10,000 numbered files
// sorted by their numbered names, beside `ls -v` listing the same folder
// (its run includes its start). One hundred thumbnails of 12-megapixel
// JPEGs made by the document's thumbnail maker, beside ImageMagick's
// mogrify making 256 x 256 ones of the same files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "picture/core/settings.h"
#include "picture/ui/document.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the six X's in place, so the name has to be a writable array. If it fails, path
// stays empty and the destructor removes nothing.
struct BenchFolder {
  std::string path;
  BenchFolder() {
    char name[] = "/tmp/qx_list_bench_XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~BenchFolder() {
    if (!path.empty()) fs::remove_all(path);
  }
};

// The folder is made on the first call and destroyed at program exit, so the files under it
// outlast every benchmark that shares them.
const std::string& Folder() {
  static const BenchFolder folder;
  return folder.path;
}

class BenchEnvironment : public qx::picture::DocumentEnvironment {
 public:
  BenchEnvironment() {
    std::vector<uint8_t> tail;
    qx::picture::ConfigBlock1 c1{};
    qx::picture::SetDefaultSettings(qx::picture::SettingsEnvironment{1920, 1080, Folder() + "/"}, &config, &c1, &tail);
    // Ten times the 100 pictures of the thumbnail run, which still reads the first thumbnail after
    // making the last.
    config.thumbCacheMax = 1000;
  }
  qx::picture::ConfigBlock& Config() override { return config; }
  // Spill and undo numbers come from one counter, so a number given to one kind is not given to
  // the other.
  int32_t NewTempNumber() override { return n_++; }
  std::string SpillFile(int32_t n) const override { return Folder() + "/Tmp" + std::to_string(n) + ".tmp"; }
  int32_t NewUndoNumber() override { return n_++; }
  std::string UndoFile(int32_t n) const override { return Folder() + "/Bin" + std::to_string(n) + ".bin"; }
  std::string AppTitle() const override { return "bench"; }
  qx::picture::ConfigBlock config{};

 private:
  int32_t n_ = 0;
};

// 10,000 files "photo<n>.jpg" created in a shuffled order.
const std::string& NumberedFolder() {
  static const std::string path = [] {
    const std::string dir = Folder() + "/numbered";
    fs::create_directories(dir);
    std::vector<int> numbers(10000);
    for (int i = 0; i < 10000; ++i) numbers[i] = i + 1;
    // The fixed seed gives the same creation order on each run, and the shuffle keeps that order
    // from already being the sorted one.
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(5));
    // Each file holds the single byte x, not a picture: the runs on this folder check only count
    // and names. The temporary stream closes at the end of the statement, so 10,000 files are
    // never open together.
    for (int n : numbers) std::ofstream(dir + "/photo" + std::to_string(n) + ".jpg") << "x";
    return dir;
  }();
  return path;
}

void BM_OpenFolder10000_NumberedNames_Ours(benchmark::State& state) {
  BenchEnvironment env;
  env.config.sortOrder = 2;
  for (auto _ : state) {
    qx::picture::CDreampaintboxDoc doc(&env);
    doc.Core().ListFiles().OpenFolder(NumberedFolder());
    // The last name tells a numbered sort from a plain one: as text, photo9999.jpg would come
    // last, since 9 is above 1. The count is tested first, so index 9999 is read only when it
    // exists.
    if (doc.Core().itemCount != 10000 || doc.Core().items[9999].path.find("photo10000.jpg") == std::string::npos)
      state.SkipWithError("wrong list");
    benchmark::DoNotOptimize(doc.Core().items.get());
  }
}
BENCHMARK(BM_OpenFolder10000_NumberedNames_Ours)->Unit(benchmark::kMillisecond);

// The scan and the numbered-name sort alone, without the document's items.
void BM_ScanAndSort10000_NumberedNames_Ours(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<qx::picture::ScanRecord> records;
    qx::picture::ScanFolder(NumberedFolder(), 0, 2, &records);
    std::vector<qx::picture::ScanRecord*> sorted;
    // These pointers lead into records, which must not grow or go away while sorted is in use.
    for (auto& r : records) sorted.push_back(&r);
    qx::picture::SortScanRecords(&sorted, 2, false);
    if (sorted.size() != 10000 || sorted.back()->path.find("photo10000.jpg") == std::string::npos)
      state.SkipWithError("wrong order");
  }
}
BENCHMARK(BM_ScanAndSort10000_NumberedNames_Ours)->Unit(benchmark::kMillisecond);

void BM_OpenFolder10000_NumberedNames_LsV(benchmark::State& state) {
  // Built before the loop, so making the folder is not timed here; the shell that std::system
  // starts is.
  const std::string command = "ls -v '" + NumberedFolder() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
}
BENCHMARK(BM_OpenFolder10000_NumberedNames_LsV)->Unit(benchmark::kMillisecond);

// 100 12-megapixel JPEGs: four photographs, each linked 25 times.
const std::string& PhotoFolder() {
  static const std::string path = [] {
    const std::string dir = Folder() + "/photos";
    fs::create_directories(dir);
    constexpr int w = 4000, h = 3000;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int k = 0; k < 4; ++k) {
      // Restarted from a fixed value for each picture, so the four differ from one another but
      // come out the same on each run.
      uint32_t seed = 77 + k;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          seed = seed * 1664525u + 1013904223u;
          // The top four bits give 0 to 15, so the grain is -8 to 7. The widest channel, p[2],
          // then stays within about 20 to 235, inside the clamp.
          const int grain = int(seed >> 28) - 8;
          uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
          p[0] = uint8_t(std::clamp(int(110 + 80 * std::sin((x + y * k) * 0.002)) + grain, 0, 255));
          p[1] = uint8_t(std::clamp(int(128 + 90 * std::cos(y * 0.003 - x * 0.001)) + grain, 0, 255));
          p[2] = uint8_t(std::clamp(int(128 + 100 * std::sin(x * 0.004 + k)) + grain, 0, 255));
          p[3] = 255;
        }
      qx::SaveJpeg(dir + "/src" + std::to_string(k) + ".jpg", qx::PixelsView{px.data(), w, h}, 90);
    }
    // p0, p4, p8 and so on share the data of src0, and p1, p5, p9 that of src1: 100 names for the
    // disk space of four files.
    for (int i = 0; i < 100; ++i)
      fs::create_hard_link(dir + "/src" + std::to_string(i % 4) + ".jpg", dir + "/p" + std::to_string(i) + ".jpg");
    // The data lives on through the links. Without this step the folder would list 104 pictures
    // and fail the count of 100.
    for (int k = 0; k < 4; ++k) fs::remove(dir + "/src" + std::to_string(k) + ".jpg");
    return dir;
  }();
  return path;
}

void BM_Thumbnails100_12Mp_Ours(benchmark::State& state) {
  BenchEnvironment env;
  env.config.sortOrder = 2;
  qx::picture::CDreampaintboxDoc doc(&env);
  doc.Core().ListFiles().OpenFolder(PhotoFolder());
  // An error set before the loop keeps the loop from running at all.
  if (doc.Core().itemCount != 100) state.SkipWithError("wrong list");
  for (auto _ : state) {
    int made = 0;
    for (int i = 0; i < doc.Core().itemCount; ++i) {
      doc.Core().Thumbnails().DropThumbnail(i);
      // Adds up the results, so the total of 100 checked below needs a 1 from each picture.
      made += doc.Core().Thumbnails().MakeThumbnail(i);
    }
    // A 4000 x 3000 picture fitted into 256 x 256 becomes 256 x 192, so the width is the side that
    // reaches 256.
    if (made != 100 || doc.Core().items[0].thumbnail->width != 256) state.SkipWithError("thumbnails missing");
  }
}
BENCHMARK(BM_Thumbnails100_12Mp_Ours)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Thumbnails100_12Mp_Mogrify(benchmark::State& state) {
  const std::string out = Folder() + "/mogrified";
  fs::create_directories(out);
  // With -path the results go to a folder of their own, which must already exist; without it
  // mogrify would overwrite its sources. The *.jpg stands outside the quotes so that the shell
  // expands it.
  const std::string command = "mogrify-im6.q16 -path '" + out + "' -resize 256x256 '" + PhotoFolder() + "'/*.jpg";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("mogrify failed");
}
BENCHMARK(BM_Thumbnails100_12Mp_Mogrify)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
