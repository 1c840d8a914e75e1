/*
 * Holds the sources and output being edited, composes a preview of them on a timer thread and
 * publishes or saves them. Edits go under the settings lock straight into the compositor's layers,
 * so the next due preview frame shows them. They do not set the change flag: the caller uses
 * MarkChanged, and PublishIfChanged later sends a snapshot. Load comes first, then
 * CreatePublication and StartPreview; Shutdown undoes them in reverse. Where both locks are
 * needed, the settings lock is taken before the drawing lock.
 */
#include "mixers/video/core/video_mixer_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/pixel/scale.h"

namespace qx::mixers {

std::string MonitorOutputName(const std::string& server, int32_t index) {
  // Room enough for the longest case, a colon, the 11 characters of -2147483648 and the
  // terminator.
  char n[16];
  std::snprintf(n, sizeof n, ":%d", index);
  return server + n;
}

std::string SourceListLine(const VideoMixerSource& r) {
  const std::string name = MixerSourceName(r);
  return r.kind == kMixerSourceStream ? MonitorOutputName(name, r.streamIndex) : name;
}

// Each stream is compared with those already listed, before it is added itself: servers A, B, A
// get the indices 0, 0, 1. Streams with unreadable names share the empty name and are numbered
// among themselves.
std::vector<MonitorOutput> ListMonitorOutputs() {
  std::vector<MonitorOutput> out;
  for (int n : StreamMemoryClient::ListActiveStreams()) {
    if (static_cast<int>(out.size()) >= kVideoMixerMaxSources) break;
    MonitorOutput o;
    o.memory = n;
    if (!StreamMemoryClient::ReadServerName(n, &o.server)) o.server.clear();
    for (const MonitorOutput& e : out)
      if (e.server == o.server) ++o.index;
    out.push_back(std::move(o));
  }
  return out;
}

VideoMixerSource NewSourceRecord(int32_t kind, const std::string& name, int32_t streamIndex, int32_t ownWidth,
                                 int32_t ownHeight, int32_t outWidth, int32_t outHeight) {
  VideoMixerSource r{};
  r.kind = kind;
  r.streamIndex = streamIndex;
  SetMixerSourceName(&r, name);
  // Must follow the zeroing and the other fields, since the placement is worked out from the
  // record itself.
  ApplySizeMode(&r, ownWidth, ownHeight, outWidth, outHeight);
  return r;
}

SourceControlsEnabled SourceControlsFor(const VideoMixerSource& r) {
  SourceControlsEnabled e;
  e.width = r.sizeMode == 4 || r.sizeMode == 6;
  e.height = r.sizeMode == 5 || r.sizeMode == 6;
  e.x = e.y = r.positionMode == 5;
  e.adjust[0] = r.brightnessOn != 0;
  e.adjust[1] = r.contrastOn != 0;
  e.adjust[2] = r.saturationOn != 0;
  e.adjust[3] = r.temperatureOn != 0;
  e.adjust[4] = r.translucencyOn != 0;
  return e;
}

// Takes only the size from the placement and leaves x and y alone; ApplyPositionMode does the
// opposite. The clamp turns a side that came out as 0 into 1.
void ApplySizeMode(VideoMixerSource* r, int32_t ownWidth, int32_t ownHeight, int32_t outWidth, int32_t outHeight) {
  const vcam::Placement p = vcam::PlaceLayer(*r, ownWidth, ownHeight, outWidth, outHeight);
  r->width = std::clamp(p.w, 1, 9999);
  r->height = std::clamp(p.h, 1, 9999);
}

void ApplyPositionMode(VideoMixerSource* r, int32_t ownWidth, int32_t ownHeight, int32_t outWidth, int32_t outHeight) {
  const vcam::Placement p = vcam::PlaceLayer(*r, ownWidth, ownHeight, outWidth, outHeight);
  r->x = std::clamp(p.x, -9999, 9999);
  r->y = std::clamp(p.y, -9999, 9999);
}

vcam::LayerSet PreviewLayers(int32_t selectedOnly, int32_t selection, int32_t frontMostOnly) {
  if (selectedOnly) return selection >= 0 ? vcam::LayerSet::kOne : vcam::LayerSet::kNone;
  return frontMostOnly ? vcam::LayerSet::kLast : vcam::LayerSet::kAll;
}

// Measures from the start instead of adding up rounded intervals, so no error builds up. With rate
// 30000 a frame lasts 33.3 ms: frame 0 is due at once, frame 1 at 34 whole milliseconds, frame 3
// at 100. A rate of 0 or less makes nothing due.
bool PreviewFrameDue(uint64_t frameCount, int32_t rate, uint64_t elapsedMs) {
  if (rate <= 0) return false;
  return 1000000.0 / rate * static_cast<double>(frameCount) <= static_cast<double>(elapsedMs);
}

// ---------------------------------------------------------------- the settings

VideoMixerSetup::VideoMixerSetup(const StreamMemoryTimeouts& timeouts) : compositor_(timeouts) {}

VideoMixerSetup::~VideoMixerSetup() {
  Shutdown();
}

// The file is read before the lock is taken, so a slow disk does not hold up the preview. A failed
// load still installs the defaults and builds the canvas and layers from them.
bool VideoMixerSetup::Load(const std::string& setupPath) {
  VideoMixerConfig c;
  const bool loaded = LoadVideoMixerSetup(setupPath, &c);
  if (!loaded) c = VideoMixerConfig{};
  MutexLock lock(settingsLock_);
  config_ = c;
  previewShown.store(c.previewShown);
  selectedOnly.store(c.previewSelectedOnly);
  compositor_.SetCanvas(c.width, c.height);
  compositor_.InitLayers(c.sources, c.count, c.frontMostOnly);
  return loaded;
}

bool VideoMixerSetup::CreatePublication() {
  published_ = publisher_.Create();
  changed_.store(false);
  return published_;
}

void VideoMixerSetup::StartPreview(std::function<void()> onPicture) {
  {
    MutexLock lock(settingsLock_);
    startTick_ = ClockMs();
    frameCount_.store(0);
  }
  // Set before the timer starts, because the timer thread reads it without a lock.
  onPicture_ = std::move(onPicture);
  timer_.Start(1, [this] {
    if (PreviewTick() && onPicture_) onPicture_();
  });
}

void VideoMixerSetup::StopPreview() {
  timer_.Stop();
}

// The timer stops first because its ticks compose from the layers destroyed next. The flag lets
// the destructor run this again after an explicit call without effect.
void VideoMixerSetup::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  StopPreview();
  {
    MutexLock lock(settingsLock_);
    compositor_.DestroyLayers();
  }
  if (published_) publisher_.End();
  published_ = false;
}

// The sources in config_ are only those from loading; later edits live in the layers, so records
// and count are taken from there. Slots past the count are emptied.
VideoMixerConfig VideoMixerSetup::Snapshot() const {
  MutexLock lock(settingsLock_);
  VideoMixerConfig c = config_;
  c.previewShown = previewShown.load();
  c.previewSelectedOnly = selectedOnly.load();
  const std::vector<vcam::Layer>& layers = compositor_.Layers();
  c.count = static_cast<int32_t>(layers.size());
  for (int32_t i = 0; i < kVideoMixerMaxSources; ++i)
    c.sources[i] = i < c.count ? layers[i].record : VideoMixerSource{};
  return c;
}

int32_t VideoMixerSetup::Count() const {
  MutexLock lock(settingsLock_);
  return compositor_.LayerCount();
}

VideoMixerSource VideoMixerSetup::Record(int32_t i) const {
  MutexLock lock(settingsLock_);
  if (i < 0 || i >= compositor_.LayerCount()) return VideoMixerSource{};
  return compositor_.Layers()[i].record;
}

void VideoMixerSetup::OwnSize(int32_t i, int32_t* width, int32_t* height) const {
  MutexLock lock(settingsLock_);
  *width = *height = 1;
  if (i < 0 || i >= compositor_.LayerCount()) return;
  *width = compositor_.Layers()[i].ownWidth;
  *height = compositor_.Layers()[i].ownHeight;
}

// The lines follow the layer order, so a line's position is the index the other methods take.
std::vector<std::string> VideoMixerSetup::ListLines() const {
  MutexLock lock(settingsLock_);
  std::vector<std::string> lines;
  for (const vcam::Layer& l : compositor_.Layers()) lines.push_back(SourceListLine(l.record));
  return lines;
}

int32_t VideoMixerSetup::Width() const {
  MutexLock lock(settingsLock_);
  return config_.width;
}

int32_t VideoMixerSetup::Height() const {
  MutexLock lock(settingsLock_);
  return config_.height;
}

int32_t VideoMixerSetup::Rate() const {
  MutexLock lock(settingsLock_);
  return config_.rate;
}

// Decodes the picture before taking the lock, so a large file does not stall the preview. With a
// full list *undecodable stays false, which lets the caller tell the two failures apart.
bool VideoMixerSetup::AddPicture(const std::string& path, bool* undecodable) {
  if (undecodable) *undecodable = false;
  if (Count() >= kVideoMixerMaxSources) return false;
  vcam::Layer layer;
  if (!vcam::LoadPictureArgb(path, &layer.picture, &layer.ownWidth, &layer.ownHeight)) {
    if (undecodable) *undecodable = true;
    return false;
  }
  MutexLock lock(settingsLock_);
  layer.record =
      NewSourceRecord(kMixerSourcePicture, path, 0, layer.ownWidth, layer.ownHeight, config_.width, config_.height);
  return compositor_.AppendLayer(std::move(layer));
}

bool VideoMixerSetup::AddMonitor(const MonitorOutput& output) {
  MutexLock lock(settingsLock_);
  if (compositor_.LayerCount() >= kVideoMixerMaxSources) return false;
  vcam::Layer layer;
  // The record needs its server name and index before the stream can be looked up, so it starts
  // with a 1 x 1 size and is fitted again once connecting has settled the layer's own size.
  layer.record = NewSourceRecord(kMixerSourceStream, output.server, output.index, 1, 1, config_.width, config_.height);
  compositor_.ConnectLayerStream(layer);
  ApplySizeMode(&layer.record, layer.ownWidth, layer.ownHeight, config_.width, config_.height);
  return compositor_.AppendLayer(std::move(layer));
}

// The selection is not adjusted here or in BringToFront, although both shift the indices of later
// sources; the caller has to set it anew.
void VideoMixerSetup::RemoveSource(int32_t i) {
  MutexLock lock(settingsLock_);
  compositor_.RemoveLayer(i);
}

void VideoMixerSetup::BringToFront(int32_t i) {
  MutexLock lock(settingsLock_);
  compositor_.MoveLayerToEnd(i);
}

void VideoMixerSetup::StoreRecord(int32_t i, const VideoMixerSource& record) {
  MutexLock lock(settingsLock_);
  compositor_.SetLayerRecord(i, record);
}

void VideoMixerSetup::ApplyOutput(int32_t width, int32_t height, int32_t rate) {
  MutexLock lock(settingsLock_);
  config_.width = std::clamp(width, kMixerMinSide, kMixerMaxSide);
  config_.height = std::clamp(height, kMixerMinSide, kMixerMaxSide);
  config_.rate = std::clamp(rate, kMixerMinRate, kMixerMaxRate);
  // Count and start time only make sense with the rate they were counted at. After 300 frames at
  // 30000 (10 s), a change to 10000 would make frame 300 due at 30 s and freeze the preview for 20
  // s, so both restart.
  startTick_ = ClockMs();
  frameCount_.store(0);
  compositor_.SetCanvas(config_.width, config_.height);
}

void VideoMixerSetup::SetSwitches(int32_t frontMostOnly, int32_t mirror, int32_t flip) {
  MutexLock lock(settingsLock_);
  config_.frontMostOnly = frontMostOnly ? 1 : 0;
  config_.mirror = mirror ? 1 : 0;
  config_.flip = flip ? 1 : 0;
}

void VideoMixerSetup::SetPreviewSwitches(int32_t shown, int32_t selected) {
  previewShown.store(shown ? 1 : 0);
  selectedOnly.store(selected ? 1 : 0);
}

bool VideoMixerSetup::PublishIfChanged() {
  // The flag is taken before the snapshot, so an edit marked while publishing is left for the next
  // call. It is used up even when there is no memory to publish to.
  if (!changed_.exchange(false)) return false;
  if (!published_) return false;
  // Snapshot takes the settings lock itself, so it has to finish before the lock below is taken.
  const VideoMixerConfig c = Snapshot();
  MutexLock lock(settingsLock_);
  publisher_.Publish(c);
  return true;
}

bool VideoMixerSetup::Save(const std::string& setupPath) const {
  return SaveVideoMixerSetup(setupPath, Snapshot());
}

// ---------------------------------------------------------------- the preview

void VideoMixerSetup::SetScale(double fx, double fy) {
  MutexLock lock(drawLock_);
  fx_ = fx > 0 ? fx : 1.0;
  fy_ = fy > 0 ? fy : 1.0;
  boxW_ = std::max(1, static_cast<int32_t>(kPreviewBoxWidth * fx_ + 0.5));
  boxH_ = std::max(1, static_cast<int32_t>(kPreviewBoxHeight * fy_ + 0.5));
  preview_.clear();
  previewW_ = previewH_ = 0;
}

void VideoMixerSetup::Scale(double* fx, double* fy) const {
  MutexLock lock(drawLock_);
  *fx = fx_;
  *fy = fy_;
}

// Handles at most one frame per call, so a late preview catches up one frame per tick.
bool VideoMixerSetup::PreviewTick() {
  busy_.store(true);
  bool made = false;
  {
    MutexLock lock(settingsLock_);
    const uint64_t now = ClockMs();
    // A clock reading before the start counts as no time passed; the unsigned difference would
    // otherwise be enormous.
    const uint64_t elapsed = now >= startTick_ ? now - startTick_ : 0;
    if (PreviewFrameDue(frameCount_.load(), config_.rate, elapsed)) {
      if (previewShown.load() &&
          PreviewLayers(selectedOnly.load(), selection.load(), config_.frontMostOnly) != vcam::LayerSet::kNone) {
        ComposePreview();
        made = true;
      }
      // Counted even while the preview is hidden or has nothing to draw, so showing it again does
      // not set off a burst of overdue frames.
      frameCount_.fetch_add(1);
    }
  }
  busy_.store(false);
  return made;
}

bool VideoMixerSetup::PreviewBehind() const {
  MutexLock lock(settingsLock_);
  const uint64_t now = ClockMs();
  return PreviewFrameDue(frameCount_.load(), config_.rate, now >= startTick_ ? now - startTick_ : 0);
}

// Runs with the settings lock already held by PreviewTick. The drawing lock is taken only after
// the composition, so painting the previous picture waits just for the resize.
void VideoMixerSetup::ComposePreview() {
  const int32_t sel = selection.load();
  compositor_.ComposeLayers(PreviewLayers(selectedOnly.load(), sel, config_.frontMostOnly), sel);
  const int32_t W = compositor_.Width(), H = compositor_.Height();
  if (W <= 0 || H <= 0) return;
  MutexLock lock(drawLock_);
  // An empty record has size mode 0, which fits the canvas into the box keeping its aspect: 640 x
  // 480 in 450 x 253 becomes about 337 x 253.
  const vcam::Placement fit = vcam::PlaceLayer(VideoMixerSource{}, W, H, boxW_, boxH_);
  if (fit.w <= 0 || fit.h <= 0) return;
  preview_.resize(size_t(fit.w) * size_t(fit.h) * 4);
  ResizeRgb32(reinterpret_cast<const uint8_t*>(compositor_.Canvas()), W, H, preview_.data(), fit.w, fit.h);
  previewW_ = fit.w;
  previewH_ = fit.h;
  picturesMade_.fetch_add(1);
}

// The callback runs under the drawing lock, so the pixels hold still but are valid only during the
// call. It must not call anything that takes the settings lock: the timer thread may hold that one
// while waiting for this one, and both would hang.
void VideoMixerSetup::WithPreview(
    const std::function<void(const uint8_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y)>& draw) const {
  MutexLock lock(drawLock_);
  if (preview_.empty() || previewW_ <= 0 || previewH_ <= 0) return;
  // Centres the picture in the scaled box: at scale 1 a picture 337 wide gets x = 56 + 20 = 76.
  const int32_t x = (boxW_ - previewW_) / 2 + static_cast<int32_t>(kPreviewLeft * fx_ + 0.5);
  const int32_t y = static_cast<int32_t>(kPreviewTop * fy_ + 0.5) + (boxH_ - previewH_) / 2;
  draw(preview_.data(), previewW_, previewH_, x, y);
}

}  // namespace qx::mixers
