// The settings dialogs' window-free halves: the environment dialog's
// thread limit and seek previews, the video dialog's switches, and the
// deletion of a library's info files, which stays inside the library.
#include "player/core/rules/settings_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "player/sources/library/lib_folder.h"
#include "player/sources/library/lib_item.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

namespace fs = std::filesystem;

TEST(EnvSettings, ThreadLimitKeepsTheEncodingBits) {
  // The expected bytes show the rule: the top two bits of the flags stay and the low six are
  // replaced by the limit. 0xD0 with limit 4 gives 0xC0 | 4 = 0xC4, and 0x3F with limit 2 loses
  // all its old low bits and gives 0x02.
  struct Case {
    uint8_t flags;
    int32_t limit;
    uint8_t want;
  } cases[] = {{0xD0, 4, 0xC4}, {0xD0, 16, 0xD0}, {0x41, 16, 0x50}, {0x8F, 1, 0x81}, {0x3F, 2, 0x02}};
  for (const Case& c : cases) EXPECT_EQ(EncodeFlagsWithThreadLimit(c.flags, c.limit), c.want) << int(c.flags);

  PlayerSettings s = DefaultPlayerSettings(800, 600);
  s.EncodeFlags = 0xD0;
  // The limit is read back from the same low six bits, so 0xD0 shows as 0x10 = 16.
  EnvDialogValues v = EnvValuesOf(s);
  EXPECT_EQ(v.threadLimit, 16);
  // The dialog counts its seek preview choices from 0 while the settings store them from 1; both
  // directions have to shift by one.
  EXPECT_EQ(v.seekPreviewLocal, s.SeekPreviewLocal - 1);
  v.threadLimit = 4;
  v.seekPreviewLocal = 0;
  v.seekPreviewNet = 2;
  v.overlayButtons = 2;
  v.libraryPath = "/lib";
  StoreEnvValues(v, &s);
  EXPECT_EQ(s.EncodeFlags, 0xC4);
  EXPECT_EQ(s.SeekPreviewLocal, 1) << "selection + 1";
  EXPECT_EQ(s.SeekPreviewNet, 3);
  EXPECT_EQ(s.OverlayButtons, 2);
  EXPECT_EQ(s.LibraryPath, "/lib");
  // The slash is added only where it is missing, so applying this twice does not double it.
  EXPECT_EQ(WithTrailingSlash("/a/b"), "/a/b/");
  EXPECT_EQ(WithTrailingSlash("/a/b/"), "/a/b/");
}

TEST(VideoSettings, ASwitchThatIsOffStoresZero) {
  PlayerSettings s;
  PlayerLiveSettings live;
  VideoDialogValues v;
  v.zoomMode = 2;
  v.aspectMode = 1;
  // Index 0 is brightness, 1 contrast and 3 colour temperature, as the checks below show. Contrast
  // gets a slider value with its switch off, which is the case under test.
  v.on[0] = 1;
  v.pos[0] = 40;
  v.on[1] = 0;
  v.pos[1] = -70;
  v.on[3] = 1;
  v.pos[3] = -100;
  ApplyVideoValues(v, &s, &live);
  EXPECT_EQ(s.ZoomMode, 2);
  EXPECT_EQ(s.AspectMode, 1);
  EXPECT_EQ(s.BrightnessOn, 1);
  EXPECT_EQ(s.Brightness, 40);
  EXPECT_EQ(s.ContrastOn, 0);
  EXPECT_EQ(s.Contrast, 0) << "off stores 0, not the slider";
  EXPECT_EQ(s.ColourTemp, -100);
  // One call fills both the stored settings and the live ones, and the live copy has to follow the
  // same rule of 0 for a switch that is off.
  EXPECT_EQ(live.ZoomMode.load(), 2);
  EXPECT_EQ(live.Brightness.load(), 40);
  EXPECT_EQ(live.Contrast.load(), 0);
  EXPECT_EQ(live.ColourTempOn.load(), 1);
  // The slider's -70 was never stored, so it cannot come back from the settings.
  const VideoDialogValues back = VideoValuesOf(s);
  EXPECT_EQ(back.pos[1], 0) << "on again, it starts from 0";
}

TEST(LibraryInfoFiles, DeletedBelowTheRootOnlyAndNoLinkFollowed) {
  qxtest::ScratchDir dir("env-infofiles");
  const std::string info = CLibFolder::kInfoFileName;
  const std::string lib = dir.File("ライブラリ"), outside = dir.File("外");
  for (const std::string& d : {lib + "/a/b/c", lib + "/d", lib + "/f", outside + "/e"}) fs::create_directories(d);
  // The folder a/b has no info file of its own but a/b/c below it does, so the walk must go on
  // through folders without one.
  const std::vector<std::string> inside = {lib + "/" + info, lib + "/a/" + info, lib + "/a/b/c/" + info,
                                           lib + "/d/" + info};
  // The name has to match as a whole: neither a suffix (.bak) nor a prefix (x) counts.
  const std::vector<std::string> kept = {lib + "/a/movie.mp4", lib + "/a/b/" + info + ".bak", lib + "/d/x" + info,
                                         outside + "/" + info, outside + "/e/" + info};
  for (const std::string& f : inside) std::ofstream(f) << "info";
  for (const std::string& f : kept) std::ofstream(f) << "keep";
  // A symbolic link to a folder outside is not entered; one named as the
  // info file goes itself, its target outside stays.
  fs::create_directory_symlink(outside, lib + "/a/link-out");
  fs::create_symlink(outside + "/" + info, lib + "/f/" + info);
  CLibItem root;
  root.SetPath(lib);
  // Four plain files and the one link named like them make 5.
  EXPECT_EQ(DeleteInfoFiles(root, info), int32_t(inside.size()) + 1);
  // symlink_status looks at the link itself; a check that follows links would answer for the
  // target outside, which is still there.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(lib + "/f/" + info)));
  for (const std::string& f : inside) EXPECT_FALSE(fs::exists(f)) << f;
  for (const std::string& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_symlink(lib + "/a/link-out"));
  EXPECT_EQ(DeleteInfoFiles(root, info), 0) << "nothing left to delete";
}

}  // namespace
}  // namespace qx::player
