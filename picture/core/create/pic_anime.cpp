#include "picture/core/create/pic_anime.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/pixel/scale.h"

namespace qx::picture {

namespace {

// A period's values at one frame.
struct PeriodState {
  int32_t x = 0, y = 0;
  double scale = 1.0;
  double transparency = 0.0;
};

// The most resized pixels held at once (64 MB).
constexpr int64_t kBandPixels = int64_t(16) << 20;

// A scale of 0 or less (only a settings file gives one) stays as it is, so
// that it draws nothing; any other is brought into the dialog's range.
double ClampScale(double s) {
  if (!(s > 0.0)) return 0.0;
  return std::clamp(s, kPicAnimeMinScale, kPicAnimeMaxScale);
}

double ClampTransparency(double t) {
  if (!(t >= 0.0)) return 0.0;
  return std::min(t, 1.0);
}

int32_t ClampPosition(int32_t v) {
  return std::clamp(v, -kPicAnimeMaxPosition, kPicAnimeMaxPosition);
}

PeriodState StateAt(const PicAnimePeriod& p, int32_t i) {
  const int32_t frames = PeriodFrames(p);
  const double sx = ClampPosition(p.startX), sy = ClampPosition(p.startY);
  const double ss = ClampScale(p.startScale), st = ClampTransparency(p.startTransparency);
  PeriodState s;
  if (frames < 2) {
    s.x = int32_t(sx);
    s.y = int32_t(sy);
    s.scale = ss;
    s.transparency = st;
    return s;
  }
  const double ex = ClampPosition(p.endX), ey = ClampPosition(p.endY);
  const double es = ClampScale(p.endScale), et = ClampTransparency(p.endTransparency);
  const double steps = double(frames - 1), k = double(i);
  s.x = int32_t((ex - sx) / steps * k + sx);
  s.y = int32_t((ey - sy) / steps * k + sy);
  s.scale = (es - ss) / steps * k + ss;
  s.transparency = (et - st) / steps * k + st;
  return s;
}

}  // namespace

PicAnimePeriod OneFramePeriod() {
  PicAnimePeriod p;
  p.frameCount = 1;
  return p;
}

PicAnimeSettings PicAnimeFailureSettings() {
  PicAnimeSettings s;
  s.periods = {OneFramePeriod()};
  return s;
}

int32_t PeriodFrames(const PicAnimePeriod& period) {
  return std::clamp(period.frameCount, 1, kPicAnimeMaxFrames);
}

int64_t PeriodFileNumber(const PicAnimePeriod& period, int32_t i) {
  const int64_t first = std::max(period.firstFile, 0), last = std::max(period.lastFile, 0);
  if (period.repeat) {
    const int64_t cycle = last - first + 1;
    if (cycle < 1) return first;
    return first + int64_t(i) % cycle;
  }
  return std::min(first + int64_t(i), last);
}

bool DrawPeriodFrame(CreatorSource& source, const PicAnimePeriod& period, int32_t i, uint32_t* frame, int32_t width,
                     int32_t height, PicAnimeCache* cache) {
  if (width < 1 || height < 1) return false;
  const int64_t file = PeriodFileNumber(period, i);
  PicAnimeCache local;
  PicAnimeCache& c = cache ? *cache : local;
  if (c.file != file || c.file < 0) {
    c.file = -1;
    c.picture = file <= INT32_MAX ? source.PagePixels(int32_t(file), 0) : CreatorPicture{};
    const CreatorPicture& pic = c.picture;
    if (pic.width < 1 || pic.height < 1 || pic.pixels.size() < size_t(pic.width) * size_t(pic.height)) {
      c.picture = {};
      return false;
    }
    c.file = file;
  }
  const CreatorPicture& pic = c.picture;
  const PeriodState s = StateAt(period, i);
  std::fill_n(frame, size_t(width) * size_t(height), 0u);
  if (!(s.scale > 0.0)) return true;

  // The picture's size in the frame: each side at least one pixel.
  int64_t w = pic.width, h = pic.height;
  if (s.scale != 1.0) {
    w = std::clamp<int64_t>(int64_t(double(pic.width) * s.scale), 1, INT32_MAX);
    h = std::clamp<int64_t>(int64_t(double(pic.height) * s.scale), 1, INT32_MAX);
  }
  int64_t left = s.x, top = s.y;
  if (period.centred) {
    left -= w / 2;
    top -= h / 2;
  }
  // Only the rows and columns that land in the frame are made.
  const int64_t r0 = std::max<int64_t>(0, -top), r1 = std::min<int64_t>(h, int64_t(height) - top);
  const int64_t c0 = std::max<int64_t>(0, -left), c1 = std::min<int64_t>(w, int64_t(width) - left);
  if (r0 >= r1 || c0 >= c1) return true;

  const double keep = 1.0 - s.transparency;
  uint32_t alpha[256];
  for (uint32_t a = 0; a < 256; ++a) alpha[a] = uint32_t(double(a) * keep) << 24;
  auto put = [&](const uint32_t* rows, size_t stride, int64_t first, int64_t end) {
    for (int64_t r = first; r < end; ++r) {
      const uint32_t* in = rows + size_t(r - first) * stride;
      uint32_t* out = frame + size_t(height - 1 - (top + r)) * size_t(width);
      for (int64_t j = c0; j < c1; ++j) out[size_t(left + j)] = (in[j] & 0x00FFFFFFu) | alpha[in[j] >> 24];
    }
  };
  if (w == pic.width && h == pic.height) {
    put(pic.pixels.data() + size_t(r0) * size_t(w), size_t(w), r0, r1);
    return true;
  }
  // The resized rows are made a band at a time, so that a large scale of a
  // large picture needs no more than kBandPixels of memory (a row at the
  // least); each band holds the bytes the whole resize has there.
  const int64_t band = std::max<int64_t>(1, std::min<int64_t>(r1 - r0, kBandPixels / w));
  c.scaled.resize(size_t(w) * size_t(band));
  for (int64_t first = r0; first < r1; first += band) {
    const int64_t end = std::min(r1, first + band);
    ResizeRgb32RowRange(reinterpret_cast<const uint8_t*>(pic.pixels.data()), pic.width, pic.height,
                        reinterpret_cast<uint8_t*>(c.scaled.data()), int32_t(w), int32_t(h), int32_t(first),
                        int32_t(end - 1));
    put(c.scaled.data(), size_t(w), first, end);
  }
  return true;
}

PicAnimeFrames::PicAnimeFrames(CreatorSource& source, const PicAnimeSettings& settings)
    : source_(source), settings_(settings) {
  int64_t total = 0;
  for (const PicAnimePeriod& p : settings_.periods) total += PeriodFrames(p);
  total_ = int32_t(std::min<int64_t>(total, INT32_MAX));
}

void PicAnimeFrames::RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) {
  const size_t area = size_t(width) * size_t(height);
  // The first frame starts transparent.
  if (frame_.size() != area) frame_.assign(area, 0);
  int32_t i = index;
  for (const PicAnimePeriod& p : settings_.periods) {
    const int32_t n = PeriodFrames(p);
    if (i < n) {
      DrawPeriodFrame(source_, p, i, frame_.data(), width, height, &cache_);
      break;
    }
    i -= n;
  }
  std::memcpy(out, frame_.data(), area * sizeof(uint32_t));
}

}  // namespace qx::picture
