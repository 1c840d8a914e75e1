/*
 * Checks playback logic without an audio device or a window. The sound tests put PCM into a ring
 * buffer, start a PlaybackSound on it and call its fill callback directly, so the output can be
 * compared sample by sample. The others call functions for the equalizer curve, the timer's
 * decision, the placement of a frame and the window caption, mostly through tables of inputs and
 * results. Each test begins from default settings and switches on only what it examines.
 */
#include "cutter/core/playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_fft.h"
#include "engine/queue/que.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace qx::cutter {
namespace {

CutterSettings Defaults() {
  CutterSettings s;
  s.LoadDefaultSettings();
  return s;
}

// A ring of 65536 bytes, reset before its first use. Put takes samples of any width and converts
// their number to the byte count that Write expects.
struct Ring {
  Ring() {
    ring.Allocate(1 << 16);
    ring.Reset();
  }
  template <class T>
  void Put(const std::vector<T>& v) {
    ring.Write(v.data(), static_cast<int32_t>(v.size() * sizeof(T)), 0);
  }
  CRingBuffer ring;
};

// The size is in bytes of stereo output. The callback may lower the length it is given, but the
// returned vector keeps its full size, so a test can also look at bytes beyond the reported
// length.
template <class T>
std::vector<T> Fill(PlaybackSound& p, int bytes, int* length = nullptr) {
  std::vector<T> out(static_cast<size_t>(bytes) / sizeof(T));
  int len = bytes;
  p.Fill(reinterpret_cast<uint8_t*>(out.data()), &len);
  if (length) *length = len;
  return out;
}

TEST(PlaybackSound, MonoIsHeardOnBothChannels) {
  CutterSettings s = Defaults();
  Ring r;
  // Four mono samples are 8 bytes in the ring but 16 bytes of output, since each is written to
  // left and right.
  r.Put(std::vector<int16_t>{100, -200, 300, 32767});
  PlaybackSound p;
  ASSERT_TRUE(p.Start(&r.ring, 8000, 1, 16, &s));
  EXPECT_EQ(Fill<int16_t>(p, 16), (std::vector<int16_t>{100, 100, -200, -200, 300, 300, 32767, 32767}));
  Ring r8;
  r8.Put(std::vector<uint8_t>{0x80, 0x10, 0xFF});
  ASSERT_TRUE(p.Start(&r8.ring, 8000, 1, 8, &s));
  // The fourth sample arrives after Start, which shows that the ring is read live. Without it the
  // callback would be left waiting for the 4 mono samples that 8 output bytes need.
  r8.Put(std::vector<uint8_t>{0x01});
  EXPECT_EQ(Fill<uint8_t>(p, 8), (std::vector<uint8_t>{0x80, 0x80, 0x10, 0x10, 0xFF, 0xFF, 0x01, 0x01}));
  // The first Fill emptied this ring, so only these two samples are in it. Real stereo passes
  // through unchanged.
  r.Put(std::vector<int16_t>{1, 2});
  ASSERT_TRUE(p.Start(&r.ring, 8000, 2, 16, &s));
  EXPECT_EQ(Fill<int16_t>(p, 4), (std::vector<int16_t>{1, 2}));
}

TEST(PlaybackSound, PseudoStereoMixesStereoToMonoAtTheCorners) {
  CutterSettings s = Defaults();
  s.config.pseudoStereo = 1;
  // 16 bits: (L + R) / 2, and -32768 becomes -32767. With a silent delay
  // line the pseudo-stereo output is (x / 2, x / 2) for the first 10 ms.
  Ring r;
  // The second pair gives (1000 + 3001) / 2 = 2000, halved to 1000. Three frames at 8000 Hz are
  // far fewer than the 80 frames in 10 ms, so the delay line is still silent.
  r.Put(std::vector<int16_t>{-32768, -32768, 1000, 3001, -5, 2});
  PlaybackSound p;
  ASSERT_TRUE(p.Start(&r.ring, 8000, 2, 16, &s));
  const auto out = Fill<int16_t>(p, 12);
  // left = (x + d) / 2, right = (x - d) / 2 with d = 0.
  EXPECT_EQ(out, (std::vector<int16_t>{-16383, -16383, 1000, 1000, 0, 0}));  // (-5 + 2) / 2 = -1, halved: 0

  // 8 bits: (L + R - 256) / 2 truncated, + 128; -128 is stored as 1.
  Ring r8;
  // The first pair gives -128, raised to -127, and -127 / 2 = -63 is stored as 65. The last gives
  // (127 + 126 - 256) / 2 = -1, which halves to 0 and is stored as 128.
  r8.Put(std::vector<uint8_t>{0, 0, 255, 255, 0x80, 0x81, 0x7F, 0x7E});
  ASSERT_TRUE(p.Start(&r8.ring, 8000, 2, 8, &s));
  std::vector<uint8_t> mono;
  // Seen through the pseudo-stereo effect of a silent line: (m - 128) / 2 + 128.
  const auto o8 = Fill<uint8_t>(p, 8);
  const int m[4] = {1 - 128, 127, 0, -1};  // -128 -> 1, 255 + 255 - 256 = 254 / 2 = 127, ...
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o8[static_cast<size_t>(2 * i)], static_cast<uint8_t>(m[i] / 2 + 128)) << i;
    EXPECT_EQ(o8[static_cast<size_t>(2 * i + 1)], static_cast<uint8_t>(m[i] / 2 + 128)) << i;
  }
}

TEST(PlaybackSound, SilenceStopFlagAndMasterVolume) {
  CutterSettings s = Defaults();
  Ring r;
  PlaybackSound p;
  ASSERT_TRUE(p.Start(&r.ring, 8000, 2, 8, &s));
  // The ring is empty, so the flag must be set before Fill or the callback would wait for data.
  // The reported length drops to 4, yet all 64 bytes are set to silence.
  p.stop = 1;
  int len = 0;
  const auto empty = Fill<uint8_t>(p, 64, &len);
  EXPECT_EQ(len, 4);
  for (uint8_t b : empty) EXPECT_EQ(b, 0x80);  // 8-bit silence

  // The callback waits for its sound and goes on once it is there.
  p.stop = 0;
  struct Arg {
    Ring* r;
  } arg{&r};
  // The entry point is a plain function pointer, so the lambda captures nothing and gets the ring
  // through arg. The arg must outlive the thread, which the Wait below ensures.
  qx::Thread writer;
  ASSERT_TRUE(writer.Start(
      [](void* a) -> uint32_t {
        // The pause lets Fill start on an empty ring, so that it really has to wait.
        qx::SleepMs(30);
        static_cast<Arg*>(a)->r->Put(std::vector<uint8_t>{0x90, 0x70, 0xFF, 0x00});
        return 0;
      },
      &arg));
  p.masterVolume = 0.5;
  // Volume acts on the distance from 128: 0x90 is +16 and becomes +8, 0x88, while 0xFF is +127 and
  // becomes 63 after truncation, 0xBF.
  EXPECT_EQ(Fill<uint8_t>(p, 4, &len), (std::vector<uint8_t>{0x88, 0x78, 0xBF, 0x40}));
  EXPECT_EQ(len, 4);
  // The writer must be finished before this thread writes to the same ring.
  writer.Wait(qx::kInfinite);
  r.Put(std::vector<int16_t>{1000, -1001});
  ASSERT_TRUE(p.Start(&r.ring, 8000, 2, 16, &s));
  p.masterVolume = 0.0;
  EXPECT_EQ(Fill<int16_t>(p, 4), (std::vector<int16_t>{0, 0}));
}

TEST(PlaybackSound, AutomaticVolumeAndMeters) {
  CutterSettings s = Defaults();
  s.config.autoVolume = 1;
  s.config.volumeOverlay = 1;
  Ring r;
  PlaybackSound p;
  ASSERT_TRUE(p.Start(&r.ring, 8000, 2, 16, &s));
  // Each callback raises the gain by a tenth before applying it, up to 10. Since 1.1 to the 25th
  // is about 10.8, the cap is reached on the 25th of the 30 rounds. The loudest sample then gives
  // -20000, still within 16 bits, so nothing forces the gain down.
  double gain = 1.0;
  for (int i = 0; i < 30; ++i) {
    r.Put(std::vector<int16_t>{1000, -2000, 500, 0});
    const auto out = Fill<int16_t>(p, 8);
    gain = std::min(gain * 1.1, 10.0);
    EXPECT_DOUBLE_EQ(p.autoGain.factor, gain);
    EXPECT_EQ(out[1], static_cast<int16_t>(-2000 * gain));
    // The meters show the level after the gain, as a percentage of 32768. The first frame holds
    // the larger magnitude of both channels, so it sets the expected values; in the first round
    // 2200 * 100 / 32768 gives 6.
    EXPECT_EQ(p.levelLeft, std::abs(out[0]) * 100 / 32768);
    EXPECT_EQ(p.levelRight, std::abs(out[1]) * 100 / 32768);
  }
  EXPECT_EQ(p.autoGain.factor, 10.0);
  // At the gain of 10 this sample would come to 300000, so the gain has to fall within this very
  // callback. A meter of 99 requires a magnitude of 32441 to 32767.
  r.Put(std::vector<int16_t>{30000, 5, 5, 5});
  const auto loud = Fill<int16_t>(p, 8);
  EXPECT_LE(loud[0], 32767);
  EXPECT_EQ(p.levelLeft, 99);
}

TEST(PlaybackSound, EqualizerCurveIsMirrored) {
  CutterSettings s = Defaults();
  s.config1.equalizerGain[5] = 12;
  s.config1.equalizerBooster = -6;
  CWave wave;
  FftEqualizer* eq = wave.CreateEqualizer(2, 44100, 16, -6);
  ASSERT_NE(eq, nullptr);
  const int half = BuildEqualizerCurve(wave, eq, 1, s.config1);
  const int n = eq->n;
  EXPECT_EQ(half, n / 2);
  EXPECT_EQ(eq->linear[n / 2], 0.0);
  // Bin n - i is the negative-frequency partner of bin i, and equal gains keep the filtered signal
  // real. Bin 0 has no partner, so the loop starts at 1.
  for (int i = 1; i < n / 2; ++i) EXPECT_EQ(eq->linear[n - i], eq->linear[i]) << i;
  // Rounds to the bin nearest 1000 Hz; with an n of 4096 it would be 93. The curve values carry a
  // factor of 1 / n, which the multiplication by n below removes: 12 dB is then about 3.98, and an
  // untouched band about 1.
  const int k1000 = static_cast<int>(1000.0 * n / 44100 + 0.5);
  EXPECT_NEAR(eq->linear[k1000] * n, std::pow(10.0, 12 * 0.05), 0.5);
  EXPECT_NEAR(eq->linear[1] * n, 1.0, 0.05);
  // Built again from the settings, it does not add up.
  const double before = eq->linear[k1000];
  BuildEqualizerCurve(wave, eq, 0, s.config1);
  EXPECT_DOUBLE_EQ(eq->linear[k1000], before);
  EXPECT_DOUBLE_EQ(eq->masterGain, std::pow(10.0, -6 * 0.05));
  FreeEqualizer(eq);
}

// Items of 4 and 6 seconds, so the second begins at 4 on the timeline and the list ends at 10. The
// same info object is reused, and the kind carries over to the second item.
CutList TwoItems() {
  CutList l;
  CutItemInfo i;
  i.path = "/v/a.mp4";
  i.sourceEnd = i.sourceLength = 4;
  i.kind = kKindMediaFoundation;
  l.AddItem(i);
  i.path = "/v/b.mp4";
  i.sourceEnd = i.sourceLength = 6;
  l.AddItem(i);
  return l;
}

TEST(PlaybackTimer, Decisions) {
  using D = TimerDecision;
  // c is the time within the current item, while position is on the whole timeline: 1.5 in the
  // second item is 4 + 1.5 = 5.5. An end mark of -1 means none. Sound counts as drained when the
  // ring holds less than the 4096 passed below, so 100 bytes let the item change and 8192 hold it
  // back unless noWait is set. A time of 3.995 already counts as the end, and the position snaps
  // to 4 only when the item changes.
  struct Case {
    const char* what;
    int current;
    double c;
    bool loop;
    double endMark;
    int ring;
    bool noWait;
    D::Action action;
    double position;
  } cases[] = {
      {"inside the first item", 0, 2, false, -1, 0, false, D::kNone, 2},
      {"end of the first, sound drained", 0, 3.995, false, -1, 100, false, D::kNextItem, 4},
      {"end of the first, sound left", 0, 3.995, false, -1, 8192, false, D::kNone, 3.995},
      {"end of the first, no wait", 0, 4, false, -1, 8192, true, D::kNextItem, 4},
      {"end of the list, loop off", 1, 6, false, -1, 0, false, D::kEnd, 10},
      {"end of the list, loop on", 1, 6, true, -1, 0, false, D::kLoopBack, 10},
      {"end mark reached with loop", 1, 1.5, true, 5.5, 8192, false, D::kLoopBack, 5.5},
      {"end mark ignored without loop", 1, 1.5, false, 5.5, 0, false, D::kNone, 5.5},
      {"before the end mark", 1, 1.0, true, 5.5, 0, false, D::kNone, 5.0},
      {"no item", -1, 1.0, true, 5.5, 0, false, D::kNone, 0},
  };
  CutList l = TwoItems();
  for (const Case& k : cases) {
    l.current = k.current;
    const D d = DecidePlaybackTimer(l, k.c, k.loop, k.endMark, k.ring, 4096, k.noWait);
    EXPECT_EQ(d.action, k.action) << k.what;
    EXPECT_DOUBLE_EQ(d.position, k.position) << k.what;
  }
}

TEST(PlaybackTimer, FramePlacement) {
  // Aspect correction comes first, then fitting and centring. For 320 x 240 at 16:9 the width
  // becomes 240 * 16 / 9 = 426, and without enlarging in an 800 x 480 area x is (800 - 426) / 2 =
  // 187. An area with no width gives an all-zero placement.
  struct Case {
    int w, h, cw, ch;
    bool aspect;
    double rw, rh;
    bool never;
    FramePlacement want;
  } cases[] = {
      {320, 240, 640, 480, false, 0, 0, false, {0, 0, 640, 480}},
      {320, 240, 640, 480, false, 0, 0, true, {160, 120, 320, 240}},
      {640, 360, 640, 480, false, 0, 0, false, {0, 60, 640, 360}},
      {320, 240, 640, 480, true, 16, 9, false, {0, 60, 640, 360}},    // widened to 16:9
      {320, 240, 800, 480, true, 16, 9, true, {187, 120, 426, 240}},  // never enlarged: only widened
      {1920, 1080, 640, 480, true, 4, 3, true, {0, 0, 640, 480}},     // shrinking is allowed
      {320, 240, 640, 480, true, 1, 9999, false, {319, 0, 2, 480}},   // no zero width
      {320, 240, 0, 480, false, 0, 0, false, {0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    const FramePlacement p = PlaceFrame(k.w, k.h, k.cw, k.ch, k.aspect, k.rw, k.rh, k.never);
    EXPECT_EQ(p.x, k.want.x) << k.w << "x" << k.h << " in " << k.cw << "x" << k.ch;
    EXPECT_EQ(p.y, k.want.y) << k.w << "x" << k.h << " in " << k.cw << "x" << k.ch;
    EXPECT_EQ(p.width, k.want.width) << k.w << "x" << k.h << " in " << k.cw << "x" << k.ch;
    EXPECT_EQ(p.height, k.want.height) << k.w << "x" << k.h << " in " << k.cw << "x" << k.ch;
  }
}

TEST(PlaybackTimer, CaptionTags) {
  CutList l = TwoItems();
  CutterSettings s = Defaults();
  EXPECT_EQ(BuildCaption(CutList(), 0, s), "");
  // With no option on, the caption is just the file name without folder and extension.
  EXPECT_EQ(BuildCaption(l, 1, s), "b");
  // The switches are spread over three settings records, but the tags appear in one fixed order,
  // after the name of the separate sound file.
  s.config.trimmingOn = 1;
  s.config.aspectOn = 1;
  s.config.adjustOn[kHue] = 1;
  s.config2.noiseOn = 1;
  s.config1.equalizerOn = 1;
  s.config2.audioOffsetOn = 1;
  EXPECT_EQ(BuildCaption(l, 0, s, "/music/track.wav"),
            "a [音声:track] [トリミング] [アスペクト比調整] [映像調整] [ノイズフィルタ] [イコライザ] [音声オフセット]");
  // No fixed buffer: a long name keeps every tag.
  CutList longName;
  CutItemInfo i;
  i.path = "/v/" + std::string(900, 'x') + ".mp4";
  i.sourceEnd = 1;
  longName.AddItem(i);
  // All switches are still on here, so finding the last tag shows that nothing was cut off behind
  // the 900 characters.
  const std::string caption = BuildCaption(longName, 0, s);
  EXPECT_EQ(caption.substr(0, 900), std::string(900, 'x'));
  EXPECT_NE(caption.find("[音声オフセット]"), std::string::npos);
}

}  // namespace
}  // namespace qx::cutter
