// The library folder model over local folders: what is listed (folders and
// movies, never other files), the listing order and both sort commands,
// names the file system allows, finding entries, what a rescan keeps, and
// the per-file settings exchanged with the settings record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "player/sources/library/lib_folder.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

std::vector<std::string> Names(const CLibFolder& f) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < f.Count(); ++i) v.push_back(f.GetEntryName(i));
  return v;
}

// A small QXV movie, written once per test folder and copied under names.
std::string Movie(const qxtest::ScratchDir& dir) {
  const std::string path = dir.File(".movie");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.w = 16;
  m.h = 8;
  m.frames = 3;
  EXPECT_TRUE(qxvtest::WriteTestMovie(path, m));
  return path;
}

void CopyTo(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

TEST(LibFolder, ListsFoldersAndMoviesInOrderAndSortsOnCommand) {
  qxtest::ScratchDir dir("player_folder_sort");
  const std::string movie = Movie(dir);
  const std::string lib = dir.File("lib");
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  for (const char* n : {"b.qxv", "a.qxv", "10.qxv", "2.qxv"}) CopyTo(movie, lib + "/" + n);
  ASSERT_EQ(mkdir((lib + "/z").c_str(), 0755), 0);
  qxvtest::WriteFile(lib + "/notes.txt", "text", 4);
  qxvtest::WriteFile(lib + "/empty.qxv", "", 0);

  CLibFolder folder;
  folder.Open(lib);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"z", "2.qxv", "a.qxv", "b.qxv", "10.qxv"}));
  EXPECT_EQ(folder.entries[0]->isFolder, 1);
  EXPECT_EQ(folder.entries[1]->movieKind, 1);
  EXPECT_EQ(folder.entries[1]->size, std::filesystem::file_size(movie));
  folder.Sort(false);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"z", "10.qxv", "2.qxv", "a.qxv", "b.qxv"}));
  folder.Sort(true);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"z", "b.qxv", "a.qxv", "2.qxv", "10.qxv"}));

  CLibItem a;
  a.SetPath(lib + "/a.qxv");
  EXPECT_EQ(folder.FindItem(a), 2);
  CLibItem text;
  text.SetPath(lib + "/notes.txt");
  EXPECT_EQ(folder.FindItem(text), -1);
  EXPECT_EQ(text.GetMovieKind(), 0);
  EXPECT_EQ(a.GetMovieKind(), 1);

  // Opening the open folder again keeps its order; Reload scans afresh.
  folder.Open(lib);
  EXPECT_EQ(folder.GetEntryName(1), "b.qxv");
  folder.Reload();
  EXPECT_EQ(folder.GetEntryName(1), "2.qxv");
  EXPECT_EQ(folder.GetEntryName(9), "");
}

TEST(LibFolder, NamesTheFileSystemAllowsAndOtherMovies) {
  qxtest::ScratchDir dir("player_folder_names");
  const std::string movie = Movie(dir);
  const std::string lib = dir.File("lib");
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  const std::string angle = "PC1<0100A8C0:D967.qxv";
  const std::string bytes = "\xff\xfe-raw.qxv";
  const std::string longName = std::string(246, 'n') + ".qxv";
  const std::string japanese = "映画.qxv";
  for (const std::string& n : {angle, bytes, longName, japanese}) CopyTo(movie, lib + "/" + n);
  bool mp4 = false;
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
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  for (const std::string& n : want) {
    CLibItem item;
    item.SetPath(lib + "/" + n);
    const int32_t at = folder.FindItem(item);
    ASSERT_GE(at, 0) << n;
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
  s.EqualiserGains[3] = 4.5678;
  s.EqualiserBoost = -2.25;
  s.Volume = 0.377;
  s.Mute = 1;
  for (int32_t i = 0; i < folder.Count(); ++i) {
    folder.SetEntrySettings(i, s);
    folder.entries[size_t(i)]->resumeTime = 1234;
  }
  const int32_t keep = folder.FindItem(*folder.entries[0]->item);
  PlayerSettings back = DefaultPlayerSettings(1920, 1080);
  folder.GetEntrySettings(keep, &back);
  EXPECT_EQ(back.ZoomMode, 2);
  EXPECT_EQ(back.Brightness, -30);
  EXPECT_EQ(back.EqualiserPreset, "ロック");
  EXPECT_DOUBLE_EQ(back.EqualiserGains[3], 4.567);  // thousandths of a dB, truncated
  EXPECT_DOUBLE_EQ(back.EqualiserBoost, -2.25);
  EXPECT_DOUBLE_EQ(back.Volume, 0.37);  // whole percent, truncated
  EXPECT_EQ(back.Mute, 1);
  folder.SetEntrySettings(99, s);  // out of range: nothing
  folder.GetEntrySettings(-1, &back);

  // A rescan keeps what it knew of an unchanged file, starts a file whose
  // size changed afresh and drops one that went.
  std::filesystem::resize_file(lib + "/grow.qxv", std::filesystem::file_size(movie) + 10);
  std::filesystem::remove(lib + "/gone.qxv");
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
  EXPECT_EQ(k.videoSettings[1], 2);
  EXPECT_EQ(g.resumeTime, -1);
  EXPECT_EQ(g.videoSettings[1], 0);
  EXPECT_EQ(g.equaliserPreset, "----");

  // UpdateEntry: into the entry of that name, or appended.
  CLibEntry update;
  update.Assign(g);
  update.resumeTime = 99;
  EXPECT_EQ(folder.UpdateEntry(update), 1);
  EXPECT_EQ(folder.entries[size_t(folder.FindItem(grow))]->resumeTime, 99);
  update.name = "new.qxv";
  EXPECT_EQ(folder.UpdateEntry(update), 0);
  EXPECT_EQ(folder.Count(), 3);
}
