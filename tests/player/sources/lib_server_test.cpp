// CLibServer over loopback: a server on 127.0.0.2 publishes a scratch
// folder, client transports on 127.0.0.3 and .4 send requests. Replies are
// checked against the same operations on the folder itself; peer paths
// that would reach outside are refused with the tree unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/byte_order.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "player/sources/library/lib_path.h"
#include "player/sources/net/lib_server.h"
#include "tests/player/sources/lib_server_support.h"
#include "tests/support/hang_bound.h"

namespace libtest {

using namespace qx::player;
namespace fs = std::filesystem;

// A started server on the tree and one connected client.
struct Served {
  explicit Served(const SharedTree& tree, bool start = true) {
    server.SetBindAddress(kServerIp);
    server.SetTransportTiming(20, kResends);
    server.SetSuspendHook([this] { suspends.fetch_add(1); });
    qx::net::NetInterface lo, down, eth, tun;
    lo.name = "lo";
    lo.up = lo.loopback = true;
    lo.hardware = {0, 0, 0, 0, 0, 0};
    lo.ipv4 = {qx::net::kLoopback};
    down.name = "eth9";
    down.hardware = {9, 9, 9, 9, 9, 9};
    down.ipv4 = {qx::net::Ipv4(10, 9, 9, 9)};
    tun.name = "tun0";
    tun.up = true;
    tun.ipv4 = {qx::net::Ipv4(10, 8, 0, 1)};
    eth.name = "eth0";
    eth.up = true;
    eth.hardware = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
    eth.ipv4 = {qx::net::Ipv4(192, 0, 2, 7)};
    interfaces = {lo, down, tun, eth};
    server.SetInterfaceSource([this] { return interfaces; });
    if (start) Up(tree);
  }
  // The server's threads read the members below: it stops first.
  ~Served() { server.Stop(); }
  void Up(const SharedTree& tree) {
    ASSERT_EQ(server.Start("library", "QXVPlayer", 0, tree.pub), 1);
    ASSERT_TRUE(client.Connect(server.Port()));
  }
  CLibServer server;
  std::vector<qx::net::NetInterface> interfaces;
  std::atomic<int> suspends{0};
  LibClient client{kClientIp};
};

std::string ReplyText(const Reply& r) {
  return std::string(r.payload.begin(), r.payload.end());
}

std::vector<ListingEntry> ReplyListing(const Reply& r) {
  std::vector<ListingEntry> entries;
  EXPECT_TRUE(ReadListing(r.payload.data(), r.payload.size(), &entries));
  return entries;
}

// The listing the folder itself gives: names in order, a link file to a
// file with its target's size, folders with size 0; a symbolic link that
// leads out is not part of the folder.
std::vector<ListingEntry> FolderListing(const std::string& folder, const std::string& root) {
  std::vector<ListingEntry> out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::string rootReal = fs::canonical(root).string();
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    const std::string real = fs::weakly_canonical(path).string();
    if (real != rootReal && real.rfind(rootReal + "/", 0) != 0) continue;
    ListingEntry e;
    e.name = name;
    std::string target;
    if (fs::is_directory(path)) {
      e.folder = 1;
    } else if (ReadLinkFile(path, &target)) {
      e.size = fs::file_size(target);
    } else {
      e.size = fs::file_size(path);
    }
    out.push_back(e);
  }
  return out;
}

void ExpectSameListing(const std::vector<ListingEntry>& got, const std::vector<ListingEntry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].size, want[i].size) << want[i].name;
    EXPECT_EQ(got[i].folder, want[i].folder) << want[i].name;
  }
}

int32_t OpenHandle(LibClient& c, const std::string& path, uint32_t code = ReqOpenRead) {
  const Reply r = c.CallPath(code, path);
  EXPECT_TRUE(r.got) << path;
  EXPECT_FALSE(r.hasPayload);
  return r.value;
}

std::vector<uint8_t> WritePayload(int32_t handle, const std::string& bytes) {
  return WriteDataRequest::Write(static_cast<uint32_t>(handle), reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size()));
}

// ---- payloads ---------------------------------------------------------------------------

TEST(LibServerPayloads, ReadBackWhatWasWrittenAndRefuseWhatDoesNotFit) {
  // Round trips.
  std::vector<ListingEntry> list = {{"映像 a.mp4", 123456789012ull, 0}, {"sub", 0, 1}};
  std::vector<ListingEntry> back;
  ASSERT_TRUE(ReadListing(WriteListing(list).data(), WriteListing(list).size(), &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "映像 a.mp4");
  EXPECT_EQ(back[0].size, 123456789012ull);
  EXPECT_EQ(back[1].folder, 1u);
  MoveRequest move{"\\a\\b.txt", "\\c 😀.txt"};
  MoveRequest moved;
  ASSERT_TRUE(moved.Read(move.Write().data(), move.Write().size()));
  EXPECT_EQ(moved.destination, "\\c 😀.txt");
  LinkInfoReply link{1, 77, "/home/u/映像.mp4"};
  LinkInfoReply linkBack;
  ASSERT_TRUE(linkBack.Read(link.Write().data(), link.Write().size()));
  EXPECT_EQ(linkBack.target, link.target);

  // What a peer may send but that does not hold a well-formed request.
  auto le32 = [](std::vector<uint8_t> v, uint32_t x) {
    qx::AppendLe32(&v, x);
    return v;
  };
  const std::vector<uint8_t> handle = le32({}, 5);
  struct Case {
    const char* what;
    bool ok;
  };
  ReadNextRequest rn;
  WriteDataRequest wd;
  RangeRequest rr;
  RangesRequest rs;
  ThumbnailRequest th;
  std::string path;
  const std::vector<uint8_t> twoRanges = RangesRequest{5, 20, {{0, 10}, {1 << 20, 10}}}.Write();
  std::vector<uint8_t> overTotal = RangesRequest{5, 19, {{0, 10}, {100, 10}}}.Write();
  std::vector<uint8_t> ragged = twoRanges;
  ragged.push_back(0);
  std::vector<uint8_t> thumb = ThumbnailRequest{"\\a", 160, 120, 2000}.Write();
  const std::vector<uint8_t> bigThumb = ThumbnailRequest{"\\a", 4097, 120, 0}.Write();
  const std::vector<uint8_t> zeroThumb = ThumbnailRequest{"\\a", 160, 0, 0}.Write();
  const uint8_t loneSurrogate[] = {0x00, 0xD8, 0x41, 0x00};
  const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};
  const uint8_t odd[] = {0x5C, 0x00, 0x41};
  const Case cases[] = {
      {"read count within a message", rn.Read(le32(handle, kMaxLibReadBytes).data(), 8)},
      {"!read count past a message", rn.Read(le32(handle, kMaxLibReadBytes + 1).data(), 8)},
      {"!read without its count", rn.Read(handle.data(), 4)},
      {"write of what the payload holds", wd.Read(le32(handle, 0).data(), 8)},
      {"!write longer than the payload", wd.Read(le32(handle, 1).data(), 8)},
      {"!write count past the end", wd.Read(le32(handle, 0xFFFFFFFF).data(), 8)},
      {"read at within a message", rr.Read(HandleOffsetCount(5, 0, kMaxLibReadBytes).data(), 16, kMaxLibReadBytes)},
      {"!prefetch past a message",
       rr.Read(HandleOffsetCount(5, 0, kMaxPrefetchBytes + 1).data(), 16, kMaxPrefetchBytes)},
      {"!read at cut short", rr.Read(HandleOffsetCount(5, 0, 1).data(), 15, kMaxLibReadBytes)},
      {"ranges within their total", rs.Read(twoRanges.data(), twoRanges.size())},
      {"!ranges past their total", rs.Read(overTotal.data(), overTotal.size())},
      {"!a range cut short", rs.Read(ragged.data(), ragged.size())},
      {"!a total past a message", rs.Read(le32(handle, kMaxLibReadBytes + 1).data(), 8)},
      {"thumbnail", th.Read(thumb.data(), thumb.size())},
      {"!thumbnail wider than 4096", th.Read(bigThumb.data(), bigThumb.size())},
      {"!thumbnail without height", th.Read(zeroThumb.data(), zeroThumb.size())},
      {"!thumbnail without its sizes", th.Read(thumb.data(), 11)},
      {"!move paths past the payload", moved.Read(le32(le32({}, 4), 4).data(), 8)},
      {"!lone surrogate", DecodeWirePath(loneSurrogate, sizeof loneSurrogate, &path)},
      {"surrogate pair", DecodeWirePath(pair, sizeof pair, &path)},
      {"!odd byte count", DecodeWirePath(odd, sizeof odd, &path)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ok, c.what[0] != '!') << c.what;
  // A listing whose count claims more entries than its bytes can hold.
  EXPECT_FALSE(ReadListing(le32({}, 0x10000000).data(), 4, &back));
}

// ---- requests against the folder --------------------------------------------------------

TEST(LibServer, RequestsDoWhatTheSameOperationsDoOnTheFolder) {
  qxtest::ScratchDir dir("lib_server_requests");
  // The thread pass leaves the movie out: FFmpeg's probing has no threads
  // of this server's.
  SharedTree tree(dir, !kThreadPass);
  Served s(tree);
  LibClient& c = s.client;
  const std::string random = FileText(tree.random);

  // Listings: the published folder, a sub-folder, a file (nothing), the
  // user's link listed with its target's size.
  ExpectSameListing(ReplyListing(c.CallPath(ReqListFolder, "\\")), FolderListing(tree.pub, tree.pub));
  ExpectSameListing(ReplyListing(c.CallPath(ReqListFolder, "\\sub\\")), FolderListing(tree.pub + "/sub", tree.pub));
  EXPECT_EQ(ReplyListing(c.CallPath(ReqListFolder, "\\random.bin")).size(), 0u);

  // Reading: next, at, ranges (the second past the end), seek and tell.
  const int32_t h = OpenHandle(c, "\\random.bin");
  ASSERT_GE(h, 0);
  std::string whole;
  for (int i = 0; i < 5; ++i) whole += ReplyText(c.Call(ReqReadNext, HandleCount(h, 4u << 20)));
  EXPECT_TRUE(whole == random);
  const Reply end = c.Call(ReqReadNext, HandleCount(h, 100));
  EXPECT_TRUE(end.got && !end.hasPayload && end.value == 0);
  EXPECT_EQ(ReplyText(c.Call(ReqReadAt, HandleOffsetCount(h, 1000, 333))), random.substr(1000, 333));
  const Reply past = c.Call(ReqReadAt, HandleOffsetCount(h, kRandomBytes, 10));
  EXPECT_TRUE(past.got && !past.hasPayload && past.value == 0);
  const RangesRequest ranges{static_cast<uint32_t>(h), 300, {{5000, 100}, {kRandomBytes - 20, 100}, {7, 50}}};
  EXPECT_EQ(ReplyText(c.Call(ReqReadRanges, ranges.Write())),
            random.substr(5000, 100) + random.substr(kRandomBytes - 20) + random.substr(7, 50));
  EXPECT_EQ(c.Call(ReqSeekFile, SeekRequest{static_cast<uint32_t>(h), 4096}.Write()).value, 0);
  uint64_t at = 0;
  const Reply tell = c.Call(ReqTellFile, h);
  ASSERT_TRUE(ReadU64(tell.payload.data(), tell.payload.size(), &at));
  EXPECT_EQ(at, 4096u);
  EXPECT_EQ(ReplyText(c.Call(ReqReadNext, HandleCount(h, 16))), random.substr(4096, 16));
  EXPECT_EQ(c.Call(ReqCloseFile, h).value, 0);
  EXPECT_TRUE(c.UnansweredArgument(ReqCloseFile, h));

  // Writing a new file with a Japanese name, and emptying one.
  const int32_t w = OpenHandle(c, std::string("\\sub\\") + kJapaneseName, ReqOpenWrite);
  ASSERT_GE(w, 0);
  EXPECT_EQ(c.Call(ReqWriteData, WritePayload(w, "first ")).value, 0);
  EXPECT_EQ(c.Call(ReqWriteData, WritePayload(w, "second")).value, 0);
  EXPECT_EQ(c.Call(ReqWriteData, WritePayload(w, "")).value, -1);
  EXPECT_EQ(c.Call(ReqCloseFile, w).value, 0);
  EXPECT_EQ(FileText(tree.pub + "/sub/" + kJapaneseName), "first second");

  // Facts of items: info and existence (links followed), kinds.
  struct Fact {
    std::string path;
    uint64_t size;
    uint32_t folder;
    int32_t exists;
    int32_t kind;
  };
  const std::vector<Fact> facts = {
      {"\\random.bin", kRandomBytes, 0, 1, 0},
      {"\\sub", 0, 1, 1, 0},
      {"\\", 0, 1, 1, 0},
      {"\\missing.bin", 0, 0, 0, 0},
      {"\\away.mp4.qxlnk", fs::file_size(tree.away), 0, 1, tree.movie.empty() ? 0 : 2},
      {std::string("\\") + kJapaneseName, fs::file_size(tree.pub + "/" + kJapaneseName), 0, 1, 0},
      {"\\clip.qxv", fs::file_size(tree.qxv), 0, 1, 1},
  };
  for (const Fact& f : facts) {
    FileInfoReply info;
    const Reply r = c.CallPath(ReqGetFileInfo, f.path);
    ASSERT_TRUE(info.Read(r.payload.data(), r.payload.size())) << f.path;
    EXPECT_EQ(info.size, f.size) << f.path;
    EXPECT_EQ(info.folder, f.folder) << f.path;
    EXPECT_EQ(c.CallPath(ReqItemExists, f.path).value, f.exists) << f.path;
    // (Kinds are FFmpeg's probing, which the thread pass leaves out.)
    if (!kThreadPass) {
      EXPECT_EQ(c.CallPath(ReqGetMovieKind, f.path).value, f.kind) << f.path;
    }
  }

  // Folders with their parents, moves, deletes.
  EXPECT_EQ(c.CallPath(ReqCreateFolder, "\\new\\deeper\\deepest").value, 1);
  EXPECT_TRUE(fs::is_directory(tree.pub + "/new/deeper/deepest"));
  EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{"\\sub\\inner.txt", "\\new\\deeper\\moved.txt"}.Write()).value, 1);
  EXPECT_EQ(FileText(tree.pub + "/new/deeper/moved.txt"), "inner");
  EXPECT_FALSE(fs::exists(tree.pub + "/sub/inner.txt"));
  EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{"\\sub\\inner.txt", "\\x.txt"}.Write()).value, 0);
  EXPECT_EQ(c.CallPath(ReqDeleteItem, "\\new\\deeper").value, 0);  // not empty: the folder stays
  EXPECT_TRUE(fs::exists(tree.pub + "/new/deeper/moved.txt"));
  EXPECT_EQ(c.CallPath(ReqDeleteItem, "\\new\\deeper\\moved.txt").value, 1);
  EXPECT_EQ(c.CallPath(ReqDeleteItem, "\\new\\deeper\\deepest").value, 1);
  EXPECT_FALSE(fs::exists(tree.pub + "/new/deeper/deepest"));
  EXPECT_EQ(c.CallPath(ReqDeleteItem, "\\new\\never").value, 1);

  // Links: info of the user's link and of a plain file; a new link, "_1"
  // when the name is taken, and a link made of a link names its target.
  LinkInfoReply li;
  Reply r = c.CallPath(ReqGetLinkInfo, "\\away.mp4.qxlnk");
  ASSERT_TRUE(li.Read(r.payload.data(), r.payload.size()));
  EXPECT_EQ(li.isLink, 1u);
  EXPECT_EQ(li.targetSize, fs::file_size(tree.away));
  EXPECT_EQ(li.target, tree.away);
  r = c.CallPath(ReqGetLinkInfo, "\\random.bin");
  ASSERT_TRUE(li.Read(r.payload.data(), r.payload.size()));
  EXPECT_EQ(li.isLink, 0u);
  EXPECT_EQ(c.CallPath(ReqMakeLink, "\\random.bin").value, 1);
  EXPECT_EQ(c.CallPath(ReqMakeLink, "\\random.bin").value, 1);
  EXPECT_EQ(c.CallPath(ReqMakeLink, "\\away.mp4.qxlnk").value, 1);
  std::string target;
  ASSERT_TRUE(ReadLinkFile(tree.pub + "/random.bin.qxlnk", &target));
  EXPECT_EQ(target, s.server.FolderPath() + "/random.bin");
  ASSERT_TRUE(ReadLinkFile(tree.pub + "/random.bin_1.qxlnk", &target));
  EXPECT_EQ(target, s.server.FolderPath() + "/random.bin");
  ASSERT_TRUE(ReadLinkFile(tree.pub + "/away.mp4.qxlnk.qxlnk", &target));
  EXPECT_EQ(target, tree.away);
  EXPECT_EQ(c.CallPath(ReqMakeLink, "\\").value, 0);

  // The user's link to the movie outside opens and reads the movie.
  const int32_t l = OpenHandle(c, "\\away.mp4.qxlnk");
  ASSERT_GE(l, 0);
  EXPECT_EQ(ReplyText(c.Call(ReqReadAt, HandleOffsetCount(l, 0, 64))), FileText(tree.away).substr(0, 64));
  // Without link following the link file itself is read.
  const int32_t own = OpenHandle(c, "\\away.mp4.qxlnk", ReqOpenReadNoLink);
  EXPECT_EQ(ReplyText(c.Call(ReqReadAt, HandleOffsetCount(own, 0, 4096))), FileText(tree.pub + "/away.mp4.qxlnk"));

  // The hardware address of the first interface that is up, not the
  // loopback, with six bytes and an IPv4 address.
  uint64_t mac = 0;
  r = c.Call(ReqGetMacAddress, 0);
  ASSERT_TRUE(ReadU64(r.payload.data(), r.payload.size(), &mac));
  EXPECT_EQ(mac, 0x001B213C4D5Eull);
  uint64_t hw[4];
  uint32_t ip[4];
  EXPECT_EQ(ListAdapterAddresses(s.interfaces, hw, ip, 4), 1);
  EXPECT_EQ(ip[0], qx::net::Ipv4(192, 0, 2, 7));

  // Codes that are no request of this server are not answered.
  EXPECT_TRUE(c.Unanswered(300, PathBytes("\\")));
  EXPECT_TRUE(c.Unanswered(544, PathBytes("\\clip.mp4")));
}

// ---- containment -------------------------------------------------------------------------

TEST(PathContainment, PeerPathsNeverReachOutsideTheFolder) {
  qxtest::ScratchDir dir("lib_server_containment");
  SharedTree tree(dir, false);
  Served s(tree);
  LibClient& c = s.client;
  const uint64_t pubHash = TreeHash(tree.pub);
  const uint64_t outHash = TreeHash(tree.outside);
  const std::string sentinel = FileText(tree.sentinel);
  const std::string absolute = tree.sentinel;
  std::string nul = "\\a";
  nul += '\0';
  nul += "x";

  // Each path, through every kind of path request: the failure reply.
  const std::vector<std::string> paths = {
      "\\..\\outside\\sentinel.txt",
      "\\sub\\..\\..\\outside\\sentinel.txt",
      "\\sub/../../outside/sentinel.txt",
      absolute,
      "\\" + absolute,
      nul,
      "\\escape\\sentinel.txt",
      "\\escape",
      "\\.\\random.bin",
      "\\sub\\\\inner.txt",
      "..\\outside\\sentinel.txt",
      "sub\\inner.txt",
  };
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(c.CallPath(ReqOpenRead, p).value, -1);
    EXPECT_EQ(c.CallPath(ReqOpenReadNoLink, p).value, -1);
    EXPECT_EQ(c.CallPath(ReqOpenWrite, p).value, -1);
    EXPECT_EQ(ReplyListing(c.CallPath(ReqListFolder, p)).size(), 0u);
    EXPECT_EQ(c.CallPath(ReqItemExists, p).value, 0);
    const Reply info = c.CallPath(ReqGetFileInfo, p);
    EXPECT_EQ(info.payload, FileInfoReply{}.Write());
    EXPECT_EQ(c.CallPath(ReqDeleteItem, p).value, 0);
    EXPECT_EQ(c.CallPath(ReqCreateFolder, p + "\\made").value, 0);
    EXPECT_EQ(c.CallPath(ReqMakeLink, p).value, 0);
    EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{p, "\\taken.txt"}.Write()).value, 0);
    EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{"\\random.bin", p}.Write()).value, 0);
    const Reply link = c.CallPath(ReqGetLinkInfo, p);
    EXPECT_EQ(link.payload, LinkInfoReply{}.Write());
    EXPECT_FALSE(c.Call(ReqMakeThumbnail, ThumbnailRequest{p, 160, 120, 0}.Write()).hasPayload);
  }
  // An odd byte count and a lone surrogate are no path.
  EXPECT_EQ(c.Call(ReqOpenRead, std::vector<uint8_t>{0x5C, 0x00, 0x61}).value, -1);
  EXPECT_EQ(c.Call(ReqOpenRead, std::vector<uint8_t>{0x5C, 0x00, 0x00, 0xDC}).value, -1);
  // The published folder itself is neither deleted nor moved, nor moved onto.
  EXPECT_EQ(c.CallPath(ReqDeleteItem, "\\").value, 0);
  EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{"\\", "\\sub\\pub"}.Write()).value, 0);
  EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{"\\sub", "\\"}.Write()).value, 0);
  // A move never replaces a file or a link, nor goes through it.
  EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{"\\random.bin", "\\away.mp4.qxlnk"}.Write()).value, 0);
  EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{"\\random.bin", std::string("\\") + kJapaneseName}.Write()).value, 0);
  EXPECT_EQ(TreeHash(tree.pub), pubHash);
  EXPECT_EQ(TreeHash(tree.outside), outHash);
  EXPECT_EQ(FileText(tree.sentinel), sentinel);

  // A link a peer writes that points out: never followed nor put in
  // place, also not by a move to a link file's name while it is written.
  std::vector<uint8_t> linkBytes;
  ASSERT_TRUE(EncodeLinkFile(tree.sentinel, &linkBytes));
  const std::string linkText(linkBytes.begin(), linkBytes.end());
  for (const std::string& name : {std::string("\\peer.qxlnk"), std::string("\\peer.bin")}) {
    SCOPED_TRACE(name);
    const int32_t w = OpenHandle(c, name, ReqOpenWrite);
    ASSERT_GE(w, 0);
    ASSERT_EQ(c.Call(ReqWriteData, WritePayload(w, linkText)).value, 0);
    // While it is being written it is not there at all.
    EXPECT_EQ(c.CallPath(ReqItemExists, name).value, 0);
    EXPECT_EQ(c.CallPath(ReqGetLinkInfo, name).payload, LinkInfoReply{}.Write());
    if (name == "\\peer.bin") {
      // Moving it ends the upload: it goes, and nothing is moved.
      EXPECT_EQ(c.Call(ReqMoveItem, MoveRequest{name, "\\moved.qxlnk"}.Write()).value, 0);
      EXPECT_TRUE(c.UnansweredArgument(ReqCloseFile, w));
      EXPECT_FALSE(fs::exists(tree.pub + "/moved.qxlnk"));
    } else {
      // Closing it does not put it in place, and says so.
      EXPECT_EQ(c.Call(ReqCloseFile, w).value, -1);
    }
    EXPECT_FALSE(fs::exists(tree.pub + "/" + name.substr(1)));
    EXPECT_EQ(c.CallPath(ReqOpenRead, name).value, -1);
  }
  // Opening it for reading while it is written closes the writer first.
  const int32_t w = OpenHandle(c, "\\again.qxlnk", ReqOpenWrite);
  ASSERT_EQ(c.Call(ReqWriteData, WritePayload(w, linkText)).value, 0);
  EXPECT_EQ(c.CallPath(ReqOpenRead, "\\again.qxlnk").value, -1);
  EXPECT_FALSE(fs::exists(tree.pub + "/again.qxlnk"));
  // A link a peer writes to a file inside stays and is followed.
  std::vector<uint8_t> inside;
  ASSERT_TRUE(EncodeLinkFile(s.server.FolderPath() + "/sub/inner.txt", &inside));
  const int32_t in = OpenHandle(c, "\\inner.qxlnk", ReqOpenWrite);
  ASSERT_EQ(c.Call(ReqWriteData, WritePayload(in, std::string(inside.begin(), inside.end()))).value, 0);
  ASSERT_EQ(c.Call(ReqCloseFile, in).value, 0);
  const int32_t r = OpenHandle(c, "\\inner.qxlnk");
  EXPECT_EQ(ReplyText(c.Call(ReqReadAt, HandleOffsetCount(r, 0, 100))), "inner");

  EXPECT_EQ(TreeHash(tree.outside), outHash);
  EXPECT_EQ(FileText(tree.sentinel), sentinel);
  // The user's own link to the movie outside still opens.
  EXPECT_GE(c.CallPath(ReqOpenRead, "\\away.mp4.qxlnk").value, 0);
}

TEST(PathContainment, LocalPathsAreBuiltOnlyFromCleanComponents) {
  qxtest::ScratchDir dir("lib_server_local_paths");
  SharedTree tree(dir, false);
  CLibServer server;
  ASSERT_EQ(server.OpenFolder(tree.pub), 1);
  struct Case {
    std::string peer;
    bool ok;
    std::string rel;
  };
  std::string nul = "\\a";
  nul += '\0';
  const std::vector<Case> cases = {
      {"\\", true, ""},
      {"", true, ""},
      {"\\sub\\", true, "sub"},
      {"\\sub\\inner.txt", true, "sub/inner.txt"},
      {"\\new\\not yet", true, "new/not yet"},
      {std::string("\\") + kJapaneseName, true, kJapaneseName},
      {"\\\\", true, ""},
      {"\\sub\\\\", false, ""},
      {"\\..", false, ""},
      {"\\.", false, ""},
      {"\\sub\\..\\sub", false, ""},
      {"\\a/b", false, ""},
      {"/etc", false, ""},
      {"sub", false, ""},
      {nul, false, ""},
      {"\\escape", false, ""},
      {"\\escape\\sentinel.txt", false, ""},
  };
  for (const Case& c : cases) {
    LocalPath p;
    EXPECT_EQ(server.MakeLocalPath(c.peer, false, &p), c.ok) << c.peer;
    if (c.ok) {
      EXPECT_EQ(p.rel, c.rel) << c.peer;
      EXPECT_EQ(p.full, c.rel.empty() ? server.FolderPath() : server.FolderPath() + "/" + c.rel);
    }
  }
  // Following the user's link gives its target.
  LocalPath p;
  ASSERT_TRUE(server.MakeLocalPath("\\away.mp4.qxlnk", true, &p));
  EXPECT_TRUE(p.viaLink);
  EXPECT_EQ(p.target, tree.away);
}

// ---- slots ------------------------------------------------------------------------------

TEST(LibServer, SlotsServeTheirOpenerAndTheSeventeenthTakesTheOldest) {
  qxtest::ScratchDir dir("lib_server_slots");
  SharedTree tree(dir, false);
  Served s(tree);
  LibClient& c = s.client;
  LibClient other(kOtherClientIp);
  ASSERT_TRUE(other.Connect(s.server.Port()));

  std::vector<int32_t> handles;
  for (int i = 0; i < 16; ++i) handles.push_back(OpenHandle(c, "\\random.bin"));
  for (int i = 1; i < 16; ++i) EXPECT_EQ(handles[size_t(i)], handles[0] + i);
  // Using the first makes the second the oldest.
  EXPECT_EQ(c.Call(ReqReadAt, HandleOffsetCount(handles[0], 0, 4)).payload.size(), 4u);
  const int32_t seventeenth = OpenHandle(c, "\\sub\\inner.txt");
  EXPECT_EQ(seventeenth, handles[15] + 1);
  EXPECT_TRUE(c.Unanswered(ReqReadAt, HandleOffsetCount(handles[1], 0, 4)));
  EXPECT_EQ(ReplyText(c.Call(ReqReadAt, HandleOffsetCount(seventeenth, 0, 5))), "inner");
  EXPECT_EQ(c.Call(ReqReadAt, HandleOffsetCount(handles[0], 0, 4)).payload.size(), 4u);

  // Another client's handles are not its own: no answer, nothing changed.
  EXPECT_TRUE(other.Unanswered(ReqReadAt, HandleOffsetCount(seventeenth, 0, 5)));
  EXPECT_TRUE(other.UnansweredArgument(ReqCloseFile, seventeenth));
  EXPECT_TRUE(other.Unanswered(ReqWriteData, WritePayload(seventeenth, "x")));
  EXPECT_EQ(ReplyText(c.Call(ReqReadAt, HandleOffsetCount(seventeenth, 0, 5))), "inner");

  // Opening for writing closes a reader of the file: its next read gets no
  // reply.
  const int32_t w = OpenHandle(c, "\\sub\\inner.txt", ReqOpenWrite);
  ASSERT_GE(w, 0);
  EXPECT_TRUE(c.Unanswered(ReqReadAt, HandleOffsetCount(seventeenth, 0, 5)));
  EXPECT_EQ(c.Call(ReqWriteData, WritePayload(w, "rewritten")).value, 0);
  EXPECT_EQ(c.Call(ReqCloseFile, w).value, 0);
  EXPECT_EQ(FileText(tree.pub + "/sub/inner.txt"), "rewritten");
}

// ---- uploads ----------------------------------------------------------------------------

// An upload is nowhere in the library while it is written: not listed, not
// there to open, no entry in the folder, the older file under its name
// untouched. Closed, it replaces that file whole. Broken in any way a
// client or the server can break it, it leaves the folder as it was, and
// its handle is gone (a late close puts nothing in place).
TEST(LibServer, AnUploadShowsOnlyWholeAndABrokenOneLeavesNothing) {
  qx::ManualClock clock;
  qxtest::ScratchDir dir("lib_server_upload");
  SharedTree tree(dir, false);
  Served s(tree);
  LibClient& c = s.client;
  const std::string block(200000, 'u');
  const std::string name = "\\sub\\upload.avi";
  const std::string local = tree.pub + "/sub/upload.avi";
  auto entries = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto listed = [&](const std::string& folder, const std::string& leaf) {
    for (const ListingEntry& e : ReplyListing(c.CallPath(ReqListFolder, folder))) {
      if (e.name == leaf) return true;
    }
    return false;
  };
  // Three blocks written, and nothing of them to be seen.
  auto upload = [&](LibClient& by, const std::string& path) {
    const int32_t w = OpenHandle(by, path, ReqOpenWrite);
    EXPECT_GE(w, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(by.Call(ReqWriteData, WritePayload(w, block)).value, 0);
    return w;
  };
  const std::string inner = FileText(tree.pub + "/sub/inner.txt");
  const std::vector<std::string> subBefore = entries(tree.pub + "/sub");
  const uint64_t before = TreeHash(tree.pub);

  {
    const int32_t w = upload(c, name);
    EXPECT_FALSE(listed("\\sub\\", "upload.avi"));
    EXPECT_EQ(c.CallPath(ReqItemExists, name).value, 0);
    EXPECT_EQ(entries(tree.pub + "/sub"), subBefore);
    EXPECT_EQ(c.Call(ReqCloseFile, w).value, 0);
    EXPECT_TRUE(listed("\\sub\\", "upload.avi"));
    EXPECT_TRUE(FileText(local) == block + block + block);
    ASSERT_EQ(c.CallPath(ReqDeleteItem, name).value, 1);
  }
  {
    // Over an older file: the older one stays whole until the close.
    const int32_t w = upload(c, "\\sub\\inner.txt");
    EXPECT_EQ(FileText(tree.pub + "/sub/inner.txt"), inner);
    EXPECT_EQ(entries(tree.pub + "/sub"), subBefore);
    EXPECT_EQ(c.Call(ReqCloseFile, w).value, 0);
    EXPECT_TRUE(FileText(tree.pub + "/sub/inner.txt") == block + block + block);
    std::ofstream(tree.pub + "/sub/inner.txt", std::ios::trunc) << inner;
  }
  ASSERT_EQ(TreeHash(tree.pub), before);

  struct Break {
    const char* what;
    std::function<void(std::unique_ptr<LibClient>&)> act;
  };
  const std::vector<Break> breaks = {
      // Killed: it never says another word. A moment short of the limit
      // its upload is still kept.
      {"the client goes quiet",
       [&](std::unique_ptr<LibClient>& by) {
         clock.Advance(CLibServer::kUploadIdleMs - 1);
         ASSERT_TRUE(c.CallPath(ReqItemExists, "\\").got);
         s.server.DropIdleUploads();
         ASSERT_EQ(s.server.OpenHandles().size(), 1u);
         clock.Advance(1);
         (void)by;
       }},
      {"the client leaves", [](std::unique_ptr<LibClient>& by) { by.reset(); }},
      {"the name is deleted", [&](std::unique_ptr<LibClient>&) { c.CallPath(ReqDeleteItem, name); }},
      {"the name is opened for reading",
       [&](std::unique_ptr<LibClient>&) { EXPECT_EQ(c.CallPath(ReqOpenRead, name).value, -1); }},
      {"the name is opened for writing", [&](std::unique_ptr<LibClient>&) { c.CallPath(ReqOpenWrite, name); }},
      {"sixteen more files are opened",
       [&](std::unique_ptr<LibClient>&) {
         for (int i = 0; i < CLibServer::kSlots; ++i) OpenHandle(c, "\\random.bin");
       }},
      {"the server stops", [&](std::unique_ptr<LibClient>&) { s.server.Stop(); }},
  };
  for (const Break& b : breaks) {
    SCOPED_TRACE(b.what);
    auto by = std::make_unique<LibClient>(kOtherClientIp);
    ASSERT_TRUE(by->Connect(s.server.Port()));
    const int32_t w = upload(*by, name);
    b.act(by);
    // Dropped by the request thread, between requests.
    ASSERT_TRUE(qxtest::WaitUntil([&] {
      const std::vector<int32_t> open = s.server.OpenHandles();
      return std::find(open.begin(), open.end(), w) == open.end();
    }));
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(entries(tree.pub + "/sub"), subBefore);
    if (s.server.Started()) {
      EXPECT_FALSE(listed("\\sub\\", "upload.avi"));
      if (by) {
        EXPECT_TRUE(by->UnansweredArgument(ReqCloseFile, w));
      }
      // What a break left open of the client's own is closed again.
      for (int32_t h : s.server.OpenHandles()) s.server.FreeSlot(h);
    }
    EXPECT_EQ(TreeHash(tree.pub), before);
  }
}

// A part name is never an item of the library, even one the user made.
TEST(LibServer, PartNamesAreNoItems) {
  qxtest::ScratchDir dir("lib_server_part_names");
  SharedTree tree(dir, false);
  Served s(tree);
  const std::string part = std::string(CLibServer::kPartPrefix) + "1-2" + CLibServer::kPartSuffix;
  std::ofstream(tree.pub + "/" + part) << "half";
  for (const ListingEntry& e : ReplyListing(s.client.CallPath(ReqListFolder, "\\"))) EXPECT_NE(e.name, part);
  EXPECT_EQ(s.client.CallPath(ReqOpenRead, "\\" + part).value, -1);
  EXPECT_EQ(s.client.CallPath(ReqItemExists, "\\" + part).value, 0);
  EXPECT_TRUE(CLibServer::IsPartName(part));
  EXPECT_FALSE(CLibServer::IsPartName("upload.part"));
}

TEST(LibServer, PrefetchesComeFromPlayerOneAndACancelDropsThoseQueued) {
  qxtest::ScratchDir dir("lib_server_prefetch");
  SharedTree tree(dir, false);
  Served s(tree, false);
  // The sender holds its first job until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  int jobs = 0;
  s.server.SetSenderHook([&] {
    std::unique_lock<std::mutex> lock(m);
    if (++jobs == 1) {
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
  });
  s.Up(tree);
  LibClient& c = s.client;
  const std::string random = FileText(tree.random);
  const int32_t h = OpenHandle(c, "\\random.bin");
  // The request handle keeps its own position beside the prefetches.
  EXPECT_EQ(ReplyText(c.Call(ReqReadNext, HandleCount(h, 10))), random.substr(0, 10));

  ASSERT_TRUE(c.Unanswered(ReqPrefetch, HandleOffsetCount(h, 100, 1000)));
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs), [&] { return held; }));
  }
  for (int64_t off : {2000, 3000, 4000}) ASSERT_TRUE(c.Unanswered(ReqPrefetch, HandleOffsetCount(h, off, 1000)));
  // Count 0 cancels the three still queued; the one being sent goes on.
  ASSERT_TRUE(c.Unanswered(ReqPrefetch, HandleOffsetCount(h, 0, 0)));
  ASSERT_TRUE(c.Unanswered(ReqPrefetch, HandleOffsetCount(h, kRandomBytes - 10, 1000)));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(c.log.WaitForCount(MsgPrefetchData, 2));
  EXPECT_EQ(ReplyText(c.Call(ReqReadNext, HandleCount(h, 10))), random.substr(10, 10));
  const auto data = c.Seen(MsgPrefetchData);
  ASSERT_EQ(data.size(), 2u);
  const std::pair<int64_t, std::string> want[] = {{100, random.substr(100, 1000)},
                                                  {kRandomBytes - 10, random.substr(kRandomBytes - 10)}};
  for (size_t i = 0; i < 2; ++i) {
    PrefetchDataMessage msg;
    ASSERT_TRUE(msg.Read(data[i].payload.data(), data[i].payload.size()));
    EXPECT_EQ(data[i].key, 1);  // to the client's player 1
    EXPECT_EQ(data[i].peer.player, 1u);
    EXPECT_EQ(msg.handle, static_cast<uint32_t>(h));
    EXPECT_EQ(msg.offset, want[i].first);
    EXPECT_EQ(std::string(msg.bytes.begin(), msg.bytes.end()), want[i].second);
  }
  // A prefetch past the end sends nothing (the next one's data comes third).
  ASSERT_TRUE(c.Post(ReqPrefetch, HandleOffsetCount(h, kRandomBytes, 10)));
  ASSERT_TRUE(c.Post(ReqPrefetch, HandleOffsetCount(h, 0, 3)));
  ASSERT_TRUE(c.log.WaitForCount(MsgPrefetchData, 3));
  EXPECT_EQ(c.Seen(MsgPrefetchData).back().payload.size(), kPrefetchHeadBytes + 3);
}

// Two clients at once, each reading its own handle while prefetches of
// both are sent: every byte where it belongs.
TEST(LibServer, TwoClientsReadAndPrefetchSideBySide) {
  qxtest::ScratchDir dir("lib_server_two_clients");
  SharedTree tree(dir, false);
  Served s(tree);
  LibClient other(kOtherClientIp);
  ASSERT_TRUE(other.Connect(s.server.Port()));
  const std::string random = FileText(tree.random);
  constexpr uint32_t kBlock = 16 * 1024;
  constexpr int kBlocks = 12;
  std::atomic<int> wrong{0};
  auto run = [&](LibClient* c, int64_t start) {
    const int32_t h = OpenHandle(*c, "\\random.bin");
    if (h < 0) {
      wrong.fetch_add(1);
      return;
    }
    for (int i = 0; i < kBlocks; ++i) {
      const int64_t at = start + int64_t(i) * kBlock;
      if (!c->Post(ReqPrefetch, HandleOffsetCount(h, at + kBlock * kBlocks, kBlock))) wrong.fetch_add(1);
      if (ReplyText(c->Call(ReqReadAt, HandleOffsetCount(h, at, kBlock))) != random.substr(size_t(at), kBlock)) {
        wrong.fetch_add(1);
      }
    }
    if (!c->log.WaitForCount(MsgPrefetchData, kBlocks)) wrong.fetch_add(1);
    for (const auto& e : c->Seen(MsgPrefetchData)) {
      PrefetchDataMessage msg;
      if (!msg.Read(e.payload.data(), e.payload.size()) || msg.handle != static_cast<uint32_t>(h) ||
          std::string(msg.bytes.begin(), msg.bytes.end()) != random.substr(size_t(msg.offset), kBlock)) {
        wrong.fetch_add(1);
      }
    }
    c->Call(ReqCloseFile, h);
  };
  std::thread a(run, &s.client, 0);
  std::thread b(run, &other, int64_t(kRandomBytes / 2));
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- hellos and sleep ----------------------------------------------------------------------

TEST(LibServer, HellosAnsweredByCommunityAndNotForTenSecondsAfterSleep) {
  qx::ManualClock clock;
  qxtest::ScratchDir dir("lib_server_sleep");
  SharedTree tree(dir, false);
  // The server's hello answers by where they go: each message (a resend
  // carries its number again) with the program-clock time it was first sent.
  // The client may say hello twice while it comes up, so the answers that
  // count are those first sent from a given time on.
  std::mutex m;
  std::map<uint32_t, std::map<uint32_t, uint64_t>> answers;
  qx::net::DatagramHook hook;
  hook.SetRule([&](const uint8_t* data, size_t len, uint32_t address, uint16_t) {
    if (len >= kHeaderBytes && (qx::Le16(data + 22) & kTypeMask) == MsgHelloAnswer) {
      std::lock_guard<std::mutex> lock(m);
      answers[address].emplace(qx::Le32(data + 12), qx::ClockMs());
    }
    return qx::net::HookAction::Pass;
  });
  auto answersTo = [&](uint32_t address, uint64_t from = 0) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (const auto& [number, sent] : answers[address]) n += sent >= from ? 1 : 0;
    return n;
  };
  Served s(tree, false);
  s.server.SetDatagramHook(&hook);
  s.Up(tree);
  LibClient& c = s.client;
  ASSERT_GE(answersTo(kClientIp), 1);

  // Another community: the hello goes unanswered (the server serves its
  // events in order, so an answer would have gone before the reply).
  const uint32_t strangerIp = qx::net::Ipv4(127, 0, 0, 5);
  LibClient stranger(strangerIp, "Elsewhere");
  const auto hello = stranger.net.MakeHelloBody("Elsewhere").Bytes();
  ASSERT_TRUE(
      stranger.net.SendAndWait(0, c.server, MsgHello, static_cast<uint32_t>(hello.size()), hello.data(), false));
  ASSERT_TRUE(c.CallPath(ReqItemExists, "\\").got);
  EXPECT_EQ(answersTo(strangerIp), 0);

  // Sleep: the reply, the byes, then the computer suspended once.
  // The server says goodbye right behind its reply, so the request's own
  // acknowledgement may come after the peer has left (a busy machine):
  // the reply is what the client gets.
  const int32_t sleepReply = static_cast<int32_t>(ReqSleepHost + 1);
  const size_t repliesBefore = c.log.Count(sleepReply);
  c.net.SendAndWait(0, c.server, ReqSleepHost, 0, nullptr, true);
  ASSERT_TRUE(c.log.WaitForCount(sleepReply, repliesBefore + 1));
  EXPECT_EQ(c.Seen(sleepReply).back().value, 0);
  ASSERT_TRUE(c.log.WaitForCount(EventPeerLeft, 1));
  ASSERT_TRUE(qxtest::WaitUntil([&] { return s.suspends.load() == 1; }));
  EXPECT_FALSE(c.net.HasPeer(c.server));

  // No answers for 10 s on the program clock, then answers again.
  const auto again = c.net.MakeHelloBody("QXVPlayer").Bytes();
  auto helloHandled = [&] {
    const uint64_t before = s.server.HellosHandled();
    return c.net.SendAndWait(0, c.server, MsgHello, static_cast<uint32_t>(again.size()), again.data(), false) &&
           qxtest::WaitUntil([&] { return s.server.HellosHandled() > before; });
  };
  const uint64_t slept = qx::ClockMs();
  clock.Advance(CLibServer::kSleepQuietMs - 1);
  ASSERT_TRUE(helloHandled());
  EXPECT_EQ(answersTo(kClientIp, slept + 1), 0);
  clock.Advance(1);
  ASSERT_TRUE(helloHandled());
  EXPECT_EQ(answersTo(kClientIp, slept + 1), 1);
  ASSERT_TRUE(qxtest::WaitUntil([&] { return c.net.HasPeer(c.server); }));
  EXPECT_TRUE(c.CallPath(ReqItemExists, "\\").got);
  EXPECT_EQ(s.suspends.load(), 1);
}

}  // namespace libtest
