// The library folder model over local folders: what is listed (folders and
// movies, never other files), the listing order and both sort commands,
// names the file system allows, finding entries, what a rescan keeps, and
// the per-file settings exchanged with the settings record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "engine/pixel/scale.h"
#include "player/sources/library/lib_folder.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

// Reads through GetEntryName rather than the entry fields, so comparisons cover order and
// displayed names together.
std::vector<std::string> Names(const CLibFolder& f) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < f.Count(); ++i) v.push_back(f.GetEntryName(i));
  return v;
}

// A small QXV movie, written once per test folder and copied under names.
std::string Movie(const qxtest::ScratchDir& dir) {
  // The master copy lies in the scratch folder itself, while the tests open its subfolder "lib",
  // so it never shows up in a listing.
  const std::string path = dir.File(".movie");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.w = 16;
  m.h = 8;
  m.frames = 3;
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  // A failed write is reported and the path is returned all the same.
  EXPECT_TRUE(qxvtest::WriteTestMovie(path, m));
  return path;
}

void CopyTo(const std::string& from, const std::string& to) {
  // Without overwrite_existing, copy_file throws when the target is already there.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

TEST(LibFolder, ListsFoldersAndMoviesInOrderAndSortsOnCommand) {
  qxtest::ScratchDir dir("player_folder_sort");
  const std::string movie = Movie(dir);
  const std::string lib = dir.File("lib");
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  // The names are chosen so that length order and text order differ: "10.qxv" is longer than
  // "a.qxv" but begins with a lower character.
  for (const char* n : {"b.qxv", "a.qxv", "10.qxv", "2.qxv"}) CopyTo(movie, lib + "/" + n);
  ASSERT_EQ(mkdir((lib + "/z").c_str(), 0755), 0);
  qxvtest::WriteFile(lib + "/notes.txt", "text", 4);
  // The right extension is not enough: a .qxv file of zero bytes must stay out of the listing.
  qxvtest::WriteFile(lib + "/empty.qxv", "", 0);

  CLibFolder folder;
  folder.Open(lib);
  // A fresh listing puts folders first, then shorter names before longer ones, then goes by
  // character. So "2.qxv" with 5 characters precedes "10.qxv" with 6.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"z", "2.qxv", "a.qxv", "b.qxv", "10.qxv"}));
  EXPECT_EQ(folder.entries[0]->isFolder, 1);
  EXPECT_EQ(folder.entries[1]->movieKind, 1);
  EXPECT_EQ(folder.entries[1]->size, std::filesystem::file_size(movie));
  // The sort commands compare the text without looking at length first, so "10.qxv" now precedes
  // "2.qxv". Passing true reverses the movies, but the folder "z" stays on top in both directions.
  folder.Sort(false);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"z", "10.qxv", "2.qxv", "a.qxv", "b.qxv"}));
  folder.Sort(true);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"z", "b.qxv", "a.qxv", "2.qxv", "10.qxv"}));

  CLibItem a;
  a.SetPath(lib + "/a.qxv");
  // FindItem gives the position in the current order. After the descending sort that order is z,
  // b, a, so the answer is 2.
  EXPECT_EQ(folder.FindItem(a), 2);
  CLibItem text;
  text.SetPath(lib + "/notes.txt");
  EXPECT_EQ(folder.FindItem(text), -1);
  EXPECT_EQ(text.GetMovieKind(), 0);
  EXPECT_EQ(a.GetMovieKind(), 1);

  // Opening the open folder again keeps its order; Reload scans afresh.
  folder.Open(lib);
  // "b.qxv" at index 1 is the result of the descending sort. A rescan into the fresh order would
  // have put "2.qxv" there, as Reload does next.
  EXPECT_EQ(folder.GetEntryName(1), "b.qxv");
  folder.Reload();
  EXPECT_EQ(folder.GetEntryName(1), "2.qxv");
  // An index past the five entries yields an empty name instead of reading outside the list.
  EXPECT_EQ(folder.GetEntryName(9), "");
}

TEST(LibFolder, NamesTheFileSystemAllowsAndOtherMovies) {
  qxtest::ScratchDir dir("player_folder_names");
  const std::string movie = Movie(dir);
  const std::string lib = dir.File("lib");
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  const std::string angle = "PC1<0100A8C0:D967.qxv";
  // These first two bytes are not valid UTF-8. The name must come back byte for byte, without
  // replacement characters.
  const std::string bytes = "\xff\xfe-raw.qxv";
  // 246 + 4 = 250 bytes, just under the 255-byte limit for a file name on common Linux file
  // systems.
  const std::string longName = std::string(246, 'n') + ".qxv";
  const std::string japanese = "映画.qxv";
  for (const std::string& n : {angle, bytes, longName, japanese}) CopyTo(movie, lib + "/" + n);
  bool mp4 = false;
  // The MP4 is expected only if ffmpeg is installed and could encode it, so the test also runs on
  // machines without it. The result for tone.wav is not kept because no outcome puts that name in
  // the wanted list: a file with sound alone is no movie.
  if (qxtest::HaveProgram("ffmpeg")) {
    mp4 =
        qxtest::RunCommand("ffmpeg -v error -f lavfi -i testsrc2=s=64x48:r=10 -t 0.5 -c:v libx264 -pix_fmt yuv420p '" +
                           lib + "/clip.mp4'") == 0;
    qxtest::RunCommand("ffmpeg -v error -f lavfi -i sine=r=8000 -t 0.5 '" + lib + "/tone.wav'");
  }
  CLibFolder folder;
  folder.Open(lib);
  std::vector<std::string> want = {angle, japanese, bytes, longName};
  if (mp4) want.insert(want.begin(), "clip.mp4");
  std::vector<std::string> names = Names(folder);
  // Both lists are sorted the same way because only the set of names matters here; the listing
  // order is checked at the end.
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  for (const std::string& n : want) {
    CLibItem item;
    item.SetPath(lib + "/" + n);
    const int32_t at = folder.FindItem(item);
    ASSERT_GE(at, 0) << n;
    // movieKind tells the two sorts of movie apart: 1 for QXV, 2 for a movie in another format.
    EXPECT_EQ(folder.entries[size_t(at)]->movieKind, n == "clip.mp4" ? 2 : 1) << n;
    // A local name with "<" is shown whole.
    EXPECT_EQ(folder.GetEntryName(at), n);
  }
  // Shorter names first, then code units: the long name comes last.
  EXPECT_EQ(folder.GetEntryName(folder.Count() - 1), longName);
}

TEST(LibFolder, RescanKeepsWhatItKnewOfUnchangedFilesAndSettingsTravel) {
  qxtest::ScratchDir dir("player_folder_rescan");
  const std::string movie = Movie(dir);
  const std::string lib = dir.File("lib");
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  CopyTo(movie, lib + "/keep.qxv");
  CopyTo(movie, lib + "/grow.qxv");
  CopyTo(movie, lib + "/gone.qxv");
  CLibFolder folder;
  folder.Open(lib);
  ASSERT_EQ(folder.Count(), 3);

  PlayerSettings s = DefaultPlayerSettings(1920, 1080);
  s.ZoomMode = 2;
  s.Brightness = -30;
  s.BrightnessOn = 1;
  s.EqualiserOn = 1;
  s.EqualiserPreset = "ロック";
  // More decimals than an entry stores, so the way back shows the rounding: 4.5678 becomes 4567
  // thousandths and returns as 4.567. The volume 0.377 becomes 37 percent and returns as 0.37.
  s.EqualiserGains[3] = 4.5678;
  s.EqualiserBoost = -2.25;
  s.Volume = 0.377;
  s.Mute = 1;
  for (int32_t i = 0; i < folder.Count(); ++i) {
    folder.SetEntrySettings(i, s);
    folder.entries[size_t(i)]->resumeTime = 1234;
  }
  const int32_t keep = folder.FindItem(*folder.entries[0]->item);
  // Starts from the defaults, so values equal to those in s can only have come from the entry.
  PlayerSettings back = DefaultPlayerSettings(1920, 1080);
  folder.GetEntrySettings(keep, &back);
  EXPECT_EQ(back.ZoomMode, 2);
  EXPECT_EQ(back.Brightness, -30);
  EXPECT_EQ(back.EqualiserPreset, "ロック");
  EXPECT_DOUBLE_EQ(back.EqualiserGains[3], 4.567);  // thousandths of a dB, truncated
  EXPECT_DOUBLE_EQ(back.EqualiserBoost, -2.25);
  EXPECT_DOUBLE_EQ(back.Volume, 0.37);  // whole percent, truncated
  EXPECT_EQ(back.Mute, 1);
  // With three entries, 99 and -1 lie past either end. Nothing is asserted afterwards; the calls
  // only have to return.
  folder.SetEntrySettings(99, s);  // out of range: nothing
  folder.GetEntrySettings(-1, &back);

  // A rescan keeps what it knew of an unchanged file, starts a file whose
  // size changed afresh and drops one that went.
  std::filesystem::resize_file(lib + "/grow.qxv", std::filesystem::file_size(movie) + 10);
  std::filesystem::remove(lib + "/gone.qxv");
  // Cleared first, so that the 1 seen after the scan is known to come from this scan.
  folder.changed = 0;
  folder.Scan(false);
  ASSERT_EQ(folder.Count(), 2);
  EXPECT_EQ(folder.changed, 1);
  CLibItem grow, kept;
  grow.SetPath(lib + "/grow.qxv");
  kept.SetPath(lib + "/keep.qxv");
  const CLibEntry& g = *folder.entries[size_t(folder.FindItem(grow))];
  const CLibEntry& k = *folder.entries[size_t(folder.FindItem(kept))];
  EXPECT_EQ(k.resumeTime, 1234);
  // videoSettings[1] carries ZoomMode, so the 2 set above survives the rescan, while the resized
  // file is back at 0.
  EXPECT_EQ(k.videoSettings[1], 2);
  // -1 is the resume time of an entry that has none, and "----" below is its preset name before
  // any is chosen.
  EXPECT_EQ(g.resumeTime, -1);
  EXPECT_EQ(g.videoSettings[1], 0);
  EXPECT_EQ(g.equaliserPreset, "----");

  // UpdateEntry: into the entry of that name, or appended.
  CLibEntry update;
  update.Assign(g);
  update.resumeTime = 99;
  // The result tells which way it went: 1 when an entry of that name was updated, 0 when the entry
  // was appended. Changing only the name is enough to turn the second call into an append, taking
  // the count from 2 to 3.
  EXPECT_EQ(folder.UpdateEntry(update), 1);
  EXPECT_EQ(folder.entries[size_t(folder.FindItem(grow))]->resumeTime, 99);
  update.name = "new.qxv";
  EXPECT_EQ(folder.UpdateEntry(update), 0);
  EXPECT_EQ(folder.Count(), 3);
}

// ---------------------------------------------------------------- the info file

namespace {

std::string InfoPath(const std::string& lib) {
  return lib + "/" + CLibFolder::kInfoFileName;
}

// A missing file gives an empty vector, so callers can compare contents without checking for
// existence first.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> b(std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0);
  FILE* f = fopen(path.c_str(), "rb");
  if (f) {
    EXPECT_EQ(fread(b.data(), 1, b.size(), f), b.size());
    fclose(f);
  }
  return b;
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& b) {
  qxvtest::WriteFile(path, b.data(), b.size());
}

// A picture whose pixels tell where they are.
std::vector<uint8_t> Pattern(int32_t w, int32_t h, int32_t seed) {
  std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
      // The value wraps at 256: with seed 3, x = 84 gives 255 and x = 85 gives 2. Together with
      // the 8 x 8 checkerboard in the third channel, a shifted or swapped picture differs clearly
      // from the right one.
      px[0] = uint8_t(x * 3 + seed);
      px[1] = uint8_t(y * 5);
      px[2] = uint8_t((x / 8 + y / 8 + seed) % 2 ? 200 : 40);
      px[3] = 255;
    }
  return p;
}

// A library folder holding copies of a small QXV movie under the names.
std::string Library(const qxtest::ScratchDir& dir, const std::vector<std::string>& names) {
  const std::string movie = Movie(dir);
  const std::string lib = dir.File("lib");
  std::filesystem::create_directories(lib);
  // Each name gets the same bytes, so the files of a library begin with equal sizes and a test
  // changes a size on purpose where it needs one.
  for (const std::string& n : names) CopyTo(movie, lib + "/" + n);
  return lib;
}

}  // namespace

TEST(LibFolderInfo, TheFileOfOneEntryIsTheGolden184Bytes) {
  qxtest::ScratchDir dir("player_info_golden");
  const std::string lib = Library(dir, {"a.qxv"});
  CLibFolder folder;
  folder.Open(lib);
  ASSERT_EQ(folder.Count(), 1);
  // Opening a folder without info file and without losses writes none.
  EXPECT_FALSE(std::filesystem::exists(InfoPath(lib)));
  // "Flat" has four bytes like the default "----", so the entry keeps the size it has without a
  // preset.
  folder.entries[0]->equaliserPreset = "Flat";
  folder.SaveInfoFile();
  const std::vector<uint8_t> b = ReadAll(InfoPath(lib));
  // 6 bytes of header, 2 of name length and 5 of name put the first record at 13. A record is a
  // tag byte, a four-byte length and its data; the eight records take 9 + 9 + 56 + 13 + 9 + 49 +
  // 21 + 5 = 171 bytes, and 13 + 171 = 184.
  ASSERT_EQ(b.size(), 184u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "qxv0");
  EXPECT_EQ(b[4] | b[5] << 8, 1);
  EXPECT_EQ(b[6] | b[7] << 8, 5);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 13), "a.qxv");
  // The tags in the writer's order, at their places; tag 3's length field
  // says 51, tag 7's says 40 for its 44 bytes.
  const std::pair<size_t, uint8_t> tags[] = {{13, 1},   {22, 2},  {31, 3},  {87, 9},
                                             {100, 10}, {109, 7}, {158, 8}, {179, 0}};
  for (const auto& [at, tag] : tags) EXPECT_EQ(b[at], tag) << at;
  EXPECT_EQ(b[32], 51);
  EXPECT_EQ(b[110], 40);
  // Tag 3 starts at 31 and its data at 36: one byte, then the two-byte length of the preset name
  // at 37, then the name itself at 39.
  EXPECT_EQ(std::string(b.begin() + 39, b.begin() + 43), "Flat");
  const std::string golden = qxtest::BuildDir() + "/test-artifacts/player/thumbnails/golden-a.dat";
  std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
  WriteAll(golden, b);
  EXPECT_FALSE(std::filesystem::exists(lib + "/" + CLibFolder::kInfoTempName));
}

TEST(LibFolderInfo, RoundTripKeepsOrderThumbnailsNamesAndSettings) {
  qxtest::ScratchDir dir("player_info_roundtrip");
  const std::string japanese = "夏の映画.qxv";
  const std::string lib = Library(dir, {"a.qxv", japanese, "c.qxv"});
  CLibFolder folder;
  folder.thumbBoxWidth = folder.thumbBoxHeight = 128;
  folder.Open(lib);
  ASSERT_EQ(folder.Count(), 3);
  folder.Sort(true);  // the user's order: c.qxv, a.qxv, then the Japanese name
  const std::vector<std::string> order = Names(folder);
  const std::vector<uint8_t> picture = Pattern(160, 90, 3);
  folder.SetEntryThumbnail(0, picture.data(), 160, 90);
  folder.SetEntryThumbnail(2, picture.data(), 160, 90);
  // The picture is fitted into the box with its proportions kept: 160 x 90 scaled by 128 / 160 =
  // 0.8 gives 128 x 72.
  EXPECT_EQ(folder.entries[0]->thumbWidth, 128);
  EXPECT_EQ(folder.entries[0]->thumbHeight, 72);
  // A longer preset name is cut to 255 bytes, on a character boundary.
  std::string preset;
  // Each character takes three bytes in UTF-8, so this makes 300 bytes. The limit of 255 holds
  // exactly 85 whole characters.
  for (int i = 0; i < 100; ++i) preset += "ロ";
  PlayerSettings s = DefaultPlayerSettings(1920, 1080);
  s.EqualiserPreset = preset;
  s.EqualiserOn = 1;
  s.BrightnessOn = 1;
  s.Brightness = 12;
  s.Volume = 0.5;
  folder.entries[2]->resumeTime = 65432;
  folder.entries[2]->thumbTime = 2000;
  // Must stay the last change to the folder: the call saves, and whatever is set on the entries
  // after it would be absent from the file that is read back below.
  folder.SetEntrySettings(2, s);  // writes the file

  const std::vector<uint8_t> thumbBytes = folder.entries[2]->thumbnail->compressed;
  ASSERT_FALSE(thumbBytes.empty());
  CLibFolder again;
  // The same box as before. With another one, Open would refit the stored thumbnails and their
  // compressed bytes could no longer equal thumbBytes.
  again.thumbBoxWidth = again.thumbBoxHeight = 128;
  again.Open(lib);
  // The stored order wins over the fresh listing order, so a sort chosen by the user survives
  // closing the folder.
  EXPECT_EQ(Names(again), order);
  const CLibEntry& e = *again.entries[2];
  EXPECT_EQ(e.name, order[2]);
  EXPECT_EQ(e.resumeTime, 65432);
  EXPECT_EQ(e.thumbTime, 2000);
  EXPECT_EQ(e.equaliserOn, 1);
  EXPECT_EQ(e.equaliserPreset, std::string(preset, 0, 255));
  // Index 3 holds BrightnessOn and index 4 Brightness.
  EXPECT_EQ(e.videoSettings[3], 1);
  EXPECT_EQ(e.videoSettings[4], 12);
  EXPECT_EQ(e.volumePercent, 50);
  EXPECT_EQ(e.movieKind, 1);
  EXPECT_EQ(e.thumbWidth, 128);
  EXPECT_EQ(e.thumbHeight, 72);
  ASSERT_NE(e.thumbnail, nullptr);
  EXPECT_EQ(e.thumbnail->compressed, thumbBytes);
  const uint8_t* p = again.GetEntryThumbnail(2)->GetPixels();
  ASSERT_NE(p, nullptr);
  // The decoded thumbnail is the fitted picture within the codec's loss.
  std::vector<uint8_t> fitted(128 * 72 * 4);
  ResizeRgb32(picture.data(), 160, 90, fitted.data(), 128, 72);
  double error = 0;
  for (size_t i = 0; i < fitted.size(); ++i)
    if (i % 4 != 3) error += std::abs(int(fitted[i]) - int(p[i]));
  // The mean difference over the 128 * 72 * 3 = 27648 colour values must stay below 4 of 255
  // levels. The loop leaves out every fourth byte, the alpha.
  EXPECT_LT(error / (128 * 72 * 3), 4.0);
  EXPECT_EQ(again.GetEntryThumbnail(1), nullptr);  // a.qxv has none
  EXPECT_EQ(again.entries[1]->equaliserPreset, "----");
}

TEST(LibFolderInfo, UnknownTagsAreSkippedAndHostileLengthsCostOnlyTheirData) {
  qxtest::ScratchDir dir("player_info_hostile");
  const std::string lib = Library(dir, {"a.qxv", "b.qxv"});
  CLibFolder folder;
  folder.Open(lib);
  ASSERT_EQ(folder.Count(), 2);
  folder.entries[0]->resumeTime = 111;
  folder.entries[1]->resumeTime = 222;
  const std::vector<uint8_t> good = folder.BuildInfoFile();
  // Names of five bytes and presets of four make each entry 178 bytes, as in the golden file. The
  // offsets below depend on this: the second entry starts at 184 and, after 2 + 5 bytes of name,
  // its records start at 191.
  ASSERT_EQ(good.size(), 6u + 178u * 2);
  const size_t second = 6 + 178;      // the second entry's name length
  const size_t records = second + 7;  // its first record
  auto loadFile = [&](std::vector<int32_t>* resumes) {
    CLibFolder f;
    // Sets the folder by hand instead of calling Open, so no scan adds the files on disk and no
    // save rewrites the bytes under test. What ends up in the entries comes from LoadInfoFile
    // alone.
    f.currentFolder = std::make_unique<CLibItem>();
    f.currentFolder->SetPath(lib);
    const int32_t r = f.LoadInfoFile();
    resumes->clear();
    for (const auto& e : f.entries) resumes->push_back(e->resumeTime);
    return r;
  };
  auto load = [&](const std::vector<uint8_t>& bytes, std::vector<int32_t>* resumes) {
    WriteAll(InfoPath(lib), bytes);
    return loadFile(resumes);
  };
  // Inserts bytes and moves the rest back, for extra records; patched below overwrites in place
  // and keeps the size, for false lengths.
  auto with = [&](size_t at, std::vector<uint8_t> insert) {
    std::vector<uint8_t> b = good;
    b.insert(b.begin() + long(at), insert.begin(), insert.end());
    return b;
  };
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  std::vector<uint8_t> foreign = good;
  // Turns the leading "qxv0" into "qxv1", which is enough for the whole file to be refused.
  foreign[3] = '1';
  // Result 1 means the file was accepted, 0 that it was refused. A length running past the end,
  // such as 65535 for a name or 0x7FFFFFFF for a record, costs the entry it stands in, and the
  // entry before it is kept. The preset case patches records + 18 + 6: tags 1 and 2 take 9 bytes
  // each, then come tag 3, its four length bytes and one data byte before the length of the name.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
    std::vector<int32_t> resumes;
  } cases[] = {
      {"as written", good, 1, {111, 222}},
      {"tag 6 of length 3 in the second entry", with(records, {6, 3, 0, 0, 0, 'x', 'y', 'z'}), 1, {111, 222}},
      {"tag 200 of length 0", with(records, {200, 0, 0, 0, 0}), 1, {111, 222}},
      {"cut inside the second entry", std::vector<uint8_t>(good.begin(), good.end() - 20), 1, {111}},
      {"cut in the second name", std::vector<uint8_t>(good.begin(), good.begin() + long(second) + 4), 1, {111}},
      {"second name longer than the file", patched(second, {0xFF, 0xFF}), 1, {111}},
      {"unknown tag longer than the file", with(records, {6, 0xFF, 0xFF, 0xFF, 0x7F}), 1, {111}},
      {"thumbnail longer than the file", with(records, {11, 0xF0, 0xFF, 0xFF, 0xFF}), 1, {111}},
      {"preset longer than the file", patched(records + 18 + 6, {0xFF, 0xFF}), 1, {111}},
      {"foreign", foreign, 0, {}},
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 5), 0, {}},
  };
  std::vector<int32_t> resumes;
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.bytes, &resumes), c.result) << c.what;
    // The second entry must be missing altogether, not present with half of its values.
    EXPECT_EQ(resumes, c.resumes) << c.what;
  }
  // Above 16 MiB it is no usable file (a sparse one costs no disk).
  WriteAll(InfoPath(lib), good);
  // Growing the good file leaves its start intact, so only the size, one byte over the limit, can
  // be the reason for refusal. loadFile is called directly because load would write the file anew.
  std::filesystem::resize_file(InfoPath(lib), CLibFolder::kInfoFileLimit + 1);
  EXPECT_EQ(loadFile(&resumes), 0);
  EXPECT_TRUE(resumes.empty());
}

TEST(LibFolderInfo, ASaveCutShortKeepsTheOldFileAndLeavesNoTemporary) {
  qxtest::ScratchDir dir("player_info_fsize");
  const std::string lib = Library(dir, {"a.qxv", "b.qxv"});
  CLibFolder folder;
  folder.Open(lib);
  folder.entries[0]->resumeTime = 5;
  folder.SaveInfoFile();
  const std::vector<uint8_t> before = ReadAll(InfoPath(lib));
  ASSERT_EQ(before.size(), 6u + 2 * 178);
  // The new file would be larger than the process may write.
  const std::vector<uint8_t> picture = Pattern(64, 64, 1);
  // The box equals the picture, so the thumbnail is stored at its full 64 x 64.
  folder.thumbBoxWidth = folder.thumbBoxHeight = 64;
  folder.SetEntryThumbnail(1, picture.data(), 64, 64);
  // Makes the content differ from the saved one, so a save that did reach the info file could not
  // go unnoticed.
  folder.entries[0]->resumeTime = 6;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
  // SaveInfoFile can handle.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 400 lies between the old file of 362 bytes and the new one with its thumbnail. Only the soft
  // limit is lowered, since an unprivileged process could not raise the hard one again.
  small.rlim_cur = 400;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  folder.SaveInfoFile();
  // Restored before anything is asserted, so later saves and other tests in this process can write
  // freely again.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(ReadAll(InfoPath(lib)), before);
  EXPECT_FALSE(std::filesystem::exists(lib + "/" + CLibFolder::kInfoTempName));
  // With room again the save goes through.
  folder.SaveInfoFile();
  EXPECT_GT(ReadAll(InfoPath(lib)).size(), before.size());
}

TEST(LibFolderInfo, FolderScenarios) {
  qxtest::ScratchDir dir("player_info_scenarios");
  const std::string lib = Library(dir, {"b.qxv", "a.qxv", "grow.qxv", "gone.qxv"});
  {
    // Each step uses its own CLibFolder inside a block, so what the next one knows can only have
    // come from the info file and the disk.
    CLibFolder folder;
    folder.thumbBoxWidth = folder.thumbBoxHeight = 128;
    folder.Open(lib);
    ASSERT_EQ(Names(folder), (std::vector<std::string>{"a.qxv", "b.qxv", "gone.qxv", "grow.qxv"}));
    folder.Sort(true);  // grow, gone, b, a
    const std::vector<uint8_t> picture = Pattern(160, 90, 9);
    for (int32_t i = 0; i < folder.Count(); ++i) {
      folder.SetEntryThumbnail(i, picture.data(), 160, 90);
      // Numbered after the sort: grow 1000, gone 1001, b 1002, a 1003.
      folder.entries[size_t(i)]->resumeTime = 1000 + i;
    }
    folder.SaveInfoFile();
  }
  // New files come after the stored order; a file whose size changed starts
  // afresh; one deleted since is dropped and the file is written again.
  CopyTo(lib + "/a.qxv", lib + "/0-new.qxv");
  std::filesystem::resize_file(lib + "/grow.qxv", std::filesystem::file_size(lib + "/grow.qxv") + 4);
  std::filesystem::remove(lib + "/gone.qxv");
  {
    CLibFolder folder;
    // The box changed: 128 x 72 thumbnails become 160 x 90.
    folder.thumbBoxWidth = folder.thumbBoxHeight = 160;
    folder.Open(lib);
    // The stored order grow, gone, b, a loses "gone" and gains the new file at the end. A fresh
    // listing would have started with "a.qxv" instead.
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"grow.qxv", "b.qxv", "a.qxv", "0-new.qxv"}));
    const CLibEntry& grow = *folder.entries[0];
    // The resized file keeps its place in the order but none of its data.
    EXPECT_EQ(grow.resumeTime, -1);
    EXPECT_EQ(grow.thumbnail, nullptr);
    EXPECT_EQ(grow.equaliserPreset, "----");
    const CLibEntry& b = *folder.entries[1];
    // 1002 was given to b.qxv at index 2. It is now at index 1, so the value follows the name and
    // not the position.
    EXPECT_EQ(b.resumeTime, 1002);
    EXPECT_EQ(b.thumbWidth, 160);
    EXPECT_EQ(b.thumbHeight, 90);
    ASSERT_NE(b.thumbnail, nullptr);
    EXPECT_EQ(b.thumbnail->width, 160);
    EXPECT_EQ(b.thumbnail->height, 90);
    ASSERT_NE(folder.GetEntryThumbnail(1)->GetPixels(), nullptr);
    // Loading without a scan shows what is on disk: "0-new.qxv" can be in the list only because
    // Open itself saved the merged result.
    CLibFolder reread;
    reread.currentFolder = std::make_unique<CLibItem>();
    reread.currentFolder->SetPath(lib);
    ASSERT_EQ(reread.LoadInfoFile(), 1);
    EXPECT_EQ(Names(reread), (std::vector<std::string>{"grow.qxv", "b.qxv", "a.qxv", "0-new.qxv"}));
  }
  // The last movie deleted: the info file goes too.
  for (const char* n : {"grow.qxv", "b.qxv", "a.qxv", "0-new.qxv"}) std::filesystem::remove(lib + "/" + n);
  // Makes sure there is a file to lose; otherwise its absence after Open would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(InfoPath(lib)));
  CLibFolder empty;
  empty.Open(lib);
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(InfoPath(lib)));
}

TEST(LibFolderInfo, PicturesOfFoldersAndAMovieThatNeedsRepair) {
  qxtest::ScratchDir dir("player_info_probe");
  const std::string lib = Library(dir, {"whole.qxv"});
  // A QXV movie cut short, as a recording that ended without its close
  // leaves it: its headers still count no frames, its index is missing.
  const std::vector<uint8_t> whole = ReadAll(lib + "/whole.qxv");
  // Keeping the first two thirds loses the index, which stands at the end of the movie.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() * 2 / 3));
  const std::string text(cut.begin(), cut.end());
  const size_t avih = text.find("avih"), dmlh = text.find("dmlh");
  ASSERT_NE(avih, std::string::npos);
  ASSERT_NE(dmlh, std::string::npos);
  // Eight bytes of chunk name and size precede the data. In the AVI main header the total frame
  // count is the four bytes at offset 16; in dmlh it is the first field. Both are zeroed to match
  // a recording that was never closed.
  std::fill(cut.begin() + long(avih + 8 + 16), cut.begin() + long(avih + 8 + 20), 0);
  std::fill(cut.begin() + long(dmlh + 8), cut.begin() + long(dmlh + 12), 0);
  WriteAll(lib + "/cut.qxv", cut);
  ASSERT_EQ(mkdir((lib + "/sub").c_str(), 0755), 0);
  // Declared before the folder, which is given its address, so it is destroyed after it.
  CThumbImage folderPicture;
  folderPicture.CreateBlank(32, 32);
  CLibFolder folder(&folderPicture, nullptr, nullptr);
  folder.Open(lib);
  ASSERT_EQ(Names(folder), (std::vector<std::string>{"sub", "cut.qxv", "whole.qxv"}));
  EXPECT_EQ(folder.GetEntryThumbnail(0), folder.folderPictureWork.get());
  // Needed beside the comparison above, which would also hold if both pointers were null.
  EXPECT_NE(folder.folderPictureWork.get(), nullptr);
  EXPECT_EQ(folder.GetEntryThumbnail(5), nullptr);
  EXPECT_FALSE(folder.ProbeEntryMovie(0));
  // The cut movie is still listed as a QXV movie; that it needs repair shows only when it is
  // probed.
  EXPECT_EQ(folder.entries[1]->movieKind, 1);
  // True is the answer for a movie that needs repair. A folder, a whole movie and an index outside
  // the list all give false.
  EXPECT_TRUE(folder.ProbeEntryMovie(1));
  EXPECT_FALSE(folder.ProbeEntryMovie(2));
  EXPECT_FALSE(folder.ProbeEntryMovie(-1));
}
