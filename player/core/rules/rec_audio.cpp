/*
 * Turns the recording dialog's choices into settings, measures and lays out the level meters, and
 * runs the recording job. The job picks a free file name, enters busy mode, opens the capture
 * through the functions it was given, and then polls for the abort request while it renews the
 * elapsed time. Closing the capture comes after the loop, and its result decides whether the
 * failure message appears.
 */
#include "player/core/rules/rec_audio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/pixel/level_meter.h"
#include "engine/queue/que.h"
#include "player/sources/capture/audio_capture.h"

namespace qx::player {

namespace {

// The dialog's lists are built from these tables and MapRecordingChoice reads them by position,
// with the last entry of each written there as its fallback value. A change of order or length
// here must be matched there.
constexpr int32_t kWavRates[] = {48000, 44100, 32000, 22050, 11025, 8000};
constexpr int32_t kM4aRates[] = {48000, 44100};
constexpr int32_t kM4aBitRates[] = {192000, 160000, 128000, 96000};
// How many "_n" names a recording tries before it gives up.
constexpr int32_t kNameTries = 65536;
// How often the job looks at the overlay's button.
constexpr uint32_t kJobPollMs = 100;

std::vector<std::string> RateTexts(const int32_t* rates, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(std::to_string(rates[i]) + "Hz");
  return out;
}

}  // namespace

std::vector<std::string> RecordingRateItems(bool m4a) {
  return m4a ? RateTexts(kM4aRates, std::size(kM4aRates)) : RateTexts(kWavRates, std::size(kWavRates));
}

std::vector<std::string> RecordingBitsItems(bool m4a) {
  if (!m4a) return {"16Bit", "8Bit"};
  std::vector<std::string> out;
  for (int32_t r : kM4aBitRates) out.push_back(std::to_string(r / 1000) + "kbps");
  return out;
}

const char* RecordingBitsLabel(bool m4a) {
  return m4a ? "ビットレート(&B)" : "ビット数(&B)";
}

// A format index other than 1 means WAV. Format 1 with rate 0 and bits 2 gives M4A at 48000 Hz and
// 128000 bit/s; an index of -1 falls through to the last choice.
RecordingSettings MapRecordingChoice(int32_t formatIndex, int32_t rateIndex, int32_t bitsIndex, int32_t stereo,
                                     double gain) {
  RecordingSettings s;
  s.channels = stereo ? 2 : 1;
  s.gain = gain;
  if (formatIndex == 1) {
    s.m4a = 1;
    s.rate = rateIndex == 0 ? 48000 : 44100;
    s.bitRate = bitsIndex >= 0 && bitsIndex < 3 ? kM4aBitRates[bitsIndex] : 96000;
    s.bits = 16;
  } else {
    s.m4a = 0;
    s.rate = rateIndex >= 0 && rateIndex < 5 ? kWavRates[rateIndex] : 8000;
    s.bits = bitsIndex == 0 ? 16 : 8;
    s.bitRate = 0;
  }
  return s;
}

// ---- meters ----

void RecordingMeter::BlockLevels(const int16_t* samples, int32_t frames, double gain, double* left, double* right) {
  // Samples are widened before abs, so -32768 becomes 32768 without overflow. At gain 1 that is
  // slightly above 1.0, which Take limits.
  int32_t peak[2] = {0, 0};
  for (int32_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) peak[c] = std::max(peak[c], std::abs(int32_t(samples[2 * i + c])));
  *left = peak[0] * gain / 32767.0;
  *right = peak[1] * gain / 32767.0;
}

bool RecordingMeter::Take(CRingBuffer& ring, double gain) {
  int16_t block[kBlockBytes / 2];
  bool any = false;
  double l = 0, r = 0;
  // Strictly more than a block is needed: a ring with exactly 3528 bytes is left alone.
  while (ring.GetUsed() > kBlockBytes) {
    const int32_t got = ring.Read(block, kBlockBytes, 0);
    // A frame is 4 bytes, two 16-bit channels; less than one frame cannot be measured.
    if (got < 4) break;
    double bl = 0, br = 0;
    BlockLevels(block, got / 4, gain, &bl, &br);
    l = std::max(l, bl);
    r = std::max(r, br);
    any = true;
  }
  if (!any) return false;
  left = std::min(l, 1.0);
  right = std::min(r, 1.0);
  return true;
}

// Sizes and places are cut to whole pixels after scaling. A client area of 928 x 474 has scale 2
// both ways: bars of 36 x 160 at x 810 and 850, top 140.
RecordingMeterLayout RecordingMeterLayout::For(int32_t clientWidth, int32_t clientHeight) {
  RecordingMeterLayout g;
  g.sx = clientWidth / 464.0;
  g.sy = clientHeight / 237.0;
  g.width = static_cast<int32_t>(18 * g.sx);
  g.height = static_cast<int32_t>(80 * g.sy);
  g.leftX = static_cast<int32_t>(405 * g.sx);
  g.rightX = static_cast<int32_t>(425 * g.sx);
  g.top = static_cast<int32_t>(70 * g.sy);
  return g;
}

RecordingMeterLayout::Fill RecordingMeterLayout::BarFill(double level) const {
  const MeterBarRect r = MeterBarFill(width, height, level);
  return Fill{r.x, r.y, r.width, r.height};
}

// ---- the job ----

std::string RecordingFileName(const std::string& root, const qx::LocalTime& t, bool m4a,
                              const std::function<bool(const std::string&)>& exists) {
  std::string folder = root;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const std::string base = folder + "/" + stamp, ext = m4a ? ".m4a" : ".wav";
  std::string path = base + ext;
  // The plain name is tested first, then "_1" and so on; the result is empty once the plain name
  // and "_1" to "_65536" are all taken.
  for (int32_t n = 1; exists(path); ++n) {
    if (n > kNameTries) return std::string();
    path = base + "_" + std::to_string(n) + ext;
  }
  return path;
}

std::string RecordingBusyText(int64_t elapsedMs, const std::string& device) {
  // A negative time shows as zero. 3725000 ms is 3725 s and reads 01:02:05; hours are not wrapped
  // at 24.
  const int64_t s = std::max<int64_t>(0, elapsedMs / 1000);
  char text[64];
  std::snprintf(text, sizeof text, "録音中 (%02d:%02d:%02d) - ", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return text + device;
}

RecordingCapture AudioCaptureRecording(std::shared_ptr<CAudioCapture> capture) {
  if (!capture) capture = std::make_shared<CAudioCapture>();
  RecordingCapture r;
  // Both functions hold the shared pointer, so the capture object lives as long as either of them.
  r.open = [capture](const RecordingSettings& s, const std::string& path) {
    return capture->Open(s.deviceName, path, s.m4a, s.rate, s.channels, s.bits, s.bitRate, s.gain) != 0;
  };
  r.close = [capture] { return capture->Close() != 0; };
  return r;
}

void RecordAudioJob(FileOpHost& host, const RecordingSettings& settings, const std::string& root,
                    RecordingCapture capture) {
  const std::string path = RecordingFileName(root, qx::ClockLocalTime(), settings.m4a != 0, [](const std::string& p) {
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
      std::fclose(f);
      return true;
    }
    return false;
  });
  // Busy mode has not been entered yet, so there is none to leave.
  if (path.empty()) {
    host.Message(kNoRecordingNameMessage);
    return;
  }
  const uint64_t start = qx::ClockMs();
  // Set before busy mode starts: a negative percentage gives the overlay its "処理の終了" button and no
  // bar.
  host.SetProgress(-1);
  host.EnterBusy(RecordingBusyText(0, settings.deviceName), true);
  // Nothing to record from: the job ends rather than show a recording that
  // writes nothing.
  if (!capture.open || !capture.open(settings, path)) {
    host.LeaveBusy();
    host.Message(kRecordingFailedMessage);
    return;
  }
  // Matches the 0 seconds already on show, so the first renewal comes when a full second has
  // passed.
  int64_t shown = 0;
  while (!host.AbortRequested()) {
    qx::ClockSleep(kJobPollMs);
    // Taken from the clock and not from counted sleeps, so late wake-ups do not add up to a wrong
    // time.
    const auto seconds = static_cast<int64_t>((qx::ClockMs() - start) / 1000);
    if (seconds != shown) {
      shown = seconds;
      host.EnterBusy(RecordingBusyText(seconds * 1000, settings.deviceName), false);
    }
  }
  // A missing close function counts as a complete file.
  const bool complete = capture.close ? capture.close() : true;
  host.LeaveBusy();
  if (!complete) host.Message(kRecordingFailedMessage);
}

}  // namespace qx::player
