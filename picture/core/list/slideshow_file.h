// The slide-show configuration: one header (output size, frame rate,
// background picture and music, frame around the slides) and a list of named
// effect sets, each an ordered list of effect steps. The records are stored
// byte for byte in QXSShow.bin, in SShowRes/Default.bin and in any ".qxs"
// file; an older fixed layout of 8,640 bytes is read and converted.
//
// File layout (little-endian, no gaps): u32 0x87654321, u32 0x12345678, the
// 552-byte header, i32 set count (1..1024), i32 current set, then each set:
// name (256 bytes), u16 step count, u16 random order, the 324-byte steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::picture {

#pragma pack(push, 1)

struct SlideShowSettings {
  int32_t outputWidth;    // 1..9999
  int32_t outputHeight;   // 1..9999
  double frameRate;       // 1..999 frames per second
  int32_t useBackground;  // draw the background picture
  int32_t useMusic;       // play the background music
  uint8_t noMotionSmoothing;
  uint8_t frameWidth;  // 1..99
  uint8_t useFrame;
  uint8_t reserved27;
  char backgroundPath[260];
  char musicPath[256];
  uint32_t frameColor;  // COLORREF
  uint8_t reserved548[4];
};
static_assert(sizeof(SlideShowSettings) == 552);
static_assert(offsetof(SlideShowSettings, frameRate) == 8);
static_assert(offsetof(SlideShowSettings, useBackground) == 16);
static_assert(offsetof(SlideShowSettings, useMusic) == 20);
static_assert(offsetof(SlideShowSettings, noMotionSmoothing) == 24);
static_assert(offsetof(SlideShowSettings, frameWidth) == 25);
static_assert(offsetof(SlideShowSettings, useFrame) == 26);
static_assert(offsetof(SlideShowSettings, backgroundPath) == 28);
static_assert(offsetof(SlideShowSettings, musicPath) == 288);
static_assert(offsetof(SlideShowSettings, frameColor) == 544);

struct SlideEffectStep {
  int32_t displayMs;
  int32_t zoomOn;
  int32_t zoomCenterX;  // % of the scaled slide's width
  int32_t zoomCenterY;
  int32_t zoomStart;  // % of the fitting scale
  int32_t zoomEnd;
  int32_t panOn;
  int32_t panStartX;  // % of the output size
  int32_t panStartY;
  int32_t panEndX;
  int32_t panEndY;
  int32_t transitionMs;
  int32_t transitionType;  // 0..16, 1 = fade
  uint8_t singleAction;
  uint8_t reloadBackground;
  uint8_t keepResult;
  uint8_t reserved55;
  int32_t maskOn;
  char maskName[260];      // a mask of the SShowRes folder, without ".gif"
  uint8_t reserved320[4];  // written as 0; working copies may mark themselves here
};
static_assert(sizeof(SlideEffectStep) == 324);
static_assert(offsetof(SlideEffectStep, panOn) == 24);
static_assert(offsetof(SlideEffectStep, transitionMs) == 44);
static_assert(offsetof(SlideEffectStep, transitionType) == 48);
static_assert(offsetof(SlideEffectStep, singleAction) == 52);
static_assert(offsetof(SlideEffectStep, reloadBackground) == 53);
static_assert(offsetof(SlideEffectStep, keepResult) == 54);
static_assert(offsetof(SlideEffectStep, maskOn) == 56);
static_assert(offsetof(SlideEffectStep, maskName) == 60);

#pragma pack(pop)

// A named set of steps; steps.size() is its step count (1 or more).
struct SlideEffectSet {
  char name[256] = {};
  uint16_t randomOrder = 0;  // pick steps at random instead of in turn
  std::vector<SlideEffectStep> steps;
  uint16_t stepCount() const { return static_cast<uint16_t>(steps.size()); }
};

// The whole configuration: sets.size() is the set count (1..1024) and
// currentSet lies below it.
struct SlideShowConfig {
  SlideShowSettings header{};
  std::vector<SlideEffectSet> sets;
  int32_t currentSet = 0;
};

inline constexpr uint32_t kSlideShowMagic1 = 0x87654321;
inline constexpr uint32_t kSlideShowMagic2 = 0x12345678;
inline constexpr int32_t kMaxSlideEffectSets = 1024;
inline constexpr size_t kLegacySlideShowSize = 8640;
inline constexpr size_t kLegacySlideShowRecord = 864;
// Longest file read: far beyond 1,024 sets of 128 steps.
inline constexpr size_t kMaxSlideShowFileSize = 64 * 1024 * 1024;

inline constexpr const char* kSlideShowFileName = "QXSShow.bin";
inline constexpr const char* kDefaultSlideShowFileName = "Default.bin";
inline constexpr const char* kSlideResFolderName = "SShowRes";
inline constexpr const char* kDefaultSetName = "フェード";
inline constexpr const char* kLegacySetName = "古いスライドショー設定";

// The built-in records: the header's defaults (background picture
// "<slideResFolder>/背景画像.png"), the fade step, and the configuration of one
// set "フェード" with that step.
SlideShowSettings DefaultSlideShowSettings(const std::string& slideResFolder);
SlideEffectStep DefaultSlideEffectStep();
SlideShowConfig BuiltInSlideShow(const std::string& slideResFolder);

// Reads a file's bytes into *config: 1 when they hold a configuration (which
// then replaces *config whole), 0 otherwise (*config unchanged). A set
// without steps gets the built-in step; a current set out of range is
// clamped. A file of exactly 8,640 bytes without the magic is the old layout.
int ParseSlideShowFile(std::string_view bytes, SlideShowConfig* config);
int ReadSlideShowFile(const std::string& path, SlideShowConfig* config);
// The old layout's ten records: the header from record 0 (frame width, frame
// switch and colour kept from *config), one set "古いスライドショー設定" with the
// step of the first enabled record (the built-in step when none is).
int ConvertLegacySlideShow(std::string_view bytes, SlideShowConfig* config);

// The file's bytes, and the file written whole (0 when it could not be).
std::string SlideShowFileBytes(const SlideShowConfig& config);
int WriteSlideShowFile(const SlideShowConfig& config, const std::string& path);

// Default.bin of the folder when it reads, else the built-in configuration.
void LoadDefaultSlideShow(const std::string& slideResFolder, SlideShowConfig* config);

// Copies every file of the program's SShowRes folder into the settings'
// one, keeping files already there; then lists the masks of the settings'
// folder: the names of its "*.gif" files (any case) without that ending, in
// name order, leaving out names too long for a step's mask field.
std::vector<std::string> CopySlideShowResources(const std::string& programSlideResFolder,
                                                const std::string& slideResFolder);
std::vector<std::string> ListSlideShowMasks(const std::string& slideResFolder);

}  // namespace qx::picture
