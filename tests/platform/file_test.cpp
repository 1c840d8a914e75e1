#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/time.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in a folder, sorted, links shown with their targets; temporary
// files left behind show up here.
std::string FolderContents(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink()) name += " -> " + fs::read_symlink(entry.path()).string();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// A scratch folder on /dev/shm: on another file system than the build folder
// wherever /dev/shm is a tmpfs.
class ShmDir {
 public:
  ShmDir() {
    char name[] = "/dev/shm/qx-file-test-XXXXXX";
    if (mkdtemp(name)) path_ = name;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool OnOtherFileSystems(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

// 3 MiB and a little: more than one piece of any copy loop.
std::string SourceBytes() {
  std::string s(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + i / 4096);
  return s;
}

}  // namespace

// A replacement that fails at any step keeps the old file and leaves nothing
// beside it: a file size limit reached part way, a link to /dev/full (opened
// fine, every write fails with ENOSPC; the link stays), a missing folder, and
// a writer that gives up.
TEST(ReplaceFile, FailuresKeepTheOldFileAndLeaveNothing) {
  enum How { kSizeLimit, kFullDevice, kNoFolder, kWriterGivesUp };
  struct Case {
    How how;
    const char* name;
    std::string after;  // the folder afterwards
  };
  const Case cases[] = {
      {kSizeLimit, "limit.dat", "limit.dat"},
      {kFullDevice, "full.dat", "full.dat -> /dev/full"},
      {kNoFolder, "missing/none.dat", ""},
      {kWriterGivesUp, "gave-up.dat", "gave-up.dat"},
  };
  const std::string big(256 * 1024, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::ScratchDir dir("replace-fail");
    const std::string path = dir.File(c.name);
    if (c.how == kSizeLimit || c.how == kWriterGivesUp) {
      WriteAll(path, "old contents");
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    }
    if (c.how == kFullDevice) {
      ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    }
    bool ok;
    switch (c.how) {
      case kSizeLimit:
        ok =
            qxtest::InChildUnderFileSizeLimit(64 * 1024, [&] { return qx::ReplaceFile(path, big.data(), big.size()); });
        break;
      case kWriterGivesUp:
        ok = qx::ReplaceFile(path, [](std::FILE* f) {
          std::fputs("partial", f);
          return false;
        });
        break;
      default: ok = qx::ReplaceFile(path, big.data(), big.size()); break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(FolderContents(dir.path()), c.after);
    if (c.how == kSizeLimit || c.how == kWriterGivesUp) {
      EXPECT_EQ(ReadAll(path), "old contents");
      EXPECT_EQ(ModeOf(path), 0640u);
    }
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The new version keeps the old one's mode; through a link the file it names
// is replaced and the link stays; a dangling link gives way to the file; a
// new file takes 0666 less the umask.
TEST(ReplaceFile, KeepsModeAndLinks) {
  qxtest::ScratchDir dir("replace-keep");
  const std::string file = dir.File("file.dat"), link = dir.File("link.dat"), dangling = dir.File("dangling.dat");
  WriteAll(file, "old");
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);
  ASSERT_EQ(symlink("file.dat", link.c_str()), 0);
  ASSERT_EQ(symlink("nowhere.dat", dangling.c_str()), 0);

  ASSERT_TRUE(qx::ReplaceFile(file, "new", 3));
  EXPECT_EQ(ReadAll(file), "new");
  EXPECT_EQ(ModeOf(file), 0604u);

  ASSERT_TRUE(qx::ReplaceFile(link, "through the link", 16));
  EXPECT_EQ(fs::read_symlink(link).string(), "file.dat");
  EXPECT_EQ(ReadAll(file), "through the link");
  EXPECT_EQ(ModeOf(file), 0604u);

  ASSERT_TRUE(qx::ReplaceFile(dangling, "x", 1));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dangling)));

  const mode_t old = umask(027);
  ASSERT_TRUE(qx::ReplaceFile(dir.File("fresh.dat"), "", 0));
  umask(old);
  EXPECT_EQ(ModeOf(dir.File("fresh.dat")), 0640u);
  EXPECT_EQ(FolderContents(dir.path()), "dangling.dat, file.dat, fresh.dat, link.dat -> file.dat");
}

// MoveFile and CopyFile on one file system and across two (/dev/shm to the
// build folder), onto no target and onto an existing one, refusing or
// replacing it. A refusal changes neither file; what arrives has the
// source's bytes, mode and modification time; nothing temporary stays.
TEST(MoveAndCopy, RefuseOrReplaceOnOneAndAcrossFileSystems) {
  ShmDir shm;
  qxtest::ScratchDir probe("move-probe");
  const bool across = !shm.path().empty() && OnOtherFileSystems(shm.path(), probe.path());
  const std::string bytes = SourceBytes();
  const struct timespec when[2] = {{981158400, 0}, {981158400, 123456789}};  // 2001-02-03
  enum Op { kMove, kCopy };
  struct Case {
    Op op;
    bool across;
    bool targetExists;
    bool replace;  // MoveFile's replaceExisting; CopyFile's failIfExists is its negation
  };
  std::vector<Case> cases;
  for (Op op : {kMove, kCopy})
    for (bool a : {false, true})
      for (bool exists : {false, true})
        for (bool replace : {false, true}) cases.push_back({op, a, exists, replace});
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op == kMove ? "move" : "copy") + (c.across ? " across" : " within") +
                 (c.targetExists ? " onto a file" : "") + (c.replace ? " replacing" : " refusing"));
    if (c.across && !across) {
      ++skipped;
      continue;
    }
    qxtest::ScratchDir to("move-to");
    qxtest::ScratchDir from("move-from");
    const std::string srcFolder = c.across ? shm.path() : from.path();
    const std::string src = srcFolder + "/src.dat", dst = to.File("dst.dat");
    WriteAll(src, bytes);
    ASSERT_EQ(chmod(src.c_str(), 0604), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), when, 0), 0);
    if (c.targetExists) {
      WriteAll(dst, "old target");
      ASSERT_EQ(chmod(dst.c_str(), 0600), 0);
    }
    errno = 0;
    const bool ok = c.op == kMove ? qx::MoveFile(src, dst, c.replace) : qx::CopyFile(src, dst, !c.replace);
    const bool expected = !c.targetExists || c.replace;
    EXPECT_EQ(ok, expected);
    if (!expected) {
      EXPECT_EQ(errno, EEXIST);
    }
    const bool srcStays = !ok || c.op == kCopy;
    EXPECT_EQ(FolderContents(srcFolder), srcStays ? "src.dat" : "");
    EXPECT_EQ(FolderContents(to.path()), ok || c.targetExists ? "dst.dat" : "");
    if (srcStays) {
      EXPECT_TRUE(ReadAll(src) == bytes);
      EXPECT_EQ(ModeOf(src), 0604u);
    }
    if (ok) {
      EXPECT_TRUE(ReadAll(dst) == bytes);
      EXPECT_EQ(ModeOf(dst), 0604u);
      struct stat st;
      ASSERT_EQ(stat(dst.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, when[1].tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, when[1].tv_nsec);
    } else if (c.targetExists) {
      EXPECT_EQ(ReadAll(dst), "old target");
      EXPECT_EQ(ModeOf(dst), 0600u);
    }
    std::error_code ec;
    fs::remove(src, ec);
  }
  if (skipped) GTEST_SKIP() << "/dev/shm is not another file system here: " << skipped << " cases not run";
}

// A copy that a file size limit cuts off fails and leaves no partial target:
// no new file, an old target as it was, and for a move the source in place.
TEST(MoveAndCopy, CopyCutBySizeLimitLeavesNoPartialTarget) {
  ShmDir shm;
  qxtest::ScratchDir dir("move-limit");
  const bool across = !shm.path().empty() && OnOtherFileSystems(shm.path(), dir.path());
  const std::string bytes = SourceBytes();
  enum Op { kCopy, kCopyOver, kMoveAcross, kMoveAcrossOver };
  for (Op op : {kCopy, kCopyOver, kMoveAcross, kMoveAcrossOver}) {
    SCOPED_TRACE(op);
    const bool move = op == kMoveAcross || op == kMoveAcrossOver;
    const bool over = op == kCopyOver || op == kMoveAcrossOver;
    if (move && !across) continue;
    const std::string src = (move ? shm.path() : dir.path()) + "/src.dat", dst = dir.File("dst.dat");
    WriteAll(src, bytes);
    if (over) WriteAll(dst, "old target");
    const bool ok = qxtest::InChildUnderFileSizeLimit(
        1048576, [&] { return move ? qx::MoveFile(src, dst, true) : qx::CopyFile(src, dst, false); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ReadAll(src) == bytes);
    const std::string left = over ? (move ? "dst.dat" : "dst.dat, src.dat") : (move ? "" : "src.dat");
    EXPECT_EQ(FolderContents(dir.path()), left);
    if (over) {
      EXPECT_EQ(ReadAll(dst), "old target");
    }
    std::error_code ec;
    fs::remove(src, ec);
    fs::remove(dst, ec);
  }
}

// What MoveFile and CopyFile make of names that are not two plain files.
TEST(MoveAndCopy, LinksFoldersAndOneFileUnderTwoNames) {
  ShmDir shm;
  qxtest::ScratchDir dir("move-odd");
  const std::string a = dir.File("a.dat"), b = dir.File("b.dat");
  WriteAll(a, "A");

  // One name spelt two ways: already where it should be.
  EXPECT_TRUE(qx::MoveFile(a, dir.path() + "/./a.dat", true));
  EXPECT_EQ(ReadAll(a), "A");
  errno = 0;
  EXPECT_FALSE(qx::MoveFile(a, dir.path() + "/./a.dat", false));
  EXPECT_EQ(errno, EEXIST);
  // Two names of one file: the move leaves only the target's.
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  EXPECT_TRUE(qx::MoveFile(a, b, true));
  EXPECT_EQ(FolderContents(dir.path()), "b.dat");
  EXPECT_EQ(ReadAll(b), "A");

  // A link moves as the link.
  ASSERT_EQ(symlink("b.dat", a.c_str()), 0);
  EXPECT_TRUE(qx::MoveFile(a, dir.File("c.dat"), false));
  EXPECT_EQ(FolderContents(dir.path()), "b.dat, c.dat -> b.dat");
  // A copy through a link copies the file.
  EXPECT_TRUE(qx::CopyFile(dir.File("c.dat"), dir.File("d.dat"), true));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.File("d.dat"))));
  EXPECT_EQ(ReadAll(dir.File("d.dat")), "A");

  // A folder moves on one file system only; it is not copied.
  ASSERT_TRUE(fs::create_directory(dir.File("sub")));
  WriteAll(dir.File("sub/in.dat"), "in");
  EXPECT_TRUE(qx::MoveFile(dir.File("sub"), dir.File("moved"), false));
  EXPECT_EQ(ReadAll(dir.File("moved/in.dat")), "in");
  errno = 0;
  EXPECT_FALSE(qx::CopyFile(dir.File("moved"), dir.File("copied"), true));
  EXPECT_EQ(errno, EISDIR);
  if (!shm.path().empty() && OnOtherFileSystems(shm.path(), dir.path())) {
    errno = 0;
    EXPECT_FALSE(qx::MoveFile(dir.File("moved"), shm.path() + "/moved", false));
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(ReadAll(dir.File("moved/in.dat")), "in");
    // A file does not replace a folder, on any file system.
    ASSERT_TRUE(fs::create_directory(shm.path() + "/folder"));
    EXPECT_FALSE(qx::MoveFile(b, shm.path() + "/folder", true));
    EXPECT_EQ(FolderContents(shm.path()), "folder");
  }
  EXPECT_FALSE(qx::MoveFile(b, dir.File("moved"), true));
  EXPECT_FALSE(qx::CopyFile(b, dir.File("moved"), false));
  EXPECT_EQ(FolderContents(dir.path()), "b.dat, c.dat -> b.dat, d.dat, moved");

  // Nothing to move or copy.
  errno = 0;
  EXPECT_FALSE(qx::MoveFile(dir.File("none.dat"), dir.File("e.dat"), true));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(qx::CopyFile(dir.File("none.dat"), dir.File("e.dat"), false));
  EXPECT_FALSE(qx::CopyFile(b, dir.File("no/e.dat"), false));
  EXPECT_EQ(FolderContents(dir.path()), "b.dat, c.dat -> b.dat, d.dat, moved");
}

// What a failed write left goes only when it is a regular file: a link, a
// pipe or a device named as the output stays (a test run as root once lost
// /dev/full to a writer's clean-up).
TEST(RemoveRegularFile, LeavesLinksPipesAndDevices) {
  qxtest::ScratchDir dir("remove-regular");
  WriteAll(dir.File("a.dat"), "A");
  ASSERT_EQ(symlink("a.dat", dir.File("link.dat").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", dir.File("full.dat").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  EXPECT_FALSE(qx::RemoveRegularFile(dir.File("link.dat")));
  EXPECT_FALSE(qx::RemoveRegularFile(dir.File("full.dat")));
  EXPECT_FALSE(qx::RemoveRegularFile(dir.File("pipe")));
  EXPECT_FALSE(qx::RemoveRegularFile(dir.path()));
  EXPECT_FALSE(qx::RemoveRegularFile("/dev/full"));
  EXPECT_EQ(FolderContents(dir.path()), "a.dat, full.dat -> /dev/full, link.dat -> a.dat, pipe");
  EXPECT_TRUE(qx::RemoveRegularFile(dir.File("a.dat")));
  EXPECT_FALSE(qx::RemoveRegularFile(dir.File("a.dat")));
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A write into a file changes its status-change time but not its birth time,
// where the file system keeps one; elsewhere the answer is the change time.
TEST(FileBirthTime, StaysThroughWritesWhereKept) {
  ShmDir shm;
  qxtest::ScratchDir dir("birth");
  for (const std::string& folder : {dir.path(), shm.path()}) {
    if (folder.empty()) continue;
    SCOPED_TRACE(folder);
    const std::string path = folder + "/born.dat";
    WriteAll(path, "first");
    int64_t before = 0, after = 0;
    bool born = false;
    ASSERT_TRUE(qx::FileBirthTime(path, &before, &born));
    // File times move with the kernel's coarse clock: let it tick.
    qx::SleepMs(30);
    {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << " and more";
    }
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(qx::FileBirthTime(path, &after));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const int64_t changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    EXPECT_GT(changed, before);
    struct statx sx;
    ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx), 0);
    const bool kept = (sx.stx_mask & STATX_BTIME) != 0;
    EXPECT_EQ(born, kept);
    EXPECT_EQ(after, kept ? before : changed);
  }
  EXPECT_FALSE(qx::FileBirthTime(dir.File("none.dat"), nullptr));
}

// A pipe, a socket, a device or a folder where a reader expects a file is
// refused without waiting (a pipe's open for reading waits for a writer);
// regular files, also through a link, read as before.
TEST(OpenRegularFile, RefusesWhatIsNoFileWithoutWaiting) {
  qxtest::ScratchDir dir("regular-only");
  WriteAll(dir.File("a.dat"), "ABC");
  ASSERT_EQ(symlink("a.dat", dir.File("link.dat").c_str()), 0);
  const std::vector<std::string> special = qxtest::MakeSpecialFiles(dir.path(), "x", ".dat");
  ASSERT_EQ(symlink(special[0].c_str(), dir.File("pipe_link").c_str()), 0);
  struct Case {
    std::string path;
    bool regular;
  };
  std::vector<Case> cases = {{dir.File("a.dat"), true},
                             {dir.File("link.dat"), true},
                             {dir.File("pipe_link"), false},
                             {dir.path(), false},
                             {"/dev/null", false},
                             {dir.File("missing"), false},
                             {"", false}};
  for (const std::string& s : special) cases.push_back({s, false});
  const bool returned = qxtest::ReturnsWithoutPipeWriter(special, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(qx::IsRegularFile(c.path), c.regular);
      const int fd = qx::OpenRegularFile(c.path);
      EXPECT_EQ(fd >= 0, c.regular);
      if (fd >= 0) {
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // an ordinary descriptor
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
      }
      std::string head = "untouched";
      EXPECT_EQ(qx::ReadFileHead(c.path, 16, &head), c.regular);
      EXPECT_EQ(head, c.regular ? "ABC" : "untouched");
      std::FILE* f = qx::OpenRegularFileStream(c.path);
      EXPECT_EQ(f != nullptr, c.regular);
      if (f) std::fclose(f);
      const std::string copy = dir.File("copy.dat");
      EXPECT_EQ(qx::CopyFile(c.path, copy, false), c.regular);
      EXPECT_EQ(fs::exists(copy), c.regular);
      fs::remove(copy);
    }
  });
  EXPECT_TRUE(returned) << "a reader waited on a pipe";
  errno = 0;
  EXPECT_LT(qx::OpenRegularFile(dir.path()), 0);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_LT(qx::OpenRegularFile(special[0]), 0);
  EXPECT_EQ(errno, EINVAL);
}
