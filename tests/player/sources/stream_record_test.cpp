// Recording a frame stream into the library root and playing the recording
// while it grows, against a stream server in this process: the name of the
// local time, the names refused, the overwrite question, the movie as
// ffprobe and the player's reader see it, live playback from the start and
// back where it was left, the recording stopped under live playback and by
// the server's close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "player/sources/capture/stream_source.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/lib_movie_reader.h"
#include "player/sources/playback/presenter_frame.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/player/sources/stream_publisher.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

using playertest::StreamPublisher;

// Runs a CStreamSource against a publisher in the same process, records into a scratch folder and
// checks the movie and the states reported on the way. Rig ties the parts together: Host answers
// the source's questions from preset fields, Bar keeps the last reported values, and Sink takes
// frames and sound off the source on its own thread. The blue of a frame's middle tells its place
// in the stream, both in shown frames and in decoded files. A test connects first, then records,
// then enters live playback. What other threads touch is locked or atomic.
class Host : public StreamHost {
 public:
  // The stream's video thread posts and shows too.
  void PostWorkerCommand(int32_t code, int32_t) override {
    qx::MutexLock lock(mutex);
    posted.push_back(code);
  }
  void ShowStreamMessage(const char* text) override {
    qx::MutexLock lock(mutex);
    messages.push_back(text);
  }
  // Returns a copy made under the lock, so a test can poll it while the stream's thread is still
  // posting.
  std::vector<int32_t> Posted() {
    qx::MutexLock lock(mutex);
    return posted;
  }
  qx::Mutex mutex;
  void RefreshView() override {}
  // Stores the proposed name, then puts in the test's own if answer is set; an empty answer
  // accepts the proposal. These fields have no lock, so a test sets them before it calls
  // StartRecording.
  bool AskStreamRecording(StreamRecordChoice* c) override {
    proposed = c->fileName;
    if (!answer.empty()) c->fileName = answer;
    c->coding = coding;
    c->adpcm = adpcm;
    return ok;
  }
  bool AskStreamOverwrite(const std::string&) override {
    // Counted, so a test can tell a refusal after the question from one without it.
    ++overwriteAsked;
    return overwrite;
  }
  std::vector<int32_t> posted;
  std::vector<std::string> messages;
  std::string proposed, answer;
  int32_t coding = 0;
  bool adpcm = true;
  // By default the recording is confirmed but overwriting is declined, so an existing file stays
  // unless a test says otherwise.
  bool ok = true, overwrite = false;
  int overwriteAsked = 0;
};

class Bar : public StreamBar {
 public:
  void SetStreamState(int32_t s) override { state = s; }
  void SetTitle(const std::string&) override {}
  void SetLength(double s) override { length = s; }
  void SetPosition(double s) override { position = s; }
  void SetSpeed(double) override {}
  void SetSeekEnabled(bool on) override { seek = on; }
  void RequestRedraw() override {}
  void SetPlaying(bool on) override { playing = on; }
  // Atomic because tests poll these from their own thread while the source reports, as with the
  // length that grows during live playback.
  std::atomic<int32_t> state{0};
  std::atomic<double> length{0}, position{0};
  std::atomic<bool> seek{false}, playing{false};
};

// The view's part: frames are taken and given back, sound is drained.
class Sink {
 public:
  Sink() {
    // The ring is ready before the thread starts, because the thread reads from it straight away.
    ring.Allocate(1 << 20);
    ring.Reset();
    thread_ = std::thread([this] {
      std::vector<uint8_t> pcm(1 << 20);
      while (!stop_.load()) {
        // Pop may return nothing after its wait, so the loop still gets to drain the sound and
        // look at stop_ when no frames come.
        if (auto* f = static_cast<PresenterFrame*>(frames.Pop(20))) {
          {
            qx::MutexLock lock(mutex_);
            // Byte 0 of a pixel is blue. At 320 x 240 this is (120 x 320 + 8) x 4 = 153632. Frames
            // without pixels or width are not counted.
            if (f->pixels && f->width > 0) blues.push_back(f->pixels[(size_t(f->height / 2) * f->width + 8) * 4]);
          }
          // A frame with an owner goes back to that queue for reuse, one without is freed. Either
          // way f is no longer ours, so its blue is read before this.
          if (f->owner)
            f->owner->Push(f);
          else
            FreePresenterFrame(f);
        }
        // The sound is thrown away; emptying the ring keeps room for the source's next blocks. pcm
        // is as large as the size asked for the ring.
        ring.Read(pcm.data(), ring.GetUsed(), 0);
      }
    });
  }
  // The thread must have ended before the queue and ring it uses are destroyed, which happens
  // after this body.
  ~Sink() {
    stop_ = true;
    thread_.join();
  }
  std::vector<int> Blues() {
    qx::MutexLock lock(mutex_);
    return blues;
  }
  size_t Count() {
    qx::MutexLock lock(mutex_);
    return blues.size();
  }
  CQue frames;
  CRingBuffer ring;

 private:
  qx::Mutex mutex_;
  std::vector<int> blues;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A source connected to the publisher with its host, bar and view side.
struct Rig {
  explicit Rig(const char* tag) : root(tag) {}
  // A negative number means the publisher could not create its stream, and then no connection is
  // tried. Connect reports success as 1.
  bool Connect() { return pub.number >= 0 && source.Connect(pub.number, &sink.frames, &sink.ring, &bar) == 1; }
  // Declaration order matters: the namespace comes before the publisher that creates its stream in
  // it, and source is last, so it is destroyed first, while the host, bar, queue and ring it
  // points to still exist.
  qxtest::IpcNamespace ns;
  qxtest::ScratchDir root;
  // The stream is declared as 10 frames a second but has no pause between ticks, so it runs as
  // fast as the clients answer.
  StreamPublisher pub{10};
  Host host;
  Bar bar;
  Sink sink;
  CStreamSource source{&host};
};

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string Probe(const std::string& path, const std::string& entries) {
  std::string out;
  // Error output is merged into the result, so a complaint from ffprobe makes the comparison fail.
  // The path stands in single quotes and must not contain one itself.
  qxtest::RunCommand("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path + "' 2>&1", &out);
  return out;
}

// The blue of every frame's middle as the player's reader decodes it.
std::vector<int> DecodedBlues(const std::string& path) {
  std::vector<int> blues;
  CLibItem item;
  // A file that cannot be opened gives an empty list, which the callers' minimum sizes then catch.
  if (!item.SetPath(path)) return blues;
  CLibMovieReader r;
  if (r.Open(&item) != 0) return blues;
  std::vector<uint8_t> pixels(size_t(r.Width()) * r.Height() * 4);
  for (int32_t i = 0; i < r.frameCount; ++i) {
    // Choosing nextFrame selects what DecodeCurrentFrame decodes. A frame that fails is left out,
    // so the list can be shorter than frameCount.
    r.nextFrame = i;
    if (r.DecodeCurrentFrame(pixels.data(), 1)) blues.push_back(pixels[(size_t(r.Height() / 2) * r.Width() + 8) * 4]);
  }
  r.Close();
  return blues;
}

// Allows a drop of up to 4 for lossy coding, less than the step of 6 between frames: 104 then 100
// passes, 104 then 99 does not. An empty list passes, so callers check the size too.
bool NonDecreasing(const std::vector<int>& v) {
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] + 4 < v[i - 1]) return false;
  return true;
}

}  // namespace

TEST(StreamRecord, NamesChecksAndCodings) {
  struct NameCase {
    const char* name;
    bool ok;
  };
  for (const NameCase& c : std::vector<NameCase>{{"ストリーム_20250101_120000.qxv", true},
                                                 {"a b.qxv", true},
                                                 {"", false},
                                                 {".", false},
                                                 {"..", false},
                                                 {"../x", false},
                                                 {"sub/x.qxv", false},
                                                 {"x\\y.qxv", false}}) {
    EXPECT_EQ(IsRecordingFileName(c.name), c.ok) << c.name;
  }
  // The length is given explicitly; as a plain C string it would end at the NUL and be checked as
  // the valid name "x".
  EXPECT_FALSE(IsRecordingFileName(std::string("x\0y", 3)));
  qx::LocalTime t;
  t.year = 2025, t.month = 1, t.day = 1, t.hour = 12, t.minute = 0, t.second = 0;
  EXPECT_EQ(ProposedRecordingName(t), "ストリーム_20250101_120000.qxv");
  struct CodingCase {
    int32_t coding;
    bool high;
    int32_t codec;
  };
  // The coding selects a pair and high compression the larger of it: 0 gives 7 or 3, 1 gives 6 or
  // 2.
  for (const CodingCase& c : std::vector<CodingCase>{{0, true, 7}, {0, false, 3}, {1, true, 6}, {1, false, 2}}) {
    StreamRecordChoice choice;
    choice.coding = c.coding;
    choice.highCompression = c.high;
    EXPECT_EQ(StreamRecordCodec(choice), c.codec) << c.coding << " " << c.high;
  }
}

TEST(StreamRecord, RecordsUnderTheWallClockNameAndAsksBeforeOverwriting) {
  Rig rig("stream_record");
  ASSERT_TRUE(rig.Connect());
  [[maybe_unused]] StreamPublisher& pub = rig.pub;
  [[maybe_unused]] Host& host = rig.host;
  [[maybe_unused]] Bar& bar = rig.bar;
  [[maybe_unused]] Sink& sink = rig.sink;
  [[maybe_unused]] CStreamSource& source = rig.source;
  [[maybe_unused]] const qxtest::ScratchDir& root = rig.root;

  // No root: the message, nothing asked.
  EXPECT_EQ(source.StartRecording(""), 0);
  {
    qx::MutexLock lock(host.mutex);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], kNoLibraryMessage);
  }
  // An empty proposal shows that the root is checked before the host is asked.
  EXPECT_TRUE(host.proposed.empty());
  // Names that leave the root are refused as a writer that cannot be made.
  for (const char* bad : {"../x", "..", "a/b.qxv"}) {
    host.answer = bad;
    EXPECT_EQ(source.StartRecording(root.path()), 0) << bad;
    EXPECT_FALSE(source.Recording());
  }
  EXPECT_FALSE(Exists(root.path() + "/../x"));
  // With no answer set, the next recording takes the name proposed to it.
  host.answer.clear();

  std::string path;
  {
    qx::ManualClock clock;
    qx::LocalTime t;
    t.year = 2025, t.month = 1, t.day = 1, t.hour = 12, t.minute = 0, t.second = 0;
    // The time is set before StartRecording, because the proposed name is made from the clock
    // during that call.
    clock.SetWallClock(t);
    ASSERT_EQ(source.StartRecording(root.path()), 1);
    path = root.File("ストリーム_20250101_120000.qxv");
    EXPECT_EQ(host.proposed, "ストリーム_20250101_120000.qxv");
    EXPECT_EQ(source.RecordingPath(), path);
    EXPECT_EQ(bar.state.load(), kStreamShown | kStreamRecording);
    // The publisher starts after the recording, so the movie holds the stream from its early
    // frames, where blue still rises.
    pub.Run();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return source.Ticks() >= 25; }));
    source.StopRecording();
  }
  EXPECT_EQ(bar.state.load(), kStreamShown);
  EXPECT_FALSE(source.Recording());

  EXPECT_EQ(Probe(path, "format=format_name"), "avi\n");
  EXPECT_EQ(Probe(path, "stream=codec_type,codec_tag_string"), "video,QXV7\naudio,[0][0][0][0]\n")
      << "QX-ADPCM sound by default";
  // The video stream has neither value, so its line is empty and the sound's line comes second.
  EXPECT_EQ(Probe(path, "stream=sample_rate,channels"), "\n44100,2\n");
  const std::vector<int> blues = DecodedBlues(path);
  ASSERT_GE(blues.size(), 25u);
  EXPECT_TRUE(NonDecreasing(blues));
  // Blue rises by 6 a frame until 250, so 25 frames from the start span about 24 x 6 = 144; more
  // than 60 means the picture moved on by over ten frames.
  EXPECT_GT(blues.back(), blues.front() + 60) << "the frames follow the stream";
  {
    const std::string dir = qxtest::BuildDir() + "/test-artifacts/player/capture";
    // Copied now, because the same path is recorded over further down.
    qxtest::RunCommand("mkdir -p '" + dir + "' && cp '" + path + "' '" + dir + "/stream-recording.qxv'");
  }

  // The same name again: the question; No records nothing and keeps the file.
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  host.answer = "ストリーム_20250101_120000.qxv";
  host.overwrite = false;
  EXPECT_EQ(source.StartRecording(root.path()), 0);
  EXPECT_EQ(host.overwriteAsked, 1);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  // Yes records over it, in the other coding with PCM sound.
  host.overwrite = true;
  host.coding = 1;
  host.adpcm = false;
  ASSERT_EQ(source.StartRecording(root.path()), 1);
  // The wait is relative to the count at this point, so ticks from the first recording cannot
  // satisfy it.
  const int32_t from = source.Ticks();
  ASSERT_TRUE(qxtest::WaitUntil([&] { return source.Ticks() >= from + 5; }));
  // Disconnecting also ends the recording and completes the file, which is why it can be probed
  // right after.
  source.Disconnect();
  EXPECT_FALSE(source.Recording());
  // With PCM the sound's tag is 1, where the ADPCM recording above showed 0; coding 1 gives QXV6.
  EXPECT_EQ(Probe(path, "stream=codec_tag_string"), "QXV6\n[1][0][0][0]\n");
  EXPECT_EQ(Probe(path, "stream=sample_rate,channels"), "\n44100,2\n");
  pub.Stop();
}

TEST(StreamRecord, LivePlaybackFollowsTheRecordingAndKeepsItsPlace) {
  Rig rig("stream_live");
  ASSERT_TRUE(rig.Connect());
  [[maybe_unused]] StreamPublisher& pub = rig.pub;
  [[maybe_unused]] Host& host = rig.host;
  [[maybe_unused]] Bar& bar = rig.bar;
  [[maybe_unused]] Sink& sink = rig.sink;
  [[maybe_unused]] CStreamSource& source = rig.source;
  [[maybe_unused]] const qxtest::ScratchDir& root = rig.root;
  host.answer = "live.qxv";
  pub.Run();
  ASSERT_EQ(source.StartRecording(root.path()), 1);

  // Right after the start: from 0, playing.
  ASSERT_EQ(source.EnterLivePlayback(), 1);
  EXPECT_EQ(bar.state.load(), kStreamShown | kStreamRecording | kStreamLivePlayback);
  EXPECT_TRUE(bar.seek.load());
  EXPECT_EQ(source.SavedPosition(), 0);
  EXPECT_EQ(source.livePlaybackRunning.load(), 1);
  // The monitor's syncs make the length grow while the frames play.
  ASSERT_TRUE(qxtest::WaitUntil([&] { return bar.length.load() >= 1.0; }));
  // Counted after the length has grown, so the three further frames show that the picture is still
  // moving.
  const size_t before = sink.Count();
  ASSERT_TRUE(qxtest::WaitUntil([&] { return sink.Count() >= before + 3; }));
  std::vector<int> blues = sink.Blues();
  EXPECT_TRUE(NonDecreasing(blues));

  // Back to real time, playing: the place is kept.
  source.LeaveLivePlayback();
  EXPECT_EQ(bar.state.load(), kStreamShown | kStreamRecording);
  EXPECT_FALSE(bar.seek.load());
  // Leaving notes whether it was playing, and the next EnterLivePlayback goes by that note.
  EXPECT_EQ(source.resumePlaying.load(), 1);
  const double kept = source.SavedPosition();
  EXPECT_GT(kept, 0);
  ASSERT_EQ(source.EnterLivePlayback(), 1);
  EXPECT_EQ(source.livePlaybackRunning.load(), 1) << "it played when it was left";
  // At least the kept place, not equal to it, since playback may already have moved on; the small
  // margin covers rounding.
  EXPECT_GE(bar.position.load(), kept - 1e-9);

  // Paused, then left and entered again: a still picture, not playing.
  source.StopLivePlayback();
  source.SeekLivePlayback(0.5);
  EXPECT_EQ(source.SavedPosition(), 0.5);
  source.LeaveLivePlayback();
  EXPECT_EQ(source.resumePlaying.load(), 0);
  ASSERT_EQ(source.EnterLivePlayback(), 1);
  EXPECT_EQ(source.livePlaybackRunning.load(), 0);
  EXPECT_FALSE(bar.playing.load());
  EXPECT_EQ(bar.position.load(), 0.5);
  source.StartLivePlayback();
  EXPECT_EQ(source.livePlaybackRunning.load(), 1);
  // A change of speed reaches the reader and leaves playback running.
  source.SetSpeed(2.0);
  EXPECT_EQ(source.Reader().speed.load(), 2.0);
  EXPECT_EQ(source.livePlaybackRunning.load(), 1);

  // Stopping the recording keeps live playback over the finished file.
  source.StopRecording();
  // The recording bit goes and the live playback bit stays: the two states are independent.
  EXPECT_EQ(bar.state.load(), kStreamShown | kStreamLivePlayback);
  EXPECT_EQ(source.livePlaybackRunning.load(), 1);
  const std::string path = root.File("live.qxv");
  EXPECT_EQ(Probe(path, "stream=codec_type"), "video\naudio\n");
  EXPECT_GE(DecodedBlues(path).size(), 10u);
  // Disconnecting while live playback is on has to leave that too, so all state bits are cleared.
  source.Disconnect();
  EXPECT_EQ(bar.state.load(), 0);
  EXPECT_EQ(source.livePlayback.load(), 0);
  pub.Stop();
}

TEST(StreamRecord, TheServersCloseFinishesTheRecordingThroughTheWorker) {
  Rig rig("stream_close");
  ASSERT_TRUE(rig.Connect());
  [[maybe_unused]] StreamPublisher& pub = rig.pub;
  [[maybe_unused]] Host& host = rig.host;
  [[maybe_unused]] Bar& bar = rig.bar;
  [[maybe_unused]] Sink& sink = rig.sink;
  [[maybe_unused]] CStreamSource& source = rig.source;
  [[maybe_unused]] const qxtest::ScratchDir& root = rig.root;
  host.answer = "closed.qxv";
  ASSERT_EQ(source.StartRecording(root.path()), 1);
  pub.Run();
  ASSERT_TRUE(qxtest::WaitUntil([&] { return source.Ticks() >= 10; }));
  // Stop joins the publishing thread first, so nothing is published to the server while or after
  // it closes.
  pub.Stop();
  pub.server.Close();
  ASSERT_TRUE(qxtest::WaitUntil([&] { return !host.Posted().empty(); }));
  // Exactly one command is expected; a second post would make the vectors differ.
  EXPECT_EQ(host.Posted(), std::vector<int32_t>{kStreamClosedCommand});
  // What the worker does for 502: stop the recording (1102).
  EXPECT_TRUE(source.Recording());
  source.StopRecording();
  EXPECT_EQ(Probe(root.File("closed.qxv"), "stream=codec_tag_string"), "QXV7\n[0][0][0][0]\n");
  // Ten ticks were seen before the close, so that many frames must have reached the file and
  // decode.
  EXPECT_GE(DecodedBlues(root.File("closed.qxv")).size(), 10u);
  source.Disconnect();
}
