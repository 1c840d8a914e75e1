/*
 * Works out the label texts, preview sizes and seek positions that the capture tools show, keeping
 * no state between calls. EstimateMovieCapture first cuts the frame count to what the movie holds
 * and then passes the cut count to CaptureEstimateTexts, so the size and time shown match the
 * frames that can be taken. Movie durations are in 100-ns units and positions in milliseconds,
 * hence the factor 10000 between them; scales are percentages. Conversions to whole pixels and
 * milliseconds truncate.
 */
#include "picture/capture/capture_texts.h"

#include <algorithm>
#include <cstdio>

namespace qx::picture {

namespace {
// The format must consume exactly one double; text beyond 95 bytes is cut by snprintf.
std::string Format(const char* format, double value) {
  char text[96];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}
}  // namespace

std::string DataSizeText(double bytes) {
  if (bytes < 1024) {
    char text[64];
    std::snprintf(text, sizeof(text), "データサイズ: %dB", static_cast<int>(bytes));
    return text;
  }
  // Steps up one unit at a time: 921600 bytes (640 x 480 x 3) is not below 1024, gives 900 KB and
  // stops there as "900.00KB".
  const double kb = bytes / 1024;
  if (kb < 1024) return Format("データサイズ: %.2lfKB", kb);
  const double mb = kb / 1024;
  if (mb < 1024) return Format("データサイズ: %.2lfMB", mb);
  return Format("データサイズ: %.2lfGB", mb / 1024);
}

int32_t ScaledSide(int32_t side, double scale) {
  return static_cast<int32_t>(side * scale / 100);
}

MovieEstimate EstimateMovieCapture(int32_t width, int32_t height, int64_t duration, double rate, int32_t count,
                                   double scale) {
  MovieEstimate e;
  e.count = count;
  // Ten seconds are 100,000,000 units. At 30 frames per second, 400 frames need 13333 ms or
  // 133,330,000 units, so the count becomes 10000 x 30 / 1000 = 300. A rate of 0 or less skips the
  // cut and its division.
  if (rate > 0 && static_cast<int64_t>(count * 1000.0 / rate) * 10000 > duration) {
    e.count = static_cast<int32_t>(static_cast<double>(duration / 10000) * rate / 1000.0);
    e.countCut = true;
  }
  CaptureTexts texts = CaptureEstimateTexts(width, height, rate, e.count, scale);
  e.sizeText = std::move(texts.sizeText);
  e.timeText = std::move(texts.timeText);
  e.outputText = std::move(texts.outputText);
  return e;
}

CaptureTexts CaptureEstimateTexts(int32_t width, int32_t height, double rate, int32_t count, double scale) {
  CaptureTexts t;
  // The sides stay fractional here, while the output text truncates them: 333 x 333 at 50 % counts
  // 166.5 x 166.5 pixels but shows 166 x 166.
  const double bytes = (width * scale / 100) * (height * scale / 100) * count * 3.0;
  t.sizeText = DataSizeText(bytes);
  t.timeText = count == 1 ? std::string("時間: ----") : Format("時間: %.2lf秒", count / rate);
  char text[64];
  std::snprintf(text, sizeof(text), "%d x %d", ScaledSide(width, scale), ScaledSide(height, scale));
  t.outputText = text;
  return t;
}

PreviewPlace WebcamPreviewPlace(int32_t width, int32_t height, int32_t clientWidth) {
  PreviewPlace place;
  if (width <= 0 || height <= 0 || clientWidth <= 0) return place;
  int32_t w, h;
  // The side that fills its limit first decides: 1280 x 720 gives 4 > 3, so w = 320 and h = 180. A
  // client width of 1156 doubles that to 640 x 360 at (16, 16).
  if (width / 320.0 > height / 240.0) {
    w = 320;
    h = static_cast<int32_t>(320.0 / width * height);
  } else {
    w = static_cast<int32_t>(240.0 / height * width);
    h = 240;
  }
  const double a = clientWidth / 578.0;
  place.width = static_cast<int32_t>(w * a);
  place.height = static_cast<int32_t>(h * a);
  place.left = place.top = static_cast<int32_t>(8 * a);
  return place;
}

FitSize MoviePreviewBox(int32_t width, int32_t height, int32_t clientWidth) {
  FitSize box;
  if (width <= 0 || height <= 0) return box;
  double w, h;
  // Compares scale factors and takes the smaller, so neither side leaves the 320 x 240 box.
  if (240.0 / height > 320.0 / width) {
    w = 320;
    h = static_cast<int32_t>(height * 320.0 / width);
  } else {
    w = static_cast<int32_t>(width * 240.0 / height);
    h = 240;
  }
  const double k = clientWidth / 503.0;
  box.width = static_cast<int32_t>(w * k);
  box.height = static_cast<int32_t>(h * k);
  return box;
}

int32_t SeekStepTarget(SeekStep step, int32_t posMs, double rate, int32_t durationMs) {
  // Truncated to whole milliseconds: 30 frames per second step by 33 ms, and a rate of 0 or less
  // does not move at all.
  const int32_t frame = rate > 0 ? static_cast<int32_t>(1000 / rate) : 0;
  // Forward steps stop one millisecond before the end, or at 0 when the duration is 0.
  const int32_t last = std::max(durationMs - 1, 0);
  switch (step) {
    case SeekStep::kFrameOn: return std::min(posMs + frame, last);
    case SeekStep::kFrameBack: return std::max(posMs - frame, 0);
    case SeekStep::kSecondOn: return std::min(posMs + 1000, last);
    case SeekStep::kSecondBack: return std::max(posMs - 1000, 0);
  }
  return posMs;
}

int32_t TypedPositionTarget(float seconds, int64_t duration, float* shownSeconds) {
  if (seconds < 0) seconds = 0;
  int64_t t = static_cast<int64_t>(static_cast<double>(seconds) * 1000 * 10000);
  // The end itself is out of range. For a 5-second movie, typing 5 gives t = 49,999,999, so the
  // edit shows 4.999 and the result is 4999 ms.
  if (t >= duration) {
    t = std::max<int64_t>(duration - 1, 0);
    seconds = static_cast<float>((t / 10000) / 1000.0);
  }
  if (shownSeconds) *shownSeconds = seconds;
  return static_cast<int32_t>(t / 10000);
}

}  // namespace qx::picture
