// The library client over loopback against the real server: a server on
// 127.0.0.2 publishes a scratch folder, the client on 127.0.0.3 mounts it,
// and remote library items do what the same items do on the folder itself.
// The cache and prefetch rules and the reply matching are driven through
// the reply thread's handling on a client of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/byte_order.h"
#include "player/sources/library/lib_folder.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/library/lib_path.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_server.h"
#include "tests/player/sources/lib_client_support.h"
#include "tests/player/sources/lib_server_support.h"
#include "tests/player/sources/peer_support.h"
#include "tests/support/hang_bound.h"

namespace libtest {

using namespace qx::player;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kBlock = CLibClient::kBlockBytes;

std::vector<std::string> Names(const std::vector<std::unique_ptr<CLibItem>>& items) {
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i->GetFileName());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadWhole(CLibItem& item, int64_t block) {
  std::string out;
  std::vector<char> buf(static_cast<size_t>(block));
  for (;;) {
    const int64_t got = item.Read(buf.data(), block);
    if (got <= 0) break;
    out.append(buf.data(), size_t(got));
  }
  return out;
}

// A transport event as the reply thread pops it.
TransportEvent* Event(int32_t number, const PeerDesc& from, std::vector<uint8_t> payload, int32_t value = 0) {
  auto* e = new TransportEvent;
  e->number = number;
  e->peer = from;
  e->hasPayload = !payload.empty();
  e->value = e->hasPayload ? int32_t(payload.size()) : value;
  e->payload = std::move(payload);
  return e;
}

int32_t IndexByName(const CLibFolder& f, const std::string& name) {
  for (int32_t i = 0; i < f.Count(); ++i) {
    if (f.entries[size_t(i)]->name == name) return i;
  }
  return -1;
}

std::vector<uint8_t> Block(uint32_t handle, int64_t offset, uint32_t n, uint8_t fill) {
  PrefetchDataMessage m;
  m.handle = handle;
  m.offset = offset;
  m.bytes.assign(n, fill);
  return m.Write();
}

}  // namespace

// Every operation of a remote item against the same operation of a local
// item on the published folder: results and bytes equal.
TEST(RemoteItem, OperationsMatchTheSameOnTheLocalFolder) {
  qxtest::ScratchDir dir("lib_client_items");
  SharedTree tree(dir, !kThreadPass);
  Mounted m(dir, tree.pub);
  ASSERT_TRUE(m.up);
  auto local = [&](const std::string& rel) {
    auto i = std::make_unique<CLibItem>();
    i->SetPath(std::string(rel).empty() ? tree.pub : tree.pub + "/" + rel);
    return i;
  };
  auto remote = [&](const std::string& rel) {
    auto i = std::make_unique<CLibItem>();
    EXPECT_EQ(i->SetPath(rel.empty() ? m.peerRoot : m.peerRoot + "/" + rel), 1);
    EXPECT_FALSE(i->IsLocal());
    return i;
  };
  const std::string random = FileText(tree.random);

  // Names, the address and the listing of the root and a sub-folder.
  auto root = remote("");
  EXPECT_EQ(root->GetDisplayName(), "library");
  EXPECT_EQ(root->GetAddressText(), "127.0.0.2");
  EXPECT_EQ(root->isFolder, 1);
  EXPECT_EQ(GetRemotePathPart(root->libraryPath), "\\");
  for (const char* folder : {"", "sub"}) {
    std::vector<std::unique_ptr<CLibItem>> l, r;
    local(folder)->ListChildren(&l);
    remote(folder)->ListChildren(&r);
    std::vector<std::string> want = Names(l);
    // The symbolic link leading out is no entry a peer sees.
    want.erase(std::remove(want.begin(), want.end(), "escape"), want.end());
    EXPECT_EQ(Names(r), want) << folder;
  }

  // Existence, sizes and folder flags, the Japanese name with spaces too.
  for (const std::string& rel :
       std::vector<std::string>{"random.bin", kJapaneseName, "sub", "sub/inner.txt", "missing.bin"}) {
    auto l = local(rel), r = remote(rel);
    EXPECT_EQ(r->Exists(), l->Exists()) << rel;
    EXPECT_EQ(r->GetSize(), l->Exists() ? l->GetSize() : uint64_t(0)) << rel;
    EXPECT_EQ(r->isFolder, l->localPath->IsFolder() ? 1 : 0) << rel;
    EXPECT_EQ(r->GetDisplayName(), l->GetDisplayName()) << rel;
  }

  // Reading: open, read, seek, tell, ranges (the second past the end),
  // close; the same bytes and positions on both.
  {
    auto l = local("random.bin"), r = remote("random.bin");
    ASSERT_EQ(l->OpenRead(), 1);
    ASSERT_EQ(r->OpenRead(), 1);
    for (CLibItem* i : {l.get(), r.get()}) {
      std::string a(1000, '\0'), b(333, '\0');
      EXPECT_EQ(i->Read(a.data(), 1000), 1000);
      EXPECT_EQ(a, random.substr(0, 1000));
      EXPECT_EQ(i->Seek(5000), 1);
      EXPECT_EQ(i->Read(b.data(), 333), 333);
      EXPECT_EQ(b, random.substr(5000, 333));
      EXPECT_EQ(i->position, 5333);
      std::vector<uint8_t> list(24);
      qx::StoreLe32(list.data(), 7000);
      qx::StoreLe32(list.data() + 8, 100);
      qx::StoreLe32(list.data() + 12, 9);
      qx::StoreLe32(list.data() + 20, 50);
      std::string ranges(150, '\0');
      EXPECT_EQ(i->ReadRanges(list.data(), 24, ranges.data(), 150), 150);
      EXPECT_EQ(ranges, random.substr(7000, 100) + random.substr(9, 50));
      EXPECT_EQ(i->ReadAt(kRandomBytes - 10, b.data(), 10, false), 10);
      EXPECT_EQ(b.substr(0, 10), random.substr(kRandomBytes - 10));
    }
    EXPECT_EQ(r->Seek(4096), 1);
    EXPECT_EQ(l->Seek(4096), 1);
    EXPECT_EQ(r->Tell(), l->Tell());
    EXPECT_EQ(r->Close(), 1);
    EXPECT_EQ(l->Close(), 1);
  }
  // A whole file in blocks, and the Japanese name.
  {
    auto r = remote("random.bin");
    ASSERT_EQ(r->OpenRead(), 1);
    EXPECT_TRUE(ReadWhole(*r, 1 << 20) == random);
    EXPECT_EQ(r->Close(), 1);
    auto j = remote(kJapaneseName);
    ASSERT_EQ(j->OpenRead(), 1);
    EXPECT_EQ(ReadWhole(*j, 7), FileText(tree.pub + "/" + kJapaneseName));
    EXPECT_EQ(j->Close(), 1);
  }

  // Writing, creating, moving within the peer, deleting: the folder on the
  // disk shows what the same local operations show.
  {
    auto w = remote("made/written.bin");
    auto folder = remote("made");
    folder->CreateFolder();
    EXPECT_TRUE(fs::is_directory(tree.pub + "/made"));
    w = remote("made/written.bin");
    ASSERT_EQ(w->OpenWrite(), 1);
    const int64_t most = int64_t(random.size()) - 5;
    EXPECT_EQ(w->Write(random.data(), most), most);
    EXPECT_EQ(w->Write(random.data() + most, 5), 5);
    EXPECT_EQ(w->Close(), 1);
    EXPECT_TRUE(FileText(tree.pub + "/made/written.bin") == random);
    auto to = remote("made/moved.bin");
    EXPECT_NE(w->MoveTo(*to), 0);
    EXPECT_FALSE(fs::exists(tree.pub + "/made/written.bin"));
    EXPECT_TRUE(fs::exists(tree.pub + "/made/moved.bin"));
    // Across peers, or between a peer and this computer: nothing moves.
    PeerDesc other = m.serverPeer;
    other.port = static_cast<uint16_t>(other.port + 1);
    CLibItem elsewhere;
    elsewhere.peer = other;
    elsewhere.libraryPath = FormatPeerRootPath(other) + "/moved.bin";
    auto moved = remote("made/moved.bin");
    EXPECT_EQ(moved->MoveTo(elsewhere), 0);
    EXPECT_EQ(moved->MoveTo(*local("moved.bin")), 0);
    EXPECT_EQ(local("sub/inner.txt")->MoveTo(*remote("inner.txt")), 0);
    EXPECT_TRUE(fs::exists(tree.pub + "/made/moved.bin"));
    EXPECT_TRUE(fs::exists(tree.pub + "/sub/inner.txt"));
    // A folder that is not empty stays; a file and then the folder go.
    EXPECT_EQ(remote("made")->Delete(), 0);
    EXPECT_EQ(moved->Delete(), 1);
    EXPECT_EQ(remote("made")->Delete(), 1);
    EXPECT_FALSE(fs::exists(tree.pub + "/made"));
    EXPECT_EQ(remote("made")->Exists(), 0);
  }

  // Movies: their kinds and the frame duration of 30000/1001.
  EXPECT_EQ(remote("clip.qxv")->GetMovieKind(), local("clip.qxv")->GetMovieKind());
  EXPECT_EQ(remote("clip.qxv")->GetMovieKind(), 1);
  EXPECT_EQ(remote("random.bin")->GetMovieKind(), 0);
  if (!tree.movie.empty()) {
    EXPECT_EQ(remote("clip.mp4")->GetMovieKind(), 2);
    EXPECT_NEAR(remote("clip.mp4")->GetRemoteFrameDuration(), 0.033366, 1e-6);
  }

  // The user's link: a link on a library server, its target's size and
  // target; read through it, the target's bytes.
  {
    auto l = local("away.mp4.qxlnk"), r = remote("away.mp4.qxlnk");
    EXPECT_EQ(r->isLink, 1);
    EXPECT_EQ(l->isLink, 1);
    EXPECT_EQ(r->linkTarget, tree.away);
    EXPECT_EQ(r->ownSize, int64_t(fs::file_size(tree.away)));
    int32_t link = 0;
    int64_t size = 0;
    std::string target;
    ASSERT_TRUE(r->GetRemoteLinkInfo(&link, &size, &target));
    EXPECT_EQ(link, 1);
    EXPECT_EQ(target, tree.away);
    ASSERT_EQ(r->OpenRead(), 1);
    EXPECT_TRUE(ReadWhole(*r, 1 << 20) == FileText(tree.away));
    EXPECT_EQ(r->Close(), 1);
    // Not a link: no target.
    ASSERT_TRUE(remote("random.bin")->GetRemoteLinkInfo(&link, &size, &target));
    EXPECT_EQ(link, 0);
  }

  // A path too long for its field makes no item.
  CLibItem tooLong;
  EXPECT_EQ(tooLong.SetPath(m.peerRoot + "/" + std::string(300, 'a')), 0);
  EXPECT_TRUE(tooLong.libraryPath.empty());
  // The thumbnail of a peer's movie is made by the peer.
  if (!tree.movie.empty()) {
    m.client.SetThumbnailBox(160, 120);
    auto thumb = remote("clip.mp4")->MakeThumbnail(160, 120, 500);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 160);
    EXPECT_EQ(thumb->height, 90);
    EXPECT_NE(thumb->GetPixels(), nullptr);
  }
}

// A peer that answers listings with names that would step out of a folder,
// name another peer or overflow their field: those entries are left out.
TEST(LibClient, HostileListingNamesAreLeftOut) {
  CNetClient fake;
  CQue fakeEvents;
  fake.SetBindAddress(kServerIp);
  fake.AddLocalPlayers("hostile", "", "QXVPlayer", 4);
  ASSERT_EQ(fake.Start(0, &fakeEvents, 20, kResends), 1);
  std::atomic<bool> run{true};
  std::thread serve([&] {
    while (run.load()) {
      std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(fakeEvents.Pop(20)));
      if (!e) continue;
      PeerDesc to = e->peer;
      to.player = 0;
      if (e->number == EventPeerJoined) {
        const auto body = fake.MakeHelloBody("QXVPlayer").Bytes();
        fake.SendAndWait(0, to, MsgHelloAnswer, uint32_t(body.size()), body.data(), true);
      } else if (e->number == ReqGetFileInfo) {
        const auto info = FileInfoReply{0, 1}.Write();
        fake.SendAndWait(0, to, ReqGetFileInfo + 1, uint32_t(info.size()), info.data(), true);
      } else if (e->number == ReqListFolder) {
        const auto list = WriteListing({{"good.qxv", 10, 0},
                                        {"a\\b.qxv", 1, 0},
                                        {"..", 0, 1},
                                        {".", 0, 1},
                                        {"up/../x", 0, 0},
                                        {"peer<0100007F:0001", 0, 1},
                                        {std::string("nul\0x", 5), 0, 0},
                                        {std::string(300, 'n'), 0, 0},
                                        {"", 0, 0},
                                        {"日本 語.qxv", 20, 0}});
        fake.SendAndWait(0, to, ReqListFolder + 1, uint32_t(list.size()), list.data(), true);
      }
    }
  });
  {
    qxtest::ScratchDir dir("lib_client_hostile");
    CLibClient client;
    client.SetBindAddress(kClientIp);
    client.SetTransportTiming(20, kResends);
    client.SetHelloPort(fake.ReceivePort());
    ASSERT_EQ(client.Connect({kServerIp}, "QXVPlayer", "QXVPlayer"), 1);
    ASSERT_TRUE(client.WaitForPeers(4, int(qxtest::kHangMs / 100)));
    SetProcessLibClient(&client);
    SetLibraryRootPath(dir.path());
    PeerDesc server;
    ASSERT_TRUE(client.FindServerAt(kServerIp, &server));
    CLibItem root;
    ASSERT_EQ(root.SetPath(FormatPeerRootPath(server)), 1);
    std::vector<std::unique_ptr<CLibItem>> items;
    root.ListChildren(&items);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"good.qxv", "日本 語.qxv"}));
    SetProcessLibClient(nullptr);
    client.Disconnect();
  }
  run.store(false);
  serve.join();
  fake.Stop();
  while (void* e = fakeEvents.Pop(0)) delete static_cast<TransportEvent*>(e);
}

// The read-ahead cache and the prefetch cursor, on a client of its own (no
// transport: the queued prefetches stay queued where the test sees them).
TEST(LibClient, CacheAndPrefetchRules) {
  CLibClient c;
  PeerDesc peer;
  peer.address = kServerIp;
  peer.port = 40000;
  const int32_t index = c.AddOpenFile(peer, 7, CLibClient::kReadBlocks);
  ASSERT_GE(index, 0);
  PeerDesc data = peer;
  data.player = 1;
  auto offsets = [&] {
    std::vector<int64_t> v;
    for (const auto& r : c.QueuedPrefetches()) {
      EXPECT_EQ(r.request.handle, 7u);
      EXPECT_EQ(r.peer.player, 1u);
      v.push_back(r.request.count == 0 ? -1 : r.request.offset);
    }
    return v;
  };
  auto cached = [&](int64_t offset, int64_t n) {
    return ReadCachedBlocks(c.CacheOf(index).get(), offset, n, nullptr, 0);
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"a read past the cursor: a cancel, then 9 blocks from its end",
       [&] { c.PrefetchAhead(peer, index, 1000, CLibClient::kReadAheadSpan); },
       [&] {
         std::vector<int64_t> want{-1};
         for (int k = 0; k < 9; ++k) want.push_back(1000 + k * kBlock);
         EXPECT_EQ(offsets(), want);
         EXPECT_EQ(c.PrefetchCursor(), 1000 + 9 * kBlock);
       }},
      {"within the span nothing more is asked",
       [&] { c.PrefetchAhead(peer, index, 1000 + kBlock, CLibClient::kReadAheadSpan); },
       [&] { EXPECT_EQ(offsets().size(), 11u); }},
      {"a jump back drops what was queued and starts again", [&] { c.PrefetchAhead(peer, index, 0, 2 * kBlock); },
       [&] {
         EXPECT_EQ(offsets(), (std::vector<int64_t>{-1, 0, kBlock, 2 * kBlock}));
         EXPECT_EQ(c.PrefetchesDropped(), 11u);
       }},
      {"a cancel drops the three queued", [&] { c.PrefetchAhead(peer, index, 40 * kBlock, 0); },
       [&] {
         EXPECT_EQ(offsets(), (std::vector<int64_t>{-1, 40 * kBlock}));
         EXPECT_EQ(c.PrefetchesDropped(), 15u);
       }},
      {"blocks already cached are not asked again",
       [&] {
         c.HandleEvent(Event(MsgPrefetchData, data, Block(7, 41 * kBlock, kBlock, 1)));
         c.PrefetchAhead(peer, index, 41 * kBlock, 0);
       },
       [&] {
         EXPECT_EQ(offsets(), (std::vector<int64_t>{-1, 40 * kBlock}));
         EXPECT_EQ(cached(41 * kBlock, kBlock), 1);
       }},
      {"an 18th block drops the oldest",
       [&] {
         for (int k = 0; k < 17; ++k) {
           c.HandleEvent(Event(MsgPrefetchData, data, Block(7, k * kBlock, kBlock, uint8_t(k + 2))));
         }
       },
       [&] {
         EXPECT_EQ(cached(41 * kBlock, 1), 0);
         EXPECT_EQ(cached(0, 17 * kBlock), 1);
         std::vector<uint8_t> b(size_t(3 * kBlock));
         ASSERT_EQ(ReadCachedBlocks(c.CacheOf(index).get(), kBlock - 5, 2 * kBlock, b.data(), 0), 1);
         EXPECT_EQ(b[0], 2);
         EXPECT_EQ(b[5], 3);
         EXPECT_EQ(b[size_t(2 * kBlock - 1)], 4);
       }},
      {"an overlapping block replaces the one it overlaps",
       [&] { c.HandleEvent(Event(MsgPrefetchData, data, Block(7, 100, 1000, 0xAB))); },
       [&] {
         EXPECT_EQ(cached(0, 100), 0);
         std::vector<uint8_t> b(1000);
         ASSERT_EQ(ReadCachedBlocks(c.CacheOf(index).get(), 100, 1000, b.data(), 0), 1);
         EXPECT_EQ(b[999], 0xAB);
         EXPECT_EQ(cached(kBlock, 16 * kBlock), 1);
       }},
      {"blocks of another handle, another peer, too long or cut short are dropped",
       [&] {
         PeerDesc stranger = data;
         stranger.port = 40001;
         c.HandleEvent(Event(MsgPrefetchData, data, Block(8, 50 * kBlock, 10, 1)));
         c.HandleEvent(Event(MsgPrefetchData, stranger, Block(7, 50 * kBlock, 10, 1)));
         c.HandleEvent(Event(MsgPrefetchData, data, Block(7, 50 * kBlock, kBlock + 1, 1)));
         std::vector<uint8_t> cut = Block(7, 50 * kBlock, 100, 1);
         cut.resize(60);
         c.HandleEvent(Event(MsgPrefetchData, data, cut));
         std::vector<uint8_t> lying = Block(7, 50 * kBlock, 100, 1);
         qx::StoreLe32(lying.data() + 12, 200);
         c.HandleEvent(Event(MsgPrefetchData, data, lying));
       },
       [&] { EXPECT_EQ(cached(50 * kBlock, 1), 0); }},
      {"a 273 that no request waits for changes nothing",
       [&] {
         c.HandleEvent(Event(ReqGetFileInfo + 1, peer, FileInfoReply{99, 1}.Write()));
       },
       [&] { EXPECT_FALSE(c.TakeReply().came); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.act();
    k.check();
  }
}

// A reply is taken only by the request waiting for its code from its peer,
// whole and within what the caller asked.
TEST(LibClient, RepliesAreTakenOnlyByTheirRequest) {
  CLibClient c;
  PeerDesc peer;
  peer.address = kServerIp;
  peer.port = 40000;
  PeerDesc other = peer;
  other.address = kOtherClientIp;
  struct Case {
    const char* what;
    uint32_t request;
    size_t room;
    TransportEvent* reply;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"its own code", ReqOpenRead, 0, Event(ReqOpenRead + 1, peer, {}, 5), true},
      {"another code", ReqOpenRead, 0, Event(ReqReadAt + 1, peer, std::vector<uint8_t>(4, 1)), false},
      {"another peer", ReqOpenRead, 0, Event(ReqOpenRead + 1, other, {}, 5), false},
      {"more than the room", ReqReadAt, 100, Event(ReqReadAt + 1, peer, std::vector<uint8_t>(101, 1)), false},
      {"the room exactly", ReqReadAt, 100, Event(ReqReadAt + 1, peer, std::vector<uint8_t>(100, 1)), true},
      {"a position cut short", ReqTellFile, 8, Event(ReqTellFile + 1, peer, std::vector<uint8_t>(7, 1)), false},
      {"a file size cut short", ReqGetFileInfo, 12, Event(ReqGetFileInfo + 1, peer, std::vector<uint8_t>(8, 1)), false},
      {"a hardware address", ReqGetMacAddress, 8, Event(ReqGetMacAddress + 1, peer, WriteU64(0x001122334455)), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c.ExpectReply(peer, k.request, k.room);
    c.HandleEvent(k.reply);
    EXPECT_EQ(c.TakeReply().came, k.taken);
  }
  // 800 before 513 carries the microseconds.
  c.ExpectReply(peer, ReqGetFrameDuration, 0);
  c.HandleEvent(Event(MsgFrameDurationUs, peer, {}, 33367));
  c.HandleEvent(Event(ReqGetFrameDuration + 1, peer, {}, 0));
  const CLibClient::Reply r = c.TakeReply();
  EXPECT_TRUE(r.came);
  EXPECT_EQ(r.frameUs, 33367);
  // The link reply's target must end within 260 units.
  LinkInfoReply info;
  std::vector<uint8_t> link = LinkInfoReply{1, 5, "/m/a.qxv"}.Write();
  EXPECT_TRUE(ReadRemoteLinkInfo(link, &info));
  EXPECT_EQ(info.target, "/m/a.qxv");
  link = LinkInfoReply{1, 5, std::string(270, 'a')}.Write();
  EXPECT_FALSE(ReadRemoteLinkInfo(link, &info));
  link.pop_back();
  link.pop_back();
  EXPECT_FALSE(ReadRemoteLinkInfo(link, &info));
}

// A reply that comes after its request gave up is not taken by the next
// one: a barrier clears the way and later requests get their own replies.
TEST(LibClient, LateRepliesGoToNoLaterRequest) {
  qxtest::ScratchDir dir("lib_client_late");
  SharedTree tree(dir, false);
  Mounted m(dir, tree.pub);
  ASSERT_TRUE(m.up);
  const std::string random = FileText(tree.random);
  std::atomic<int> hold{0};
  qx::Event release{qx::kManualReset};
  m.SetRequestHook([&](uint32_t code) {
    if (hold.load() == int(code)) {
      hold.store(0);
      release.Wait(qxtest::kHangMs);
    }
    return true;
  });
  CLibItem item;
  ASSERT_EQ(item.SetPath(m.peerRoot + "/random.bin"), 1);
  ASSERT_EQ(item.OpenRead(), 1);
  m.client.SetReplyTimeout(300);
  std::vector<char> buf(100);
  // The server holds the read until the client has given up on it.
  hold.store(ReqReadAt);
  EXPECT_EQ(item.ReadAt(0, buf.data(), 100, false), 0);
  release.Set();
  m.client.SetReplyTimeout(qxtest::kHangMs);
  for (int64_t at : {int64_t(5000), int64_t(90000), int64_t(kRandomBytes - 100)}) {
    ASSERT_EQ(item.ReadAt(at, buf.data(), 100, false), 100);
    EXPECT_EQ(std::string(buf.data(), 100), random.substr(size_t(at), 100)) << at;
  }
  EXPECT_EQ(m.client.BarriersSent(), 1u);
  // A late answer to an open is no handle for the next open.
  m.client.SetReplyTimeout(300);
  release.Reset();
  hold.store(ReqItemExists);
  CLibItem probe;
  ASSERT_EQ(probe.SetPath(m.peerRoot + "/sub"), 1);
  EXPECT_EQ(probe.Exists(), 0);
  release.Set();
  m.client.SetReplyTimeout(qxtest::kHangMs);
  EXPECT_EQ(probe.Exists(), 1);
  CLibItem missing;
  ASSERT_EQ(missing.SetPath(m.peerRoot + "/missing"), 1);
  EXPECT_EQ(missing.Exists(), 0);
  EXPECT_EQ(item.Tell(), 0);
  EXPECT_EQ(item.Close(), 1);
  m.SetRequestHook(nullptr);
}

// The 16 MB file read with read-ahead and written back, the datagrams of
// both sides lost, duplicated and reordered: the same bytes.
TEST(LibClient, ReadAheadAndWritesSurviveALossyNetwork) {
  qxtest::ScratchDir dir("lib_client_lossy");
  SharedTree tree(dir, false);
  qx::net::DatagramHook clientHook(5), serverHook(6);
  clientHook.SetRates(0.05, 0.02, 0.02);
  serverHook.SetRates(0.05, 0.02, 0.02);
  Mounted m(dir, tree.pub, &clientHook, &serverHook);
  ASSERT_TRUE(m.up);
  const std::string random = FileText(tree.random);
  CLibItem item;
  ASSERT_EQ(item.SetPath(m.peerRoot + "/random.bin"), 1);
  ASSERT_EQ(item.OpenRead(), 1);
  std::string got(random.size(), '\0');
  // Reads of a movie's chunk sizes, each asking 2 MB ahead.
  std::mt19937 gen(3);
  int64_t at = 0;
  while (at < int64_t(random.size())) {
    const int64_t n = std::min<int64_t>(int64_t(random.size()) - at, 65536 + gen() % 450000);
    ASSERT_EQ(item.ReadAt(at, got.data() + at, n, true), n) << at;
    at += n;
  }
  EXPECT_TRUE(got == random);
  EXPECT_EQ(item.Close(), 1);
  CLibItem out;
  ASSERT_EQ(out.SetPath(m.peerRoot + "/copy.bin"), 1);
  ASSERT_EQ(out.OpenWrite(), 1);
  for (size_t from = 0; from < got.size(); from += 1 << 20) {
    const int64_t n = int64_t(std::min<size_t>(1 << 20, got.size() - from));
    ASSERT_EQ(out.Write(got.data() + from, n), n);
  }
  EXPECT_EQ(out.Close(), 1);
  EXPECT_TRUE(FileText(tree.pub + "/copy.bin") == random);
  EXPECT_GT(clientHook.Dropped() + serverHook.Dropped(), 0u);
}

// The library root lists the known servers first, online and offline; an
// offline root lists nothing; a remote folder keeps its info file on the
// peer, also when the first writes of it fail.
TEST(LibClient, PeerRootsAndRemoteFolders) {
  qxtest::ScratchDir dir("lib_client_folders");
  SharedTree tree(dir, false);
  Mounted m(dir, tree.pub);
  ASSERT_TRUE(m.up);
  fs::create_directories(m.libraryRoot + "/Local");
  ServerListEntry online, offline;
  online.Address = kServerIp;
  online.Port = m.server.Port();
  online.Name = "stored name";
  offline.Address = qx::net::Ipv4(127, 0, 0, 9);
  offline.Port = 1234;
  SetKnownServers({online, offline});
  CThumbImage folderPic, onlinePic, offlinePic;
  for (auto [t, v] : {std::pair{&folderPic, uint8_t(10)}, {&onlinePic, uint8_t(120)}, {&offlinePic, uint8_t(240)}}) {
    std::vector<uint8_t> px(16 * 16 * 4, v);
    t->SetPixels(px.data(), 16, 16);
  }
  CLibFolder folder(&folderPic, &onlinePic, &offlinePic);
  int refreshed = 0;
  folder.refreshServerList = [&] { ++refreshed; };
  folder.rootItem = std::make_unique<CLibItem>();
  folder.rootItem->SetPath(m.libraryRoot);
  folder.Open(m.libraryRoot);
  ASSERT_EQ(folder.Count(), 3);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(folder.GetEntryName(0), "library");
  EXPECT_EQ(folder.entries[0]->item->libraryPath, m.peerRoot);
  EXPECT_EQ(folder.GetEntryName(1), "127.0.0.9");
  ASSERT_TRUE(folder.entries[1]->item->serverEntry);
  EXPECT_EQ(folder.GetEntryName(2), "Local");
  auto probe = [&](int32_t i) {
    CThumbImage* t = folder.GetEntryThumbnail(i);
    return t && t->GetPixels() ? int(t->GetPixels()[0]) : -1;
  };
  EXPECT_EQ(probe(0), 120);
  EXPECT_EQ(probe(1), 240);
  EXPECT_EQ(probe(2), 10);
  const std::string offlineRoot = folder.entries[1]->item->libraryPath;
  folder.Open(offlineRoot);
  EXPECT_EQ(folder.Count(), 0);

  // The peer's folder: its movies and folders, the settings of a movie kept
  // in the peer's info file and read back by a new model.
  folder.Open(m.peerRoot);
  const int32_t clip = IndexByName(folder, "clip.qxv");
  ASSERT_GE(clip, 0);
  EXPECT_EQ(folder.entries[size_t(clip)]->movieKind, 1);
  PlayerSettings s;
  s.Volume = 0.5;
  folder.SetEntrySettings(clip, s);
  const std::string info = tree.pub + "/" + CLibFolder::kInfoFileName;
  EXPECT_TRUE(fs::exists(info));
  {
    CLibFolder again;
    again.Open(m.peerRoot);
    const int32_t i = IndexByName(again, "clip.qxv");
    ASSERT_GE(i, 0);
    EXPECT_EQ(again.entries[size_t(i)]->volumePercent, 50);
  }
  // The first two writes go unanswered: the writer tries again.
  std::atomic<int> swallow{2};
  m.SetRequestHook([&](uint32_t code) { return code != ReqWriteData || swallow.fetch_sub(1) <= 0; });
  m.client.SetReplyTimeout(1000);
  s.Volume = 0.25;
  folder.SetEntrySettings(clip, s);
  m.client.SetReplyTimeout(qxtest::kHangMs);
  m.SetRequestHook(nullptr);
  EXPECT_LE(swallow.load(), 0);
  {
    CLibFolder again;
    again.Open(m.peerRoot);
    const int32_t i = IndexByName(again, "clip.qxv");
    ASSERT_GE(i, 0);
    EXPECT_EQ(again.entries[size_t(i)]->volumePercent, 25);
  }
  EXPECT_FALSE(fs::exists(tree.pub + "/" + CLibFolder::kInfoTempName));
}

// The magic packet: 0xFF six times, then the address sixteen times, most
// significant byte first, received on a loopback listener.
TEST(LibClient, WakeOnLanPacketReachesAListener) {
  qxtest::RawPeer listener(qx::net::kLoopback);
  CLibClient c;
  c.SetWakeTarget(qx::net::kLoopback, listener.port());
  ASSERT_TRUE(c.SendWakeOnLan(0x001122334455ull));
  const std::vector<uint8_t> got = listener.Receive(qxtest::kHangMs);
  std::vector<uint8_t> want(6, 0xFF);
  for (int i = 0; i < 16; ++i) want.insert(want.end(), {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  EXPECT_EQ(got, want);
  EXPECT_EQ(MakeWakePacket(0x001122334455ull), want);
}

// share_tool's magic packet to 255.255.255.255, port 9, inside a network
// namespace of its own (nothing leaves the host), received by a listener
// there.
TEST(LibClient, WakeOnLanToTheLimitedBroadcastInsideANetworkNamespace) {
  for (const char* tool : {"unshare", "ip", "python3"}) {
    if (!qxtest::HaveProgram(tool)) QX_SKIP_WITHOUT_TOOL(tool);
  }
  if (qxtest::RunCommand("unshare -rn true 2> /dev/null") != 0) GTEST_SKIP() << "no network namespace here";
  qxtest::ScratchDir dir("lib_client_wake");
  const std::string ready = dir.File("ready");
  const std::string script = dir.File("wake.sh");
  std::ofstream(script) << "ip link set lo up\n"
                           "ip route add broadcast 255.255.255.255 dev lo table local scope link src 127.0.0.1\n"
                           "python3 -c '\n"
                           "import socket\n"
                           "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                           "s.bind((\"0.0.0.0\", 9))\n"
                           "s.settimeout(60)\n"
                           "open(\""
                        << ready
                        << "\", \"w\").close()\n"
                           "print(s.recvfrom(2000)[0].hex(), flush=True)\n"
                           "' &\n"
                           "n=0; while [ ! -e '"
                        << ready
                        << "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done\n"
                           "'" SHARE_TOOL
                           "' wake 00:11:22:33:44:55 || exit 1\n"
                           "wait\n";
  std::string out;
  ASSERT_EQ(qxtest::RunCommand("unshare -rn sh '" + script + "'", &out), 0);
  std::string want = "ffffffffffff";
  for (int i = 0; i < 16; ++i) want += "001122334455";
  EXPECT_EQ(out, want + "\n");
}

}  // namespace libtest
