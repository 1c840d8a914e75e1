// The still-picture animation creator's drawing: periods that show pictures
// of the document's list (one picture, a run, or a repeating cycle) moving,
// scaling and fading from a start to an end state on a transparent frame,
// drawn into bottom-up B, G, R, A frames (straight alpha) for a QXV movie
// with alpha.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/core/create/creator_source.h"
#include "picture/core/create/movie_writer.h"

namespace qx::picture {

// One period of the movie, its fields in the order the settings file keeps
// them.
struct PicAnimePeriod {
  int32_t frameCount = 30;
  int32_t firstFile = 0;
  int32_t lastFile = 0;
  int32_t repeat = 1;
  int32_t centred = 0;
  int32_t startX = 0, startY = 0;
  double startScale = 1.0;
  double startTransparency = 0.0;
  int32_t endX = 0, endY = 0;
  double endScale = 1.0;
  double endTransparency = 0.0;

  bool operator==(const PicAnimePeriod&) const = default;
};

// The movie's size and rate and its periods (at least one).
struct PicAnimeSettings {
  int32_t width = 1920, height = 1080;
  double fps = 30.0;
  std::vector<PicAnimePeriod> periods = std::vector<PicAnimePeriod>(1);

  bool operator==(const PicAnimeSettings&) const = default;
};

// The ranges the dialog enforces when the controls are taken.
inline constexpr int32_t kPicAnimeMinSize = 128, kPicAnimeMaxSize = 9999;
inline constexpr double kPicAnimeMinFps = 1.0, kPicAnimeMaxFps = 60.0;
inline constexpr int32_t kPicAnimeMaxFrames = 9999;
inline constexpr int32_t kPicAnimeMaxPosition = 9999;
inline constexpr double kPicAnimeMinScale = 0.01, kPicAnimeMaxScale = 100.0;

// A period added by the dialog: one frame, otherwise the defaults.
PicAnimePeriod OneFramePeriod();
// What a settings file that does not read leaves: 1920 x 1080, 30.0 and one
// period of one frame.
PicAnimeSettings PicAnimeFailureSettings();

// The frames a period lasts in the movie: its frame count brought into
// 1..9999 (a loaded file may hold any count).
int32_t PeriodFrames(const PicAnimePeriod& period);
// The list file frame i of the period shows: with repeat a cycle from the
// first to the last file (a cycle shorter than one file shows the first),
// else the run from the first that stops on the last.
int64_t PeriodFileNumber(const PicAnimePeriod& period, int32_t i);

// The last picture read and its scaled copy, kept between the frames of one
// run (the list does not change while a movie is written).
struct PicAnimeCache {
  int64_t file = -1;
  CreatorPicture picture;
  std::vector<uint32_t> scaled;
};

// Frame i of the period into frame (width x height, rows bottom-up): the
// frame is cleared and the picture drawn at the interpolated place, size and
// transparency, its pixels replacing the frame's. A file the list does not
// have leaves the frame as it was (false). Values are drawn clamped to the
// dialog's ranges; a scale of 0 or less draws nothing.
bool DrawPeriodFrame(CreatorSource& source, const PicAnimePeriod& period, int32_t i, uint32_t* frame, int32_t width,
                     int32_t height, PicAnimeCache* cache = nullptr);

// The frames of a whole movie: the periods in order, each for its frames,
// from a transparent first frame.
class PicAnimeFrames : public MovieFrameSource {
 public:
  PicAnimeFrames(CreatorSource& source, const PicAnimeSettings& settings);
  int32_t FrameCount() const override { return total_; }
  // Frames must be asked for in order from 0 (a missing file keeps the
  // previous frame).
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override;

 private:
  CreatorSource& source_;
  PicAnimeSettings settings_;
  int32_t total_ = 0;
  std::vector<uint32_t> frame_;
  PicAnimeCache cache_;
};

}  // namespace qx::picture
