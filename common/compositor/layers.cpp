/*
 * Places, recolours and blends a list of pictures and live streams onto one bottom-up canvas.
 * InitLayers or AppendLayer supplies the layers, and SetCanvas must have given the canvas a size
 * before anything becomes visible. ComposeLayers clears the canvas to black and draws in list
 * order, so later layers cover earlier ones. Pictures are scaled, cached and then colour-adjusted,
 * while stream frames are adjusted at their own size and scaled afresh at each draw; both end in
 * BlendRows. scratch_ and band_ are work buffers shared by all layers, so layers are drawn one at
 * a time.
 */
#include "common/compositor/layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/picture_io/picture_io.h"
#include "engine/pixel/scale.h"

namespace qx::vcam {
namespace {

// Stream frames are scaled this many rows at a time.
constexpr int32_t kBandRows = 32;

int32_t ToSide(double v) {
  // Written as a negated test so that NaN also gives 0. The cap is applied before the cast,
  // because converting a double beyond the int32_t range is undefined.
  if (!(v >= 0)) return 0;
  return v >= kMaxPlacedSide ? kMaxPlacedSide : static_cast<int32_t>(v);
}

int32_t CapSide(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kMaxPlacedSide));
}

}  // namespace

Placement PlaceLayer(const VideoMixerSource& r, int32_t ownWidth, int32_t ownHeight, int32_t W, int32_t H) {
  Placement p;
  // An empty source counts as 1 x 1, which keeps the divisions below defined.
  const double sw = ownWidth > 0 ? ownWidth : 1, sh = ownHeight > 0 ? ownHeight : 1;
  switch (r.sizeMode) {
    case 0: {
      // The smaller ratio makes the whole source fit. A 640 x 480 source on a 1280 x 720 canvas
      // gives s = min(2, 1.5) = 1.5, so 960 x 720, which position mode 0 puts at x = 160, y = 0.
      const double s = std::min(W / sw, H / sh);
      p.w = std::min(W, ToSide(sw * s));
      p.h = std::min(H, ToSide(sh * s));
      break;
    }
    case 1:
      // Half the canvas width, with the height following the aspect ratio: 640 x 480 on a canvas
      // 1280 wide becomes 640 x 480. Mode 2 does the same from the height.
      p.w = W / 2;
      p.h = ToSide(p.w / sw * sh);
      break;
    case 2:
      p.h = H / 2;
      p.w = ToSide(p.h / sh * sw);
      break;
    case 3:
      p.w = CapSide(ownWidth);
      p.h = CapSide(ownHeight);
      break;
    case 4:
      p.w = CapSide(r.width);
      p.h = ToSide(p.w / sw * sh);
      break;
    case 5:
      p.h = CapSide(r.height);
      p.w = ToSide(p.h / sh * sw);
      break;
    default:
      p.w = CapSide(r.width);
      p.h = CapSide(r.height);
      break;
  }
  // Offsets turn negative when the layer is larger than the canvas; VisiblePart crops the overhang
  // later.
  switch (r.positionMode) {
    case 0: p.x = (W - p.w) / 2, p.y = (H - p.h) / 2; break;
    case 1: p.x = 0, p.y = (H - p.h) / 2; break;
    case 2: p.x = W - p.w, p.y = (H - p.h) / 2; break;
    case 3: p.x = (W - p.w) / 2, p.y = 0; break;
    case 4: p.x = (W - p.w) / 2, p.y = H - p.h; break;
    default: p.x = r.x, p.y = r.y; break;
  }
  return p;
}

ClampTable BuildClampTable() {
  ClampTable t(1024);
  // The mask wraps negatives into the upper half: -20 & 1023 is 1004, which maps to 0, while 300
  // maps to 255.
  for (int32_t i = 0; i < 1024; ++i) t[i] = i < 256 ? i : (i < 512 ? 255 : 0);
  return t;
}

bool HasAdjustment(const VideoMixerSource& r) {
  return r.brightnessOn || r.contrastOn || r.saturationOn || r.temperatureOn || r.translucencyOn;
}

// Works in fixed point, with factors computed once per call. Each step takes the clamped result of
// the one before, so its input is again 0 to 255 and the order affects the result. A pixel is read
// completely before it is written.
void AdjustLayerColours(const uint8_t* source, int32_t width, int32_t height, const VideoMixerSource& r,
                        const ClampTable& clamp, uint8_t* destination) {
  const int32_t* T = clamp.data();
  const int32_t d = (int32_t{r.brightness} * 255) / 200;
  // Scales the distance from 128 that is added on: contrast 50 gives 128, so 200 becomes 200 +
  // (128 * 72 >> 8) = 236.
  const int32_t fc = (r.contrast * 256) / 100;
  // 256 leaves colours unchanged. Saturation 50 gives 384, or 1.5 times the distance from the
  // mean: red 200, green 100, blue 60 have mean 120 and become 240, 90, 30.
  const int32_t fs = (r.saturation * 256) / 100 + 256;
  // 16.16 factors; blue moves twice as far as red and the other way, and green is left alone.
  // Temperature 100 gives 78643 and 39321, turning 200 into 239 for red and 119 for blue.
  const int32_t fr = static_cast<int32_t>((1 + r.temperature * 0.2 / 100) * 65536);
  const int32_t fb = static_cast<int32_t>((1 - r.temperature * 2 * 0.2 / 100) * 65536);
  const double keep = 1 - r.translucency / 100.0;
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = source + 4 * i;
    int32_t b = s[0], g = s[1], red = s[2], a = s[3];
    if (r.brightnessOn) {
      red = T[(red + d) & 1023];
      g = T[(g + d) & 1023];
      b = T[(b + d) & 1023];
    }
    if (r.contrastOn) {
      red = T[(red + ((fc * (red - 128)) >> 8)) & 1023];
      g = T[(g + ((fc * (g - 128)) >> 8)) & 1023];
      b = T[(b + ((fc * (b - 128)) >> 8)) & 1023];
    }
    if (r.saturationOn) {
      const int32_t m = (red + g + b) / 3;
      red = T[(m + ((fs * (red - m)) >> 8)) & 1023];
      g = T[(m + ((fs * (g - m)) >> 8)) & 1023];
      b = T[(m + ((fs * (b - m)) >> 8)) & 1023];
    }
    if (r.temperatureOn) {
      red = T[((fr * red) >> 16) & 1023];
      b = T[((fb * b) >> 16) & 1023];
    }
    // Only alpha changes: translucency 25 keeps 0.75 of it, so 200 becomes 150. The effect appears
    // when BlendRows mixes the pixel with the canvas.
    if (r.translucencyOn) a = static_cast<int32_t>(keep * a);
    uint8_t* o = destination + 4 * i;
    o[0] = static_cast<uint8_t>(b);
    o[1] = static_cast<uint8_t>(g);
    o[2] = static_cast<uint8_t>(red);
    o[3] = static_cast<uint8_t>(a);
  }
}

bool LoadPictureArgb(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height) {
  pixels->clear();
  *width = *height = 0;
  DecodedPicture picture;
  if (DecodePicture(path, &picture) != kPictureOk || picture.width <= 0 || picture.height <= 0) return false;
  pixels->assign(picture.pixels.get(), picture.pixels.get() + picture.Bytes());
  *width = picture.width;
  *height = picture.height;
  return true;
}

// ---------------------------------------------------------------- the compositor

LayerCompositor::LayerCompositor(const StreamMemoryTimeouts& timeouts)
    : timeouts_(timeouts), clamp_(BuildClampTable()) {}

LayerCompositor::~LayerCompositor() {
  DestroyLayers();
}

// Negative sides count as 0. The cached scaled pictures are dropped because both placement and
// visible part depend on the canvas size.
void LayerCompositor::SetCanvas(int32_t width, int32_t height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  canvas_.assign(size_t(width_) * size_t(height_), 0xFF000000u);
  for (Layer& layer : layers_) layer.scaled.clear(), layer.scaledFor = {};
}

void LayerCompositor::InitLayers(const VideoMixerSource* records, int32_t count, int32_t frontMostOnly) {
  DestroyLayers();
  frontMostOnly_ = frontMostOnly;
  count = std::clamp(count, 0, kVideoMixerMaxSources);
  layers_.resize(count);
  for (int32_t i = 0; i < count; ++i) {
    Layer& layer = layers_[i];
    layer.record = records[i];
    // Terminates the name in the copied record, so reading it as a string stops inside the array.
    layer.record.name[kVideoMixerNameUnits - 1] = 0;
    if (layer.record.kind == kMixerSourceStream) {
      ConnectLayerStream(layer);
    } else if (!LoadPictureArgb(MixerSourceName(layer.record), &layer.picture, &layer.ownWidth, &layer.ownHeight)) {
      // A picture that fails to load still keeps its slot, so layer indexes go on matching record
      // indexes, as UpdateInPlace requires.
      layer.ownWidth = layer.ownHeight = 0;
    }
  }
}

// Each client goes before its mutex, because it was constructed with a reference to that mutex.
void LayerCompositor::DestroyLayers() {
  for (Layer& layer : layers_) {
    if (layer.client) layer.client->Disconnect();
    layer.client.reset();
    layer.clientMutex.reset();
  }
  layers_.clear();
}

void LayerCompositor::UpdateInPlace(const VideoMixerSource* records, int32_t count, int32_t frontMostOnly) {
  frontMostOnly_ = frontMostOnly;
  // Surplus records are ignored, and layers beyond count keep their old settings.
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(layers_.size()); ++i) SetLayerRecord(i, records[i]);
}

// Kind, name and stream index are not copied. The scaled picture needs no reset: DrawPicture
// compares the placement itself, and colour adjustments are applied after the cached scaling.
void LayerCompositor::SetLayerRecord(int32_t i, const VideoMixerSource& n) {
  if (i < 0 || i >= static_cast<int32_t>(layers_.size())) return;
  VideoMixerSource& r = layers_[i].record;
  r.sizeMode = n.sizeMode, r.positionMode = n.positionMode;
  r.x = n.x, r.y = n.y, r.width = n.width, r.height = n.height;
  r.brightnessOn = n.brightnessOn, r.translucencyOn = n.translucencyOn, r.contrastOn = n.contrastOn;
  r.temperatureOn = n.temperatureOn, r.saturationOn = n.saturationOn;
  r.brightness = n.brightness, r.translucency = n.translucency, r.contrast = n.contrast;
  r.temperature = n.temperature, r.saturation = n.saturation;
}

bool LayerCompositor::AppendLayer(Layer layer) {
  if (static_cast<int32_t>(layers_.size()) >= kVideoMixerMaxSources) {
    // The layer was passed by value and is destroyed on return, so its client is disconnected
    // first.
    if (layer.client) layer.client->Disconnect();
    return false;
  }
  layer.record.name[kVideoMixerNameUnits - 1] = 0;
  // A cache made for another canvas must not be reused here.
  layer.scaled.clear();
  layer.scaledFor = {};
  // The mutex is held by pointer, so its address, which the client refers to, stays the same when
  // layers move within the vector.
  layers_.push_back(std::move(layer));
  return true;
}

// Layers after i drop by one index, so indexes held by a caller must be adjusted.
void LayerCompositor::RemoveLayer(int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(layers_.size())) return;
  Layer& layer = layers_[i];
  if (layer.client) layer.client->Disconnect();
  layers_.erase(layers_.begin() + i);
}

void LayerCompositor::MoveLayerToEnd(int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(layers_.size())) return;
  // Keeps the order of the others: A, B, C, D with i = 1 becomes A, C, D, B.
  std::rotate(layers_.begin() + i, layers_.begin() + i + 1, layers_.end());
}

void LayerCompositor::ConnectLayerStream(Layer& layer) {
  if (layer.client) {
    if (layer.client->Connected()) return;
    // Only drops the ended client; the search for a new stream waits for the next call, so the
    // layer is missing from at least this frame.
    layer.client->Disconnect();
    layer.client.reset();
    layer.clientMutex.reset();
    layer.ownWidth = layer.ownHeight = 1;
    return;
  }
  const std::string name = MixerSourceName(layer.record);
  int32_t match = 0;
  for (int n : StreamMemoryClient::ListActiveStreams()) {
    std::string server;
    if (!StreamMemoryClient::ReadServerName(n, &server) || server != name) continue;
    // Counts just the streams with the wanted server name: for stream index 1 the first match is
    // skipped and the second taken.
    if (match++ != layer.record.streamIndex) continue;
    layer.clientMutex = std::make_unique<Mutex>();
    layer.client = std::make_unique<StreamMemoryClient>(*layer.clientMutex, timeouts_);
    if (layer.client->Connect(n)) {
      layer.ownWidth = layer.client->Width();
      layer.ownHeight = layer.client->Height();
    } else {
      // No other stream is tried after a failed connection. The layer stays without a client, and
      // the next draw searches again.
      layer.client.reset();
      layer.clientMutex.reset();
    }
    return;
  }
}

// Finds the layer's rows and columns that fall on the canvas, with 64-bit arithmetic so that the
// negation and subtraction cannot overflow. A layer 600 high at y = -50 on a canvas 480 high shows
// rows 50 up to, but not including, 530. A layer wholly outside yields an empty range.
LayerCompositor::Visible LayerCompositor::VisiblePart(const Placement& p) const {
  Visible v;
  v.row0 = static_cast<int32_t>(std::max<int64_t>(0, -int64_t{p.y}));
  v.row1 = static_cast<int32_t>(std::min<int64_t>(p.h, int64_t{height_} - p.y));
  v.col0 = static_cast<int32_t>(std::max<int64_t>(0, -int64_t{p.x}));
  v.col1 = static_cast<int32_t>(std::min<int64_t>(p.w, int64_t{width_} - p.x));
  return v;
}

void LayerCompositor::ComposeLayers() {
  ComposeLayers(frontMostOnly_ ? LayerSet::kLast : LayerSet::kAll);
}

// Ignores frontMostOnly_, which only the overload without arguments consults. Layers that are not
// drawn are not reconnected either, since DrawLayer does that.
void LayerCompositor::ComposeLayers(LayerSet set, int32_t index) {
  std::fill(canvas_.begin(), canvas_.end(), 0xFF000000u);
  const int32_t n = static_cast<int32_t>(layers_.size());
  switch (set) {
    case LayerSet::kAll:
      for (int32_t i = 0; i < n; ++i) DrawLayer(layers_[i]);
      break;
    case LayerSet::kLast:
      if (n > 0) DrawLayer(layers_[n - 1]);
      break;
    case LayerSet::kOne:
      if (index >= 0 && index < n) DrawLayer(layers_[index]);
      break;
    case LayerSet::kNone: break;
  }
}

void LayerCompositor::DrawLayer(Layer& layer) {
  if (layer.record.kind == kMixerSourceStream) {
    // Must come before the lock, as it may destroy or replace the mutex.
    ConnectLayerStream(layer);
    if (!layer.client) return;
    // Held until blending is done, because pixels may point straight at the client's frame.
    MutexLock lock(*layer.clientMutex);
    const uint8_t* pixels = layer.client->Frame();
    if (HasAdjustment(layer.record)) {
      const size_t bytes = size_t(layer.ownWidth) * size_t(layer.ownHeight) * 4;
      // Only ever grows, so its size may exceed what the current layer needs.
      if (scratch_.size() < bytes) scratch_.resize(bytes);
      AdjustLayerColours(pixels, layer.ownWidth, layer.ownHeight, layer.record, clamp_, scratch_.data());
      pixels = scratch_.data();
    }
    BlendLayer(pixels, layer.ownWidth, layer.ownHeight,
               PlaceLayer(layer.record, layer.ownWidth, layer.ownHeight, width_, height_), true);
  } else if (!layer.picture.empty()) {
    DrawPicture(layer);
  }
}

void LayerCompositor::DrawPicture(Layer& layer) {
  const Placement p = PlaceLayer(layer.record, layer.ownWidth, layer.ownHeight, width_, height_);
  const Visible v = VisiblePart(p);
  if (v.Empty()) return;
  const int32_t cols = v.col1 - v.col0;
  // Rescaled only when the placed size (or, for a clipped layer, the part in
  // view) changed.
  if (layer.scaled.empty() || layer.scaledFor.w != p.w || layer.scaledFor.h != p.h || layer.scaledRows[0] != v.row0 ||
      layer.scaledRows[1] != v.row1 || layer.scaledColumns[0] != v.col0 || layer.scaledColumns[1] != v.col1) {
    // Holds just the visible rectangle, top row first.
    layer.scaled.resize(size_t(v.row1 - v.row0) * size_t(cols) * 4);
    for (int32_t r = v.row0; r < v.row1; r += kBandRows) {
      const int32_t last = std::min(r + kBandRows, v.row1) - 1;
      // Bands span the full placed width, so at the 65536 cap a band of 32 rows takes 8 MiB, where
      // scaling the whole layer at once could take far more.
      band_.resize(size_t(last - r + 1) * size_t(p.w) * 4);
      ResizeRgb32RowRange(layer.picture.data(), layer.ownWidth, layer.ownHeight, band_.data(), p.w, p.h, r, last);
      for (int32_t i = r; i <= last; ++i)
        std::memcpy(layer.scaled.data() + size_t(i - v.row0) * cols * 4,
                    band_.data() + (size_t(i - r) * p.w + v.col0) * 4, size_t(cols) * 4);
    }
    layer.scaledFor = p;
    layer.scaledRows[0] = v.row0, layer.scaledRows[1] = v.row1;
    layer.scaledColumns[0] = v.col0, layer.scaledColumns[1] = v.col1;
  }
  const uint8_t* pixels = layer.scaled.data();
  if (HasAdjustment(layer.record)) {
    if (scratch_.size() < layer.scaled.size()) scratch_.resize(layer.scaled.size());
    // Writes to scratch_ and leaves the cached picture unadjusted, so a colour change needs no
    // rescaling.
    AdjustLayerColours(pixels, cols, v.row1 - v.row0, layer.record, clamp_, scratch_.data());
    pixels = scratch_.data();
  }
  BlendLayer(pixels, cols, v.row1 - v.row0, p, false);
}

// part starts at layer row row0 and column v.col0. The rows must lie within v, since the canvas
// index is not checked here.
void LayerCompositor::BlendRows(const uint8_t* part, const Placement& p, const Visible& v, int32_t row0, int32_t row1) {
  const int32_t cols = v.col1 - v.col0;
  for (int32_t i = row0; i < row1; ++i) {
    const uint8_t* s = part + size_t(i - row0) * cols * 4;
    // Layer rows count from the top and canvas rows from the bottom: on a canvas 480 high, row 0
    // of a layer at y = 0 lands in canvas row 479.
    uint32_t* d = canvas_.data() + size_t(height_ - 1 - (p.y + i)) * width_ + (p.x + v.col0);
    for (int32_t k = 0; k < cols; ++k, s += 4) {
      const uint32_t a = s[3];
      if (a == 255) {
        d[k] = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | 0xFF000000u;
        continue;
      }
      const uint32_t c = d[k], na = 255 - a;
      // Straight-alpha mix: alpha 128 with source 200 over canvas 100 gives (200 * 128 + 100 *
      // 127) / 255 = 150. The canvas itself stays opaque.
      const uint32_t b = (s[0] * a + (c & 255) * na) / 255;
      const uint32_t g = (s[1] * a + ((c >> 8) & 255) * na) / 255;
      const uint32_t r = (s[2] * a + ((c >> 16) & 255) * na) / 255;
      d[k] = b | g << 8 | r << 16 | 0xFF000000u;
    }
  }
}

void LayerCompositor::BlendLayer(const uint8_t* pixels, int32_t ownWidth, int32_t ownHeight, const Placement& p,
                                 bool fromStream) {
  if (p.w <= 0 || p.h <= 0 || ownWidth <= 0 || ownHeight <= 0) return;
  const Visible v = VisiblePart(p);
  if (v.Empty()) return;
  const int32_t cols = v.col1 - v.col0;
  if (!fromStream) {
    // The picture's visible part, already scaled: ownWidth x ownHeight is
    // that part's size.
    BlendRows(pixels, p, v, v.row0, v.row1);
    return;
  }
  // Layer row i reads row h - 1 - i of the frame scaled to w x h; only the
  // rows in view are made, a band at a time.
  std::vector<uint8_t> part;
  for (int32_t i = v.row0; i < v.row1; i += kBandRows) {
    const int32_t iEnd = std::min(i + kBandRows, v.row1);
    // Frame rows run bottom-up, so layer rows from the top map to scaled rows from the end. With
    // p.h = 100, layer rows 0 to 31 need scaled rows 68 to 99; row 0 is then copied from band row
    // 31 and row 31 from band row 0.
    const int32_t first = p.h - iEnd, last = p.h - 1 - i;  // scaled rows of this band
    band_.resize(size_t(last - first + 1) * size_t(p.w) * 4);
    ResizeRgb32RowRange(pixels, ownWidth, ownHeight, band_.data(), p.w, p.h, first, last);
    part.resize(size_t(iEnd - i) * size_t(cols) * 4);
    for (int32_t j = i; j < iEnd; ++j)
      std::memcpy(part.data() + size_t(j - i) * cols * 4,
                  band_.data() + (size_t(p.h - 1 - j - first) * p.w + v.col0) * 4, size_t(cols) * 4);
    BlendRows(part.data(), p, v, i, iEnd);
  }
}

}  // namespace qx::vcam
