/*
 * Checks where the documents, desktop, data and program folders are looked up and how nested
 * folders are made, using real files in scratch directories. The lookup test changes the
 * environment and user-dirs.dirs between calls, so it needs each call to read both afresh. The
 * environment belongs to the whole process, so a guard object restores it when the test ends, also
 * after a failed assertion.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Points HOME and XDG_CONFIG_HOME at a scratch folder for one test.
class FolderEnv {
 public:
  explicit FolderEnv(const qxtest::ScratchDir& dir) {
    // All three values are saved before any is changed. The XDG variables are then cleared, or the
    // settings of whoever runs the test would override the scratch HOME.
    Save("HOME");
    Save("XDG_CONFIG_HOME");
    Save("XDG_DATA_HOME");
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  ~FolderEnv() {
    for (auto& [name, value] : saved_) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void Save(const char* name) {
    const char* v = std::getenv(name);
    // The text is copied because a later setenv may invalidate getenv's pointer. The flag tells an
    // unset variable from one set to empty, which are restored differently.
    saved_.push_back({name, {v != nullptr, v ? v : ""}});
  }
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

void WriteText(const std::string& path, const std::string& text) {
  // The unnamed stream closes at the end of the statement, so the text is in the file before the
  // next lookup reads it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(KnownFolders, UserDirsNameDocumentsAndDesktop) {
  qxtest::ScratchDir dir("known_folders");
  FolderEnv env(dir);
  const std::string home = dir.path();
  // No user-dirs.dirs: the fixed names under HOME.
  EXPECT_EQ(qx::DocumentsFolder(), home + "/Documents");
  EXPECT_EQ(qx::DesktopFolder(), home + "/Desktop");
  EXPECT_EQ(qx::DataHome(), home + "/.local/share");

  ASSERT_TRUE(qx::MakeFolders(home + "/.config"));
  WriteText(home + "/.config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Docs \\\"x\\\"/\"\n"
            "XDG_MUSIC_DIR=\"relative/ignored\"\n");
  // The escaped quotes are decoded and the trailing slash is dropped.
  EXPECT_EQ(qx::DocumentsFolder(), home + "/Docs \"x\"");
  EXPECT_EQ(qx::DesktopFolder(), home + "/デスクトップ");

  // XDG_CONFIG_HOME moves the file; an absolute value and a relative one.
  ASSERT_TRUE(qx::MakeFolders(home + "/cfg"));
  WriteText(home + "/cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_DESKTOP_DIR=\"Desktop\"\n");
  setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
  EXPECT_EQ(qx::DocumentsFolder(), "/srv/docs");
  EXPECT_EQ(qx::DesktopFolder(), home + "/Desktop");

  setenv("XDG_DATA_HOME", "/data/home/", 1);
  EXPECT_EQ(qx::DataHome(), "/data/home");
  // A relative value does not count, so the default under HOME comes back.
  setenv("XDG_DATA_HOME", "not/absolute", 1);
  EXPECT_EQ(qx::DataHome(), home + "/.local/share");
}

TEST(KnownFolders, ProgramFolderHoldsThisTest) {
  const std::string folder = qx::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminator; the byte held back from its size leaves room for this one.
  self[n] = 0;
  EXPECT_EQ(std::string(self).rfind(folder, 0), 0u);
}

TEST(KnownFolders, MakeFoldersCreatesParentsAndRefusesFiles) {
  qxtest::ScratchDir dir("make_folders");
  EXPECT_TRUE(qx::MakeFolders(dir.File("a/b/c")));
  EXPECT_TRUE(qx::MakeFolders(dir.File("a/b/c/")));
  struct stat st;
  EXPECT_EQ(stat(dir.File("a/b/c").c_str(), &st), 0);
  WriteText(dir.File("file"), "x");
  EXPECT_FALSE(qx::MakeFolders(dir.File("file")));
  EXPECT_FALSE(qx::MakeFolders(dir.File("file/sub")));
}

}  // namespace
