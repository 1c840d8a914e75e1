// A player view in an offscreen top-level window over a real playback
// object, with the worker queue and settings a test reads, and the movies
// the view tests play.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/sound/audio_sink.h"
#include "player/sources/playback/playback_source.h"
#include "player/ui/view/player_view.h"
#include "tests/support/hang_bound.h"
#include "ui/canvas.h"

namespace playertest {

class PlayerRig {
 public:
  // A view of width x height (the video window gets the height less the
  // bar's) drawing through factory (null: the interface layer's default).
  explicit PlayerRig(qxui::RenderFactory* factory = nullptr, int width = 640, int height = 464);
  ~PlayerRig();

  // Opens the path in the playback object and gives the view its copy.
  bool Open(const std::string& path);
  // Keeps processing events until done() or the time (real ms) runs out.
  bool WaitFor(const std::function<bool()>& done, uint32_t ms = qxtest::kHangMs);
  // Lets pending paints happen, then grabs the view with its children.
  qxui::Canvas Grab();
  // The codes waiting in the worker queue (taken out) and their values.
  struct Posted {
    int32_t code;
    double value;
  };
  std::vector<Posted> TakePosted();

  qx::player::CPlaybackSource playback;
  qx::player::WorkerQueue worker;
  qx::player::PlayerSettings settings;
  qx::player::PlayerLiveSettings live;
  // The fake device's pace: set before the first Play.
  double sinkTimeScale = 1.0;
  bool sinkOnProgramClock = false;
  // The device of the last playback with sound (null before one).
  FakeAudioSink* Sink() const { return sink_; }

  qx::player::CQXVPlayerWView view;

 private:
  FakeAudioSink* sink_ = nullptr;
};

// B, G, R of a canvas pixel as 0xRRGGBB.
uint32_t PixelAt(const qxui::Canvas& c, int x, int y);

// The view tests' movies, made once per process: the readers' counter
// clips (frame n a flat grey telling n), their QXV conversion, and a 60 s
// clip for the keys. Empty when a tool is missing.
std::string Movie(const std::string& name);

}  // namespace playertest
