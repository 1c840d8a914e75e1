// The video mixer settings program's window-free half: the source dialog's
// size, position and enabling rules, the edits of the source list, the
// preview's clock and choice of sources, the monitor outputs offered, and
// setup.bin as OK writes it.
#include "mixers/video/core/video_mixer_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "platform/manual_clock.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/test_support.h"

namespace qx::mixers {
namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

// A w x h picture in four quadrants: red top left, green top right, blue
// bottom left, white bottom right.
bool WriteQuadrants(const std::string& path, int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
  PixelsView view;
  view.pixels = reinterpret_cast<const uint8_t*>(px.data());
  view.width = w;
  view.height = h;
  view.stride = w * 4;
  return SavePng(path, view, PngColor::kRgba) == kPictureOk;
}

// Scaling blends neighbours with fixed-point weights: a flat area may come
// out a few steps off.
::testing::AssertionResult Near(uint32_t got, uint32_t want) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = (got >> shift) & 255, b = (want >> shift) & 255;
    if (a - b > 4 || b - a > 4)
      return ::testing::AssertionFailure() << std::hex << "0x" << got << " is not near 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

StreamMemoryTimeouts Quick() {
  StreamMemoryTimeouts t;
  t.ackMs = 2000;
  t.serverMutexMs = 2000;
  t.clientMutexMs = 1000;
  t.clientSliceMs = 100;
  t.livenessPollMs = 20;
  return t;
}

TEST(VideoMixerSourceRules, SizeAndPositionTablesFillTheEdits) {
  struct Case {
    int size, position, width, height, x, y;  // typed
    int wantW, wantH, wantX, wantY;
  } cases[] = {
      {0, 0, 1, 1, 0, 0, 640, 320, 0, 80},          // fitted into 640 x 480, centred
      {4, 5, 200, 1, -50, 10, 200, 100, -50, 10},   // width 200, at x = -50
      {3, 2, 1, 1, 0, 0, 100, 50, 540, 215},        // own size, right
      {6, 4, 30, 40, 0, 0, 30, 40, 305, 440},       // both typed, bottom
      {5, 3, 1, 9999, 0, 0, 9999, 9999, -9679, 0},  // 19998 wide: the edit keeps 9999
  };
  for (const Case& c : cases) {
    VideoMixerSource r{};
    r.sizeMode = c.size, r.positionMode = c.position, r.width = c.width, r.height = c.height, r.x = c.x, r.y = c.y;
    ApplySizeMode(&r, 100, 50, 640, 480);
    ApplyPositionMode(&r, 100, 50, 640, 480);
    EXPECT_EQ(r.width, c.wantW) << "size mode " << c.size;
    EXPECT_EQ(r.height, c.wantH) << "size mode " << c.size;
    EXPECT_EQ(r.x, c.wantX) << "position mode " << c.position;
    EXPECT_EQ(r.y, c.wantY) << "position mode " << c.position;
    EXPECT_TRUE(MixerSourceInRange(r)) << "size mode " << c.size;
  }
}

TEST(VideoMixerSourceRules, EnablingFollowsModesAndSwitches) {
  struct Case {
    int size, position;
    bool width, height, xy;
  } cases[] = {{0, 0, false, false, false},
               {4, 5, true, false, true},
               {5, 1, false, true, false},
               {6, 5, true, true, true},
               {3, 4, false, false, false}};
  for (const Case& c : cases) {
    VideoMixerSource r{};
    r.sizeMode = c.size, r.positionMode = c.position;
    const SourceControlsEnabled e = SourceControlsFor(r);
    EXPECT_EQ(e.width, c.width) << c.size;
    EXPECT_EQ(e.height, c.height) << c.size;
    EXPECT_EQ(e.x, c.xy) << c.position;
    EXPECT_EQ(e.y, c.xy) << c.position;
  }
  VideoMixerSource r{};
  r.contrastOn = 1;
  r.translucencyOn = 1;
  const SourceControlsEnabled e = SourceControlsFor(r);
  EXPECT_FALSE(e.adjust[0]);
  EXPECT_TRUE(e.adjust[1]);
  EXPECT_FALSE(e.adjust[2]);
  EXPECT_FALSE(e.adjust[3]);
  EXPECT_TRUE(e.adjust[4]);
}

TEST(VideoMixerPreviewRules, SourcesDrawnAndClock) {
  using vcam::LayerSet;
  EXPECT_EQ(PreviewLayers(1, 2, 0), LayerSet::kOne);
  EXPECT_EQ(PreviewLayers(1, -1, 1), LayerSet::kNone);
  EXPECT_EQ(PreviewLayers(0, 2, 1), LayerSet::kLast);
  EXPECT_EQ(PreviewLayers(0, -1, 0), LayerSet::kAll);
  // 29.97 frames a second: frame n is due at n x 33.367 ms, so one second
  // holds frames 0..29 and frame 30 comes at 1001 ms.
  int due = 0;
  for (uint64_t n = 0; n < 100 && PreviewFrameDue(n, 29970, 1000); ++n) ++due;
  EXPECT_EQ(due, 30);
  EXPECT_FALSE(PreviewFrameDue(30, 29970, 1001));
  EXPECT_TRUE(PreviewFrameDue(30, 29970, 1002));
  EXPECT_FALSE(PreviewFrameDue(1, 0, 100000));
}

class VideoMixerSetupTest : public ::testing::Test {
 protected:
  VideoMixerSetupTest() : dir_("vmixer_setup") {
    for (int i = 0; i < 3; ++i) {
      pictures_.push_back(dir_.File("q" + std::to_string(i) + ".png"));
      EXPECT_TRUE(WriteQuadrants(pictures_.back(), 64 + 32 * i, 48));
    }
  }
  // The colour the preview shows at a point of the canvas given as
  // fractions of its width and height (0, 0 the top left).
  static uint32_t PreviewAt(const VideoMixerSetup& s, double fx, double fy) {
    uint32_t colour = 0;
    s.WithPreview([&](const uint8_t* px, int32_t w, int32_t h, int32_t, int32_t) {
      const int x = static_cast<int>(fx * w), y = static_cast<int>(fy * h);
      colour = reinterpret_cast<const uint32_t*>(px)[size_t(h - 1 - y) * w + x] | 0xFF000000u;
    });
    return colour;
  }

  qxtest::IpcNamespace ipc_;
  qxtest::ScratchDir dir_;
  std::vector<std::string> pictures_;
};

TEST_F(VideoMixerSetupTest, AddOrderDeleteAndKeptRecord) {
  VideoMixerSetup s;
  EXPECT_FALSE(s.Load(dir_.File("missing/setup.bin")));
  EXPECT_EQ(s.Width(), 640);
  EXPECT_EQ(s.Rate(), 30000);
  for (const std::string& p : pictures_) ASSERT_TRUE(s.AddPicture(p));
  EXPECT_EQ(s.ListLines(), pictures_);
  // New sources are fitted by size mode 0 into the output: 64 x 48 fills it.
  const VideoMixerSource first = s.Record(0);
  EXPECT_EQ(first.sizeMode, 0);
  EXPECT_EQ(first.width, 640);
  EXPECT_EQ(first.height, 480);

  s.BringToFront(1);
  EXPECT_EQ(s.ListLines(), (std::vector<std::string>{pictures_[0], pictures_[2], pictures_[1]}));

  // An edit stored live, then the kept record put back.
  const VideoMixerSource kept = s.Record(2);
  VideoMixerSource edited = kept;
  edited.sizeMode = 4, edited.width = 200, edited.positionMode = 5, edited.x = -50;
  edited.brightnessOn = 1, edited.brightness = 100, edited.translucencyOn = 1, edited.translucency = 50;
  s.StoreRecord(2, edited);
  EXPECT_EQ(s.Record(2).x, -50);
  EXPECT_EQ(s.Record(2).translucency, 50);
  s.StoreRecord(2, kept);
  EXPECT_EQ(s.Record(2).x, kept.x);
  EXPECT_EQ(s.Record(2).brightnessOn, 0);
  EXPECT_EQ(MixerSourceName(s.Record(2)), pictures_[1]);

  bool undecodable = false;
  const std::string junk = dir_.File("junk.png");
  std::ofstream(junk) << "not a picture";
  EXPECT_FALSE(s.AddPicture(junk, &undecodable));
  EXPECT_TRUE(undecodable);
  EXPECT_EQ(s.Count(), 3);

  for (int i = 3; i < kVideoMixerMaxSources; ++i) ASSERT_TRUE(s.AddPicture(pictures_[0]));
  EXPECT_FALSE(s.AddPicture(pictures_[0], &undecodable));
  EXPECT_FALSE(undecodable);
  EXPECT_EQ(s.Count(), kVideoMixerMaxSources);

  while (s.Count() > 0) s.RemoveSource(s.Count() - 1);
  EXPECT_TRUE(s.ListLines().empty());
  s.RemoveSource(0);  // nothing left: nothing happens
}

TEST_F(VideoMixerSetupTest, SaveWritesTheRecordsAndLoadsThemBack) {
  const std::string path = dir_.File("QXVVideoMixer/setup.bin");
  VideoMixerSetup s;
  s.Load(path);
  ASSERT_TRUE(s.AddPicture(pictures_[0]));
  ASSERT_TRUE(s.AddPicture(pictures_[1]));
  VideoMixerSource r = s.Record(1);
  r.positionMode = 5, r.x = 12, r.y = -7, r.saturationOn = 1, r.saturation = -40;
  s.StoreRecord(1, r);
  s.ApplyOutput(320, 240, 29970);
  s.SetSwitches(1, 0, 1);
  s.SetPreviewSwitches(1, 1);
  ASSERT_TRUE(s.Save(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 56 + 584 * 2);

  VideoMixerSetup back;
  ASSERT_TRUE(back.Load(path));
  const VideoMixerConfig a = s.Snapshot(), b = back.Snapshot();
  EXPECT_EQ(b.width, 320);
  EXPECT_EQ(b.rate, 29970);
  EXPECT_EQ(b.frontMostOnly, 1);
  EXPECT_EQ(b.flip, 1);
  EXPECT_EQ(b.previewShown, 1);
  EXPECT_EQ(b.previewSelectedOnly, 1);
  ASSERT_EQ(b.count, 2);
  EXPECT_EQ(EncodeVideoMixerSetup(a), EncodeVideoMixerSetup(b));
}

TEST_F(VideoMixerSetupTest, PreviewComposesOnTheClockWithTheChosenSources) {
  ManualClock clock;
  VideoMixerSetup s;
  s.Load(dir_.File("none"));
  s.ApplyOutput(640, 480, 29970);
  ASSERT_TRUE(s.AddPicture(pictures_[0]));  // quadrants over the whole canvas
  s.previewShown.store(1);
  // One second of 1 ms ticks composes 30 frames.
  for (int ms = 0; ms < 1000; ++ms) {
    s.PreviewTick();
    clock.Advance(1);
  }
  EXPECT_EQ(s.FramesDue(), 30u);
  EXPECT_EQ(s.PicturesMade(), 30u);
  // The picture keeps the canvas's aspect in the 450 x 253 box and sits at
  // the box's centre.
  int32_t pw = 0, ph = 0, px = 0, py = 0;
  s.WithPreview([&](const uint8_t*, int32_t w, int32_t h, int32_t x, int32_t y) { pw = w, ph = h, px = x, py = y; });
  EXPECT_EQ(ph, 253);
  EXPECT_EQ(pw, 337);
  EXPECT_EQ(px, (450 - 337) / 2 + 20);
  EXPECT_EQ(py, 270);
  EXPECT_TRUE(Near(PreviewAt(s, 0.25, 0.25), kRed));
  EXPECT_TRUE(Near(PreviewAt(s, 0.75, 0.25), kGreen));
  EXPECT_TRUE(Near(PreviewAt(s, 0.25, 0.75), kBlue));
  EXPECT_TRUE(Near(PreviewAt(s, 0.75, 0.75), kWhite));

  // A second source, small and in the top-left corner, then front-most only.
  ASSERT_TRUE(s.AddPicture(pictures_[1]));
  VideoMixerSource r = s.Record(1);
  r.sizeMode = 6, r.width = 320, r.height = 240, r.positionMode = 5, r.x = 0, r.y = 0;
  r.brightnessOn = 1, r.brightness = 100;  // every channel raised by 127
  s.StoreRecord(1, r);
  auto frame = [&] {
    const uint64_t made = s.PicturesMade();
    for (int i = 0; i < 40 && s.PicturesMade() == made; ++i) {
      clock.Advance(1);
      s.PreviewTick();
    }
    return s.PicturesMade() > made;
  };
  ASSERT_TRUE(frame());
  EXPECT_TRUE(Near(PreviewAt(s, 0.1, 0.1), 0xFFFF7F7Fu));  // the small one's red, brightened
  EXPECT_TRUE(Near(PreviewAt(s, 0.75, 0.75), kWhite));     // the first one behind it
  s.SetSwitches(1, 1, 1);                                  // front-most only; mirror and flip stay out of the preview
  ASSERT_TRUE(frame());
  EXPECT_TRUE(Near(PreviewAt(s, 0.1, 0.1), 0xFFFF7F7Fu));
  EXPECT_TRUE(Near(PreviewAt(s, 0.75, 0.75), 0xFF000000u));

  // Selected only: the first source alone; with nothing selected the
  // preview is left as it was.
  s.SetSwitches(0, 0, 0);
  s.selectedOnly.store(1);
  s.selection.store(0);
  ASSERT_TRUE(frame());
  EXPECT_TRUE(Near(PreviewAt(s, 0.1, 0.1), kRed));
  s.selection.store(-1);
  EXPECT_FALSE(frame());
  EXPECT_TRUE(Near(PreviewAt(s, 0.1, 0.1), kRed));

  // Hidden: the clock runs on, nothing is composed.
  s.selectedOnly.store(0);
  s.previewShown.store(0);
  const uint64_t due = s.FramesDue();
  EXPECT_FALSE(frame());
  EXPECT_GT(s.FramesDue(), due);
}

TEST_F(VideoMixerSetupTest, MonitorOutputsAreNamedAsTheCameraFindsThem) {
  const StreamMemoryTimeouts t = Quick();
  StreamMemoryServer stopped(t, "QXVidlog"), running(t, "QXVidlog");
  ASSERT_EQ(stopped.Create(32, 24, 30, 0), 0);
  ASSERT_EQ(running.Create(32, 24, 30, 0), 1);
  stopped.Close();
  std::vector<MonitorOutput> list = ListMonitorOutputs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].memory, 1);
  EXPECT_EQ(list[0].index, 0);
  EXPECT_EQ(MonitorOutputName(list[0].server, list[0].index), "QXVidlog:0");

  StreamMemoryServer again(t, "QXVidlog");
  ASSERT_EQ(again.Create(16, 16, 30, 0), 0);
  list = ListMonitorOutputs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(MonitorOutputName(list[0].server, list[0].index), "QXVidlog:0");
  EXPECT_EQ(MonitorOutputName(list[1].server, list[1].index), "QXVidlog:1");
  EXPECT_EQ(list[1].memory, 1);

  // The source added for memory 1 connects to memory 1 and is fitted to its
  // frame (32 x 24 into 640 x 480).
  VideoMixerSetup s(t);
  s.Load(dir_.File("none"));
  ASSERT_TRUE(s.AddMonitor(list[1]));
  EXPECT_EQ(s.ListLines(), std::vector<std::string>{"QXVidlog:1"});
  int32_t w = 0, h = 0;
  s.OwnSize(0, &w, &h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 24);
  EXPECT_EQ(s.Record(0).width, 640);
  EXPECT_EQ(s.Record(0).height, 480);
  s.Shutdown();
}

}  // namespace
}  // namespace qx::mixers
