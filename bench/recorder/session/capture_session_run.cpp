// One headless recording of the recorder's capture session in real time,
// for the CPU benchmark (bench/recorder/session/run_bench.sh): a synthetic
// 1920x1080 30 fps camera (testsrc2) and a 48 kHz 1 kHz tone, recorded for
// the given seconds with the default settings of the chosen writer.
//
//   recorder_capture_run qxv|mp4 SECONDS PREVIEW OVERLAY OUTPUT
//
// PREVIEW 1 hands every frame to a preview as the presenter's video surface
// takes it on the worker (a copy of the frame; the scaling happens when the
// interface thread paints, which a run without windows has not); OVERLAY 1
// puts the time overlay on every frame (its text drawn as blocks: the
// shell's font drawing runs once a second and is left out).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/media/capture/devices.h"
#include "platform/time.h"
#include "recorder/core/capture_session.h"
#include "recorder/core/frame_worker.h"
#include "recorder/core/recorder_writer.h"
#include "recorder/core/vidlog_settings.h"

namespace {

using namespace qx::recorder;

struct SurfacePreview : WorkerDialog {
  std::vector<uint32_t> copy;
  void Present(const uint32_t* pixels, int32_t w, int32_t h) override {
    copy.assign(pixels, pixels + static_cast<size_t>(w) * h);
  }
  void SendRecord() override {}
};

struct BlockText : OverlayRenderer {
  bool Render(const std::string& text, const std::string&, int32_t height, std::vector<uint32_t>* pixels,
              int32_t* width, int32_t* heightOut) override {
    const int32_t w = static_cast<int32_t>(text.size()) * height / 2;
    pixels->assign(static_cast<size_t>(w) * height, 0);
    for (int32_t y = height / 6; y < height * 5 / 6; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (x % (height / 2) < height / 3) (*pixels)[static_cast<size_t>(y) * w + x] = 0xFFFFFF;
    *width = w;
    *heightOut = height;
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s qxv|mp4 SECONDS PREVIEW OVERLAY OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const int seconds = std::atoi(argv[2]);
  const bool preview = std::atoi(argv[3]) != 0, overlay = std::atoi(argv[4]) != 0;
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Bench Camera", "lavfi", "testsrc2=s=1920x1080:r=30");
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Bench Tone", "lavfi", "sine=f=1000:r=48000");

  VidlogSettings settings;
  LoadConfigDefaults(&settings.config, "/tmp");
  ApplyUpgradeRules(&settings.config);
  settings.config.outputFormat = kind == "mp4" ? kOutputMp4 : kOutputQxv;
  settings.config.audioDeviceName.Set("Bench Tone");
  WorkerFlags flags;
  flags.timeOverlayChecked.store(overlay ? 1 : 0);
  RecorderWriter writer;
  SurfacePreview sink;
  BlockText text;
  FrameWorker worker(settings, flags, writer, nullptr, &text, preview ? &sink : nullptr);
  CaptureSession session(settings, flags, worker);
  const std::vector<std::string>& names = session.EnumerateDevices();
  int32_t index = -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == "Bench Camera") index = static_cast<int32_t>(i);
  if (session.OpenDevice(index) != OpenResult::kOpened) {
    std::fprintf(stderr, "the camera does not open\n");
    return 1;
  }
  if (session.StartRecording(writer, {}, argv[5]) != StartResult::kStarted) {
    std::fprintf(stderr, "the recording does not start\n");
    return 1;
  }
  flags.recording.store(1);
  qx::SleepMs(static_cast<uint32_t>(seconds) * 1000);
  const StopResult stopped = session.StopRecording(writer);
  session.StopVideoGraph();
  std::printf("frames %d repeats %d\n", worker.FrameIndex(), worker.ExtraFrames());
  return stopped == StopResult::kClosed ? 0 : 1;
}
