// The player's frame-stream source on its own, for trying a stream by hand
// and for the tests:
//
//   stream_tool view <n> <frames> <outdir>
//
// connects to stream memory n as the player does, writes the first <frames>
// frames that reach the view's queue as <outdir>/frame-NNNN.png and the
// sound that reached the view's ring as <outdir>/sound.wav (44100 Hz, 2
// channels, 16 bits), prints "server <name>", and disconnects once it has
// the frames or the stream has closed. Exit status 0, 1 when the stream
// cannot be joined, 2 for a bad command line.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/que.h"
#include "player/sources/capture/stream_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "tests/player/sources/tool/tool_args.h"

using namespace qx::player;

namespace {

class ToolHost : public StreamHost {
 public:
  void PostWorkerCommand(int32_t code, int32_t) override {
    if (code == kStreamClosedCommand) closed = 1;
  }
  void ShowStreamMessage(const char* text) override { std::fprintf(stderr, "%s\n", text); }
  void RefreshView() override {}
  std::atomic<int32_t> closed{0};
};

class NoBar : public StreamBar {
 public:
  void SetStreamState(int32_t) override {}
  void SetTitle(const std::string&) override {}
  void SetLength(double) override {}
  void SetPosition(double) override {}
  void SetSpeed(double) override {}
  void SetSeekEnabled(bool) override {}
  void RequestRedraw() override {}
};

}  // namespace

int main(int argc, char** argv) {
  int32_t n = 0, frames = 0;
  if (argc != 5 || std::string(argv[1]) != "view" || !tooltest::ParseInt(argv[2], 0, qx::kStreamMemoryCount - 1, &n) ||
      !tooltest::ParseInt(argv[3], 0, 100000, &frames)) {
    std::fprintf(stderr, "usage: %s view <n> <frames> <outdir>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[4];
  CQue output;
  CRingBuffer ring;
  ring.Allocate(4 << 20);
  ring.Reset();
  ToolHost host;
  NoBar bar;
  CStreamSource source(&host);
  if (!source.Connect(n, &output, &ring, &bar)) {
    std::fprintf(stderr, "stream %d cannot be joined\n", n);
    return 1;
  }
  std::printf("server %s\n", source.ServerName().c_str());
  std::fflush(stdout);

  std::vector<uint8_t> pcm;
  std::vector<uint8_t> block(1 << 20);
  int32_t written = 0;
  int status = 0;
  auto takeSound = [&] {
    const int32_t got = ring.Read(block.data(), ring.GetUsed(), 0);
    pcm.insert(pcm.end(), block.begin(), block.begin() + got);
  };
  while (written < frames && !host.closed.load()) {
    takeSound();
    auto* f = static_cast<PresenterFrame*>(output.Pop(50));
    if (!f) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", written);
    qx::PixelsView view;
    view.pixels = f->pixels;
    view.width = f->width;
    view.height = f->height;
    view.stride = f->width * 4;
    if (qx::SavePng(folder + name, view, qx::PngColor::kRgb) != qx::kPictureOk) {
      std::fprintf(stderr, "cannot write %s%s\n", folder.c_str(), name);
      status = 1;
    }
    f->owner->Push(f);
    ++written;
  }
  source.Disconnect();
  takeSound();
  FreeQueuedFrames(&output);

  CWave wave;
  wave.SetFormat(2, 44100, 16);
  const std::string wav = folder + "/sound.wav";
  if (wave.OpenWrite(wav.c_str()) != 0 || (!pcm.empty() && wave.WriteData(pcm.data(), int(pcm.size())) == 0) ||
      wave.Close() != 0) {
    std::fprintf(stderr, "cannot write %s\n", wav.c_str());
    status = 1;
  }
  std::printf("frames %d sound %zu\n", written, pcm.size());
  return status;
}
