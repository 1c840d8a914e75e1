/*
 * Helps sound dialogs with play time text, level meters and the choice of an output file; the
 * functions keep no state between calls.
 */
#include "cutter/ui/sound_dialog_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cutter/export/audio_output.h"
#include "cutter/ui/export_commands.h"
#include "ui/canvas.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

void SplitTime(double seconds, int64_t* h, int64_t* m, int64_t* s) {
  // Negative, NaN and huge values become 0, keeping the cast in range. 3725.9 gives 1, 2 and 5.
  int64_t t = seconds > 0 && seconds < 9e15 ? static_cast<int64_t>(seconds) : 0;
  *h = t / 3600;
  *m = t / 60 % 60;
  *s = t % 60;
}

}  // namespace

std::string PlayTimeText(double position, double total) {
  int64_t h, m, s, th, tm, ts;
  SplitTime(position, &h, &m, &s);
  SplitTime(total, &th, &tm, &ts);
  char text[96];
  std::snprintf(text, sizeof text, "(%02lld:%02lld:%02lld / %02lld:%02lld:%02lld)", static_cast<long long>(h),
                static_cast<long long>(m), static_cast<long long>(s), static_cast<long long>(th),
                static_cast<long long>(tm), static_cast<long long>(ts));
  return text;
}

// Samples are little-endian and alternate left, right. Fewer than 4 bytes give two zero levels.
void PeakLevels(const uint8_t* pcm16, int32_t bytes, double* left, double* right) {
  int32_t peak[2] = {0, 0};
  const int32_t values = bytes / 4;  // the first half, as 16-bit values
  for (int32_t i = 0; i < values; ++i) {
    const int16_t v = static_cast<int16_t>(pcm16[2 * i] | (pcm16[2 * i + 1] << 8));
    // Widened first, because the absolute value of -32768 does not fit in 16 bits.
    peak[i & 1] = std::max(peak[i & 1], std::abs(static_cast<int32_t>(v)));
  }
  *left = std::min(1.0, peak[0] / 32767.0);
  *right = std::min(1.0, peak[1] / 32767.0);
}

void PaintLevelBar(qxui::Canvas& canvas, double level) {
  const int bw = canvas.Width(), bh = canvas.Height();
  canvas.FillRect(0, 0, bw, bh, qxui::Rgb(0, 0, 0));
  // Two pixels stay free at each edge: height 104 at level 0.5 gives a bar of 50 from y 52.
  const int f = static_cast<int>((bh - 4) * std::clamp(level, 0.0, 1.0));
  if (f > 0 && bw > 4) canvas.FillRect(2, bh - f - 2, bw - 4, f, qxui::Rgb(0, 255, 0));
}

AudioOutputChoice ChooseAudioOutput(const std::string& title, int* filterIndex, const std::string& start) {
  AudioOutputChoice c;
  std::string path = qxui::ChooseSaveFile(title, kAudioOutputFilter, start, "wma", filterIndex);
  if (path.empty()) return c;
  // The filter index counts from 1, kinds from 0; an index of 0 also gives kind 0.
  c.kind = std::clamp(std::min(*filterIndex, kAudioOutputKinds) - 1, 0, kAudioOutputKinds - 1);
  path = WithExtension(path, AudioOutputExtension(c.kind));
  // Asked after the extension is settled, so it concerns the final name. An empty path means
  // cancelled or declined.
  if (ConfirmOutputFile(path)) c.path = path;
  return c;
}

}  // namespace qx::cutter
