/*
 * Wires a real view to the rig's own playback object, worker queue and settings, so what keys and
 * timers post stays in a queue that tests empty with TakePosted. Open must succeed before there is
 * a movie to play or grab. Sound goes to a fake device made on demand, which the rig watches
 * through a plain pointer. Movie supplies the input files by name and reports failure as an empty
 * path.
 */
#include "tests/player/ui/view_support.h"

#include <map>
#include <mutex>

#include "engine/media/sound/audio_sink.h"
#include "platform/time.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/ui_thread.h"

using namespace qx::player;

namespace playertest {

PlayerRig::PlayerRig(qxui::RenderFactory* factory, int width, int height) {
  PlayerViewHost host;
  host.playback = &playback;
  host.worker = &worker;
  host.settings = &settings;
  host.live = &live;
  host.renderFactory = factory;
  // Sound goes to a fake device (its buffers come back after their time).
  host.sinkFactory = [this](const std::string&) {
    // The pace and clock choice are read when a device is made, not when the rig is, so a test can
    // still set them after construction.
    auto sink = std::make_unique<FakeAudioSink>(sinkTimeScale);
    if (sinkOnProgramClock) sink->UseProgramClock(true);
    // Kept before the move empties the local pointer; the caller owns the device, and sink_ only
    // observes it.
    sink_ = sink.get();
    return std::unique_ptr<AudioSink>(std::move(sink));
  };
  view.SetHost(host);
  // The rectangle is given by its edges: the default 640 x 464 becomes 40, 40, 680, 504.
  view.CreateTopLevel("QXVPlayerW", qxui::Rect{40, 40, 40 + width, 40 + height});
  view.Show(qxui::kSwShow);
  view.OnInitialUpdate();
  qxui::PumpEvents();
  // The video window's first sizes (code 900) are not the tests' business.
  TakePosted();
}

// The body runs before any member is destroyed, so the objects the host points to still exist
// while the view closes.
PlayerRig::~PlayerRig() {
  view.Close();
  view.Destroy();
  qxui::PumpEvents();
}

bool PlayerRig::Open(const std::string& path) {
  CLibItem item;
  item.SetPath(path);
  if (playback.Open(&item) != 0) return false;
  auto copy = std::make_unique<CLibItem>();
  copy->SetPath(path);
  view.SetCurrentItem(std::move(copy));
  return true;
}

bool PlayerRig::WaitFor(const std::function<bool()>& done, uint32_t ms) {
  return qxui::WaitWhileProcessing(done, ms);
}

qxui::Canvas PlayerRig::Grab() {
  qxuitest::RunPosted();
  qxui::Canvas c;
  view.Grab(&c);
  return c;
}

std::vector<PlayerRig::Posted> PlayerRig::TakePosted() {
  std::vector<Posted> out;
  std::unique_ptr<WorkerCommand> c;
  while (worker.TryTake(&c)) {
    if (!c) continue;
    // -1e9 marks a record without a double, which then falls back to its integer, or 0 without
    // either: a frame step of -1 reads as -1.0, a plain play command as 0.
    double v = c->DoubleArgument(-1e9);
    if (v == -1e9) v = c->IntArgument(0);
    out.push_back({c->code, v});
  }
  return out;
}

uint32_t PixelAt(const qxui::Canvas& c, int x, int y) {
  // A real pixel leaves the top byte 0, so white is 0x00FFFFFF and cannot be mistaken for this
  // out-of-range answer.
  if (c.IsNull() || x < 0 || y < 0 || x >= c.Width() || y >= c.Height()) return 0xFFFFFFFFu;
  const uint8_t* p = c.Bits() + size_t(y) * c.Stride() + size_t(x) * 4;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

std::string Movie(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  // Held while the tools run, so a second caller waits for the finished file instead of writing
  // the same one.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path;
  // Failures are remembered too: later calls get the same empty path without another try.
  if (!avtest::HaveFfmpeg()) return made[name] = path;
  if (name == "counter.qxv") {
    const std::string mp4 = avtest::Shared().Get("counter.mp4");
    const std::string out = avtest::Shared().Dir() + "/counter.qxv";
    if (!mp4.empty() &&
        qxtest::RunCommand(std::string("'") + QXVCONV_PROGRAM + "' -y -i '" + mp4 + "' '" + out + "' > /dev/null") == 0)
      path = out;
  } else if (name == "tone.qxv") {
    // 6 s of a small picture at 10 frames a second with a 440 Hz tone, as
    // the converter writes it (QX-ADPCM sound).
    const std::string mp4 = avtest::Shared().Dir() + "/tone6.mp4";
    const std::string out = avtest::Shared().Dir() + "/tone.qxv";
    if (qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=6 -f lavfi "
                           "-i sine=frequency=440:duration=6 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
                           mp4 + "'") == 0 &&
        qxtest::RunCommand(std::string("'") + QXVCONV_PROGRAM + "' -y -i '" + mp4 + "' '" + out + "' > /dev/null") == 0)
      path = out;
  } else if (name == "long.mp4") {
    // 60 s at 5 frames a second, a key frame each second.
    const std::string out = avtest::Shared().Dir() + "/long.mp4";
    if (qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=5:duration=60 "
                           "-c:v libx264 -g 5 -pix_fmt yuv420p '" +
                           out + "'") == 0)
      path = out;
  } else if (name == "short_sound.mp4") {
    // 2 s of picture, the sound ends after 1 s.
    const std::string out = avtest::Shared().Dir() + "/short_sound.mp4";
    // There is no -shortest here, since it would cut the picture to the 1 s of sound.
    if (qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=30:duration=2 -f lavfi "
                           "-i sine=frequency=440:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac '" +
                           out + "'") == 0)
      path = out;
  } else if (name == "bars.mp4") {
    // 3 s of a moving test picture at 320 x 240 with a 1 kHz tone.
    const std::string out = avtest::Shared().Dir() + "/bars.mp4";
    if (qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=3 -f lavfi "
                           "-i sine=frequency=1000:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
                           out + "'") == 0)
      path = out;
  } else {
    path = avtest::Shared().Get(name);
  }
  return made[name] = path;
}

}  // namespace playertest
