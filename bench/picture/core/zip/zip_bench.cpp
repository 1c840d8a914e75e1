// Zip folders of 500 JPEGs of 2 megapixels each: extraction into a fresh
// working folder beside Info-ZIP's unzip -q doing the same, and a new zip
// folder (the list's names and QXList.txt, as the document builds it)
// beside zip -q of the same files. Both outside tools run as programs, so
// their runs include their start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "picture/core/zip/zip_folder.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

// Times four jobs on one shared set of JPEG files: extracting a zip and building one, each by our
// code and by an outside program. The set is built on first use inside a temporary folder, and
// each benchmark asks for it before its timed loop, so that cost stays out of the results. Outputs
// go into the same folder, which is deleted when the program's static objects are destroyed.
constexpr int kFiles = 500;
constexpr int kWidth = 1632, kHeight = 1224;  // 2 megapixels
constexpr int kDistinct = 8;                  // different pictures among the files

struct BenchFolder {
  std::string path;
  BenchFolder() {
    // mkdtemp overwrites the X's in place, so the name has to be a writable array. If it fails,
    // path stays empty and the destructor removes nothing.
    char name[] = "/tmp/qx_zip_bench_XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~BenchFolder() {
    if (!path.empty()) fs::remove_all(path);
  }
};

const std::string& Folder() {
  static const BenchFolder folder;
  return folder.path;
}

// The seed changes both the wave frequencies and the grain, so each seed gives a different
// picture, and the same one each time.
std::vector<uint8_t> Photo(int seed) {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  uint32_t s = 12345u + seed;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      s = s * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the grain runs from -8 to 7. One value is shared by the
      // three colour channels of a pixel.
      const int grain = int(s >> 28) - 8;
      const double fx = double(x) / kWidth, fy = double(y) / kHeight;
      uint8_t* p = px.data() + (size_t(y) * kWidth + x) * 4;
      p[0] = uint8_t(std::clamp(int(110 + 80 * std::sin((fx + fy) * (5 + seed))) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(128 + 90 * std::cos(fy * 7 - fx * (2 + seed))) + grain, 0, 255));
      // The sums already fit a byte: this channel spans 28 to 228 before the grain and 20 to 235
      // after it.
      p[2] = uint8_t(std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 3)) + grain, 0, 255));
      p[3] = 255;
    }
  return px;
}

// The 500 files, and a zip of them made by zip -q.
struct Set {
  std::vector<std::string> files;
  std::string zip;
};

const Set& Files() {
  // The initialiser runs once, on the first call; later calls return the same set.
  static const Set set = [] {
    Set s;
    const std::string dir = Folder() + "/src";
    fs::create_directories(dir);
    std::vector<std::vector<uint8_t>> jpegs(kDistinct);
    for (int k = 0; k < kDistinct; ++k)
      qx::EncodeJpeg(qx::PixelsView{Photo(k).data(), kWidth, kHeight}, 90, &jpegs[size_t(k)]);
    for (int i = 0; i < kFiles; ++i) {
      // Starting at 1000 keeps the numbers four digits long, p1000 to p1499, so the shell's sorted
      // *.jpg matches the order of the vector.
      const std::string path = dir + "/p" + std::to_string(1000 + i) + ".jpg";
      // The pictures repeat in turn: file 8 holds picture 0 again. Zip compresses each entry by
      // itself, so the repeats do not make the archive smaller.
      const auto& j = jpegs[size_t(i % kDistinct)];
      qx::ReplaceFile(path, j.data(), j.size());
      s.files.push_back(path);
    }
    s.zip = Folder() + "/set.zip";
    // Changing into the folder first stores bare file names without directories. An empty path
    // records that zip failed.
    if (std::system(("cd '" + dir + "' && zip -q '" + s.zip + "' *.jpg").c_str()) != 0) s.zip.clear();
    return s;
  }();
  return set;
}

std::string FreshFolder(const char* name) {
  const std::string dir = Folder() + "/" + name;
  // Files left by the previous iteration have to go, because unzip without an overwrite option
  // asks before replacing them.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_ExtractZip_Ours(benchmark::State& state) {
  const Set& s = Files();
  for (auto _ : state) {
    // Emptying the folder can mean deleting 500 files, so it is kept out of the measured time.
    state.PauseTiming();
    const std::string dir = FreshFolder("ours");
    state.ResumeTiming();
    if (qx::picture::ExtractZip(s.zip, dir) != 1) state.SkipWithError("extraction failed");
  }
}

void BM_ExtractZip_UnzipQ(benchmark::State& state) {
  const Set& s = Files();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = FreshFolder("unzip");
    state.ResumeTiming();
    if (std::system(("unzip -q '" + s.zip + "' -d '" + dir + "'").c_str()) != 0) state.SkipWithError("unzip failed");
  }
}

void BM_BuildZipFolder_Ours(benchmark::State& state) {
  const Set& s = Files();
  std::vector<std::string> names;
  // The bare names are taken once, outside the timing; making them unique is part of the timed
  // work.
  for (const std::string& f : s.files) names.push_back(fs::path(f).filename().string());
  const std::string out = Folder() + "/ours.zip";
  for (auto _ : state) {
    // What the document does: the names made unique, the list, the zip.
    const std::vector<std::string> unique = qx::picture::UniqueZipNames(names);
    std::vector<qx::picture::ZipSourceFile> files;
    std::string list;
    for (size_t i = 0; i < s.files.size(); ++i) {
      // Entry i pairs the path on disk with its name in the archive, so unique has to keep the
      // order of s.files. The list text follows the same order.
      files.push_back({s.files[i], unique[i]});
      list += unique[i] + "\r\n";
    }
    if (qx::picture::WriteNewZip(out, files, "QXList.txt", list, {}) != qx::picture::ZipWriteResult::kDone)
      state.SkipWithError("zip failed");
  }
}

void BM_BuildZipFolder_ZipQ(benchmark::State& state) {
  // Called for its effect: the command below needs the src folder filled.
  Files();
  const std::string out = Folder() + "/zipq.zip";
  // The temporary stream closes at the end of the statement, so the list is on disk before zip
  // reads it.
  std::ofstream(Folder() + "/QXList.txt") << "list\r\n";
  for (auto _ : state) {
    state.PauseTiming();
    // Given an existing archive, zip would update it instead of building a new one.
    fs::remove(out);
    state.ResumeTiming();
    if (std::system(("cd '" + Folder() + "/src' && zip -q '" + out + "' *.jpg ../QXList.txt").c_str()) != 0)
      state.SkipWithError("zip failed");
  }
}

}  // namespace

// Wall time is used because the CPU time of this process would leave out the work of the programs
// started through the shell.
BENCHMARK(BM_ExtractZip_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExtractZip_UnzipQ)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BuildZipFolder_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BuildZipFolder_ZipQ)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
