// The player's settings files: the default records byte for byte, the load
// rules over good, short, long and hostile files, and writes that fail
// without losing the file that was there.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/text.h"
#include "player/sources/player_settings.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

// Builds settings records as raw bytes at hand-written offsets, lets the store or the decoders
// read them, and compares fields, files and return codes. Put, Get and PutText work on a byte
// vector; GoldenDefaultConf is the valid record that the load cases then damage one way at a time.
// StoreIn points a store at a scratch folder, and Load comes before a save, since it fills the
// record that SaveSettings writes. The failure tests save from a forked child, so lowered rights
// and limits stay out of the test process.
template <typename T>
void Put(std::vector<uint8_t>& d, size_t at, T v) {
  // Copies the value in the machine's own byte order, so the offsets match the file on a
  // little-endian host. There is no bounds check: at + sizeof v must lie within d. memcpy also
  // allows offsets that are not aligned for T.
  memcpy(d.data() + at, &v, sizeof v);
}
template <typename T>
T Get(const std::vector<uint8_t>& d, size_t at) {
  T v;
  memcpy(&v, d.data() + at, sizeof v);
  return v;
}

std::vector<uint8_t> Utf16Le(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    // Low byte first, whatever the host's order: u'A' (0x0041) becomes 41 00.
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// Writes no terminator. The text ends properly because the target was zero-filled beforehand and
// is longer than the text.
void PutText(std::vector<uint8_t>& d, size_t at, const std::u16string& s) {
  std::vector<uint8_t> b = Utf16Le(s);
  memcpy(d.data() + at, b.data(), b.size());
}

// The record a first start writes on a 1920 x 1080 desktop, built from the
// layout by hand.
std::vector<uint8_t> GoldenDefaultConf() {
  // Zero-filled, so a field not set below is expected to be 0 in the file, gaps between fields
  // included.
  std::vector<uint8_t> d(kPlayerSettingsBytes, 0);
  Put<uint32_t>(d, 0x000, 1);
  Put<int32_t>(d, 0x640, 288);  // (1920 - 1344) / 2
  Put<int32_t>(d, 0x644, 108);  // (1080 - 864) / 2
  // 1344 is 70% of 1920, and 864 on the next line is 80% of 1080.
  Put<int32_t>(d, 0x648, 1344);
  Put<int32_t>(d, 0x64C, 864);
  Put<int32_t>(d, 0x650, 3);
  Put<int32_t>(d, 0x66C, 1);
  Put<int32_t>(d, 0x670, 1);
  d[0x69C] = 4;
  d[0x69D] = 4;
  d[0x69F] = 0xD0;
  Put<int32_t>(d, 0x6AC, 50);
  Put<int32_t>(d, 0x6B0, 75);
  Put<int32_t>(d, 0x6B4, 90);
  Put<int32_t>(d, 0x6B8, 90);
  Put<int32_t>(d, 0x6C0, 75);
  Put<int32_t>(d, 0x6C4, 75);
  Put<int32_t>(d, 0x6CC, 1);
  PutText(d, 0x708, u"Flat");
  Put<double>(d, 0x868, 1.0);
  // The marker: LoadRules shows that a record with another value here is turned down as a whole.
  Put<uint32_t>(d, 0x874, 0x12345678);
  return d;
}

PlayerSettingsStore StoreIn(const qxtest::ScratchDir& dir) {
  PlayerSettingsStore s;
  // The trailing slash matters if the file names are simply appended to the folder, so it is
  // supplied here and callers pass the bare scratch directory.
  s.files = SettingsPathsIn(dir.path() + "/");
  return s;
}

}  // namespace

TEST(PlayerSettings, FirstStartWritesTheDefaultRecordsByteForByte) {
  qxtest::ScratchDir dir("player_settings_default");
  PlayerSettingsStore s = StoreIn(dir);
  s.Load(1920, 1080);
  EXPECT_TRUE(s.firstStart);
  std::string message;
  // SaveSettings returns 0 for success, so the result cannot be tested as a boolean.
  ASSERT_EQ(s.SaveSettings(true, &message), 0) << message;
  const std::vector<uint8_t> conf = qxvtest::ReadFile(s.files.conf);
  EXPECT_EQ(conf, GoldenDefaultConf());
  // A copy of the record goes into the build tree. create_directories accepts folders that are
  // already there, so repeated runs work.
  std::filesystem::create_directories(qxtest::BuildDir() + "/test-artifacts/player");
  qxvtest::WriteFile(qxtest::BuildDir() + "/test-artifacts/player/QXVPlayerConf.bin", conf.data(), conf.size());

  ASSERT_TRUE(s.SaveNetSettings());
  std::vector<uint8_t> want(kNetSettingsBytes, 0);
  Put<uint32_t>(want, 0, 55655);
  PutText(want, 544, u"QXVPlayer");
  // The name depends on the machine, so the expected bytes are computed here. The cut at 63 UTF-16
  // units leaves the 64th unit zero as terminator: 672 + 2 x 63 = 798, and bytes 798 and 799 stay
  // 0.
  PutText(want, 672, qx::Utf8ToUtf16(ComputerName()).substr(0, 63));
  EXPECT_EQ(qxvtest::ReadFile(s.files.net), want);

  // A small desktop gives 640 x 480, centred (rounding towards zero).
  PlayerSettings small = DefaultPlayerSettings(800, 601);
  // 70% of 800 is 560, below the minimum of 640, so the minimum wins; 80% of 601 is 480.8, which
  // comes to 480.
  EXPECT_EQ(small.WindowWidth, 640);
  EXPECT_EQ(small.WindowHeight, 480);
  EXPECT_EQ(small.WindowX, 80);
  EXPECT_EQ(small.WindowY, 60);

  // What was written loads back as it was, and is no first start any more.
  PlayerSettingsStore again = StoreIn(dir);
  again.Load(1920, 1080);
  EXPECT_FALSE(again.firstStart);
  // Left uninitialised on purpose of the comparison: EncodePlayerSettings has to write the whole
  // record, gaps too, or stray stack bytes would differ from the file.
  uint8_t back[kPlayerSettingsBytes];
  EncodePlayerSettings(again.player, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + sizeof back), conf);
}

TEST(PlayerSettings, LoadRules) {
  // One load case: edit changes a valid record, taken says whether Load accepts it, and check
  // looks at the decoded fields. A null check is for records that are refused.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    bool taken;
    std::function<void(const PlayerSettings&)> check;
  };
  const std::vector<Case> cases = {
      {"marker right", [](auto& d) { Put<int32_t>(d, 0x650, 7); }, true,
       [](const PlayerSettings& p) { EXPECT_EQ(p.SpeedIndex, 7); }},
      {"marker wrong", [](auto& d) { Put<uint32_t>(d, 0x874, 0x12345679); }, false, nullptr},
      {"short file", [](auto& d) { d.resize(kPlayerSettingsBytes - 1); }, false, nullptr},
      {"longer file",
       [](auto& d) {
         // The tail of 0xEE lies beyond the record and must not affect the result; a longer file
         // is accepted while one a single byte short is not.
         d.resize(3000, 0xEE);
         Put<int32_t>(d, 0x650, 1);
       },
       true, [](const PlayerSettings& p) { EXPECT_EQ(p.SpeedIndex, 1); }},
      {"seek preview 0 and 9",
       [](auto& d) {
         d[0x69C] = 0;
         d[0x69D] = 9;
       },
       true,
       [](const PlayerSettings& p) {
         // A value outside the range is replaced by the default 4, not moved to the nearest limit:
         // 0 and 9 both give 4.
         EXPECT_EQ(p.SeekPreviewLocal, 4);
         EXPECT_EQ(p.SeekPreviewNet, 4);
       }},
      {"EncodeFlags 0", [](auto& d) { d[0x69F] = 0; }, true,
       [](const PlayerSettings& p) { EXPECT_EQ(p.EncodeFlags, 0xD0); }},
      {"EncodeFlags 0x41", [](auto& d) { d[0x69F] = 0x41; }, true,
       [](const PlayerSettings& p) {
         EXPECT_EQ(p.EncodeFlags, 0x41);
         // The thread limit is part of the flags byte: 0x41 gives 1 while the byte itself is kept
         // whole.
         EXPECT_EQ(ThreadLimitOf(p.EncodeFlags), 1);
       }},
      {"hostile values",
       [](auto& d) {
         Put<int32_t>(d, 0x650, 99);                                              // speed index
         Put<int32_t>(d, 0x6DC, 9);                                               // zoom mode
         Put<int32_t>(d, 0x6E8, 1000);                                            // brightness
         Put<int32_t>(d, 0x6B0, -5);                                              // quality
         Put<double>(d, 0x808, 100.0);                                            // first band
         Put<double>(d, 0x810, -1e300);                                           // second band
         // NaN needs its own rule, because comparisons with it are false and a plain clamp would
         // let it through. It is expected to come out as 0.
         Put<double>(d, 0x858, std::numeric_limits<double>::quiet_NaN());         // boost
         Put<double>(d, 0x868, 5.0);                                              // volume
         d[0x69F] = 0x3F;                                                         // thread limit 63
         // Fills 260 units, bytes 0x028 to 0x22F, so the decoder has to stop at the end of the
         // field and not search on for a NUL.
         for (size_t i = 0; i < 260; ++i) Put<uint16_t>(d, 0x028 + 2 * i, u'A');  // no terminator
       },
       true,
       [](const PlayerSettings& p) {
         // Two kinds of repair: an index or mode out of range falls back to its default (99 to 3,
         // 9 to 0), while a quantity is held to its nearest limit (1000 to 100, -5 to 0, 100.0 to
         // 18.0).
         EXPECT_EQ(p.SpeedIndex, 3);
         EXPECT_EQ(p.ZoomMode, 0);
         EXPECT_EQ(p.Brightness, 100);
         EXPECT_EQ(p.QualityDct, 0);
         EXPECT_EQ(p.EqualiserGains[0], 18.0);
         EXPECT_EQ(p.EqualiserGains[1], -18.0);
         EXPECT_EQ(p.EqualiserBoost, 0.0);
         EXPECT_EQ(p.Volume, 1.0);
         // 63 is held to the upper limit of 16.
         EXPECT_EQ(ThreadLimitOf(p.EncodeFlags), 16);
         EXPECT_EQ(p.ResumePath, std::string(260, 'A'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::ScratchDir dir("player_settings_load");
    PlayerSettingsStore s = StoreIn(dir);
    std::vector<uint8_t> d = GoldenDefaultConf();
    // 5 differs from the default 3, so a refused file, which must leave 3, can be told from one
    // that was partly applied.
    Put<int32_t>(d, 0x650, 5);
    c.edit(d);
    qxvtest::WriteFile(s.files.conf, d.data(), d.size());
    s.Load(1920, 1080);
    // A refused file counts as a first start, just like a missing one.
    EXPECT_EQ(s.firstStart, !c.taken);
    // Calling an empty std::function would throw, hence the test.
    if (c.check) c.check(s.player);
    if (!c.taken) {
      EXPECT_EQ(s.player.SpeedIndex, 3);
    }
  }
}

TEST(PlayerSettings, NetSettingsAndServerList) {
  std::vector<uint8_t> net(kNetSettingsBytes, 0);
  Put<uint32_t>(net, 0, 0);     // port 0
  Put<uint32_t>(net, 12, 500);  // server count
  Put<int32_t>(net, 16, 7);     // transcode format
  Put<uint32_t>(net, 32, 0x0100A8C0);
  PutText(net, 544, u"仲間");
  NetSettings n;
  ASSERT_TRUE(DecodeNetSettings(net.data(), net.size(), &n));
  // Port 0 and format 7 fall back to their defaults, but the count is clamped: 500 becomes 128.
  EXPECT_EQ(n.Port, 55655u);
  EXPECT_EQ(n.ServerCount, 128u);
  EXPECT_EQ(n.TranscodeFormat, 0);
  EXPECT_EQ(n.ServerAddresses[0], 0x0100A8C0u);
  EXPECT_EQ(n.Community, "仲間");
  EXPECT_FALSE(DecodeNetSettings(net.data(), net.size() - 1, &n));

  // Takes the count in the header and the number of entries apart, so that the two can disagree.
  // An entry is 80 bytes: port at 0, address at 4, name at 16; entry 1 starts at 84.
  auto list = [](uint32_t count, size_t entries) {
    std::vector<uint8_t> d(4 + entries * kServerListEntryBytes, 0);
    Put<uint32_t>(d, 0, count);
    for (size_t i = 0; i < entries; ++i) {
      Put<uint32_t>(d, 4 + 80 * i, 55655);
      Put<uint32_t>(d, 8 + 80 * i, 0x0100A8C0 + uint32_t(i));
      // The literal is longer than 64 characters, so the field is filled to its last byte and no
      // NUL is copied.
      memcpy(d.data() + 20 + 80 * i, "PC1-long-name-that-fills-the-whole-field-with-no-terminator-at-all", 64);
    }
    return d;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool taken;
    size_t count;
  } cases[] = {
      {"count 0", list(0, 0), true, 0},
      {"count 129", list(129, 129), false, 0},
      {"short", list(2, 1), false, 0},
      {"two", list(2, 2), true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with one element, so a list of count 0 passes only if the decoder clears what was
    // there.
    std::vector<ServerListEntry> entries(1);
    EXPECT_EQ(DecodeServerList(c.bytes.data(), c.bytes.size(), &entries), c.taken);
    if (c.taken) {
      EXPECT_EQ(entries.size(), c.count);
    }
  }
  std::vector<ServerListEntry> two;
  // The two calls make separate but equal vectors, and both live until the full expression ends,
  // so the pointer stays valid during the call.
  ASSERT_TRUE(DecodeServerList(list(2, 2).data(), list(2, 2).size(), &two));
  EXPECT_EQ(two[1].Address, 0x0100A8C1u);
  EXPECT_EQ(two[1].Name.size(), 64u);
  // Written back, a name keeps 63 bytes and its NUL.
  std::vector<uint8_t> written = EncodeServerList(two);
  EXPECT_EQ(written.size(), 4 + 2 * kServerListEntryBytes);
  // Byte 163, the last of the second entry's name field: 4 for the header, 80 for entry 0, 16 to
  // the name and 63 into it.
  EXPECT_EQ(written[4 + 80 + 16 + 63], 0);

  // Through the files: a list of 129 leaves the store's list empty.
  qxtest::ScratchDir dir("player_settings_servers");
  PlayerSettingsStore s = StoreIn(dir);
  const std::vector<uint8_t> bad = list(129, 129);
  qxvtest::WriteFile(s.files.server, bad.data(), bad.size());
  s.Load(1920, 1080);
  EXPECT_TRUE(s.servers.empty());
  s.servers = two;
  // Success is 1 here, whereas SaveSettings reports it as 0.
  ASSERT_EQ(s.SaveServerList(), 1);
  s.Load(1920, 1080);
  EXPECT_EQ(s.servers.size(), 2u);
}

TEST(PlayerSettings, FailedWritesKeepTheOldFile) {
  qxtest::ScratchDir dir("player_settings_fail");
  PlayerSettingsStore s = StoreIn(dir);
  s.Load(1920, 1080);
  ASSERT_EQ(s.SaveSettings(false, nullptr), 0);
  const std::vector<uint8_t> before = qxvtest::ReadFile(s.files.conf);
  // Makes the record differ from the saved one, so a save that did get through would show up in
  // the comparison with before.
  s.player.SpeedIndex = 9;

  // Runs a save in a child process set up by prepare; the child's exit code
  // is the save's result, and a failure must come with its message.
  auto saveInChild = [&](const std::function<void()>& prepare) {
    pid_t pid = fork();
    if (pid == 0) {
      prepare();
      std::string message;
      int32_t r = s.SaveSettings(true, &message);
      // Exit codes: 0 saved, 1 failed with a message naming the file, 2 any other result. _exit
      // skips the exit handlers and the stream flushing inherited from the parent.
      _exit(r == 1 && message.find(s.files.conf) != std::string::npos ? 1 : r == 0 ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 means the child was ended by a signal, so a crash is not mistaken for a failed save.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  // A folder the process may not write into.
  chmod(dir.path().c_str(), 0555);
  EXPECT_EQ(saveInChild([] {
              // Root ignores the folder's permission bits, so the child gives up root first. The
              // group goes before the user, since after setuid it would no longer have the right
              // to change it. Exit code 3 tells a failed change from a failed save.
              if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
            }),
            1);
  // Writable again, so that the next case fails in the write itself and not in creating a file.
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(qxvtest::ReadFile(s.files.conf), before);

  // A write cut short by the file size limit.
  EXPECT_EQ(saveInChild([] {
              // By default SIGXFSZ ends the process; ignored, the write returns an error that
              // SaveSettings can report.
              signal(SIGXFSZ, SIG_IGN);
              // 1000 bytes is less than the record, whose marker alone sits at 0x874 (2164), so
              // the write cannot complete.
              struct rlimit limit = {1000, 1000};
              setrlimit(RLIMIT_FSIZE, &limit);
            }),
            1);
  EXPECT_EQ(qxvtest::ReadFile(s.files.conf), before);
  // A failed save must not leave a partial or temporary file next to the settings.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_TRUE(e.path().filename() == "QXVPlayerConf.bin") << e.path();
  }
}

TEST(PlayerSettings, LiveRecordMirrorsTheFileRecord) {
  PlayerSettings s = DefaultPlayerSettings(1920, 1080);
  s.Brightness = -40;
  s.EqualiserGains[9] = 6.5;
  s.Volume = 0.25;
  s.SpeedIndex = 7;
  PlayerLiveSettings live;
  live.CopyFrom(s);
  EXPECT_EQ(live.Brightness.load(), -40);
  // Changed on the live side alone, so the values found in back can have come from CopyTo and
  // nowhere else.
  live.Mute.store(1);
  live.EqualiserGains[0].store(-3.0);
  // Starts from the defaults, where speed is 3 and volume 1.0, so the 7 and 0.25 expected below
  // prove the copy.
  PlayerSettings back = DefaultPlayerSettings(1920, 1080);
  live.CopyTo(&back);
  EXPECT_EQ(back.Brightness, -40);
  EXPECT_EQ(back.EqualiserGains[9], 6.5);
  EXPECT_EQ(back.EqualiserGains[0], -3.0);
  EXPECT_EQ(back.Volume, 0.25);
  EXPECT_EQ(back.SpeedIndex, 7);
  EXPECT_EQ(back.Mute, 1);
}
