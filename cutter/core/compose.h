// Frame composition: the one routine that turns a decoded frame into the
// picture the user sees and the exports write. It applies the zoom regions
// active at the frame's list time, the five video adjustments, the overlay
// entries with their fades and the edge-preserving noise filter, in place.
//
// Frames are RGB32 (bytes B, G, R, A; rows bottom-up, row 0 the bottom row)
// or planar 4:2:0 (a W x H luma plane, then two (W / 2) x (H / 2) chroma
// planes: format 1 Y, U, V in the codec's flavour, format 2 Y, V, U in the
// standard flavour).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cutter/core/overlay.h"
#include "cutter/core/settings.h"
#include "engine/pixel/level_meter.h"
#include "platform/sync.h"

namespace qx::cutter {

// The settings one composed frame uses, read once per frame.
struct ComposeSettings {
  int32_t adjustOn[kAdjustmentCount] = {};
  int32_t adjustValue[kAdjustmentCount] = {};
  int32_t noiseOn = 0, noiseRange = 0, noiseStrength = 75, noiseSensitivity = 75;
  int32_t threadLimit = 16;
};
ComposeSettings SnapshotComposeSettings(const CutterSettings& s);

// What the composition reads besides the frame and the settings.
struct ComposeInputs {
  const std::vector<ZoomRegion>* zooms = nullptr;
  std::vector<TelopPicEntry>* overlays = nullptr;
  // The highlight rectangle of the zoom dialog: regions from its index on
  // are not applied while it is shown.
  int32_t highlightOn = 0;
  int32_t highlightZoomIndex = -1;
  // Held while the overlay entries are read (their movies decoded).
  qx::Mutex* frameLock = nullptr;
};

// The noise filter's weights for one (range, strength, sensitivity).
struct NoiseTables {
  int32_t range = 0, strength = 0, sensitivity = 0;
  int32_t radius = 1;  // range + 1
  float rangeWeights[768] = {};
  std::vector<float> spatial;  // (2 radius + 1)^2, row by row from (-r, -r)
};
std::shared_ptr<const NoiseTables> BuildNoiseTables(int range, int strength, int sensitivity);

// Keeps the noise tables of the last frames (one set for RGB32 and one for
// planar frames) and composes frames. Tables are never changed once made: a
// call takes the current set, so one export segment changing the settings
// never alters the weights another thread is using.
class FrameComposer {
 public:
  void ComposeFrame(void* pixels, int w, int h, int format, double t, const ComposeSettings& s,
                    const ComposeInputs& in);

  std::shared_ptr<const NoiseTables> RgbTables(int range, int strength, int sensitivity);
  std::shared_ptr<const NoiseTables> PlanarTables(int range, int strength, int sensitivity);

 private:
  qx::Mutex mutex_;
  std::shared_ptr<const NoiseTables> rgb_, planar_;
};

// ---- the steps, on RGB32 frames ----------------------------------------------

// The region's enlargement at list time t, resized back into the frame.
void ApplyZoomRegion(uint32_t* pixels, int w, int h, const ZoomRegion& region, double t);
// value -100..100. Four pixels at a time keep their alpha; the last
// W x H mod 4 pixels get alpha 255.
void AdjustBrightness(uint32_t* pixels, int w, int h, int value);
void AdjustContrast(uint32_t* pixels, int w, int h, int value);
void AdjustSaturation(uint32_t* pixels, int w, int h, int value);
void AdjustTemperature(uint32_t* pixels, int w, int h, int value);
void AdjustHue(uint32_t* pixels, int w, int h, int value);

// Edge-preserving smoothing of B, G and R with the tables' window, cut into
// bands for up to `workers` threads. The border of radius pixels and frames
// smaller than the window stay as they are.
void ReduceNoiseRgb32(uint8_t* pixels, int w, int h, const NoiseTables& tables, int workers);
// The same on a luma plane.
void ReduceNoisePlanar(uint8_t* luma, int w, int h, const NoiseTables& tables, int workers);
// The band workers: rows [rowBegin, rowEnd) of the output.
void NoiseRowsRgb32(const uint8_t* src, uint8_t* dst, int w, int rowBegin, int rowEnd, const NoiseTables& tables);
void NoiseRowsPlanar(const uint8_t* src, uint8_t* dst, int w, int rowBegin, int rowEnd, const NoiseTables& tables);
// Worker threads for a frame: the processors, at most the thread limit and 8.
int NoiseWorkers(int threadLimit);

// ---- overlay bitmaps ------------------------------------------------------------

// Blends a bitmap of 0xAARRGGBB pixels onto a w x h RGB32 frame at (x, y),
// clipped: f = int(alpha x factor) & 0xFF with perPixel, else int(factor x
// 255); each colour (255 - f) x dst / 255 + src x f / 255; alpha 255.
// TopDown places bitmap row j at frame row y + j, BottomUp at row h - 1 - (y + j).
void BlendBitmapTopDown(uint32_t* frame, int w, int h, const uint32_t* bitmap, int x, int y, int bw, int bh,
                        bool perPixel, double factor);
void BlendBitmapBottomUp(uint32_t* frame, int w, int h, const uint32_t* bitmap, int x, int y, int bw, int bh,
                         bool perPixel, double factor);

// The level meter is the one the player draws too (engine/pixel/level_meter.h).
using ::DrawLevelMeterBitmap;

}  // namespace qx::cutter
