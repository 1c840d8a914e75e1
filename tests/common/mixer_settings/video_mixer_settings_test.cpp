/*
 * Pins down the byte layout of the mixer settings and what happens to settings that are out of
 * range. One sample configuration is encoded, saved and published, and the bytes are compared at
 * fixed offsets before being read back. The file and the live memory share their layout from byte
 * 28 on, so the file encoding serves as the reference for the memory. A refused file must leave
 * the defaults behind, while a refused memory must leave the reader's last configuration alone.
 * The memory tests depend on order: create, publish, poll, then end.
 */
#include "common/mixer_settings/video_mixer_settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/mixer_settings/settings_bytes.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/test_support.h"

namespace {

using qx::VideoMixerConfig;
using qx::VideoMixerSource;

using mixertest::At32;
using mixertest::ReadAll;
using mixertest::Set32;
using mixertest::WriteAll;

// Two sources that use every field: a picture placed by hand with all
// adjustments, and the second stream of a server.
VideoMixerConfig SampleConfig() {
  VideoMixerConfig c;
  c.previewShown = 1;
  c.previewSelectedOnly = 1;
  c.width = 1280;
  c.height = 720;
  c.rate = 25000;
  c.frontMostOnly = 1;
  c.mirror = 1;
  c.flip = 0;
  c.count = 2;
  VideoMixerSource& a = c.sources[0];
  a.kind = 0;
  a.sizeMode = 6;
  a.positionMode = 5;
  // The negative x, brightness and temperature show whether signs survive the encoding, which
  // stores brightness in a single byte and the other two in four.
  a.x = -50;
  a.y = 9999;
  a.width = 320;
  a.height = 240;
  a.brightnessOn = 1;
  a.brightness = -100;
  a.translucencyOn = 1;
  a.translucency = 50;
  a.contrastOn = 1;
  a.contrast = 100;
  a.temperatureOn = 1;
  a.temperature = -7;
  a.saturationOn = 1;
  a.saturation = 33;
  qx::SetMixerSourceName(&a, "/home/user/画像/背景.png");
  VideoMixerSource& b = c.sources[1];
  // Both modes are 0 here, unlike in the first source, so position and size are not range-checked
  // for this one; the broken-file test relies on that.
  b.kind = 1;
  b.sizeMode = 0;
  b.positionMode = 0;
  b.streamIndex = 1;
  qx::SetMixerSourceName(&b, "QX-Webカメラレコーダー");
  return c;
}

// Pass preview as false when b or a came from the live memory, which has the counter, a reserved
// word and the running flag where the file keeps the preview values.
void ExpectSameConfig(const VideoMixerConfig& a, const VideoMixerConfig& b, bool preview) {
  if (preview) {
    EXPECT_EQ(a.previewShown, b.previewShown);
    EXPECT_EQ(a.previewSelectedOnly, b.previewSelectedOnly);
  }
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.rate, b.rate);
  EXPECT_EQ(a.frontMostOnly, b.frontMostOnly);
  EXPECT_EQ(a.mirror, b.mirror);
  EXPECT_EQ(a.flip, b.flip);
  // A different count ends the helper here, before the loop compares records that only one side
  // has. The assertion leaves this helper only; the calling test goes on.
  ASSERT_EQ(a.count, b.count);
  for (int i = 0; i < a.count; ++i) EXPECT_EQ(0, std::memcmp(&a.sources[i], &b.sources[i], sizeof(VideoMixerSource)));
}

void ExpectDefaults(const VideoMixerConfig& c) {
  ExpectSameConfig(c, VideoMixerConfig{}, true);
}

TEST(VideoMixerRecord, SourceBytesFieldByField) {
  const VideoMixerConfig c = SampleConfig();
  uint8_t bytes[qx::kVideoMixerSourceBytes];
  // The fill makes a byte that the encoder skips visible: the zero checks on the unused bytes
  // below pass only if the encoder wrote them.
  std::memset(bytes, 0xAA, sizeof bytes);
  qx::EncodeMixerSource(c.sources[0], bytes);
  const std::vector<uint8_t> b(bytes, bytes + sizeof bytes);
  // Pairs of byte offset and expected value for the four-byte fields. The gaps at 32 and 48 hold
  // single-byte fields, which are checked one by one further down.
  const int32_t ints[][2] = {{0, 0},  {4, 6},  {8, 5},  {12, -50}, {16, 9999}, {20, 320}, {24, 240},
                             {28, 0}, {36, 1}, {40, 1}, {44, 1},   {52, 100},  {56, -7},  {60, 33}};
  for (const auto& [offset, value] : ints) EXPECT_EQ(At32(b, offset), value) << "offset " << offset;
  EXPECT_EQ(b[32], 1);
  EXPECT_EQ(b[33], 1);
  // As a signed byte -100 is 256 - 100 = 156, or 0x9C.
  EXPECT_EQ(b[48], 0x9C);  // -100
  EXPECT_EQ(b[49], 50);
  EXPECT_EQ(b[34] | b[35] | b[50] | b[51], 0);
  // The name starts at byte 64 in two-byte units, low byte first, so an ASCII character is
  // followed by a zero byte.
  EXPECT_EQ(b[64], u'/');
  EXPECT_EQ(b[65], 0);
  // The unused bytes are never read: setting them changes nothing.
  std::vector<uint8_t> dirty = b;
  dirty[34] = dirty[35] = dirty[50] = dirty[51] = 0x5A;
  VideoMixerSource back{};
  qx::DecodeMixerSource(dirty.data(), &back);
  EXPECT_EQ(0, std::memcmp(&back, &c.sources[0], sizeof back));
  // A name of 300 units is cut at 259 with its terminator.
  std::vector<uint8_t> longName = b;
  // Fills the whole name field with no terminator anywhere, so the decoder has to put one in the
  // last unit itself, which leaves 259 letters.
  for (int i = 0; i < qx::kVideoMixerNameUnits; ++i) longName[64 + 2 * i] = 'x', longName[65 + 2 * i] = 0;
  qx::DecodeMixerSource(longName.data(), &back);
  EXPECT_EQ(qx::MixerSourceName(back), std::string(259, 'x'));
  EXPECT_EQ(back.name[259], 0);
}

TEST(VideoMixerSetup, GoldenBytesAndRoundTrip) {
  qxtest::ScratchDir dir("vmixer-golden");
  const std::string path = dir.File("sub/QXVVideoMixer/setup.bin");
  const VideoMixerConfig c = SampleConfig();
  ASSERT_TRUE(qx::SaveVideoMixerSetup(path, c));
  const std::vector<uint8_t> b = ReadAll(path);
  // A 56-byte header and 584 bytes for each source, so two sources make 1224 bytes.
  ASSERT_EQ(b.size(), 56u + 584u * 2);
  // The literal has 15 visible characters, and the sixteenth byte compared is the zero after them.
  EXPECT_EQ(0, std::memcmp(b.data(), "QXVVideoMixer10\0", 16));
  const int32_t header[][2] = {{16, 0},     {20, 1}, {24, 1}, {28, 1280}, {32, 720},
                               {36, 25000}, {40, 1}, {44, 1}, {48, 0},    {52, 2}};
  for (const auto& [offset, value] : header) EXPECT_EQ(At32(b, offset), value) << "offset " << offset;
  uint8_t record[qx::kVideoMixerSourceBytes];
  qx::EncodeMixerSource(c.sources[1], record);
  // The second record starts at 56 + 584 = 640, right behind the first with no gap.
  EXPECT_EQ(0, std::memcmp(b.data() + 56 + 584, record, sizeof record));
  VideoMixerConfig back;
  ASSERT_TRUE(qx::LoadVideoMixerSetup(path, &back));
  ExpectSameConfig(back, c, true);

  // N = 0 is exactly the header.
  ASSERT_TRUE(qx::SaveVideoMixerSetup(path, VideoMixerConfig{}));
  EXPECT_EQ(ReadAll(path).size(), 56u);
  ASSERT_TRUE(qx::LoadVideoMixerSetup(path, &back));
  ExpectDefaults(back);
  const char* saved = getenv("XDG_DATA_HOME");
  // The value is copied before setenv, which may invalidate the pointer from getenv. A null
  // pointer is remembered through saved, so that a variable that was unset is unset again at the
  // end and not left empty.
  const std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(qx::VideoMixerSetupPath(), "/data/home/Dreampaintbox/QXVVideoMixer/setup.bin");
  if (saved)
    setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(VideoMixerSetup, EveryBrokenFileLoadsAsTheDefaults) {
  qxtest::ScratchDir dir("vmixer-broken");
  const std::string path = dir.File("setup.bin");
  ASSERT_TRUE(qx::SaveVideoMixerSetup(path, SampleConfig()));
  // Each case starts from this intact copy and spoils one thing, so a refusal can be put down to
  // that one change.
  const std::vector<uint8_t> good = ReadAll(path);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // Offsets are written as 56 for the header, plus 584 for the second record, plus the field's
  // place in its record. The stream index is spoiled in the second record, the one whose kind is
  // 1. Cutting the file to 54 bytes ends it in the middle of the count at byte 52.
  const Case cases[] = {
      {"N = 17",
       [](auto& b) {
         // The file is also grown to hold 17 records, 56 + 584 * 17 = 9984 bytes, so its length
         // cannot be the reason for the refusal.
         Set32(b, 52, 17);
         b.resize(56 + 584 * 17, 0);
       }},
      {"N = -1", [](auto& b) { Set32(b, 52, -1); }},
      {"signature byte", [](auto& b) { b[15] = '!'; }},
      {"short header field", [](auto& b) { b.resize(54); }},
      {"short record", [](auto& b) { b.resize(b.size() - 1); }},
      {"width 0", [](auto& b) { Set32(b, 28, 0); }},
      {"height 4097", [](auto& b) { Set32(b, 32, 4097); }},
      {"rate 999", [](auto& b) { Set32(b, 36, 999); }},
      {"rate 60001", [](auto& b) { Set32(b, 36, 60001); }},
      {"size mode 7", [](auto& b) { Set32(b, 56 + 4, 7); }},
      {"hand-placed x 10000", [](auto& b) { Set32(b, 56 + 12, 10000); }},
      {"hand-sized width 0", [](auto& b) { Set32(b, 56 + 20, 0); }},
      {"brightness 101", [](auto& b) { b[56 + 48] = 101; }},
      {"translucency 101", [](auto& b) { b[56 + 49] = 101; }},
      {"stream index -1", [](auto& b) { Set32(b, 56 + 584 + 28, -1); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.spoil(b);
    WriteAll(path, b);
    // Starting from the sample and not from the defaults proves that a failed load resets the
    // caller's configuration instead of leaving it untouched.
    VideoMixerConfig config = SampleConfig();
    EXPECT_FALSE(qx::LoadVideoMixerSetup(path, &config)) << c.what;
    ExpectDefaults(config);
  }
  VideoMixerConfig config = SampleConfig();
  EXPECT_FALSE(qx::LoadVideoMixerSetup(dir.File("missing.bin"), &config));
  ExpectDefaults(config);
  // Fields a mode does not read may hold anything (the settings program
  // stores what it computed there).
  std::vector<uint8_t> b = good;
  // A width of 12000 and an x of -20000 go into the second source, whose modes are 0. In the first
  // source, which is placed and sized by hand, an x of 10000 is already refused.
  Set32(b, 56 + 584 + 20, 12000);
  Set32(b, 56 + 584 + 12, -20000);
  WriteAll(path, b);
  EXPECT_TRUE(qx::LoadVideoMixerSetup(path, &config));
}

TEST(VideoMixerSetup, FailedSaveKeepsTheOldFile) {
  qxtest::ScratchDir dir("vmixer-fsize");
  const std::string path = dir.File("setup.bin");
  ASSERT_TRUE(qx::SaveVideoMixerSetup(path, VideoMixerConfig{}));
  const std::vector<uint8_t> before = ReadAll(path);
  // The file size limit applies to a whole process, so it is set in a child and the test runner
  // keeps its own.
  const pid_t pid = fork();
  if (pid == 0) {
    // By default SIGXFSZ kills the process at the limit. Ignored, it lets the write fail with an
    // error that the save can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    // The full file needs 1224 bytes, and even the first record would end at 640, so the write
    // stops partway.
    r.rlim_cur = 600;  // the header fits, the records do not
    setrlimit(RLIMIT_FSIZE, &r);
    // The status is turned round: 0 means that the save reported failure, as it should. _exit
    // skips the exit handlers that the child inherited from the test program.
    _exit(qx::SaveVideoMixerSetup(path, SampleConfig()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
  EXPECT_EQ(ReadAll(path), before);
  // One remaining entry means that the failed save left no partial file beside the old one.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

// Each test gets a namespace of its own, whose prefix stands before the name of the shared memory,
// so the tests here do not meet one another's memory.
class VideoMixerMemory : public ::testing::Test {
 protected:
  qxtest::IpcNamespace ipc_;
};

TEST_F(VideoMixerMemory, GoldenBytesAfterCreateAndPublish) {
  qx::VideoMixerPublisher publisher;
  ASSERT_TRUE(publisher.Create());
  EXPECT_EQ(ipc_.Leftovers(), std::vector<std::string>{"Dreampaintbox_VideoMixer"});
  struct stat st;
  // On Linux a POSIX shared memory object appears as a file under /dev/shm, so stat can show its
  // size and its owner-only mode.
  ASSERT_EQ(stat(("/dev/shm/" + ipc_.prefix() + "Dreampaintbox_VideoMixer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Room for the header and the full 16 sources, however many are published: 56 + 584 * 16 = 9400.
  EXPECT_EQ(st.st_size, 9400);
  std::vector<uint8_t> b(publisher.View(), publisher.View() + 9400);
  EXPECT_EQ(0, std::memcmp(b.data(), "QXVVideoMixer10\0", 16));
  // These three words are the counter, a reserved word and the running flag. Running is set at
  // creation, while the counter stays 0 until something is published.
  EXPECT_EQ(At32(b, 16), 0);
  EXPECT_EQ(At32(b, 20), 0);
  EXPECT_EQ(At32(b, 24), 1);
  for (size_t i = 28; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << "nothing written before a publication, byte " << i;

  const VideoMixerConfig c = SampleConfig();
  publisher.Publish(c);
  b.assign(publisher.View(), publisher.View() + 9400);
  EXPECT_EQ(At32(b, 16), 1);
  EXPECT_EQ(At32(b, 20), 0);
  const std::vector<uint8_t> file = qx::EncodeVideoMixerSetup(c);
  // Compares the header from the width on and both records, 28 + 1168 bytes. The bytes before 28
  // differ in meaning between file and memory.
  EXPECT_EQ(0, std::memcmp(b.data() + 28, file.data() + 28, 56 - 28 + 584 * 2));
  for (size_t i = 56 + 584 * 2; i < b.size(); ++i) ASSERT_EQ(b[i], 0);

  // Fewer sources leave the later records as they were.
  VideoMixerConfig one = c;
  one.count = 1;
  publisher.Publish(one);
  EXPECT_EQ(At32(std::vector<uint8_t>(publisher.View(), publisher.View() + 9400), 16), 2);
  EXPECT_EQ(0, std::memcmp(publisher.View() + 56 + 584, file.data() + 56 + 584, 584));
}

TEST_F(VideoMixerMemory, ReaderFollowsCounterRangesAndRunning) {
  qx::VideoMixerReader reader;
  VideoMixerConfig pending;
  EXPECT_FALSE(reader.Poll(&pending)) << "no memory";
  EXPECT_FALSE(reader.IsOpen());

  qx::VideoMixerPublisher publisher;
  ASSERT_TRUE(publisher.Create());
  // The reader opens the memory here but takes nothing, so the caller's configuration must still
  // hold the defaults.
  EXPECT_FALSE(reader.Poll(&pending)) << "counter 0: nothing published since the start";
  EXPECT_TRUE(reader.IsOpen());
  ExpectDefaults(pending);

  VideoMixerConfig c = SampleConfig();
  publisher.Publish(c);
  ASSERT_TRUE(reader.Poll(&pending));
  ExpectSameConfig(pending, c, false);
  EXPECT_EQ(pending.previewShown, 0) << "the preview values are the file's alone";
  EXPECT_FALSE(reader.Poll(&pending)) << "same counter";

  // A memory that breaks a range counts as unchanged; the next good one is taken.
  for (const auto& spoil : std::vector<std::function<void(VideoMixerConfig&)>>{
           [](VideoMixerConfig& x) { x.width = 0; }, [](VideoMixerConfig& x) { x.rate = 0; },
           [](VideoMixerConfig& x) { x.height = 4097; }, [](VideoMixerConfig& x) { x.sources[0].sizeMode = 9; }}) {
    VideoMixerConfig bad = c;
    spoil(bad);
    // Each publication moves the counter on, so the reader does look at the record, and it is the
    // bad value that makes Poll return false.
    publisher.Publish(bad);
    VideoMixerConfig kept = pending;
    EXPECT_FALSE(reader.Poll(&kept));
    // The refused poll must not have written into the caller's copy, not even in part.
    ExpectSameConfig(kept, pending, true);
  }
  uint8_t* view = publisher.View();
  int32_t seventeen = 17;
  publisher.Publish(c);
  std::memcpy(view + 52, &seventeen, 4);  // N out of range behind the writer's back
  // Sets the counter to 10, a value the reader has not seen, so that the refusal comes from the
  // count of 17 and not from an unchanged counter.
  std::memcpy(view + 16, "\x0a\0\0\0", 4);
  EXPECT_FALSE(reader.Poll(&pending));
  c.width = 320;
  publisher.Publish(c);
  ASSERT_TRUE(reader.Poll(&pending));
  EXPECT_EQ(pending.width, 320);

  // Running 0 closes the view; a new settings program is found again.
  publisher.End();
  EXPECT_FALSE(reader.Poll(&pending));
  EXPECT_FALSE(reader.IsOpen());
  // The first publisher has ended, so its name can be taken again, and the same reader object must
  // find the new memory without being told.
  qx::VideoMixerPublisher second;
  ASSERT_TRUE(second.Create());
  c.width = 800;
  second.Publish(c);
  ASSERT_TRUE(reader.Poll(&pending));
  EXPECT_EQ(pending.width, 800);

  // Another signature is not read.
  qx::VideoMixerPublisher third;
  EXPECT_FALSE(third.Create()) << "a live settings program holds the name";
  second.View()[3] = 'x';
  // Closing drops the reader's view, so the next poll has to open the memory afresh and meets the
  // changed signature.
  reader.Close();
  EXPECT_FALSE(reader.Poll(&pending));
  EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
