// Library paths, link files and items: the link file layout, its naming and
// resolution, folder listings, the names and paths of local and remote
// items, and their file operations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/sources/library/lib_item.h"
#include "player/sources/library/lib_path.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

void Touch(const std::string& path, const std::string& text = "x") {
  qxvtest::WriteFile(path, text.data(), text.size());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> d = qxvtest::ReadFile(path);
  return std::string(d.begin(), d.end());
}

}  // namespace

TEST(LinkFile, LayoutNamesAndResolution) {
  qxtest::ScratchDir dir("player_link");
  // The layout: 4 + 20 + 4 + 16 bytes for a 15-character target.
  ASSERT_EQ(WriteLinkFile("D:\\Movies\\a.qxv", dir.File("golden.qxlnk")), 1);
  std::vector<uint8_t> want = {20, 0, 0, 0};
  for (char c : std::string("QXV Link File Ver 1")) want.push_back(uint8_t(c));
  want.push_back(0);
  want.insert(want.end(), {16, 0, 0, 0});
  for (char c : std::string("D:\\Movies\\a.qxv")) want.push_back(uint8_t(c));
  want.push_back(0);
  EXPECT_EQ(qxvtest::ReadFile(dir.File("golden.qxlnk")), want);
  std::string target;
  ASSERT_EQ(ReadLinkFile(dir.File("golden.qxlnk"), &target), 1);
  EXPECT_EQ(target, "D:\\Movies\\a.qxv");

  // A header that differs in its last digit is no link file.
  std::vector<uint8_t> other = want;
  other[4 + 18] = '2';
  qxvtest::WriteFile(dir.File("ver2.qxlnk"), other.data(), other.size());
  EXPECT_EQ(ReadLinkFile(dir.File("ver2.qxlnk"), &target), 0);
  CLibPath plain(dir.File("ver2.qxlnk"));
  EXPECT_EQ(plain.isLink, 0);

  // Names: a.qxv.qxlnk and a.qxv_1.qxlnk exist, so the next is _2; an
  // existing name is never overwritten.
  const std::string movie = dir.File("a.qxv");
  Touch(movie, "movie bytes");
  Touch(movie + ".qxlnk", "taken");
  Touch(movie + "_1.qxlnk", "taken");
  ASSERT_EQ(CLibPath(movie).CreateLinkFile(), 1);
  EXPECT_EQ(ReadText(movie + ".qxlnk"), "taken");
  ASSERT_EQ(ReadLinkFile(movie + "_2.qxlnk", &target), 1);
  EXPECT_EQ(target, movie);

  // With every name up to _65536 taken no link is made, and none of the
  // files that hold the names is touched.
  {
    qxtest::ScratchDir full("player_link_full");
    const std::string crowded = full.File("c.qxv");
    Touch(crowded, "movie bytes");
    Touch(crowded + ".qxlnk", "taken");
    // Hard links to a few empty files hold the names cheaply (a file takes
    // at most 65,000 links on some file systems).
    std::string holder;
    for (int n = 1; n <= kMaxLinkNameNumber; ++n) {
      const std::string name = crowded + "_" + std::to_string(n) + ".qxlnk";
      if (n % 30000 == 1) {
        Touch(name, "");
        holder = name;
      } else {
        ASSERT_EQ(::link(holder.c_str(), name.c_str()), 0) << n;
      }
    }
    EXPECT_EQ(CLibPath(crowded).CreateLinkFile(), 0);
    EXPECT_EQ(ReadText(crowded + ".qxlnk"), "taken");
    EXPECT_EQ(ReadText(crowded + "_1.qxlnk"), "");
    EXPECT_EQ(ReadText(crowded + "_65536.qxlnk"), "");
    EXPECT_FALSE(FileExists(crowded + "_65537.qxlnk"));
  }

  // A link resolves to its target; a link made from a link points at the
  // first one's target.
  CLibPath link(movie + "_2.qxlnk");
  EXPECT_EQ(link.isLink, 1);
  EXPECT_EQ(link.AccessPath(), movie);
  EXPECT_EQ(link.GetSize(), 11u);
  EXPECT_EQ(GetFileSizeByName(movie + "_2.qxlnk"), 44u + movie.size() - 15);
  ASSERT_EQ(link.CreateLinkFile(), 1);
  ASSERT_EQ(ReadLinkFile(movie + "_2.qxlnk.qxlnk", &target), 1);
  EXPECT_EQ(target, movie);

  // A link to a folder is a plain file.
  ASSERT_EQ(WriteLinkFile(dir.path(), dir.File("folder.qxlnk")), 1);
  CLibPath toFolder(dir.File("folder.qxlnk"));
  EXPECT_EQ(toFolder.isLink, 0);
  EXPECT_EQ(toFolder.target, dir.path());

  // A target of 100 Japanese characters (300 bytes of UTF-8) cannot be linked.
  std::string longTarget;
  for (int i = 0; i < 100; ++i) longTarget += "映";
  EXPECT_EQ(WriteLinkFile(longTarget, dir.File("long.qxlnk")), 0);
  EXPECT_FALSE(FileExists(dir.File("long.qxlnk")));
}

TEST(LinkFile, ListingLeavesDeadLinksOutAndOnTheDisk) {
  qxtest::ScratchDir dir("player_list");
  Touch(dir.File("b.qxv"));
  Touch(dir.File("a.qxv"));
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(WriteLinkFile(dir.File("b.qxv"), dir.File("live.qxlnk")), 1);
  ASSERT_EQ(WriteLinkFile("/nonexistent/disk/gone.qxv", dir.File("dead.qxlnk")), 1);
  std::vector<std::unique_ptr<CLibPath>> entries;
  ASSERT_EQ(ListLocalFolder(dir.path(), &entries), 4);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e->path.substr(dir.path().size() + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"a.qxv", "b.qxv", "live.qxlnk", "sub"}));
  EXPECT_EQ(entries[2]->isLink, 1);
  EXPECT_TRUE(entries[3]->IsFolder());
  EXPECT_TRUE(FileExists(dir.File("dead.qxlnk")));
  EXPECT_EQ(ListLocalFolder(dir.File("missing"), &entries), 0);
  EXPECT_TRUE(entries.empty());
}

TEST(LibItem, PathTable) {
  qxtest::ScratchDir dir("player_item_paths");
  Touch(dir.File("a.qxv"));
  ASSERT_EQ(WriteLinkFile(dir.File("a.qxv"), dir.File("l.qxlnk")), 1);
  ASSERT_EQ(mkdir(dir.File("Movies").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("Movies2").c_str(), 0755), 0);
  Touch(dir.File("Movies/x<y.qxv"));
  Touch(dir.File("Movies/PC1<0100a8c0:D967"));
  SetLibraryRootPath(dir.path());

  struct Case {
    std::string path;
    bool remote;
    std::string access, fileName, targetName, display;
  } cases[] = {
      {dir.File("a.qxv"), false, dir.File("a.qxv"), "a.qxv", "", "a.qxv"},
      {dir.File("l.qxlnk"), false, dir.File("a.qxv"), "l.qxlnk", "a.qxv", "l.qxlnk"},
      {dir.File("Movies/x<y.qxv"), false, dir.File("Movies/x<y.qxv"), "x<y.qxv", "", "x<y.qxv"},
      // Lower-case digits are no remote form: a local name.
      {dir.File("Movies/PC1<0100a8c0:D967"), false, dir.File("Movies/PC1<0100a8c0:D967"), "PC1<0100a8c0:D967", "",
       "PC1<0100a8c0:D967"},
      {dir.File("PC1<0100A8C0:D967/Movies/a.qxv"), true, dir.File("PC1<0100A8C0:D967/Movies/a.qxv"), "a.qxv", "",
       "a.qxv"},
      {dir.File("PC1<0100A8C0:D967"), true, dir.File("PC1<0100A8C0:D967"), "PC1<0100A8C0:D967", "", "PC1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CLibItem item;
    item.SetPath(c.path);
    EXPECT_EQ(!item.IsLocal(), c.remote);
    EXPECT_EQ(item.GetPath(), c.access);
    EXPECT_EQ(item.GetFileName(), c.fileName);
    EXPECT_EQ(item.GetLinkTargetName(), c.targetName);
    EXPECT_EQ(item.GetDisplayName(), c.display);
  }

  // Remote paths: address, port and the path that travels in requests.
  CLibItem remote;
  remote.SetPath(dir.File("PC1<0100A8C0:D967/Movies/a.qxv"));
  EXPECT_EQ(remote.peer.address, 0x0100A8C0u);
  EXPECT_EQ(remote.peer.port, 55655);
  EXPECT_EQ(remote.peer.name, "QXVServer");
  EXPECT_EQ(remote.GetAddressText(), "192.168.0.1");
  EXPECT_EQ(GetRemotePathPart(remote.libraryPath), "\\Movies\\a.qxv");
  EXPECT_EQ(GetRemotePathPart(dir.File("PC1<0100A8C0:D967")), "\\");
  PeerDesc pc1;
  pc1.name = "PC1";
  pc1.address = 0x0100A8C0;
  pc1.port = 55655;
  EXPECT_EQ(FormatPeerName(pc1), "PC1<0100A8C0:D967");
  EXPECT_EQ(FormatPeerRootPath(pc1), dir.File("PC1<0100A8C0:D967"));
  PeerDesc back = ParsePeerPath(FormatPeerRootPath(pc1));
  EXPECT_TRUE(back.SamePlayer(pc1));
  // A known server lends its name.
  ServerListEntry known;
  known.Port = 55655;
  known.Address = 0x0100A8C0;
  known.Name = "書斎";
  SetKnownServers({known});
  EXPECT_EQ(ParsePeerPath(remote.libraryPath).name, "書斎");
  SetKnownServers({});
  // Lower-case digits read as 0.
  EXPECT_EQ(ParsePeerPath("X<0100a8c0:d967").address, 0x01000800u);
  EXPECT_EQ(ParsePeerPath("X<0100a8c0:d967").port, 0x0967);

  // IsUnder wants a separator or the end after the other path.
  auto item = [](const std::string& p) {
    auto i = std::make_unique<CLibItem>();
    i->SetPath(p);
    return i;
  };
  auto movies = item(dir.File("Movies"));
  EXPECT_TRUE(item(dir.File("Movies/x<y.qxv"))->IsUnder(*movies));
  EXPECT_TRUE(movies->IsUnder(*movies));
  EXPECT_FALSE(item(dir.File("Movies2"))->IsUnder(*movies));
  EXPECT_TRUE(remote.IsUnder(*item(dir.File("PC1<0100A8C0:D967"))));

  // A remote item without a connected peer fails as such an item does.
  EXPECT_EQ(remote.Exists(), 0);
  EXPECT_EQ(remote.OpenRead(), 0);
  EXPECT_EQ(remote.Write("x", 1), -1);
  uint8_t range[12] = {};
  EXPECT_EQ(remote.ReadRanges(range, 12, range, 12), -1);
  EXPECT_EQ(remote.MoveTo(*movies), 0);
  EXPECT_EQ(movies->MoveTo(remote), 0);
  SetLibraryRootPath("");
}

TEST(LibItem, FileOperations) {
  qxtest::ScratchDir dir("player_item_files");
  CLibItem folder;
  folder.SetPath(dir.File("deep/er"));
  folder.CreateFolder();
  EXPECT_EQ(folder.Exists(), 1);

  CLibItem file;
  file.InitChild(folder, "f.bin");
  ASSERT_EQ(file.OpenWrite(), 1);
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  EXPECT_EQ(file.Write(bytes.data(), 1000), 1000);
  EXPECT_EQ(file.Close(), 1);
  EXPECT_EQ(file.GetSize(), 1000u);

  // Ranges: read in order; one past the end gives 0 although the first was read.
  ASSERT_EQ(file.OpenRead(), 1);
  auto ranges = [](std::vector<std::pair<uint64_t, uint32_t>> list) {
    std::vector<uint8_t> out(list.size() * 12);
    for (size_t i = 0; i < list.size(); ++i) {
      memcpy(&out[i * 12], &list[i].first, 8);
      memcpy(&out[i * 12 + 8], &list[i].second, 4);
    }
    return out;
  };
  std::vector<uint8_t> got(300);
  std::vector<uint8_t> two = ranges({{900, 100}, {10, 200}});
  ASSERT_EQ(file.ReadRanges(two.data(), int32_t(two.size()), got.data(), 300), 300);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, bytes.begin() + 900));
  EXPECT_TRUE(std::equal(got.begin() + 100, got.end(), bytes.begin() + 10));
  std::vector<uint8_t> past = ranges({{0, 10}, {990, 20}});
  EXPECT_EQ(file.ReadRanges(past.data(), int32_t(past.size()), got.data(), 300), 0);
  std::vector<uint8_t> tooMuch = ranges({{0, 200}, {0, 200}});
  EXPECT_EQ(file.ReadRanges(tooMuch.data(), int32_t(tooMuch.size()), got.data(), 300), 0);
  EXPECT_EQ(file.Seek(500), 1);
  EXPECT_EQ(file.Tell(), 500);
  EXPECT_EQ(file.Read(got.data(), 300), 300);
  EXPECT_EQ(file.Read(got.data(), 300), 200);
  EXPECT_EQ(file.position, 1000);
  file.Close();

  // Moving onto an existing file fails and both stay as they were.
  CLibItem other;
  other.InitChild(folder, "g.bin");
  Touch(other.GetPath(), "other");
  EXPECT_EQ(file.MoveTo(other), 0);
  EXPECT_EQ(file.GetSize(), 1000u);
  EXPECT_EQ(ReadText(other.GetPath()), "other");
  CLibItem free;
  free.InitChild(folder, "h.bin");
  EXPECT_NE(file.MoveTo(free), 0);
  EXPECT_EQ(free.GetSize(), 1000u);
  EXPECT_EQ(file.Exists(), 0);

  // A link item moves as the link file; its target stays.
  ASSERT_EQ(WriteLinkFile(free.GetPath(), dir.File("deep/er/l.qxlnk")), 1);
  CLibItem link, moved;
  link.SetPath(dir.File("deep/er/l.qxlnk"));
  EXPECT_EQ(link.isLink, 1);
  moved.InitChild(folder, "m.qxlnk");
  EXPECT_NE(link.MoveTo(moved), 0);
  EXPECT_TRUE(FileExists(free.GetPath()));
  EXPECT_TRUE(FileExists(dir.File("deep/er/m.qxlnk")));

  // Children come as items, links resolved; deleting a folder needs it empty.
  std::vector<std::unique_ptr<CLibItem>> children;
  ASSERT_EQ(folder.ListChildren(&children), 3);
  EXPECT_EQ(children[2]->GetFileName(), "m.qxlnk");
  EXPECT_EQ(children[2]->GetPath(), free.GetPath());
  EXPECT_EQ(folder.Delete(), 0);
  CLibItem replaced;
  replaced.InitChildReplacing(folder, "g.bin");
  EXPECT_EQ(replaced.Exists(), 0);
  for (const auto& c : children) c->Delete();
  EXPECT_EQ(folder.Delete(), 1);
  EXPECT_EQ(folder.Exists(), 0);
}
