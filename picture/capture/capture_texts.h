// The capture tools' arithmetic and texts without a window: the data-size
// ladder every capture tool shows, the movie-frame tool's estimate, its
// preview box and the seek targets of its transport buttons and edits.
#pragma once

#include <cstdint>
#include <string>

namespace qx::picture {

// The capture tools' message when a captured picture could not be written.
inline constexpr char kCaptureWriteFailedText[] = "書き込みに失敗しました";

// "データサイズ: %dB" below 1 KB, else KB, MB or GB with two decimals
// (1024 steps). Shared by every capture tool.
std::string DataSizeText(double bytes);

// The texts every capture tool shows for count frames of width x height at
// rate frames per second and scale percent: "データサイズ: ..." of
// (h x scale / 100) x (w x scale / 100) x count x 3 bytes, "時間: ----" for
// one frame else "時間: %.2lf秒" of count / rate, and the output size
// "%d x %d".
struct CaptureTexts {
  std::string sizeText;
  std::string timeText;
  std::string outputText;
};
CaptureTexts CaptureEstimateTexts(int32_t width, int32_t height, double rate, int32_t count, double scale);

// The movie-frame tool's estimate for a movie of width x height lasting
// duration (100-ns units), at rate frames per second, count frames and
// scale percent.
struct MovieEstimate {
  int32_t count = 0;       // the count, cut back to what the movie holds at the rate
  bool countCut = false;   // the edit should show the new count
  std::string sizeText;    // "データサイズ: ..."
  std::string timeText;    // "時間: ----" or "時間: %.2lf秒"
  std::string outputText;  // "%d x %d"
};
MovieEstimate EstimateMovieCapture(int32_t width, int32_t height, int64_t duration, double rate, int32_t count,
                                   double scale);

// The scaled output size of a capture: (int)(side x scale / 100).
int32_t ScaledSide(int32_t side, double scale);

// The preview box of a width x height movie in a dialog whose client area is
// clientWidth pixels wide: inside 320 x 240, grown by clientWidth / 503.
struct FitSize {
  int32_t width = 0;
  int32_t height = 0;
};
FitSize MoviePreviewBox(int32_t width, int32_t height, int32_t clientWidth);

// The webcam tool's live picture in a dialog whose client area is
// clientWidth pixels wide: 320 wide when width / 320 > height / 240, else 240
// high, the other side in proportion (cut to an integer), both grown by
// a = clientWidth / 578 (cut) and placed at (8a, 8a) (cut).
struct PreviewPlace {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};
PreviewPlace WebcamPreviewPlace(int32_t width, int32_t height, int32_t clientWidth);

// Transport buttons: where each moves the position (milliseconds).
enum class SeekStep { kFrameBack, kFrameOn, kSecondBack, kSecondOn };
int32_t SeekStepTarget(SeekStep step, int32_t posMs, double rate, int32_t durationMs);

// A position typed in seconds: *shownSeconds is what the edit shows
// afterwards (the value, 0 for a negative one, or the last moment of the
// movie past its end); the result is the position in milliseconds.
int32_t TypedPositionTarget(float seconds, int64_t duration, float* shownSeconds);

}  // namespace qx::picture
