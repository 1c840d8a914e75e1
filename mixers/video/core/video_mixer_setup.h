// The video mixer settings program's window-free half: the settings being
// edited (the output, the switches and up to 16 sources, each a record with
// its live layer), the edits the dialogs make, the publication of the
// settings to running cameras and setup.bin, and the live preview composed by
// the camera's own compositor on a 1 ms timer.
//
// Threads: the interface thread edits; the preview timer's thread composes.
// The settings lock guards the output, the switches and the layers (records
// and run-time parts) and is held by the preview for a whole composition and
// by every edit, the publication included. The preview-drawing lock guards
// the preview picture and its box against the resize of the box.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/compositor/layers.h"
#include "common/mixer_settings/video_mixer_settings.h"
#include "common/streammem/stream_memory.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace qx::mixers {

// The single-instance event of the program.
inline constexpr char kVideoMixerSetupEvent[] = "QXVVMixerSetupEvent";

// The preview box at scale 1, and where it sits in the dialog.
inline constexpr int32_t kPreviewBoxWidth = 450, kPreviewBoxHeight = 253;
inline constexpr int32_t kPreviewLeft = 20, kPreviewTop = 270;

// A stream memory offered as a monitor output: its number, its server's name
// and its index among the streams listed before it with the same name (the
// rule a stream layer finds its stream by).
struct MonitorOutput {
  int32_t memory = -1;
  std::string server;
  int32_t index = 0;
};

// "%s:%d".
std::string MonitorOutputName(const std::string& server, int32_t index);
// The source list's line: "%s:%d" for a stream, the path for a picture.
std::string SourceListLine(const VideoMixerSource& record);
// The active stream memories, at most 16 (a memory whose name cannot be read
// gives an empty name).
std::vector<MonitorOutput> ListMonitorOutputs();

// A new source: the kind, the name (a path or a server name) and stream
// index, size and position mode 0, its size fitting ownWidth x ownHeight
// into the output keeping the aspect, every switch and value 0.
VideoMixerSource NewSourceRecord(int32_t kind, const std::string& name, int32_t streamIndex, int32_t ownWidth,
                                 int32_t ownHeight, int32_t outWidth, int32_t outHeight);

// The source dialog's rules. Enabling: the width edit for size modes 4 and
// 6, the height edit for 5 and 6, x and y for position mode 5, each slider
// and label when its switch is on (brightness, contrast, saturation, colour
// temperature, translucency).
struct SourceControlsEnabled {
  bool width = false, height = false, x = false, y = false;
  bool adjust[5] = {};
};
SourceControlsEnabled SourceControlsFor(const VideoMixerSource& record);
// The size and position tables applied to the record (the results kept in
// the edits' ranges: sides 1..9999, x and y -9999..9999).
void ApplySizeMode(VideoMixerSource* record, int32_t ownWidth, int32_t ownHeight, int32_t outWidth, int32_t outHeight);
void ApplyPositionMode(VideoMixerSource* record, int32_t ownWidth, int32_t ownHeight, int32_t outWidth,
                       int32_t outHeight);

// Which sources the preview draws: only the selected one with selected-only
// on (kNone when nothing is selected), else the last with front-most only,
// else all. Mirror and flip are never applied to it.
vcam::LayerSet PreviewLayers(int32_t selectedOnly, int32_t selection, int32_t frontMostOnly);
// The preview clock: frame count is due when 1000000 / rate x count
// milliseconds have passed since the start.
bool PreviewFrameDue(uint64_t frameCount, int32_t rate, uint64_t elapsedMs);

class VideoMixerSetup {
 public:
  explicit VideoMixerSetup(const StreamMemoryTimeouts& timeouts = {});
  ~VideoMixerSetup();  // Shutdown
  VideoMixerSetup(const VideoMixerSetup&) = delete;
  VideoMixerSetup& operator=(const VideoMixerSetup&) = delete;

  // Opening: loads setup.bin (the defaults when it cannot be read; false
  // then), makes the canvas and the sources' layers.
  bool Load(const std::string& setupPath);
  // Creates the shared settings memory and clears the change flag; false
  // when it cannot be made (the program still runs, publishing nothing).
  bool CreatePublication();
  // Starts the preview clock and the 1 ms preview timer; onPicture runs on
  // the timer's thread after each new preview picture. The timer ticks in
  // real time; which frame is due is read from the program clock.
  void StartPreview(std::function<void()> onPicture);
  // Stops the timer, waiting for a running composition.
  void StopPreview();
  // The whole shutdown: the preview stopped, every source disconnected and
  // freed, the memory marked not running and let go.
  void Shutdown();

  // ---- the settings (each takes the settings lock) ----
  VideoMixerConfig Snapshot() const;  // the values with the layers' records
  int32_t Count() const;
  VideoMixerSource Record(int32_t i) const;
  // The source's own size (1 x 1 for a stream that is not connected).
  void OwnSize(int32_t i, int32_t* width, int32_t* height) const;
  std::vector<std::string> ListLines() const;
  int32_t Width() const;
  int32_t Height() const;
  int32_t Rate() const;

  // A picture source appended at the end: false (nothing added) when 16
  // sources are listed or the file gives no picture (*undecodable set).
  bool AddPicture(const std::string& path, bool* undecodable = nullptr);
  // A stream source appended at the end, fitted to the stream's frame (a
  // stream that cannot be connected leaves a source that shows nothing until
  // it can). False with 16 sources listed.
  bool AddMonitor(const MonitorOutput& output);
  void RemoveSource(int32_t i);
  // Moves the source to the end (the front).
  void BringToFront(int32_t i);
  // The record's placement and adjustments into source i (live).
  void StoreRecord(int32_t i, const VideoMixerSource& record);
  // Width, height and rate: the preview clock restarts and the canvas is
  // made anew.
  void ApplyOutput(int32_t width, int32_t height, int32_t rate);
  void SetSwitches(int32_t frontMostOnly, int32_t mirror, int32_t flip);
  // The values OK takes from the controls.
  void SetPreviewSwitches(int32_t shown, int32_t selectedOnly);

  // ---- publication and setup.bin ----
  void MarkChanged() { changed_.store(true); }
  bool Changed() const { return changed_.load(); }
  // The 100 ms timer: publishes when the change flag is set.
  bool PublishIfChanged();
  bool Save(const std::string& setupPath) const;

  // ---- the preview ----
  std::atomic<int32_t> previewShown{0};
  std::atomic<int32_t> selectedOnly{0};
  std::atomic<int32_t> selection{-1};
  // The scale factors: the box becomes (450 x fx + 0.5) x (253 x fy + 0.5).
  void SetScale(double fx, double fy);
  void Scale(double* fx, double* fy) const;
  // One tick of the preview timer: composes when the next frame is due and
  // the preview is shown; true when a new preview picture was made.
  bool PreviewTick();
  // The preview picture (rows bottom-up) and where it is drawn in the
  // dialog's client area, under the preview-drawing lock; nothing while
  // there is none.
  void WithPreview(
      const std::function<void(const uint8_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y)>& draw) const;
  uint64_t FramesDue() const { return frameCount_.load(); }
  // True while a frame is due that the timer has not taken yet.
  bool PreviewBehind() const;
  uint64_t PicturesMade() const { return picturesMade_.load(); }
  bool PreviewBusy() const { return busy_.load(); }

 private:
  void ComposePreview();

  mutable Mutex settingsLock_;
  VideoMixerConfig config_;  // values; sources live in the compositor
  vcam::LayerCompositor compositor_;
  std::atomic<bool> changed_{false};
  VideoMixerPublisher publisher_;
  bool published_ = false;

  mutable Mutex drawLock_;
  double fx_ = 1.0, fy_ = 1.0;
  int32_t boxW_ = kPreviewBoxWidth, boxH_ = kPreviewBoxHeight;
  std::vector<uint8_t> preview_;
  int32_t previewW_ = 0, previewH_ = 0;

  PeriodicTimer timer_;
  std::function<void()> onPicture_;
  uint64_t startTick_ = 0;  // under the settings lock
  std::atomic<uint64_t> frameCount_{0};
  std::atomic<uint64_t> picturesMade_{0};
  std::atomic<bool> busy_{false};
  bool shutDown_ = false;
};

}  // namespace qx::mixers
