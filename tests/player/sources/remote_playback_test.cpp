// A peer's movie played here: the server on 127.0.0.2 transcodes it, the
// playback object on 127.0.0.3 asks for its frames and sound, decodes them
// and hands them to a queue and a ring as the view takes them, paced on the
// manual clock. Frames are counter pictures whose grey tells their number;
// the sound is a 440 Hz tone. What is checked holds however fast the
// machine runs: late frames are dropped by rule, never shown out of order
// or before their time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "engine/queue/que.h"
#include "platform/byte_order.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "player/sources/playback/remote_blocks.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/player/sources/lib_client_support.h"
#include "tests/player/sources/reader_support.h"
#include "tests/support/clock_steps.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qx::player;
namespace fs = std::filesystem;

// The names of this file stay its own beside the other tests of the library.
namespace remotetest {
namespace {

using qxtest::WhileAdvancing;

// Runs a call that asks the peer while the clock moves a millisecond for
// each real one: the peer's source plays on the clock meanwhile, and a
// datagram lost on the way is sent again on it.
void WhileNudging(qx::ManualClock& clock, const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    call();
    done = true;
  });
  while (!done.load()) {
    clock.Advance(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.join();
}

// How long a step of the clock waits for the threads that pace on it to
// sleep again (real time that a busy machine stretches; a thread held
// longer, waiting for a datagram, just finds its frames late).
constexpr uint32_t kSettleMs = 2;

// The counter pictures (one flat grey a frame, luma 16 + 4 n) with a
// stereo 440 Hz tone at 1/8 of full scale.
const char kCounterInputs[] =
    "-f lavfi -i \"color=c=black:s=64x48:r=30:d=1.5,format=yuv420p,geq=lum='16+4*N':cb=128:cr=128\" "
    "-f lavfi -i \"aevalsrc=exprs='0.125*sin(440*2*PI*t)|0.125*sin(440*2*PI*t)':c=stereo:s=44100:d=1.5\"";

std::string Fixture(const std::string& name, const std::string& options) {
  if (!qxtest::HaveProgram("ffmpeg")) return {};
  return qxtest::MakeFixture(
      "remote_playback", name,
      std::string("ffmpeg -v error -nostdin -y ") + kCounterInputs + " " + options + " \"$OUT\"");
}

std::string Mp4() {
  return Fixture("counter.mp4",
                 "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -qp 0 -g 15 -c:a aac -shortest -f mp4");
}

std::string Mkv709() {
  return Fixture("counter709.mkv",
                 "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -qp 0 -g 15 -colorspace bt709 "
                 "-color_primaries bt709 -color_trc bt709 -c:a aac -shortest -f matroska");
}

std::string Silent() {
  return Fixture("silent.mp4", "-map 0:v -c:v libx264 -preset ultrafast -qp 0 -g 15 -f mp4");
}

// The time of a movie's first picture, as ffprobe reads it (a container
// may start its picture late: an AAC track's priming moves it on).
double FirstPictureTime(const std::string& path) {
  std::string out;
  if (qxtest::RunCommand("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                         "frame=best_effort_timestamp_time -of csv=p=0 '" +
                             path + "'",
                         &out) != 0)
    return -1;
  return std::atof(out.c_str());
}

// The counter number of a 32-bit picture (its centre pixel) and whether
// the whole picture is that one grey, as a frame that decoded cleanly is.
int FrameOf(const uint8_t* px, int w, int h) {
  return avtest::CounterFrameOf(px[(size_t(h / 2) * w + w / 2) * 4 + 1]);
}

bool Flat(const uint8_t* px, int w, int h) {
  const uint8_t* c = px + (size_t(h / 2) * w + w / 2) * 4;
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int k = 0; k < 3; ++k)
      if (std::abs(int(px[i * 4 + k]) - int(c[k])) > 6) return false;
  return true;
}

// 440 Hz from the zero crossings of the left channel (0 without sound).
double ToneFrequency(const std::vector<uint8_t>& pcm, int rate) {
  const size_t frames = pcm.size() / 4;
  if (frames < size_t(rate) / 10) return 0;
  int crossings = 0;
  int16_t last = int16_t(qx::Le16(&pcm[0]));
  for (size_t i = 1; i < frames; ++i) {
    const int16_t v = int16_t(qx::Le16(&pcm[i * 4]));
    if ((last < 0) != (v < 0)) ++crossings;
    last = v;
  }
  return crossings / 2.0 / (double(frames) / rate);
}

struct Played {
  std::vector<int> frames;    // counter numbers in the order shown
  std::vector<double> times;  // their media times
  std::vector<uint64_t> at;   // clock (ms from the start) when taken
  std::vector<bool> flat;
  std::vector<uint8_t> pcm;
  double worstLead = -1e9;  // sound handed on beyond the picture's clock, s
};

// Our threads that sleep on the clock while they play.
size_t Pacers(const CPlaybackSource& s) {
  return size_t(s.Peer().remoteVideoRequesterRunning.load() + s.Peer().remoteVideoReceiverRunning.load() +
                s.Peer().remoteAudioRequesterRunning.load() + s.Peer().remoteAudioReceiverRunning.load());
}

// Starts the source and moves the clock a millisecond at a time for ms, as
// soon as its threads sleep on it (or after a short settle: a thread held
// by the network or the peer is not waited for, its frames then come late
// and are dropped by rule); every frame and all the sound are taken each
// step. `until` ends the run early. Pauses at the end.
void PlayFor(qx::ManualClock& clock, CPlaybackSource& s, CQue& out, CRingBuffer& ring, uint64_t ms, Played* p,
             const std::function<bool()>& until = {}) {
  const uint64_t start = clock.Now();
  // Its requests to the peer may need a resend, on the clock.
  int32_t started = 0;
  WhileNudging(clock, [&] { started = s.Start(&out, &ring); });
  ASSERT_EQ(started, 1);
  const int w = s.videoFormat->biWidth, h = std::abs(s.videoFormat->biHeight);
  const double perSecond = s.audioFormat ? double(s.audioFormat->nAvgBytesPerSec) : 0;
  const size_t pcmBefore = p->pcm.size();
  std::vector<uint8_t> block(1 << 20);
  auto take = [&] {
    while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) {
      p->frames.push_back(FrameOf(f->pixels, w, h));
      p->flat.push_back(Flat(f->pixels, w, h));
      p->times.push_back(f->time);
      p->at.push_back(clock.Now() - start);
      s.freeFrames.Push(f);
    }
    const int32_t got = ring.Read(block.data(), ring.GetUsed(), 0);
    p->pcm.insert(p->pcm.end(), block.begin(), block.begin() + got);
    if (perSecond > 0) {
      const double lead = double(p->pcm.size() - pcmBefore) / perSecond - s.Peer().remoteClock.load();
      p->worstLead = std::max(p->worstLead, lead);
    }
  };
  for (uint64_t t = 0; t < ms && !(until && until()); ++t) {
    qxtest::Settle(
        kSettleMs, [&] { return clock.SleeperCount() >= Pacers(s); }, take);
    clock.Advance(1);
    take();
  }
  WhileNudging(clock, [&] { s.Pause(); });
  take();
}

// The requests a server was asked, in order.
struct Asked {
  std::mutex m;
  std::vector<uint32_t> codes;
  void Hook(libtest::Mounted& mounted) {
    mounted.SetRequestHook([this](uint32_t code) {
      std::lock_guard<std::mutex> lock(m);
      codes.push_back(code);
      return true;
    });
  }
  int Count(uint32_t code) {
    std::lock_guard<std::mutex> lock(m);
    return int(std::count(codes.begin(), codes.end(), code));
  }
};

// The frames shown: in order, each the picture its time names (counted from
// the movie's first picture at firstTime), none before its time on the
// picture's clock, flat, and at least every fourth frame of those decoded.
void ExpectShownByTheRules(const Played& p, const CPlaybackSource& s, double firstTime, size_t from = 0) {
  ASSERT_GT(p.frames.size(), from);
  const double first = p.times[from];
  for (size_t i = from; i < p.frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.frames[i], int(std::lround((p.times[i] - firstTime) * 30)));
    EXPECT_TRUE(p.flat[i]);
    EXPECT_GE(double(p.at[i]) + 0.5, (p.times[i] - first) * 1000);
    if (i > from) {
      EXPECT_GT(p.frames[i], p.frames[i - 1]);
    }
  }
  EXPECT_GE(s.Peer().remoteFramesShown.load() * 4 + 4, s.Peer().remoteFramesDecoded.load());
  EXPECT_EQ(s.Peer().remoteFramesBroken.load(), 0);
}

// The source's transfer time: the sound stays within two of them ahead of
// the picture (one more may be on its way when the check passes).
double TransferSeconds(const CPlaybackSource& s) {
  return double(RemoteTransferBytes(*s.audioFormat)) / s.audioFormat->nAvgBytesPerSec;
}

// Plays a movie of the peer's folder in mode 2: its first stretch from the
// start, a single picture and the levels where a seek lands, a stretch from
// there, and the close (704 sent, the position kept).
void PlaysTranscoded(const std::string& pub, const std::string& name, const PeerPlayback::RemoteTranscode& transcode,
                     double firstTime) {
  qxtest::ScratchDir dir("remote_playback_" + std::to_string(transcode.format));
  libtest::Mounted m(dir, pub);
  ASSERT_TRUE(m.up);
  Asked asked;
  asked.Hook(m);
  CLibItem item;
  ASSERT_EQ(item.SetPath(m.peerRoot + "/" + name), 1);
  CPlaybackSource s;
  s.Peer().transcode = transcode;
  if (transcode.qxvToo) {
    // Without the setting the peer's QXV is read through the peer.
    s.Peer().transcode.qxvToo = 0;
    ASSERT_EQ(s.OpenForInfo(&item), 0);
    EXPECT_EQ(s.mode, 0);
    s.Close();
    s.Peer().transcode.qxvToo = 1;
  }
  ASSERT_EQ(s.Open(&item), 0);
  ASSERT_EQ(s.mode, 2);
  EXPECT_EQ(s.Peer().transcodeChoice, transcode.format == 1 ? 1 : 0);
  ASSERT_TRUE(s.hasVideo && s.hasAudio);
  EXPECT_EQ(s.videoFormat->biWidth, 64);
  EXPECT_EQ(std::abs(s.videoFormat->biHeight), 48);
  EXPECT_EQ(s.audioFormat->nSamplesPerSec, 44100u);
  EXPECT_NEAR(s.GetDuration(), 1.5, 0.1);
  EXPECT_NEAR(s.frameDurationUs, 33333, 40);
  // Play starts where the peer's source says it stands.
  const double opened = s.GetPosition();
  EXPECT_GE(opened, 0);

  qx::ManualClock clock;
  clock.SetSettleTime(kSettleMs);
  CQue out;
  CRingBuffer ring;
  ring.Allocate(176400);
  ring.Reset();
  Played p;
  PlayFor(clock, s, out, ring, 400, &p);
  ExpectShownByTheRules(p, s, firstTime);
  // The peer's source moves on with the clock from the seek to where it
  // stood until the first frame comes.
  const auto firstFrameBounds = [&](const Played& r, double from) {
    // A run that showed nothing fails here rather than reading past the
    // end of its records.
    if (r.frames.empty() || r.at.empty()) {
      ADD_FAILURE() << "no frame was shown";
      return;
    }
    const double frame = std::max(0.0, (from - firstTime) * 30);
    EXPECT_GE(r.frames.front(), std::floor(frame) - 1);
    EXPECT_LE(r.frames.front(), std::ceil(frame + r.at.front() * 0.03) + 1);
  };
  firstFrameBounds(p, opened);
  EXPECT_EQ(s.ended.load(), 0);
  EXPECT_LE(p.worstLead, 3 * TransferSeconds(s) + 0.001);
  EXPECT_NEAR(ToneFrequency(p.pcm, 44100), 440, 20);
  // The position is the last frame's, handed on or dropped.
  if (!p.times.empty()) {
    EXPECT_GE(s.GetPosition(), p.times.back());
  }

  WhileNudging(clock, [&] { s.Seek(0.8); });
  EXPECT_DOUBLE_EQ(s.GetPosition(), 0.8);
  std::vector<uint8_t> px(64 * 48 * 4, 0);
  int32_t got = 0, left = -1, right = -1, levels = 0;
  WhileNudging(clock, [&] {
    got = s.GetFrame(reinterpret_cast<uint32_t*>(px.data()));
    levels = s.GetAudioLevels(&left, &right);
  });
  const int sought = int(std::lround((0.8 - firstTime) * 30));
  EXPECT_EQ(got, 1);
  EXPECT_NEAR(FrameOf(px.data(), 64, 48), sought, 1);
  EXPECT_EQ(levels, 1);
  EXPECT_GE(left, 0);
  EXPECT_LE(left, 100);
  Played q;
  PlayFor(clock, s, out, ring, 200, &q);
  ExpectShownByTheRules(q, s, firstTime);
  firstFrameBounds(q, 0.8);

  const double at = s.GetPosition();
  const int closes = asked.Count(ReqCloseSource);
  WhileNudging(clock, [&] { s.Close(); });
  EXPECT_GT(asked.Count(ReqCloseSource), closes);
  EXPECT_EQ(s.GetPosition(), at);
  FreeQueuedFrames(&out);
}

// The folder a test publishes, with one file in it.
std::string PublishOne(const qxtest::ScratchDir& dir, const std::string& from, const std::string& name) {
  const std::string pub = dir.File("pub");
  fs::create_directories(pub);
  if (!from.empty()) fs::copy_file(from, pub + "/" + name);
  return pub;
}

}  // namespace

// DCT with the sound coded.
TEST(RemotePlayback, Mp4PlaysTranscodedPausesSeeksAndCloses) {
  const std::string mp4 = Mp4();
  if (mp4.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("remote_playback_mp4");
  PlaysTranscoded(PublishOne(dir, mp4, "counter.mp4"), "counter.mp4", {1, 0, 0, 0}, FirstPictureTime(mp4));
}

// DCT+ with the sound as PCM, from a BT.709 MKV under a Japanese name whose
// picture starts late.
TEST(RemotePlayback, Bt709MkvPlaysTranscodedPausesSeeksAndCloses) {
  const std::string mkv = Mkv709();
  if (mkv.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("remote_playback_mkv");
  PlaysTranscoded(PublishOne(dir, mkv, "映像 709.mkv"), "映像 709.mkv", {2, 0, 0, 0}, FirstPictureTime(mkv));
}

// A peer's QXV: read through the peer without the setting, transcoded with it.
TEST(RemotePlayback, QxvPlaysTranscodedOnlyWhenAsked) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread pass builds no converter";
#endif
  AV_REQUIRE_FIXTURE(avi, "counter.avi");
  qxtest::ScratchDir dir("remote_playback_qxv");
  const std::string pub = PublishOne(dir, "", "");
  ASSERT_TRUE(playertest::ConvertWithQxvConv(avi, {"QXV3-DCT"}, 8, 16, pub));
  PlaysTranscoded(pub, "QXV3-DCT.qxv", {0, 0, 0, 1}, 0);
}

TEST(RemotePlayback, ALossyNetworkShowsOnlyWholeFrames) {
  const std::string mp4 = Mp4();
  if (mp4.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("remote_playback_loss");
  const std::string pub = PublishOne(dir, mp4, "counter.mp4");
  qx::net::DatagramHook clientLoss(7), serverLoss(11);
  clientLoss.SetRates(0.05, 0, 0);
  serverLoss.SetRates(0.05, 0, 0);
  libtest::Mounted m(dir, pub, &clientLoss, &serverLoss);
  ASSERT_TRUE(m.up);
  CLibItem item;
  ASSERT_EQ(item.SetPath(m.peerRoot + "/counter.mp4"), 1);
  CPlaybackSource s;
  s.Peer().transcode = {1, 0, 0, 0};
  ASSERT_EQ(s.Open(&item), 0);
  ASSERT_EQ(s.mode, 2);
  qx::ManualClock clock;
  clock.SetSettleTime(kSettleMs);
  CQue out;
  CRingBuffer ring;
  ring.Allocate(176400);
  ring.Reset();
  Played p;
  PlayFor(clock, s, out, ring, 600, &p);
  ExpectShownByTheRules(p, s, FirstPictureTime(mp4));
  EXPECT_EQ(s.ended.load(), 0);
  EXPECT_NEAR(ToneFrequency(p.pcm, 44100), 440, 20);
  WhileNudging(clock, [&] { s.Close(); });
  FreeQueuedFrames(&out);
}

// Only the picture's requester and receiver run; the server then goes
// while the movie plays, which ends the playback, marked, and the pause
// that follows returns.
TEST(RemotePlayback, AMovieWithoutSoundRunsOnlyThePictureThreadsUntilTheServerGoes) {
  const std::string silent = Silent();
  if (silent.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("remote_playback_silent");
  libtest::Mounted m(dir, PublishOne(dir, silent, "silent.mp4"));
  ASSERT_TRUE(m.up);
  Asked asked;
  asked.Hook(m);
  CLibItem item;
  ASSERT_EQ(item.SetPath(m.peerRoot + "/silent.mp4"), 1);
  CPlaybackSource s;
  ASSERT_EQ(s.Open(&item), 0);
  ASSERT_EQ(s.mode, 2);
  EXPECT_EQ(s.hasAudio, 0);
  EXPECT_EQ(s.audioFormat, nullptr);
  qx::ManualClock clock;
  clock.SetSettleTime(kSettleMs);
  CQue out;
  CRingBuffer ring;
  ring.Allocate(176400);
  ring.Reset();
  Played p;
  bool soundThreads = false;
  PlayFor(clock, s, out, ring, 300, &p, [&] {
    soundThreads =
        soundThreads || s.Peer().remoteAudioRequesterRunning.load() || s.Peer().remoteAudioReceiverRunning.load();
    return false;
  });
  ExpectShownByTheRules(p, s, FirstPictureTime(silent));
  EXPECT_FALSE(soundThreads);
  EXPECT_EQ(asked.Count(ReqReadAudio), 0);
  EXPECT_TRUE(p.pcm.empty());

  Played q;
  bool stopped = false;
  PlayFor(clock, s, out, ring, UINT64_MAX, &q, [&] {
    if (!stopped) {
      // Its threads may sleep on the clock.
      WhileNudging(clock, [&] { m.server.Stop(); });
      stopped = true;
    }
    return s.ended.load() != 0;
  });
  EXPECT_EQ(s.ended.load(), 1);
  EXPECT_EQ(Pacers(s), 0u);
  // Closing a source whose peer is gone keeps its position.
  const double at = s.GetPosition();
  WhileNudging(clock, [&] { s.Close(); });
  EXPECT_EQ(s.GetPosition(), at);
  FreeQueuedFrames(&out);
}

// A peer that answers what it likes: its formats open nothing the
// receivers cannot size, and the blocks it sends unasked or malformed never
// reach a ring.
TEST(RemoteSource, HostileRepliesFailTheOpenOrAreDropped) {
  struct Formats {
    const char* what;
    uint16_t channels;
    uint32_t rate;
    int32_t width;
    bool opens;
  };
  const std::vector<Formats> formats = {
      {"a sound and picture it can play", 2, 44100, 64, true},
      {"no channels", 0, 44100, 64, false},
      {"a rate of 0", 2, 0, 64, false},
      {"a width of 100,000", 2, 44100, 100000, false},
  };
  std::atomic<size_t> row{0};
  std::atomic<int> closes{0};
  CNetClient fake;
  CQue fakeEvents;
  fake.SetBindAddress(libtest::kServerIp);
  fake.AddLocalPlayers("hostile", "", "QXVPlayer", 4);
  ASSERT_EQ(fake.Start(0, &fakeEvents, 20, libtest::kResends), 1);
  std::atomic<bool> run{true};
  std::thread serve([&] {
    while (run.load()) {
      std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(fakeEvents.Pop(20)));
      if (!e) continue;
      PeerDesc to = e->peer;
      to.player = 0;
      const Formats& f = formats[row.load()];
      auto answer = [&](uint32_t code, const std::vector<uint8_t>& body) {
        fake.SendAndWait(0, to, code, uint32_t(body.size()), body.data(), true);
      };
      auto value = [&](uint32_t code, uint32_t v) { fake.SendAndWait(0, to, code, v, nullptr, true); };
      switch (e->number) {
        case EventPeerJoined: answer(MsgHelloAnswer, fake.MakeHelloBody("QXVPlayer").Bytes()); break;
        case ReqGetFileInfo: answer(ReqGetFileInfo + 1, FileInfoReply{1000, 0}.Write()); break;
        case ReqGetMovieKind: value(ReqGetMovieKind + 1, 2); break;
        case ReqOpenSource: answer(ReqOpenSource + 1, OpenSourceReply{3, 77}.Write()); break;
        case ReqStartTranscode: value(ReqStartTranscode + 1, 1); break;
        case ReqGetFrameDuration:
          value(MsgFrameDurationUs, 40000);
          value(ReqGetFrameDuration + 1, 40);
          break;
        case ReqGetAudioFormat: {
          WaveFormatEx wf{};
          wf.wFormatTag = 1;
          wf.nChannels = f.channels;
          wf.nSamplesPerSec = f.rate;
          wf.wBitsPerSample = 16;
          answer(ReqGetAudioFormat + 1, WriteAudioFormatReply(1, wf));
          break;
        }
        case ReqGetVideoFormat: {
          BitmapInfoHeader bi{};
          bi.biWidth = f.width;
          bi.biHeight = 48;
          answer(ReqGetVideoFormat + 1, WriteVideoFormatReply(MakeFourCC("H264"), bi));
          break;
        }
        case ReqGetSourceDuration: value(ReqGetSourceDuration + 1, 1500); break;
        case ReqGetSourcePosition: value(ReqGetSourcePosition + 1, 0); break;
        case ReqCloseSource:
          closes.fetch_add(1);
          value(ReqCloseSource + 1, 0);
          break;
        default: break;
      }
    }
  });
  {
    qxtest::ScratchDir dir("remote_source_hostile");
    CLibClient client;
    client.SetBindAddress(libtest::kClientIp);
    client.SetTransportTiming(20, libtest::kResends);
    client.SetHelloPort(fake.ReceivePort());
    client.SetReplyTimeout(qxtest::kHangMs);
    ASSERT_EQ(client.Connect({libtest::kServerIp}, "QXVPlayer", "QXVPlayer"), 1);
    ASSERT_TRUE(client.WaitForPeers(4, int(qxtest::kHangMs / 100)));
    SetProcessLibClient(&client);
    SetLibraryRootPath(dir.path());
    PeerDesc server;
    ASSERT_TRUE(client.FindServerAt(libtest::kServerIp, &server));
    CLibItem item;
    ASSERT_EQ(item.SetPath(FormatPeerRootPath(server) + "/movie.mp4"), 1);
    for (size_t i = 0; i < formats.size(); ++i) {
      SCOPED_TRACE(formats[i].what);
      row = i;
      CPlaybackSource s;
      const int before = closes.load();
      EXPECT_EQ(s.Open(&item) == 0, formats[i].opens);
      if (formats[i].opens) {
        EXPECT_EQ(s.mode, 2);
        EXPECT_EQ(s.frameDurationUs, 40000);
        s.Close();
      } else {
        EXPECT_FALSE(s.IsOpen());
      }
      // Either way the peer's source is closed again.
      EXPECT_EQ(closes.load(), before + 1);
    }
    SetProcessLibClient(nullptr);
    client.Disconnect();
  }
  run.store(false);
  serve.join();
  fake.Stop();
  while (void* e = fakeEvents.Pop(0)) delete static_cast<TransportEvent*>(e);

  // The blocks themselves, into a client's registered rings (no network).
  CLibClient c;
  PeerDesc peer;
  peer.address = libtest::kServerIp;
  peer.port = 40000;
  PeerDesc other = peer;
  other.address = libtest::kOtherClientIp;
  auto frameBlock = [](uint32_t n, size_t extra = 0) {
    std::vector<uint8_t> b = WriteU32Fields({40, 1, n});
    b.resize(b.size() + n + extra, 7);
    return b;
  };
  auto soundBlock = [](uint32_t coded, size_t bytes) {
    std::vector<uint8_t> b = WriteU32Fields({0, coded});
    b.resize(b.size() + bytes, 3);
    return b;
  };
  constexpr uint32_t kRoom = 64 * 48 * 4;
  constexpr uint32_t kT = 32768;
  struct Block {
    const char* what;
    bool video;
    bool waiting;
    PeerDesc from;
    std::vector<uint8_t> payload;
    int32_t result;  // -1: dropped (the request still waits)
  };
  const std::vector<Block> blocks = {
      {"a frame that fits", true, true, peer, frameBlock(100), 112},
      {"a frame of the room exactly", true, true, peer, frameBlock(kRoom), int32_t(kRoom + 12)},
      {"a frame whose length passes the room", true, true, peer, frameBlock(kRoom + 1), -1},
      {"a frame longer than its length says", true, true, peer, frameBlock(100, 1), -1},
      {"no frame", true, true, peer, {}, 0},
      {"a frame from another peer", true, true, other, frameBlock(100), -1},
      {"a frame nobody asked for", true, false, peer, frameBlock(100), -1},
      {"sound as asked", false, true, peer, soundBlock(0, kT), int32_t(kT + 8)},
      {"coded sound as asked", false, true, peer, soundBlock(1, kT / 4 + 8), int32_t(kT / 4 + 16)},
      {"sound of the wrong size", false, true, peer, soundBlock(0, kT - 4), -1},
      {"coded sound of the wrong size", false, true, peer, soundBlock(1, kT), -1},
      {"sound with another coding", false, true, peer, soundBlock(2, kT), -1},
      {"sound nobody asked for", false, false, peer, soundBlock(0, kT), -1},
  };
  CRingBuffer ring;
  ring.Allocate(PeerPlayback::kRemoteVideoRingBytes);
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.what);
    ring.Reset();
    if (b.waiting) c.ExpectStreamBlock(peer, b.video, b.video ? kRoom : kT, &ring);
    auto* e = new TransportEvent;
    e->number = b.video ? MsgVideoFrame : MsgAudioData;
    e->peer = b.from;
    e->payload = b.payload;
    e->hasPayload = !b.payload.empty();
    c.HandleEvent(e);
    EXPECT_EQ(c.TakeStreamResult(b.video), b.result);
    EXPECT_EQ(ring.GetUsed(), std::max(b.result, 0));
  }

  // A ring whose block says more than the picture's buffer holds: emptied,
  // and the receiver's reading fails.
  ring.Reset();
  const std::vector<uint8_t> big = frameBlock(kRoom + 4);
  ASSERT_EQ(ring.Write(big.data(), int32_t(big.size()), 0), 1);
  std::vector<uint8_t> buffer(kRoom);
  RemoteFrameBlock block;
  EXPECT_EQ(ReadRemoteFrameBlock(&ring, &buffer, &block, 0, 0), -1);
  EXPECT_EQ(ring.GetUsed(), 0);
  EXPECT_EQ(ReadRemoteFrameBlock(&ring, &buffer, &block, 0, 0), 0);
}

}  // namespace remotetest
