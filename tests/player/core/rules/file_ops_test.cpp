// The library's file operations on temporary trees through a scripted host:
// copy names, a folder copied into itself, the overwrite questions and the
// entries' data, the format check, abort and failed writes, moves that must
// not copy or replace, link files, names that are not one component, the
// deletion of trees with symbolic links, and the file the player has open.
#include "player/core/rules/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "tests/player/core/rules/file_ops_test_util.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<CLibItem> Item(const std::string& path) {
  auto item = std::make_unique<CLibItem>();
  item->SetPath(path);
  return item;
}

std::vector<CLibItem*> Raw(const std::vector<std::unique_ptr<CLibItem>>& items) {
  std::vector<CLibItem*> out;
  for (const auto& i : items) out.push_back(i.get());
  return out;
}

// Names in a folder, sorted, with sub-folders' entries as "sub/name".
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Two short movies of different lengths (different bytes), made once.
std::string Movie(int seconds) {
  return qxtest::MakeFixture("player-fileops-1", "m" + std::to_string(seconds) + ".mp4",
                             "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=" +
                                 std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p -f mp4 \"$OUT\"");
}

#define NEED_MOVIES()                                     \
  const std::string movie1 = Movie(1), movie2 = Movie(2); \
  if (!fs::exists(movie1) || !fs::exists(movie2)) QX_SKIP_WITHOUT_TOOL("ffmpeg")

// Runs a whole copy job as the worker does (its set-up, then the copy).
void RunCopy(LibraryFileOps& ops, int32_t code, const std::vector<CLibItem*>& items, const CLibItem& dest,
             std::vector<CLibEntry*> entries = {}) {
  const std::string title = ops.Prepare(code, items, &dest);
  ops.CopyItems(title, items, dest, std::move(entries), 0);
}

TEST(LibraryFileOpsNames, CopyAndOutputNames) {
  qxtest::ScratchDir dir("fileops_names");
  Write(dir.File("a.mp4"), "aaaa");
  Write(dir.File("noext"), "nn");
  ScriptHost host;
  LibraryFileOps ops(host);
  auto folder = Item(dir.path());
  // Pasting into the file's own folder twice: the copy name, then the next.
  struct Case {
    const char* source;
    std::vector<std::string> made;
  } cases[] = {
      {"a.mp4", {"a_コピー1.mp4", "a_コピー2.mp4"}},
      {"noext", {"noext_コピー1", "noext_コピー2"}},
  };
  for (const Case& c : cases) {
    auto item = Item(dir.File(c.source));
    for (const std::string& name : c.made) {
      RunCopy(ops, kCmdPasteCopy, {item.get()}, *folder);
      ASSERT_TRUE(fs::exists(dir.File(name))) << name;
      EXPECT_EQ(Read(dir.File(name)), Read(dir.File(c.source)));
    }
  }
  EXPECT_TRUE(host.Prompts().empty()) << "copying onto itself asks nothing";
  EXPECT_EQ(host.log.front(), "busy:コピー中:「a.mp4」(0MB)");

  Write(dir.File("clip.qxv"), "x");
  struct Out {
    const char *name, *ext, *expect;
  } outs[] = {{"clip.mp4", "qxv", "clip_1.qxv"},
              {"other.mp4", "qxv", "other.qxv"},
              {".WorkFile", "bin", ".bin"},
              {"noext", "qxv", "noext.qxv"}};
  for (const Out& o : outs) EXPECT_EQ(MakeOutputName(dir.path(), o.name, o.ext), dir.File(o.expect)) << o.name;
  Write(dir.File("clip_1.qxv"), "x");
  EXPECT_EQ(MakeOutputName(dir.path(), "clip", "qxv"), dir.File("clip_2.qxv"));
}

TEST(LibraryFileOpsCopy, FolderIntoItselfCopiesItsContentOnce) {
  qxtest::ScratchDir dir("fileops_self");
  const std::string f = dir.File("F");
  fs::create_directories(f + "/S");
  Write(f + "/x.bin", "xx");
  Write(f + "/S/z.bin", "zzz");
  // A link back to an enclosing folder is not walked for ever.
  fs::create_directory_symlink(f, f + "/S/loop");
  ScriptHost host;
  LibraryFileOps ops(host);
  auto item = Item(f), dest = Item(f);
  RunCopy(ops, kCmdPasteCopy, {item.get()}, *dest);
  EXPECT_EQ(Tree(f + "/F"), (std::vector<std::string>{"S", "S/loop", "S/z.bin", "x.bin"}));
  EXPECT_EQ(Read(f + "/F/S/z.bin"), "zzz");
  EXPECT_EQ(host.leaves, 1);
  EXPECT_TRUE(ops.state.createdFolders.empty());
}

// The overwrite questions: the four-button one while more than one file is
// left, a yes/no box for the last; the answers decide each file and whether
// the entries' data (here the resume time) comes along.
TEST(LibraryFileOpsCopy, OverwriteAnswersAndEntriesData) {
  NEED_MOVIES();
  struct Case {
    const char* what;
    std::deque<int32_t> four;
    std::deque<bool> yesNo;
    std::vector<std::string> prompts;
    const char* replaced;  // per file a, b, c: 1 the source's bytes
  } cases[] = {
      {"yes, no, then the box's yes", {kOverwriteYes, kOverwriteNo}, {true}, {"four", "four", "yesno"}, "101"},
      {"all yes", {kOverwriteAll}, {}, {"four"}, "111"},
      {"all no keeps later files", {kOverwriteYes, kOverwriteNone}, {}, {"four", "four"}, "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::ScratchDir dir("fileops_overwrite");
    fs::create_directories(dir.File("src"));
    fs::create_directories(dir.File("dst"));
    const char* names[] = {"a.mp4", "b.mp4", "c.mp4"};
    ScriptHost host;
    // The destination's entries know a resume time of 111, the sources' 222.
    host.folder.Open(dir.File("dst"));
    for (const char* n : names) {
      fs::copy_file(movie2, dir.File(std::string("src/") + n));
      fs::copy_file(movie1, dir.File(std::string("dst/") + n));
    }
    host.folder.Reload();
    ASSERT_EQ(host.folder.Count(), 3);
    for (auto& e : host.folder.entries) e->resumeTime = 111;
    host.folder.SaveInfoFile();
    std::vector<std::unique_ptr<CLibItem>> items;
    std::vector<std::unique_ptr<CLibEntry>> entries;
    for (const char* n : names) {
      items.push_back(Item(dir.File(std::string("src/") + n)));
      auto e = std::make_unique<CLibEntry>();
      e->name = n;
      e->item = Item(dir.File(std::string("src/") + n));
      e->movieKind = 2;
      e->resumeTime = 222;
      e->size = fs::file_size(dir.File(std::string("src/") + n));
      entries.push_back(std::move(e));
    }
    std::vector<CLibEntry*> rawEntries;
    for (auto& e : entries) rawEntries.push_back(e.get());
    host.fourAnswers = c.four;
    host.yesNoAnswers = c.yesNo;
    LibraryFileOps ops(host);
    auto dest = Item(dir.File("dst"));
    RunCopy(ops, kCmdPasteCopy, Raw(items), *dest, rawEntries);
    std::vector<std::string> kinds;
    for (const auto& p : host.Prompts()) {
      kinds.push_back(p.substr(0, p.find(':')));
      EXPECT_NE(p.find("を上書きしますか？"), std::string::npos) << p;
    }
    EXPECT_EQ(kinds, c.prompts);
    host.folder.Clear();
    host.folder.Open(dir.File("dst"));
    for (int i = 0; i < 3; ++i) {
      const bool replaced = c.replaced[i] == '1';
      EXPECT_EQ(Read(dir.File(std::string("dst/") + names[i])), Read(replaced ? movie2 : movie1)) << names[i];
      const int32_t at = host.folder.FindItem(*items[size_t(i)]);
      ASSERT_GE(at, 0);
      EXPECT_EQ(host.folder.entries[size_t(at)]->resumeTime, replaced ? 222 : 111) << names[i];
    }
    EXPECT_EQ(Tree(dir.File("dst")).size(), 4u) << "three movies and the info file, nothing else";
  }
}

// 501's format check: a file that is no movie is skipped with a warning
// whose tick silences the rest; the last item gets a plain box.
TEST(LibraryFileOpsCopy, FormatCheckWarnings) {
  NEED_MOVIES();
  struct Case {
    const char* what;
    std::vector<std::string> items;
    std::deque<bool> ticks;
    std::vector<std::string> prompts;
  } cases[] = {
      {"no tick: each warned", {"t1.txt", "t2.txt", "m.mp4"}, {false, false}, {"tick", "tick"}},
      {"a tick silences the rest", {"t1.txt", "t2.txt", "m.mp4"}, {true}, {"tick"}},
      {"the last item: a plain box", {"m.mp4", "t1.txt"}, {}, {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::ScratchDir dir("fileops_format");
    fs::create_directories(dir.File("src"));
    fs::create_directories(dir.File("dst"));
    std::vector<std::unique_ptr<CLibItem>> items;
    for (const std::string& n : c.items) {
      if (n == "m.mp4")
        fs::copy_file(movie1, dir.File("src/" + n));
      else
        Write(dir.File("src/" + n), "text");
      items.push_back(Item(dir.File("src/" + n)));
    }
    ScriptHost host;
    host.ticks = c.ticks;
    LibraryFileOps ops(host);
    auto dest = Item(dir.File("dst"));
    RunCopy(ops, kCmdAddByCopy, Raw(items), *dest);
    std::vector<std::string> kinds;
    for (const auto& p : host.Prompts()) {
      kinds.push_back(p.substr(0, p.find(':')));
      EXPECT_NE(p.find("サポート形式ファイルではないため処理されません"), std::string::npos) << p;
    }
    EXPECT_EQ(kinds, c.prompts);
    const std::vector<std::string> copied = Tree(dir.File("dst"));
    const bool silenced = c.ticks.size() == 1 && c.ticks[0];
    EXPECT_EQ(copied, silenced ? (std::vector<std::string>{"m.mp4", "t2.txt"}) : (std::vector<std::string>{"m.mp4"}));
    EXPECT_EQ(host.progress, 100);
  }
}

// Abort after the first block of a 5 MB file: no partial file, nothing more
// copied, at the top level and inside a sub-folder.
TEST(LibraryFileOpsCopy, AbortAfterFirstBlockLeavesNothingPartial) {
  const std::string big(5 << 20, 'b');
  for (bool inFolder : {false, true}) {
    SCOPED_TRACE(inFolder ? "in a sub-folder" : "at the top");
    qxtest::ScratchDir dir("fileops_abort");
    fs::create_directories(dir.File("src/F"));
    fs::create_directories(dir.File("dst"));
    Write(dir.File("src/F/big.bin"), big);
    Write(dir.File("src/F/zz.bin"), "later");
    Write(dir.File("src/big.bin"), big);
    Write(dir.File("src/next.bin"), "next");
    std::vector<std::unique_ptr<CLibItem>> items;
    items.push_back(Item(dir.File(inFolder ? "src/F" : "src/big.bin")));
    items.push_back(Item(dir.File("src/next.bin")));
    ScriptHost host;
    host.onBlock = [](ScriptHost& h) { h.abort = 1; };
    LibraryFileOps ops(host);
    auto dest = Item(dir.File("dst"));
    RunCopy(ops, kCmdPasteCopy, Raw(items), *dest);
    EXPECT_EQ(host.blocks, 1);
    EXPECT_EQ(Tree(dir.File("dst")), inFolder ? std::vector<std::string>{"F"} : std::vector<std::string>{});
    EXPECT_TRUE(host.Prompts().empty());
    EXPECT_EQ(host.leaves, 1);
    EXPECT_EQ(Read(dir.File("src/F/big.bin")), big);
  }
}

// A write cut short (the file size limit) reports the failure, keeps the
// older file it was to replace, leaves no partial file and the source whole.
TEST(LibraryFileOpsCopy, FailedWriteKeepsBothFiles) {
  qxtest::ScratchDir dir("fileops_fsize");
  fs::create_directories(dir.File("src"));
  fs::create_directories(dir.File("dst"));
  const std::string big(5 << 20, 'n');
  Write(dir.File("src/big.bin"), big);
  Write(dir.File("dst/big.bin"), "older");
  Write(dir.File("src/after.bin"), "after");
  const bool reported = qxtest::InChildUnderFileSizeLimit(3 << 20, [&] {
    ScriptHost host;
    host.yesNoAnswers = {true};
    host.fourAnswers = {kOverwriteYes};
    LibraryFileOps ops(host);
    auto a = Item(dir.File("src/big.bin")), b = Item(dir.File("src/after.bin")), dest = Item(dir.File("dst"));
    RunCopy(ops, kCmdPasteCopy, {a.get(), b.get()}, *dest);
    const auto p = host.Prompts();
    return p.size() == 2 && p[1] == std::string("ok:") + kFileOpFailedMessage && host.leaves == 1;
  });
  EXPECT_TRUE(reported);
  EXPECT_EQ(Tree(dir.File("dst")), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(Read(dir.File("dst/big.bin")), "older");
  EXPECT_EQ(Read(dir.File("src/big.bin")), big);

  // A folder the process may not write into (a child without root's rights).
  fs::create_directories(dir.File("ro"));
  chmod(dir.File("ro").c_str(), 0555);
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    ScriptHost host;
    LibraryFileOps ops(host);
    auto a = Item(dir.File("src/after.bin")), dest = Item(dir.File("ro"));
    RunCopy(ops, kCmdPasteCopy, {a.get()}, *dest);
    _exit(host.Prompts() == std::vector<std::string>{std::string("ok:") + kFileOpFailedMessage} ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  chmod(dir.File("ro").c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Tree(dir.File("ro")).empty());
  EXPECT_EQ(Read(dir.File("src/after.bin")), "after");
}

// 1300 renames only: onto an existing name, or to another file system, it
// fails with its message and both files stay.
TEST(LibraryFileOpsMove, AddByMovingNeitherReplacesNorCopies) {
  NEED_MOVIES();
  qxtest::ScratchDir dir("fileops_1300");
  fs::create_directories(dir.File("src"));
  fs::create_directories(dir.File("dst"));
  fs::copy_file(movie1, dir.File("src/a.mp4"));
  fs::copy_file(movie2, dir.File("dst/a.mp4"));
  fs::copy_file(movie1, dir.File("src/b.mp4"));
  fs::copy_file(movie1, dir.File("src/ok.mp4"));
  const std::string shm = "/dev/shm/qx_fileops_" + std::to_string(getpid());
  fs::create_directories(shm);
  struct Case {
    const char *source, *folder;
    bool moves;
  } cases[] = {{"a.mp4", "dst", false}, {"b.mp4", "shm", false}, {"ok.mp4", "dst", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ScriptHost host;
    LibraryFileOps ops(host);
    const std::string folder = std::string(c.folder) == "shm" ? shm : dir.File(c.folder);
    auto item = Item(dir.File(std::string("src/") + c.source)), dest = Item(folder);
    ops.Prepare(kCmdAddByMove, {item.get()}, dest.get());
    ops.MoveFilesInto({item.get()}, *dest);
    EXPECT_EQ(fs::exists(dir.File(std::string("src/") + c.source)), !c.moves);
    if (c.moves) {
      EXPECT_TRUE(host.Prompts().empty());
      EXPECT_EQ(Read(folder + "/" + c.source), Read(movie1));
    } else {
      EXPECT_EQ(host.Prompts(),
                std::vector<std::string>{"ok:" + dir.File(std::string("src/") + c.source) + "の移動は失敗しました"});
    }
  }
  EXPECT_EQ(Read(dir.File("dst/a.mp4")), Read(movie2));
  EXPECT_TRUE(Tree(shm).empty());
  fs::remove_all(shm);
}

// 1301 writes link files beside each other, never over one.
TEST(LibraryFileOpsLinks, AddAsLinksNumbersTheNames) {
  NEED_MOVIES();
  qxtest::ScratchDir dir("fileops_1301");
  fs::create_directories(dir.File("dst"));
  fs::copy_file(movie1, dir.File("a.mp4"));
  Write(dir.File("note.txt"), "no movie");
  ScriptHost host;
  LibraryFileOps ops(host);
  auto item = Item(dir.File("a.mp4")), text = Item(dir.File("note.txt")), dest = Item(dir.File("dst"));
  ops.LinkFilesInto({item.get()}, *dest);
  ops.LinkFilesInto({item.get(), text.get()}, *dest);
  EXPECT_EQ(Tree(dir.File("dst")), (std::vector<std::string>{"a.mp4.qxlnk", "a.mp4_1.qxlnk"}));
  for (const char* name : {"dst/a.mp4.qxlnk", "dst/a.mp4_1.qxlnk"}) {
    std::string target;
    ASSERT_EQ(ReadLinkFile(dir.File(name), &target), 1) << name;
    EXPECT_EQ(target, dir.File("a.mp4"));
  }
  EXPECT_EQ(host.Prompts(),
            std::vector<std::string>{"ok:「note.txt」はサポート形式ファイルではないため処理されません"});

  // A folder where no link can be written: the failure names the movie.
  const bool reported = qxtest::InChildUnderFileSizeLimit(0, [&] {
    ScriptHost child;
    LibraryFileOps childOps(child);
    childOps.LinkFilesInto({item.get()}, *dest);
    return child.Prompts() == std::vector<std::string>{"ok:" + dir.File("a.mp4") + "へのリンク作成は失敗しました"};
  });
  EXPECT_TRUE(reported);
  EXPECT_EQ(Tree(dir.File("dst")).size(), 2u);
}

// A name that is not one path component is never joined onto a folder:
// every operation fails that item and writes nothing anywhere.
TEST(LibraryFileOpsNames, NamesOfMoreThanOneComponentWriteNothing) {
  NEED_MOVIES();
  qxtest::ScratchDir dir("fileops_confine");
  fs::create_directories(dir.File("src/sub"));
  fs::create_directories(dir.File("lib/dst"));
  fs::copy_file(movie1, dir.File("src/back\\slash.mp4"));
  fs::copy_file(movie1, dir.File("src/ok.mp4"));
  const std::vector<std::string> srcBefore = Tree(dir.File("src"));
  std::vector<std::unique_ptr<CLibItem>> items;
  items.push_back(Item(dir.File("src/sub/..")));                          // ".."
  items.push_back(Item(dir.File("src/back\\slash.mp4")));                 // "\"
  items.push_back(Item(dir.File("src/ok.mp4") + std::string("\0x", 2)));  // NUL
  auto remote = Item(LibraryRootPath() + "/peer<0100007F:1F90/x.mp4");
  ASSERT_FALSE(remote->IsLocal());
  remote->name = "../a/b";
  const auto dest = Item(dir.File("lib/dst"));
  using Op = std::function<void(LibraryFileOps&, const std::vector<CLibItem*>&)>;
  const std::pair<const char*, Op> ops[] = {
      {"copy", [&](LibraryFileOps& o, const std::vector<CLibItem*>& i) { RunCopy(o, kCmdPasteCopy, i, *dest); }},
      {"move", [&](LibraryFileOps& o, const std::vector<CLibItem*>& i) { o.MoveItems("移動中", i, *dest, {}, 0); }},
      {"add by moving", [&](LibraryFileOps& o, const std::vector<CLibItem*>& i) { o.MoveFilesInto(i, *dest); }},
      {"add as links", [&](LibraryFileOps& o, const std::vector<CLibItem*>& i) { o.LinkFilesInto(i, *dest); }},
  };
  for (const auto& [what, op] : ops) {
    SCOPED_TRACE(what);
    std::vector<CLibItem*> list = Raw(items);
    if (std::string(what) == "copy" || std::string(what) == "move") list.push_back(remote.get());
    ScriptHost host;
    LibraryFileOps fileOps(host);
    op(fileOps, list);
    EXPECT_EQ(host.Prompts(), std::vector<std::string>(list.size(), std::string("ok:") + kFileOpFailedMessage));
    EXPECT_EQ(Tree(dir.File("lib")), std::vector<std::string>{"dst"});
    EXPECT_EQ(Tree(dir.File("src")), srcBefore);
  }
}

// DeleteTree removes symbolic links as links and leaves the file the
// player has open (and the folders holding it); moves refuse it too.
TEST(LibraryFileOpsDelete, LinksAreNotEnteredAndTheOpenFileStays) {
  NEED_MOVIES();
  qxtest::ScratchDir dir("fileops_delete");
  fs::create_directories(dir.File("outside/deep"));
  Write(dir.File("outside/deep/keep.bin"), "keep");
  Write(dir.File("outside/file.bin"), "file");
  fs::create_directories(dir.File("T/sub"));
  fs::create_directory_symlink(dir.File("outside"), dir.File("T/sub/to_folder"));
  fs::create_symlink(dir.File("outside/file.bin"), dir.File("T/to_file"));
  Write(dir.File("T/sub/x.bin"), "x");
  ScriptHost host;
  LibraryFileOps ops(host);
  auto tree = Item(dir.File("T"));
  ops.DeleteTree(*tree);
  EXPECT_FALSE(fs::exists(dir.File("T")));
  EXPECT_EQ(Tree(dir.File("outside")), (std::vector<std::string>{"deep", "deep/keep.bin", "file.bin"}));

  // The open movie: not deleted, not moved by any of the moves.
  fs::create_directories(dir.File("P/in"));
  fs::create_directories(dir.File("dst"));
  fs::copy_file(movie1, dir.File("P/in/open.mp4"));
  Write(dir.File("P/gone.bin"), "g");
  host.open = {dir.File("P/in/open.mp4")};
  auto folder = Item(dir.File("P")), movie = Item(dir.File("P/in/open.mp4")), dest = Item(dir.File("dst"));
  ops.DeleteTree(*folder);
  EXPECT_EQ(Tree(dir.File("P")), (std::vector<std::string>{"in", "in/open.mp4"}));
  auto inner = Item(dir.File("P/in"));
  ops.MoveItems("移動中", {movie.get(), inner.get()}, *dest, {}, 0);
  ops.MoveFilesInto({movie.get()}, *dest);
  EXPECT_EQ(host.Prompts(),
            (std::vector<std::string>{"ok:「open.mp4」は移動出来ませんでした", "ok:「in」は移動出来ませんでした",
                                      "ok:" + dir.File("P/in/open.mp4") + "の移動は失敗しました"}));
  EXPECT_TRUE(fs::exists(dir.File("P/in/open.mp4")));
  EXPECT_TRUE(Tree(dir.File("dst")).empty());
}

// Progress follows the bytes, or the file count when every file is empty.
TEST(LibraryFileOpsCopy, ProgressOfEmptyFilesFollowsTheCount) {
  qxtest::ScratchDir dir("fileops_empty");
  fs::create_directories(dir.File("dst"));
  std::vector<std::unique_ptr<CLibItem>> items;
  for (const char* n : {"e1", "e2", "e3"}) {
    Write(dir.File(n), "");
    items.push_back(Item(dir.File(n)));
  }
  ScriptHost host;
  LibraryFileOps ops(host);
  auto dest = Item(dir.File("dst"));
  RunCopy(ops, kCmdPasteCopy, Raw(items), *dest);
  EXPECT_EQ(ops.state.totalBytes, 0);
  EXPECT_EQ(host.progress, 100);
  EXPECT_EQ(Tree(dir.File("dst")), (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(host.log.back(), "busy:コピー中(3/3):「e3」(0MB)");
}

}  // namespace
}  // namespace qx::player
