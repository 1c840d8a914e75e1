// Layer composition: the source list of the video mixer settings turned into
// one picture. Each source is a live layer (a decoded still picture, or a
// stream-memory client receiving frames), placed on the canvas by its size
// and position modes, colour-adjusted and blended from back to front. The
// virtual camera composes one canvas per frame; the video mixer settings
// program's preview runs the same composition.
//
// The canvas is W x H 32-bit pixels 0xAARRGGBB (bytes B, G, R, A), rows
// bottom-up. Only the part of a layer inside the canvas is scaled and drawn,
// so a layer placed far larger than the canvas costs no more than the canvas.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mixer_settings/video_mixer_settings.h"
#include "common/streammem/stream_memory.h"
#include "platform/sync.h"

namespace qx::vcam {

// A placed side is capped here: the size modes that keep the aspect ratio
// can ask for sides far beyond any canvas (a 1-pixel-high source stretched
// to a height of 9999).
inline constexpr int32_t kMaxPlacedSide = 65536;

struct Placement {
  int32_t w = 0, h = 0;  // placed size
  int32_t x = 0, y = 0;  // left edge, top edge (0 is the top row)
};

// The size and position tables of the settings applied with the canvas size.
Placement PlaceLayer(const VideoMixerSource& record, int32_t ownWidth, int32_t ownHeight, int32_t canvasWidth,
                     int32_t canvasHeight);

// Entry i is i for 0..255, 255 for 256..511 and 0 for 512..1023; a value v in
// -512..511 is clamped to 0..255 by entry (v & 1023).
using ClampTable = std::vector<int32_t>;
ClampTable BuildClampTable();

// True when any of the five adjustments is switched on.
bool HasAdjustment(const VideoMixerSource& record);

// Brightness, contrast, saturation, colour temperature and translucency (in
// that order, each only when switched on) from source to destination, both
// width x height pixels B, G, R, A.
void AdjustLayerColours(const uint8_t* source, int32_t width, int32_t height, const VideoMixerSource& record,
                        const ClampTable& clamp, uint8_t* destination);

// Decodes a picture file into top-down B, G, R, A pixels (straight alpha);
// false and 0 x 0 when it cannot be decoded or has no pixels.
bool LoadPictureArgb(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height);

// One layer: its record and run-time part.
struct Layer {
  VideoMixerSource record{};
  // A stream layer's client and the private mutex guarding its frame copy.
  std::unique_ptr<Mutex> clientMutex;
  std::unique_ptr<StreamMemoryClient> client;
  // A picture layer's decoded picture (top-down), empty when it cannot be loaded.
  std::vector<uint8_t> picture;
  int32_t ownWidth = 1, ownHeight = 1;
  // The visible part of the picture scaled to its placement, and for which
  // placement and canvas it was made.
  std::vector<uint8_t> scaled;
  Placement scaledFor{};
  int32_t scaledRows[2] = {0, -1}, scaledColumns[2] = {0, -1};
};

// Which layers a composition draws: every one (or only the last with the
// front-most only flag), the last one, the one at an index, or none (an
// opaque black canvas).
enum class LayerSet { kAll, kLast, kOne, kNone };

class LayerCompositor {
 public:
  explicit LayerCompositor(const StreamMemoryTimeouts& timeouts = {});
  ~LayerCompositor();
  LayerCompositor(const LayerCompositor&) = delete;
  LayerCompositor& operator=(const LayerCompositor&) = delete;

  // Allocates the canvas (opaque black) and the clamp table.
  void SetCanvas(int32_t width, int32_t height);
  // Creates the run-time part of each of the first count records: pictures
  // are decoded, streams looked for.
  void InitLayers(const VideoMixerSource* records, int32_t count, int32_t frontMostOnly);
  // Disconnects every client and frees every picture.
  void DestroyLayers();
  // Takes new placements and adjustments for the same sources (kind, name
  // and stream index unchanged), and the front-most only flag.
  void UpdateInPlace(const VideoMixerSource* records, int32_t count, int32_t frontMostOnly);

  // Single layers, for the settings program, whose sources come and go one
  // at a time. AppendLayer takes a layer with its run-time part made (a
  // decoded picture, or a stream layer whose client ConnectLayerStream
  // looks for); nothing happens past 16 layers. RemoveLayer disconnects and
  // frees the layer at index i and moves the following ones up;
  // MoveLayerToEnd puts it last (the front); SetLayerRecord takes the
  // record's placement and adjustments in place (the run-time part stays).
  // An index out of range does nothing.
  bool AppendLayer(Layer layer);
  void RemoveLayer(int32_t i);
  void MoveLayerToEnd(int32_t i);
  void SetLayerRecord(int32_t i, const VideoMixerSource& record);
  int32_t LayerCount() const { return static_cast<int32_t>(layers_.size()); }

  // Keeps a stream layer's client current: drops it once its server ended,
  // and looks for its stream (the record's stream index among the active
  // streams of its server name) while it has none.
  void ConnectLayerStream(Layer& layer);
  // Draws the canvas: every layer, or only the last with the front-most only
  // flag.
  void ComposeLayers();
  // Draws the canvas with the chosen layers (index: the layer of kOne; one
  // out of range draws nothing).
  void ComposeLayers(LayerSet set, int32_t index = -1);
  // Draws one layer. pixels: ownWidth x ownHeight, rows bottom-up when
  // fromStream (scaled here to w x h), else the already scaled picture's
  // visible part (rows top-down, as ScalePictureLayer leaves it).
  void BlendLayer(const uint8_t* pixels, int32_t ownWidth, int32_t ownHeight, const Placement& place, bool fromStream);

  const uint32_t* Canvas() const { return canvas_.data(); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const std::vector<Layer>& Layers() const { return layers_; }
  Layer& LayerAt(int32_t i) { return layers_[i]; }
  const ClampTable& Clamp() const { return clamp_; }

 private:
  struct Visible {
    int32_t row0, row1, col0, col1;  // layer rows and columns inside the canvas, [0, 1)
    bool Empty() const { return row0 >= row1 || col0 >= col1; }
  };
  Visible VisiblePart(const Placement& place) const;
  void DrawPicture(Layer& layer);
  void DrawLayer(Layer& layer);
  // Blends rows [row0, row1) x columns [col0, col1) of the layer, given as a
  // buffer of those columns only.
  void BlendRows(const uint8_t* part, const Placement& place, const Visible& v, int32_t row0, int32_t row1);

  const StreamMemoryTimeouts timeouts_;
  int32_t width_ = 0, height_ = 0;
  std::vector<uint32_t> canvas_;
  ClampTable clamp_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> band_;
  std::vector<Layer> layers_;
  int32_t frontMostOnly_ = 0;
};

}  // namespace qx::vcam
