/*
 * Turns a movie list into text and back, and carries the picture and sound adjustments between the
 * settings and the list. The text is a header, a path-mode line for the newer header, then item
 * lines and sections that begin with "*". Writing first checks that the paths to be saved fit the
 * base and only then builds the text. Reading converts the bytes to UTF-8 and moves one cursor
 * through the lines, which the section readers share. Record readers and writers agree only by
 * field position, so a change to one needs the same change to the other.
 */
#include "cutter/core/movie_list.h"

#include <charconv>
#include <cstring>

#include "cutter/core/cut_list.h"
#include "platform/text.h"

namespace qx::cutter {

namespace {

// ---- numbers in the C locale ------------------------------------------------

void AppendReal(std::string* out, double v, int precision) {
  // Room for the largest double in fixed notation (309 digits) with its sign,
  // point and decimals: a start read from a file may be that large.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  out->append(buf, r.ptr);
}

void AppendInt(std::string* out, int64_t v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

// std::from_chars accepts neither leading blanks nor a plus sign, so both are taken off before the
// number is parsed.
std::string_view SkipSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return s;
}

// The leading integer of a field as "%d" reads it; false when there is none.
bool ParseInt(std::string_view s, int32_t* v) {
  // Parsed in 64 bits so that a value outside the 32-bit range is seen and refused instead of
  // wrapping. Text after the digits is ignored, and on failure the target keeps its old value.
  s = SkipSpaces(s);
  int64_t wide = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), wide);
  if (r.ec != std::errc() || wide < INT32_MIN || wide > INT32_MAX) return false;
  *v = static_cast<int32_t>(wide);
  return true;
}

// Stops at the first character that is not part of the number, which is what lets
// ParseTransitionCaption read 1.5 from "1.500秒". It also accepts "inf" and "nan", so callers must
// check the range themselves.
bool ParseReal(std::string_view s, double* v) {
  s = SkipSpaces(s);
  double d = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (r.ec != std::errc()) return false;
  *v = d;
  return true;
}

// A field of a value line; a field that is missing or does not parse is 0.
int32_t IntField(std::string_view values, int n) {
  int32_t v = 0;
  return ParseInt(GetColonField(values, n), &v) ? v : 0;
}
double RealField(std::string_view values, int n) {
  double v = 0;
  return ParseReal(GetColonField(values, n), &v) ? v : 0.0;
}

// Reals get three decimals, so 12.34567 becomes "12.346:". The colon closes a field rather than
// separating two, so the last one has it too.
template <class T>
void Field(std::string* out, T v) {
  if constexpr (std::is_floating_point_v<T>)
    AppendReal(out, v, 3);
  else
    AppendInt(out, v);
  out->push_back(':');
}

void Line(std::string* out, std::string_view text) {
  out->append(text);
  out->append("\r\n");
}

// ---- ranges -----------------------------------------------------------------

template <class T>
void Keep(T& v, T lo, T hi, T def) {
  // Replaces rather than clamps: 150 in a range of 0 to 100 becomes the default, not 100. The test
  // is negated so that NaN, which fails both comparisons, is replaced as well.
  if (!(v >= lo && v <= hi)) v = def;
}

// ---- reading ------------------------------------------------------------------

class Lines {
 public:
  // Holds only a view, and the lines it hands out are views into the same text, so the text must
  // outlive them all.
  explicit Lines(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}
  size_t Position() const { return pos_; }
  // The next line without its LF or CR LF; false at the end of the text.
  bool Next(std::string_view* line) {
    // A final line break does not yield an extra empty line: "a" followed by LF is one line.
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    const size_t next = end == std::string_view::npos ? text_.size() : end + 1;
    if (end == std::string_view::npos) end = text_.size();
    std::string_view l = text_.substr(pos_, end - pos_);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    pos_ = next;
    *line = l;
    return true;
  }
  // Lines still to come (an upper bound on what a count may claim).
  size_t Remaining() const {
    // Counts line breaks from the cursor on, plus one for a last line without a break, so it
    // agrees with the number of times Next would succeed.
    size_t n = 0;
    for (size_t i = pos_; i < text_.size(); ++i)
      if (text_[i] == '\n') ++n;
    if (pos_ < text_.size() && text_.back() != '\n') ++n;
    return n;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// A count line: a number 0 .. the lines left (each counted record takes at
// least one line).
bool ReadCount(Lines& lines, int32_t* count) {
  // A count of 5 with three lines left is refused here, before a record is read. The count may
  // already have been written when this returns false.
  std::string_view line;
  if (!lines.Next(&line) || !ParseInt(line, count)) return false;
  return *count >= 0 && static_cast<size_t>(*count) <= lines.Remaining();
}

// The value line of a record: it must begin with ">"; its fields follow.
bool ReadValues(Lines& lines, std::string_view* values) {
  std::string_view line;
  if (!lines.Next(&line) || line.empty() || line.front() != '>') return false;
  *values = line.substr(1);
  return true;
}

// The next "#" line of a counted section, skipping other lines; false at the
// end of the file.
bool NextHashLine(Lines& lines, std::string_view* rest) {
  std::string_view line;
  while (lines.Next(&line)) {
    if (!line.empty() && line.front() == '#') {
      *rest = line.substr(1);
      return true;
    }
  }
  return false;
}

// count track records: a "#" path line and a ">start:volume:" line each; a
// line that is not "#" uses up one of the count.
bool ReadTrackLines(Lines& lines, int32_t count, const std::string& base, std::vector<AudioTrackLine>* tracks,
                    bool emptyLineFails = false) {
  // Without emptyLineFails an empty line uses up one of the count like other lines without "#". On
  // failure the records read so far stay in the vector, which is why ReadSection passes a local
  // one.
  std::string_view line, v;
  for (int32_t i = 0; i < count; ++i) {
    if (!lines.Next(&line) || (emptyLineFails && line.empty())) return false;
    if (line.empty() || line.front() != '#') continue;
    const std::string path = JoinPath(base, line.substr(1));
    if (!ReadValues(lines, &v)) return false;
    // Missing fields become 0, so a bare ">" gives volume 0, unlike the 100 that the Sound section
    // assumes.
    tracks->push_back({path, RealField(v, 0), IntField(v, 1)});
  }
  return true;
}

// The next "#" line of a counted record; other lines are passed over, an
// empty one fails when emptyLineFails. False at the end of the text.
bool NextRecordLine(Lines& lines, std::string_view* rest, bool emptyLineFails) {
  if (!emptyLineFails) return NextHashLine(lines, rest);
  std::string_view line;
  while (lines.Next(&line)) {
    if (line.empty()) return false;
    if (line.front() == '#') {
      *rest = line.substr(1);
      return true;
    }
  }
  return false;
}

// count overlay records: a "#" path line (joined with base) and a
// ">kind:start:end:fade-in:fade-out:x:y:" line each.
bool ReadOverlayRecords(Lines& lines, int32_t count, const std::string& base, std::vector<TelopPicEntry>* out,
                        bool emptyLineFails) {
  std::string_view line, v;
  for (int32_t i = 0; i < count; ++i) {
    // Lines without "#" do not use up the count here, unlike in ReadTrackLines, so a list with too
    // few records runs on until the text ends and then fails.
    if (!NextRecordLine(lines, &line, emptyLineFails)) return false;
    TelopPicEntry e;
    e.path = JoinPath(base, line);
    if (!ReadValues(lines, &v)) return false;
    e.kind = IntField(v, 0);
    e.start = RealField(v, 1);
    e.end = RealField(v, 2);
    e.fadeIn = RealField(v, 3);
    e.fadeOut = RealField(v, 4);
    e.x = IntField(v, 5);
    e.y = IntField(v, 6);
    out->push_back(std::move(e));
  }
  return true;
}

// count zoom records: a "#" name line and a line of the ten values.
bool ReadZoomRecords(Lines& lines, int32_t count, std::vector<ZoomRegion>* out, bool emptyLineFails) {
  std::string_view line, v;
  for (int32_t i = 0; i < count; ++i) {
    if (!NextRecordLine(lines, &line, emptyLineFails)) return false;
    ZoomRegion z;
    z.name = CutZoomName(line);
    if (!ReadValues(lines, &v)) return false;
    // The pointers stand in the order of the fields on the line, which must stay the order
    // AppendZoomLines writes.
    double* f[10] = {&z.start,  &z.end,    &z.zoomIn,   &z.zoomOut, &z.startScale,
                     &z.startX, &z.startY, &z.endScale, &z.endX,    &z.endY};
    for (int k = 0; k < 10; ++k) *f[k] = RealField(v, k);
    out->push_back(std::move(z));
  }
  return true;
}

// Sets the section's bit in list->sections once its lines have been read, which ReadMovieList uses
// to tell what was found. Counted sections are parsed into a local vector and moved in at the end,
// so a broken one leaves the list's previous records in place. Sections with one value line write
// straight into the adjustments, and the repair at the end then covers them.
bool ReadSection(std::string_view name, Lines& lines, const std::string& base, MovieList* list) {
  std::string_view line, v;
  Adjustments& a = list->adjust;
  if (name == "Sound") {
    if (!lines.Next(&line)) return false;
    list->sections |= kSectionSound;
    list->tracks.clear();
    list->audioTrackMode = line.empty() ? 0 : 1;
    // Start 0 and volume 100 are exactly what WriteMovieList demands of a track before it uses
    // this short form. An empty line stands for no track and mode 0.
    if (!line.empty()) list->tracks.push_back({JoinPath(base, line), 0.0, 100});
  } else if (name == "MixAudio") {
    int32_t mode = 0, count = 0;
    if (!lines.Next(&line) || !ParseInt(line, &mode) || !ReadCount(lines, &count)) return false;
    std::vector<AudioTrackLine> tracks;
    if (!ReadTrackLines(lines, count, base, &tracks)) return false;
    list->sections |= kSectionMixAudio;
    list->audioTrackMode = mode != 0 ? 1 : 0;
    list->tracks = std::move(tracks);
  } else if (name == "Telop") {
    int32_t count = 0;
    if (!ReadCount(lines, &count)) return false;
    std::vector<TelopPicEntry> overlays;
    if (!ReadOverlayRecords(lines, count, base, &overlays, false)) return false;
    list->sections |= kSectionTelop;
    list->overlays = std::move(overlays);
  } else if (name == "Zoom") {
    int32_t count = 0;
    if (!ReadCount(lines, &count)) return false;
    std::vector<ZoomRegion> zooms;
    if (!ReadZoomRecords(lines, count, &zooms, false)) return false;
    list->sections |= kSectionZoom;
    list->zooms = std::move(zooms);
  } else if (name == "Aspect") {
    if (!ReadValues(lines, &v)) return false;
    list->sections |= kSectionAspect;
    a.aspectOn = IntField(v, 0);
    a.aspectWidth = RealField(v, 1);
    a.aspectHeight = RealField(v, 2);
  } else if (name == "Trimming") {
    if (!ReadValues(lines, &v)) return false;
    list->sections |= kSectionTrimming;
    a.trimmingOn = IntField(v, 0);
    a.trimX = IntField(v, 1);
    a.trimY = IntField(v, 2);
    a.trimWidth = IntField(v, 3);
    a.trimHeight = IntField(v, 4);
  } else if (name == "Video") {
    if (!ReadValues(lines, &v)) return false;
    list->sections |= kSectionVideo;
    for (int i = 0; i < kAdjustmentCount; ++i) {
      // Switch and value alternate: adjustment 2 has its switch in field 4 and its value in field
      // 5.
      a.videoOn[i] = IntField(v, 2 * i);
      a.video[i] = IntField(v, 2 * i + 1);
    }
  } else if (name == "NoiseFilter") {
    if (!ReadValues(lines, &v)) return false;
    list->sections |= kSectionNoiseFilter;
    a.noiseOn = IntField(v, 0);
    a.noiseRange = IntField(v, 1);
    a.noiseStrength = IntField(v, 2);
    a.noiseSensitivity = IntField(v, 3);
  } else if (name == "Equalizer") {
    if (!ReadValues(lines, &v)) return false;
    list->sections |= kSectionEqualizer;
    a.equalizerOn = IntField(v, 0);
    for (int i = 0; i < kEqualizerBands; ++i) a.equalizerGain[i] = IntField(v, 1 + i);
    // The writer puts the booster right behind the bands, so the fixed field 11 fits only while
    // the bands fill fields 1 to 10.
    a.equalizerBooster = IntField(v, 11);
  } else if (name == "AudioDelay") {
    if (!ReadValues(lines, &v)) return false;
    list->sections |= kSectionAudioDelay;
    a.audioOffsetOn = IntField(v, 0);
    a.audioOffsetLossless = IntField(v, 1);
    a.audioOffset = RealField(v, 2);
  }
  // Any other section name is passed over.
  a = RepairAdjustments(a);
  return true;
}

}  // namespace

// ---- adjustments ------------------------------------------------------------

Adjustments AdjustmentsOf(const CutterSettings& s) {
  // Gathers values spread over three settings records into one. StoreAdjustments is its exact
  // reverse, so a new adjustment has to be added to both.
  Adjustments a;
  const CutterConfig& c = s.config;
  a.aspectOn = c.aspectOn;
  a.aspectWidth = c.aspectWidth;
  a.aspectHeight = c.aspectHeight;
  a.trimmingOn = c.trimmingOn;
  a.trimX = c.trimX;
  a.trimY = c.trimY;
  a.trimWidth = c.trimWidth;
  a.trimHeight = c.trimHeight;
  for (int i = 0; i < kAdjustmentCount; ++i) {
    a.videoOn[i] = c.adjustOn[i];
    a.video[i] = c.adjustValue[i];
  }
  a.noiseOn = s.config2.noiseOn;
  a.noiseRange = s.config2.noiseRange;
  a.noiseStrength = s.config2.noiseStrength;
  a.noiseSensitivity = s.config2.noiseSensitivity;
  a.equalizerOn = s.config1.equalizerOn;
  for (int i = 0; i < kEqualizerBands; ++i) a.equalizerGain[i] = s.config1.equalizerGain[i];
  a.equalizerBooster = s.config1.equalizerBooster;
  a.audioOffsetOn = s.config2.audioOffsetOn;
  a.audioOffsetLossless = s.config2.audioOffsetLossless;
  a.audioOffset = s.config2.audioOffset;
  return a;
}

// Copies the values as they are; the range check is the work of RepairAdjustments alone.
void StoreAdjustments(const Adjustments& a, CutterSettings* s) {
  CutterConfig& c = s->config;
  c.aspectOn = a.aspectOn;
  c.aspectWidth = a.aspectWidth;
  c.aspectHeight = a.aspectHeight;
  c.trimmingOn = a.trimmingOn;
  c.trimX = a.trimX;
  c.trimY = a.trimY;
  c.trimWidth = a.trimWidth;
  c.trimHeight = a.trimHeight;
  for (int i = 0; i < kAdjustmentCount; ++i) {
    c.adjustOn[i] = a.videoOn[i];
    c.adjustValue[i] = a.video[i];
  }
  s->config2.noiseOn = a.noiseOn;
  s->config2.noiseRange = a.noiseRange;
  s->config2.noiseStrength = a.noiseStrength;
  s->config2.noiseSensitivity = a.noiseSensitivity;
  s->config1.equalizerOn = a.equalizerOn;
  for (int i = 0; i < kEqualizerBands; ++i) s->config1.equalizerGain[i] = a.equalizerGain[i];
  s->config1.equalizerBooster = a.equalizerBooster;
  s->config2.audioOffsetOn = a.audioOffsetOn;
  s->config2.audioOffsetLossless = a.audioOffsetLossless;
  s->config2.audioOffset = a.audioOffset;
}

// Judges each field on its own, so one bad value does not reset its neighbours. The defaults come
// from a freshly constructed Adjustments, except for the video values and equalizer gains, which
// fall back to 0.
Adjustments RepairAdjustments(Adjustments a) {
  const Adjustments d;
  Keep(a.aspectOn, 0, 1, d.aspectOn);
  Keep(a.aspectWidth, 1.0, 9999.0, d.aspectWidth);
  Keep(a.aspectHeight, 1.0, 9999.0, d.aspectHeight);
  Keep(a.trimmingOn, 0, 1, d.trimmingOn);
  Keep(a.trimX, 0, 9999, d.trimX);
  Keep(a.trimY, 0, 9999, d.trimY);
  Keep(a.trimWidth, 1, 9999, d.trimWidth);
  Keep(a.trimHeight, 1, 9999, d.trimHeight);
  for (int i = 0; i < kAdjustmentCount; ++i) {
    // Hue has the narrower range: 95 becomes 0 for hue but stays 95 for the other adjustments.
    const int32_t limit = i == kHue ? 90 : 100;
    Keep(a.videoOn[i], 0, 1, 0);
    Keep(a.video[i], -limit, limit, 0);
  }
  Keep(a.noiseOn, 0, 1, d.noiseOn);
  Keep(a.noiseRange, 0, 2, d.noiseRange);
  Keep(a.noiseStrength, 0, 100, d.noiseStrength);
  Keep(a.noiseSensitivity, 0, 100, d.noiseSensitivity);
  Keep(a.equalizerOn, 0, 1, d.equalizerOn);
  for (auto& g : a.equalizerGain) Keep(g, -18, 18, 0);
  Keep(a.equalizerBooster, -18, 18, d.equalizerBooster);
  Keep(a.audioOffsetOn, 0, 1, d.audioOffsetOn);
  Keep(a.audioOffsetLossless, 0, 1, d.audioOffsetLossless);
  Keep(a.audioOffset, -10.0, 10.0, d.audioOffset);
  return a;
}

// ---- paths --------------------------------------------------------------------

std::string GetFolderOfPath(std::string_view path) {
  // Keeps the slash, so "/a/b.mvl" gives "/a/" and a name can be appended directly. A path without
  // a slash gives an empty folder, which JoinPath and MakeRelativePath treat as no folder at all.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

// Compares byte by byte and relies on the folder ending in a slash: "/a/" turns "/a/b/c.avi" into
// "b/c.avi" but refuses "/ab/c.avi". An empty folder or a caption beginning with "<" passes
// unchanged. On false the output is not touched.
bool MakeRelativePath(std::string_view folder, std::string_view path, std::string* out) {
  if (folder.empty() || StartsWith(path, "<")) {
    *out = std::string(path);
    return true;
  }
  if (path.size() > folder.size() && StartsWith(path, folder)) {
    *out = std::string(path.substr(folder.size()));
    return true;
  }
  return false;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (folder.empty()) return out.append(name);
  // Working by bytes is correct for UTF-8, where a backslash byte cannot be part of a longer
  // character. In Shift_JIS it can be, so the text must be converted before it gets here.
  for (char ch : name) out.push_back(ch == '\\' ? '/' : ch);
  return out;
}

// Returns the first path that cannot be made relative, or an empty string when all fit. Tracks and
// overlays count only if their section will be saved, so an outside track does not block a save
// without tracks.
std::string FindPathOutsideFolder(const MovieList& list, const SaveOptions& options, std::string_view folder) {
  std::string rel;
  for (const MovieListItem& item : list.items) {
    if (!MakeRelativePath(folder, item.path, &rel)) return item.path;
    // An empty second path is skipped because MakeRelativePath would refuse it under a non-empty
    // folder.
    if (!item.secondPath.empty() && !MakeRelativePath(folder, item.secondPath, &rel)) return item.secondPath;
  }
  if (options.audioTracks)
    for (const AudioTrackLine& t : list.tracks)
      if (!MakeRelativePath(folder, t.path, &rel)) return t.path;
  if (options.overlays)
    for (const TelopPicEntry& e : list.overlays)
      if (!MakeRelativePath(folder, e.path, &rel)) return e.path;
  return {};
}

// Starts at the given position and stores where it stopped, after a failure as well, so a caller
// can read records out of a larger text piece by piece. Earlier contents of the vector are
// dropped.
bool ReadAudioTrackLines(std::string_view text, size_t* pos, int32_t count, const std::string& base,
                         std::vector<AudioTrackLine>* tracks, bool emptyLineFails) {
  Lines lines(text, *pos);
  tracks->clear();
  // A negative count has to be caught first, since the record loop would simply not run and report
  // success.
  const bool ok = count >= 0 && ReadTrackLines(lines, count, base, tracks, emptyLineFails);
  *pos = lines.Position();
  return ok;
}

// The result of MakeRelativePath is not looked at: a path outside base would leave a bare "#"
// line. WriteMovieList rules this out with FindPathOutsideFolder, and other callers need the same
// check. A track at 1.5 seconds with volume 80 gives ">1.500:80:".
void AppendAudioTrackLines(const std::vector<AudioTrackLine>& tracks, std::string_view base, std::string* out) {
  std::string v;
  for (const AudioTrackLine& t : tracks) {
    std::string path;
    MakeRelativePath(base, t.path, &path);
    Line(out, "#" + path);
    v = ">";
    Field(&v, t.start);
    Field(&v, t.volume);
    Line(out, v);
  }
}

bool ReadOverlayLines(std::string_view text, size_t* pos, int32_t count, const std::string& base,
                      std::vector<TelopPicEntry>* entries, bool emptyLineFails) {
  Lines lines(text, *pos);
  entries->clear();
  // The count is not held against the lines left as ReadCount does; one that is too large fails
  // when the text runs out.
  const bool ok = count >= 0 && ReadOverlayRecords(lines, count, base, entries, emptyLineFails);
  *pos = lines.Position();
  return ok;
}

// The fields must keep the numbers 0 to 6 under which ReadOverlayRecords fetches them. Times are
// rounded to milliseconds by Field.
void AppendOverlayLines(const std::vector<TelopPicEntry>& entries, std::string_view base, std::string* out) {
  std::string v;
  for (const TelopPicEntry& e : entries) {
    std::string path;
    MakeRelativePath(base, e.path, &path);
    Line(out, "#" + path);
    v = ">";
    Field(&v, e.kind);
    Field(&v, e.start);
    Field(&v, e.end);
    Field(&v, e.fadeIn);
    Field(&v, e.fadeOut);
    Field(&v, e.x);
    Field(&v, e.y);
    Line(out, v);
  }
}

bool ReadZoomLines(std::string_view text, size_t* pos, int32_t count, std::vector<ZoomRegion>* regions,
                   bool emptyLineFails) {
  Lines lines(text, *pos);
  regions->clear();
  const bool ok = count >= 0 && ReadZoomRecords(lines, count, regions, emptyLineFails);
  *pos = lines.Position();
  return ok;
}

void AppendZoomLines(const std::vector<ZoomRegion>& regions, std::string* out) {
  std::string v;
  for (const ZoomRegion& z : regions) {
    Line(out, "#" + z.name);
    v = ">";
    for (double f : {z.start, z.end, z.zoomIn, z.zoomOut, z.startScale, z.startX, z.startY, z.endScale, z.endX, z.endY})
      Field(&v, f);
    Line(out, v);
  }
}

// Builds a cursor for a single step, which costs nothing as no text is copied. The line is a view
// into the caller's text.
bool NextListLine(std::string_view text, size_t* pos, std::string_view* line) {
  Lines lines(text, *pos);
  const bool ok = lines.Next(line);
  *pos = lines.Position();
  return ok;
}

// Checks only that a number is there. A negative count passes here and is refused by the record
// readers.
bool ParseListCount(std::string_view s, int32_t* count) {
  return ParseInt(s, count);
}

// Counts characters, not bytes, and cuts only between them: each step takes a lead byte and the
// continuation bytes (binary 10xxxxxx) after it. A name of 2000 three-byte kana keeps 1023 of
// them, 3069 bytes.
std::string CutZoomName(std::string_view name) {
  constexpr size_t kCharacters = 1023;
  size_t i = 0, n = 0;
  while (i < name.size() && n < kCharacters) {
    ++i;
    while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return std::string(name.substr(0, i));
}

// Only ASCII letters are folded, so ".MVL" matches whatever the locale.
bool IsMovieListPath(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view ext = path.substr(path.size() - 4);
  static const char kExt[] = ".mvl";
  for (size_t i = 0; i < 4; ++i) {
    char ch = ext[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != kExt[i]) return false;
  }
  return true;
}

// ---- writing ------------------------------------------------------------------

bool WriteMovieList(const MovieList& list, const SaveOptions& options, std::string_view base, std::string* text,
                    std::string* outside) {
  // Comes before any output, so a refused save leaves *text as it was and fills only *outside.
  // Paths are shortened whenever base is non-empty, while the reader adds the folder only after
  // kRelativePathLine, so base must be empty for a list with absolute paths.
  const std::string refused = FindPathOutsideFolder(list, options, base);
  if (!refused.empty()) {
    *outside = refused;
    return false;
  }
  std::string out;
  auto rel = [&](std::string_view path) {
    std::string r;
    MakeRelativePath(base, path, &r);
    return r;
  };
  const bool any =
      options.audioTracks || options.overlays || options.zooms || options.adjustments || options.relativePaths;
  // True when the sound fits the short section: mode off without tracks, or mode on with a single
  // track at start 0 and volume 100. One track at volume 80 already needs MixAudio.
  const bool shortSound = list.audioTrackMode
                              ? list.tracks.size() == 1 && list.tracks[0].start == 0.0 && list.tracks[0].volume == 100
                              : list.tracks.empty();
  // The newer header is used only for relative paths or for sound that the short section cannot
  // hold; other lists keep the older one, which has no path-mode line.
  if (any && (options.relativePaths || !shortSound)) {
    Line(&out, kMovieListHeader101);
    Line(&out, options.relativePaths ? kRelativePathLine : kAbsolutePathLine);
  } else {
    Line(&out, kMovieListHeader100);
  }
  for (const MovieListItem& item : list.items) {
    Line(&out, rel(item.path));
    // The reader expects this line only after a caption with the mask effect, so a second path on
    // another item would be read back as a movie.
    if (!item.secondPath.empty()) Line(&out, rel(item.secondPath));
  }
  if (!any) {
    *text = std::move(out);
    return true;
  }
  std::string v;
  if (options.audioTracks) {
    if (shortSound) {
      Line(&out, "*Sound");
      // The empty line is consumed by the Sound section itself; between items or sections an empty
      // line would end the reading.
      Line(&out, list.tracks.empty() ? std::string() : rel(list.tracks[0].path));
    } else {
      Line(&out, "*MixAudio");
      v.clear();
      AppendInt(&v, list.audioTrackMode);
      Line(&out, v);
      v.clear();
      // The reader trusts this number to say how many lines belong to the section, so it must
      // match the records appended next.
      AppendInt(&v, static_cast<int64_t>(list.tracks.size()));
      Line(&out, v);
      AppendAudioTrackLines(list.tracks, base, &out);
    }
  }
  if (options.overlays) {
    Line(&out, "*Telop");
    v.clear();
    AppendInt(&v, static_cast<int64_t>(list.overlays.size()));
    Line(&out, v);
    AppendOverlayLines(list.overlays, base, &out);
  }
  if (options.zooms) {
    Line(&out, "*Zoom");
    v.clear();
    AppendInt(&v, static_cast<int64_t>(list.zooms.size()));
    Line(&out, v);
    AppendZoomLines(list.zooms, &out);
  }
  if (options.adjustments) {
    const Adjustments& a = list.adjust;
    Line(&out, "*Aspect");
    v = ">";
    Field(&v, a.aspectOn);
    // Written without Field because these reals keep six decimals instead of three, as in
    // "2.350000:"; the closing colon is therefore added by hand.
    AppendReal(&v, a.aspectWidth, 6);
    v += ':';
    AppendReal(&v, a.aspectHeight, 6);
    v += ':';
    Line(&out, v);
    Line(&out, "*Trimming");
    v = ">";
    for (int32_t f : {a.trimmingOn, a.trimX, a.trimY, a.trimWidth, a.trimHeight}) Field(&v, f);
    Line(&out, v);
    Line(&out, "*Video");
    v = ">";
    for (int i = 0; i < kAdjustmentCount; ++i) {
      Field(&v, a.videoOn[i]);
      Field(&v, a.video[i]);
    }
    Line(&out, v);
    Line(&out, "*NoiseFilter");
    v = ">";
    for (int32_t f : {a.noiseOn, a.noiseRange, a.noiseStrength, a.noiseSensitivity}) Field(&v, f);
    Line(&out, v);
    Line(&out, "*Equalizer");
    v = ">";
    Field(&v, a.equalizerOn);
    for (int32_t g : a.equalizerGain) Field(&v, g);
    Field(&v, a.equalizerBooster);
    Line(&out, v);
    Line(&out, "*AudioDelay");
    v = ">";
    Field(&v, a.audioOffsetOn);
    Field(&v, a.audioOffsetLossless);
    AppendReal(&v, a.audioOffset, 6);
    v += ':';
    Line(&out, v);
  }
  *text = std::move(out);
  return true;
}

// ---- reading ------------------------------------------------------------------

bool ParseTransitionCaption(std::string_view line, double* period, int32_t* effect) {
  // "< トランジション - 1.500秒: 黒にフェード >" gives the period from behind "- " and the name from behind ": "
  // up to the next space, so 1.5 and effect 1. An unknown name fails, and the period may already
  // be set by then.
  const size_t dash = line.find("- ");
  if (dash == std::string_view::npos || !ParseReal(line.substr(dash + 2), period)) return false;
  const size_t colon = line.find(": ", dash + 2);
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(colon + 2);
  name = name.substr(0, name.find(' '));
  // Text after the mask's name varies between lists, and no other effect name begins with "g", so
  // the first letter decides.
  if (StartsWith(name, "g")) {
    *effect = kEffectGifMask;
    return true;
  }
  for (int i = 0; i < kTransitionEffectCount; ++i) {
    if (name == kTransitionEffectNames[static_cast<size_t>(i)]) {
      *effect = i;
      return true;
    }
  }
  return false;
}

// Appends to list->items without clearing them, so the caller passes an empty list. An empty line
// ends the list just as the end of the text does. After false, the list may hold what was read up
// to that point.
bool ReadMovieList(std::string_view bytes, std::string_view listPath, MovieList* list) {
  // The lines are views into this local copy, so whatever goes into the list is copied into
  // strings of its own.
  const std::string text = LegacyTextToUtf8(bytes);
  Lines lines(text);
  std::string_view line;
  if (!lines.Next(&line)) return false;
  std::string base;
  if (line == kMovieListHeader101) {
    if (!lines.Next(&line) || line.empty()) return false;
    // Any other non-empty line here leaves base empty, and paths are then taken as they stand.
    if (line == kRelativePathLine) base = GetFolderOfPath(listPath);
  } else if (line != kMovieListHeader100) {
    return false;
  }
  while (lines.Next(&line) && !line.empty()) {
    if (line.front() == '<') {
      // A transition joins the movie before it to the one on the line after.
      MovieListItem t;
      t.transition = true;
      t.path = std::string(line);
      // A transition must directly follow a movie. Chains still work, because the movie after a
      // transition is read along with it and can be the left side of the next one.
      if (list->items.empty() || list->items.back().transition) return false;
      // The negated comparison refuses a NaN period along with zero and negative ones.
      if (!ParseTransitionCaption(line, &t.period, &t.effect) || !(t.period > 0)) return false;
      if (t.effect == kEffectGifMask) {
        if (!lines.Next(&line) || line.empty()) return false;
        t.secondPath = JoinPath(base, line);
      }
      if (!lines.Next(&line) || line.empty() || line.front() == '<' || line.front() == '*') return false;
      MovieListItem next;
      next.path = JoinPath(base, line);
      // Both are added only after the following movie line has been accepted, so the items cannot
      // end in a transition.
      list->items.push_back(std::move(t));
      list->items.push_back(std::move(next));
    } else if (line.front() == '*') {
      // The bits are cleared for the call so that what is set afterwards belongs to this section
      // alone. It is noted together with the number of items read before it, then the earlier bits
      // are merged back, even when the section failed.
      const uint32_t before = list->sections;
      list->sections = 0;
      const bool read = ReadSection(line.substr(1), lines, base, list);
      if (list->sections) list->sectionOrder.emplace_back(list->sections, list->items.size());
      list->sections |= before;
      if (!read) return false;
    } else {
      MovieListItem item;
      item.path = JoinPath(base, line);
      list->items.push_back(std::move(item));
    }
  }
  return true;
}

}  // namespace qx::cutter
