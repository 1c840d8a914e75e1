// The library server's media sources through a client on loopback: the
// replies of 528 to 752 with their sizes, the sound of 608 against ffmpeg's
// own samples and coded alike beside the program's own playback, the frames
// of 624 at the asked height, a paused source's 624 on the clock, a flood of
// 624, and another peer's requests for a key that is not its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/qxv_format.h"
#include "platform/byte_order.h"
#include "platform/manual_clock.h"
#include "player/sources/library/thumb_image.h"
#include "player/sources/net/lib_server.h"
#include "player/sources/playback/media_hub.h"
#include "tests/player/sources/lib_server_support.h"
#include "tests/support/hang_bound.h"

namespace libtest {

using namespace qx::player;
namespace fs = std::filesystem;

namespace {

// 2.5 s of a 320 x 240 picture at 30 frames per second with 44.1 kHz stereo
// sound, the picture in MJPEG and the sound as PCM, so that the samples are
// exact.
std::string PcmMovie() {
  if (!qxtest::HaveProgram("ffmpeg")) return {};
  return qxtest::MakeFixture(
      "lib_server_media", "pcm.avi",
      "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=30:d=2.5 -f lavfi -i "
      "\"sine=frequency=440:sample_rate=44100:d=2.5,volume=0.5\" -ac 2 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p "
      "-c:a pcm_s16le -shortest -f avi \"$OUT\"");
}

std::string WideMovie() {
  if (!qxtest::HaveProgram("ffmpeg")) return {};
  return qxtest::MakeFixture("lib_server_media", "wide.mp4",
                             "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=640x360:r=30:d=2.5 -f lavfi -i "
                             "sine=frequency=440:sample_rate=44100:d=2.5 -ac 2 -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p -c:a aac -shortest -f mp4 \"$OUT\"");
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  const std::string bytes = FileText(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A server publishing a folder with the movies, and a client.
struct MediaServer {
  explicit MediaServer(const qxtest::ScratchDir& dir) {
    pub = dir.File("pub");
    fs::create_directories(pub);
    for (const std::string& movie : {PcmMovie(), WideMovie()})
      if (!movie.empty()) fs::copy_file(movie, pub + "/" + fs::path(movie).filename().string());
    server.SetBindAddress(kServerIp);
    server.SetTransportTiming(20, kResends);
    EXPECT_EQ(server.Start("library", "QXVPlayer", 0, pub), 1);
    EXPECT_TRUE(client.Connect(server.Port()));
  }
  ~MediaServer() { server.Stop(); }

  // Opens a movie of the folder: its key.
  uint32_t Open(LibClient& c, const std::string& name) {
    const Reply r = c.CallPath(ReqOpenSource, "\\" + name);
    OpenSourceReply open;
    EXPECT_TRUE(r.got && open.Read(r.payload.data(), r.payload.size()));
    EXPECT_EQ(open.result, 3);
    return open.key;
  }

  std::string pub;
  CLibServer server;
  LibClient client{kClientIp};
};

// Posts a request and takes the data message it brings (609 or 625).
Reply Message(LibClient& c, uint32_t code, const std::vector<uint8_t>& payload, int32_t message) {
  Reply r;
  const size_t before = c.log.Count(message);
  if (!c.Post(code, payload) || !c.log.WaitForCount(message, before + 1)) return r;
  const qxtest::SeenEvent e = c.Seen(message)[before];
  r.got = true;
  r.value = e.value;
  r.payload = e.payload;
  r.hasPayload = e.hasPayload;
  return r;
}

}  // namespace

TEST(ServerMedia, RequestsAnswerWithTheirSizesAndTheSoundIsFfmpegs) {
  qxtest::ScratchDir dir("server_media_table");
  MediaServer s(dir);
  if (PcmMovie().empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  LibClient& c = s.client;
  const uint32_t key = s.Open(c, "pcm.avi");
  const int32_t k = static_cast<int32_t>(key);

  // The requests with a reply, in the order a peer's playback sends them.
  struct Step {
    uint32_t code;
    bool byArgument;
    std::vector<uint8_t> payload;
    int32_t bytes;  // the reply's payload size, or -1: an argument
    int32_t value;  // the argument expected (bytes -1), INT32_MIN: any
  };
  const std::vector<Step> steps = {
      {ReqStartTranscode, false, WriteU32Fields({key, 1, 0, 0}), -1, 1},
      {ReqGetAudioFormat, true, {}, 22, 0},
      {ReqGetVideoFormat, true, {}, 44, 0},
      {ReqStartSource, true, {}, -1, 1},
      {ReqGetSourceDuration, true, {}, -1, INT32_MIN},
      {ReqGetSourcePosition, true, {}, -1, INT32_MIN},
      {ReqGetSourceAudioLevels, true, {}, 8, 0},
      {ReqGetFramePicture, false, WriteU32Fields({key, 160, 120}), INT32_MIN, 0},
      {ReqSeekSource, false, WriteU32Fields({key, 1000}), -1, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.code);
    const Reply r = step.byArgument ? c.Call(step.code, k) : c.Call(step.code, step.payload);
    ASSERT_TRUE(r.got);
    if (step.bytes == -1) {
      EXPECT_FALSE(r.hasPayload);
      if (step.value != INT32_MIN) {
        EXPECT_EQ(r.value, step.value);
      }
    } else if (step.bytes != INT32_MIN) {
      EXPECT_EQ(r.payload.size(), size_t(step.bytes));
    }
    if (step.code == ReqGetAudioFormat) {
      WaveFormatEx wf{};
      int32_t tag = 0;
      ASSERT_TRUE(ReadAudioFormatReply(r.payload.data(), r.payload.size(), &tag, &wf));
      EXPECT_EQ(wf.nSamplesPerSec, 44100u);
      EXPECT_EQ(wf.nChannels, 2);
      EXPECT_EQ(wf.wBitsPerSample, 16);
    }
    if (step.code == ReqGetVideoFormat) {
      BitmapInfoHeader bi{};
      uint32_t fourcc = 0;
      ASSERT_TRUE(ReadVideoFormatReply(r.payload.data(), r.payload.size(), &fourcc, &bi));
      EXPECT_EQ(fourcc, MakeFourCC("MJPG"));
      EXPECT_EQ(bi.biWidth, 320);
      EXPECT_EQ(bi.biHeight, 240);
    }
    if (step.code == ReqGetSourceDuration) {
      EXPECT_NEAR(r.value, 2500, 50);
    }
    if (step.code == ReqGetFramePicture) {
      CThumbImage t;
      t.FromCompressed(160, 120, r.payload.data(), r.payload.size());
      std::vector<uint8_t> pixels(160 * 120 * 4);
      EXPECT_EQ(t.DecodeTo(pixels.data()), 1);
    }
  }
  // Playing again from the start, the sound: coded T / 4 + 16 bytes whose
  // decoding lies near ffmpeg's samples, then T + 8 bytes of them exactly.
  ASSERT_TRUE(c.Call(ReqPauseSource, k).got);
  ASSERT_TRUE(c.Call(ReqSeekSource, WriteU32Fields({key, 0})).got);
  ASSERT_TRUE(c.Call(ReqStartSource, k).got);
  const std::string ref = dir.File("ref.pcm");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + s.pub + "/pcm.avi' -f s16le -ac 2 '" + ref + "'"),
            0);
  const std::vector<uint8_t> pcm = ReadAll(ref);
  constexpr uint32_t kT = 17640;  // 0.1 s
  ASSERT_GE(pcm.size(), 2 * kT);
  const Reply coded = Message(c, ReqReadAudio, WriteU32Fields({key, kT, 1}), MsgAudioData);
  ASSERT_TRUE(coded.got);
  ASSERT_EQ(coded.payload.size(), kT / 4 + 16);
  AudioDataMessage a;
  ASSERT_TRUE(a.Read(coded.payload.data(), coded.payload.size()));
  EXPECT_EQ(a.counter, 0u);
  EXPECT_EQ(a.coded, 1u);
  std::vector<int16_t> decoded(kT / 2);
  QxAdpcmState state;
  ASSERT_EQ(QxAdpcmDecodeBlock(&state, a.data, static_cast<int>(a.bytes), 2, decoded.data()), int(kT));
  double error = 0, power = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const double want = static_cast<int16_t>(qx::Le16(&pcm[i * 2]));
    error += (decoded[i] - want) * (decoded[i] - want);
    power += want * want;
  }
  // QX-ADPCM keeps a tone within 20 dB of its power.
  EXPECT_GT(10 * std::log10(power / std::max(error, 1.0)), 20.0);
  const Reply plain = Message(c, ReqReadAudio, WriteU32Fields({key, kT, 0}), MsgAudioData);
  ASSERT_TRUE(plain.got);
  ASSERT_EQ(plain.payload.size(), kT + 8);
  EXPECT_EQ(qx::Le32(plain.payload.data()), 1u);
  EXPECT_TRUE(std::equal(plain.payload.begin() + 8, plain.payload.end(), pcm.begin() + kT));
  // Counts the ring cannot hold or that split a sample frame bring nothing.
  for (uint32_t bad : {0u, 6u, 1u << 20, 0xFFFFFFFCu}) {
    const Reply r = Message(c, ReqReadAudio, WriteU32Fields({key, bad, 0}), MsgAudioData);
    ASSERT_TRUE(r.got);
    EXPECT_FALSE(r.hasPayload) << bad;
  }
  // Closed: the key answers as no slot's.
  EXPECT_EQ(c.Call(ReqCloseSource, k).value, 0);
  const Reply after = c.Call(ReqGetSourceDuration, k);
  EXPECT_TRUE(after.got && after.value == 0);
  EXPECT_EQ(c.Call(ReqGetVideoFormat, k).payload.size(), 44u);
}

// The served sound's coder state is the server's own: a movie the program
// plays in its own hub, in a slot of the same index, leaves the peer's
// coded sound bit for bit as it is served alone.
TEST(ServerMedia, CodedSoundIsTheSameWhileTheProgramPlaysAMovieOfItsOwn) {
  qxtest::ScratchDir dir("server_media_own_coder");
  MediaServer s(dir);
  if (PcmMovie().empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  LibClient& c = s.client;
  const uint32_t key = s.Open(c, "pcm.avi");
  const int32_t k = static_cast<int32_t>(key);
  constexpr uint32_t kT = 17640;  // 0.1 s
  // Two coded blocks from the start: the second goes on from the first's
  // coder state.
  const auto served = [&](const std::function<void()>& between) {
    std::vector<std::vector<uint8_t>> blocks;
    EXPECT_TRUE(c.Call(ReqPauseSource, k).got);
    EXPECT_TRUE(c.Call(ReqSeekSource, WriteU32Fields({key, 0})).got);
    EXPECT_EQ(c.Call(ReqStartSource, k).value, 1);
    for (int i = 0; i < 2; ++i) {
      if (i == 1) between();
      const Reply r = Message(c, ReqReadAudio, WriteU32Fields({key, kT, 1}), MsgAudioData);
      AudioDataMessage a;
      EXPECT_TRUE(r.got && a.Read(r.payload.data(), r.payload.size()) && a.coded == 1u);
      blocks.emplace_back(a.data, a.data + a.bytes);
    }
    return blocks;
  };
  const std::vector<std::vector<uint8_t>> alone = served([] {});
  ASSERT_EQ(alone.size(), 2u);
  ASSERT_EQ(alone[1].size(), kT / 4 + 8);

  CMediaHub program;
  int32_t local = -1;
  ASSERT_GE(program.OpenSource(s.pub + "/pcm.avi", &local), 0);
  ASSERT_EQ(program.SlotIndex(local), s.server.Media().SlotIndex(k));
  const std::vector<std::vector<uint8_t>> beside = served([&] { program.PlaySource(local); });
  EXPECT_EQ(beside, alone);
  program.CloseSource(local);
}

TEST(ServerMedia, DctPlusAt480LinesFromCodingTwo) {
  qxtest::ScratchDir dir("server_media_480");
  MediaServer s(dir);
  if (WideMovie().empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  LibClient& c = s.client;
  const uint32_t key = s.Open(c, "wide.mp4");
  const int32_t k = static_cast<int32_t>(key);
  EXPECT_EQ(c.Call(ReqStartTranscode, WriteU32Fields({key, 2, 3, 0})).value, 0);
  BitmapInfoHeader bi{};
  uint32_t fourcc = 0;
  const Reply v = c.Call(ReqGetVideoFormat, k);
  ASSERT_TRUE(ReadVideoFormatReply(v.payload.data(), v.payload.size(), &fourcc, &bi));
  EXPECT_EQ(bi.biWidth, 852);
  EXPECT_EQ(bi.biHeight, 480);
  ASSERT_EQ(c.Call(ReqStartSource, k).value, 1);
  CMediaHub decoder;
  ASSERT_EQ(decoder.InitDctDecoder(852, 480), 1);
  std::vector<uint8_t> pixels(852 * 480 * 4);
  // A reply without a block says that none was ready within the server's
  // patience (half a second; longer on a busy machine): a peer asks again.
  auto readBlock = [&](uint32_t bytes) {
    Reply r;
    qxtest::WaitUntil([&] {
      r = Message(c, ReqReadVideoFrame, WriteU32Fields({key, bytes}), MsgVideoFrame);
      return !r.got || r.hasPayload;
    });
    return r;
  };
  for (int i = 0; i < 3; ++i) {
    const Reply r = readBlock(kMaxMessageBytes);
    VideoFrameMessage f;
    ASSERT_TRUE(r.got && f.Read(r.payload.data(), r.payload.size())) << "block " << i;
    EXPECT_EQ(f.key != 0, i == 0);
    EXPECT_EQ(decoder.DecodeDctFrame(f.key ? 1 : 0, f.data, f.bytes, pixels.data(), QxvFourCC(7)), 1);
  }
  // A buffer too small for any block (a frame's head alone is 24 bytes):
  // nothing is cut, nothing comes, and the block after it is a key frame.
  // A small read that found no block ready yet asked for no key frame: then
  // the pair is asked again.
  // f points into next's payload, which outlives it here.
  Reply next;
  VideoFrameMessage f;
  bool keyAfterSmall = false;
  qxtest::WaitUntil([&] {
    const Reply small = Message(c, ReqReadVideoFrame, WriteU32Fields({key, 16}), MsgVideoFrame);
    EXPECT_TRUE(small.got);
    EXPECT_FALSE(small.hasPayload);
    if (!small.got || small.hasPayload) return true;
    next = readBlock(kMaxMessageBytes);
    if (!next.got || !f.Read(next.payload.data(), next.payload.size())) return true;
    keyAfterSmall = f.key != 0;
    return keyAfterSmall;
  });
  ASSERT_TRUE(keyAfterSmall);
  EXPECT_EQ(decoder.DecodeDctFrame(1, f.data, f.bytes, pixels.data(), QxvFourCC(7)), 1);
  EXPECT_EQ(c.Call(ReqCloseSource, k).value, 0);
}

TEST(ServerMedia, PausedFramesWaitTwoSecondsOfTheClockOneJobAtATime) {
  qx::ManualClock clock;
  qxtest::ScratchDir dir("server_media_paused");
  MediaServer s(dir);
  if (WideMovie().empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  LibClient& c = s.client;
  const uint32_t key = s.Open(c, "wide.mp4");
  const int32_t k = static_cast<int32_t>(key);
  ASSERT_EQ(c.Call(ReqStartTranscode, WriteU32Fields({key, 1, 1, 0})).value, 1);
  ASSERT_EQ(c.Call(ReqStartSource, k).value, 1);
  ASSERT_TRUE(Message(c, ReqReadVideoFrame, WriteU32Fields({key, kMaxMessageBytes}), MsgVideoFrame).hasPayload);
  // The pause waits 100 ms of the clock first.
  std::thread pause([&] { EXPECT_EQ(c.Call(ReqPauseSource, k).value, 0); });
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(100);
  pause.join();

  // A flood of frame requests while paused: one job waits, the rest are
  // dropped.
  const uint64_t jobs = s.server.MediaJobsStarted();
  const size_t frames = c.log.Count(MsgVideoFrame);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.Post(ReqReadVideoFrame, WriteU32Fields({key, kMaxMessageBytes})));
  // The requests are served in order: a reply to the next one comes after.
  ASSERT_TRUE(c.Call(ReqGetSourcePosition, k).got);
  EXPECT_EQ(s.server.MediaJobsStarted(), jobs + 1);
  clock.Advance(CMediaHub::kSourceWaitMs - 1);
  // Not before 2000 ms (a busy machine only makes this wait longer).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(c.log.Count(MsgVideoFrame), frames);
  clock.Advance(1);
  ASSERT_TRUE(c.log.WaitForCount(MsgVideoFrame, frames + 1));
  EXPECT_FALSE(c.Seen(MsgVideoFrame).back().hasPayload);
  EXPECT_EQ(s.server.MediaJobsPeak(), 1);
  ASSERT_TRUE(c.Call(ReqGetSourcePosition, k).got);
  EXPECT_EQ(c.log.Count(MsgVideoFrame), frames + 1);
  EXPECT_EQ(c.Call(ReqCloseSource, k).value, 0);
}

TEST(ServerMedia, AnotherClientsKeyChangesNothing) {
  qxtest::ScratchDir dir("server_media_other");
  MediaServer s(dir);
  if (WideMovie().empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  LibClient& c = s.client;
  LibClient other(kOtherClientIp);
  ASSERT_TRUE(other.Connect(s.server.Port()));
  const uint32_t key = s.Open(c, "wide.mp4");
  const int32_t k = static_cast<int32_t>(key);
  ASSERT_EQ(c.Call(ReqStartTranscode, WriteU32Fields({key, 1, 0, 0})).value, 1);
  ASSERT_EQ(c.Call(ReqStartSource, k).value, 1);
  // The other client's requests answer as for a key no slot has.
  const Reply format = other.Call(ReqGetVideoFormat, k);
  ASSERT_EQ(format.payload.size(), 44u);
  EXPECT_EQ(qx::Le32(format.payload.data() + 8), 0u);  // width
  EXPECT_EQ(other.Call(ReqGetSourceDuration, k).value, 0);
  EXPECT_FALSE(Message(other, ReqReadVideoFrame, WriteU32Fields({key, kMaxMessageBytes}), MsgVideoFrame).hasPayload);
  EXPECT_FALSE(Message(other, ReqReadAudio, WriteU32Fields({key, 4096, 0}), MsgAudioData).hasPayload);
  EXPECT_TRUE(other.Call(ReqPauseSource, k).got);
  EXPECT_TRUE(other.Call(ReqStartTranscode, WriteU32Fields({key, 0, 5, 5})).got);
  EXPECT_TRUE(other.Call(ReqCloseSource, k).got);
  // The owner's source plays on, untouched.
  const Reply v = c.Call(ReqGetVideoFormat, k);
  EXPECT_EQ(qx::Le32(v.payload.data() + 8), 640u);
  EXPECT_NEAR(c.Call(ReqGetSourceDuration, k).value, 2500, 50);
  for (int i = 0; i < 2; ++i) {
    const Reply r = Message(c, ReqReadVideoFrame, WriteU32Fields({key, kMaxMessageBytes}), MsgVideoFrame);
    EXPECT_TRUE(r.hasPayload) << "block " << i;
  }
  EXPECT_TRUE(Message(c, ReqReadAudio, WriteU32Fields({key, 4096, 1}), MsgAudioData).hasPayload);
  EXPECT_EQ(c.Call(ReqCloseSource, k).value, 0);
}

}  // namespace libtest
