// Movie lists (.mvl): a text file holding a whole cut — the cut list in
// order and, on request, the audio tracks, the overlay entries, the zoom
// regions and the picture and sound adjustments — with paths absolute or
// relative to the list's folder.
//
// On disk: one record per line, written in UTF-8 with CR LF; read as UTF-8
// (else CP932, the code page older versions wrote) with LF or CR LF. Numbers
// are written and read in the C locale whatever the process locale is.
// Relative paths are written with "/" and read with "/" or "\".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cutter/core/overlay.h"
#include "cutter/core/settings.h"

namespace qx::cutter {

inline constexpr const char* kMovieListHeader100 = "- QX-ムービーカッター Movie List Ver1.00 -";
inline constexpr const char* kMovieListHeader101 = "- QX-ムービーカッター Movie List Ver1.01 -";
inline constexpr const char* kRelativePathLine = "RelativePath";
inline constexpr const char* kAbsolutePathLine = "AbsolutePath";

inline constexpr const char* kListReadFailedText = "読み込みに失敗しました";
inline constexpr const char* kListWriteFailedText = "書き込みに失敗しました";
inline constexpr const char* kFileReadFailedText = "以下のファイルの読み込みに失敗しました\n%s";
inline constexpr const char* kRelativeRefusedText =
    "以下のファイルで相対パスを使用できません。\n\n%s\n\n保存を中止します。";

// The picture and sound adjustments a list may carry, in the order of its
// six sections.
struct Adjustments {
  int32_t aspectOn = 0;
  double aspectWidth = 4.0, aspectHeight = 3.0;
  int32_t trimmingOn = 0;
  int32_t trimX = 0, trimY = 0, trimWidth = 320, trimHeight = 240;
  std::array<int32_t, kAdjustmentCount> videoOn{}, video{};
  int32_t noiseOn = 0, noiseRange = 0, noiseStrength = 75, noiseSensitivity = 75;
  int32_t equalizerOn = 0;
  std::array<int32_t, kEqualizerBands> equalizerGain{};
  int32_t equalizerBooster = 0;
  int32_t audioOffsetOn = 0, audioOffsetLossless = 0;
  double audioOffset = 0.0;

  bool operator==(const Adjustments&) const = default;
};

// The adjustments held by the settings, and storing them back.
Adjustments AdjustmentsOf(const CutterSettings& s);
void StoreAdjustments(const Adjustments& a, CutterSettings* s);
// Every value outside its settings range takes its default (the values of a
// default-constructed Adjustments, which are also what the reset stores).
Adjustments RepairAdjustments(Adjustments a);

// One line group of the cut list. A movie: its path. A transition: its
// caption (beginning with "<") in path, its period and effect, and the GIF
// mask path (effect 21) in secondPath.
struct MovieListItem {
  std::string path;
  std::string secondPath;
  bool transition = false;
  double period = 0;
  int32_t effect = -1;
};

struct AudioTrackLine {
  std::string path;
  double start = 0;
  int32_t volume = 100;
};

// Section bits of MovieList::sections.
enum MovieListSection : uint32_t {
  kSectionSound = 1u << 0,
  kSectionMixAudio = 1u << 1,
  kSectionTelop = 1u << 2,
  kSectionZoom = 1u << 3,
  kSectionAspect = 1u << 4,
  kSectionTrimming = 1u << 5,
  kSectionVideo = 1u << 6,
  kSectionNoiseFilter = 1u << 7,
  kSectionEqualizer = 1u << 8,
  kSectionAudioDelay = 1u << 9,
};
inline constexpr uint32_t kAdjustmentSections =
    kSectionAspect | kSectionTrimming | kSectionVideo | kSectionNoiseFilter | kSectionEqualizer | kSectionAudioDelay;

// A whole list as written or as read. Reading fills only what the file holds
// (sections tells which); a later "*Sound" or "*MixAudio" replaces an earlier
// one's tracks.
struct MovieList {
  std::vector<MovieListItem> items;
  uint32_t sections = 0;
  // Each section read, in file order, with the number of items read before
  // it (so a reader can apply them where they stood).
  std::vector<std::pair<uint32_t, size_t>> sectionOrder;
  int32_t audioTrackMode = 0;
  std::vector<AudioTrackLine> tracks;
  std::vector<TelopPicEntry> overlays;  // path, kind, period, fades and position only
  std::vector<ZoomRegion> zooms;
  Adjustments adjust;
};

// What a saved list includes (the five switches of the save dialog).
struct SaveOptions {
  int32_t audioTracks = 0, overlays = 0, zooms = 0, adjustments = 0, relativePaths = 0;
};

// ---- paths --------------------------------------------------------------

// The path up to and including its last "/"; empty when there is none.
std::string GetFolderOfPath(std::string_view path);
// The path relative to the folder: unchanged when the folder is empty or
// the path is a transition caption (beginning with "<"); the rest after the
// folder when the path is longer and begins with it (byte for byte);
// otherwise false.
bool MakeRelativePath(std::string_view folder, std::string_view path, std::string* out);
// The folder followed by the name. With a folder, "\" separators of the
// name become "/".
std::string JoinPath(std::string_view folder, std::string_view name);
// The first path of the list that the options would write and that does not
// lie inside the folder (items and masks, then tracks with the audio switch,
// then overlay paths with the overlay switch); transition captions are not
// paths. Empty when every path lies inside.
std::string FindPathOutsideFolder(const MovieList& list, const SaveOptions& options, std::string_view folder);

// ---- writing and reading ------------------------------------------------

// The whole file for the options, with paths relative to base (empty: as
// they are). False with the refused path in *outside when a path does not
// lie inside base.
bool WriteMovieList(const MovieList& list, const SaveOptions& options, std::string_view base, std::string* text,
                    std::string* outside);

// A caption line ("< トランジション - 1.250秒: クロスディゾルブ >", or "... gifマスク - name >")
// parsed into its period and effect; false when it names no effect or its
// period is not a number.
bool ParseTransitionCaption(std::string_view line, double* period, int32_t* effect);

// Reads a whole file. The list's folder is the base of relative paths. What
// was read before a format error stays in *list; the result is false then.
// Section values outside their ranges take their defaults.
bool ReadMovieList(std::string_view bytes, std::string_view listPath, MovieList* list);

// The track records of an audio track list (a movie list's "*MixAudio", the
// track manager's lists), read from byte *pos of text on: count records of a
// "#" path line (joined with base) and a ">start:volume:" line; a line that
// does not begin with "#" uses up one of the count. *pos moves past what was
// read; false on a format error (what was read before stays in *tracks).
// emptyLineFails: an empty line where a record's line is due is a format
// error too (a movie list takes it as a record that is not "#").
bool ReadAudioTrackLines(std::string_view text, size_t* pos, int32_t count, const std::string& base,
                         std::vector<AudioTrackLine>* tracks, bool emptyLineFails = false);
// The track records of those lists: "#" and the path (relative to base when
// it lies inside it; base empty: as it is), then ">start:volume:" with the
// start to the millisecond, each line ended by CR LF.
void AppendAudioTrackLines(const std::vector<AudioTrackLine>& tracks, std::string_view base, std::string* out);

// The overlay records of a movie list's "*Telop" and of the overlay lists
// (.qxol): count records of a "#" path line (joined with base) and a
// ">kind:start:end:fade-in:fade-out:x:y:" line, read from byte *pos on as
// ReadAudioTrackLines reads its records, except that a line that does not
// begin with "#" is passed over without using up the count. A field that is
// missing or does not parse is 0.
bool ReadOverlayLines(std::string_view text, size_t* pos, int32_t count, const std::string& base,
                      std::vector<TelopPicEntry>* entries, bool emptyLineFails = false);
// Those records with the times to the millisecond, paths relative to base
// (empty: as they are) and whole, each line ended by CR LF.
void AppendOverlayLines(const std::vector<TelopPicEntry>& entries, std::string_view base, std::string* out);
// The zoom records of "*Zoom" and of the zoom lists (.qxzl): a "#" name line
// (cut to 1023 characters) and a line of the ten values in record order.
bool ReadZoomLines(std::string_view text, size_t* pos, int32_t count, std::vector<ZoomRegion>* regions,
                   bool emptyLineFails = false);
// Those records, the ten values to three decimals.
void AppendZoomLines(const std::vector<ZoomRegion>& regions, std::string* out);

// The list files' line reader: the next line from *pos without its LF or
// CR LF; false at the end of the text.
bool NextListLine(std::string_view text, size_t* pos, std::string_view* line);
// A count line as "%d" reads it: spaces, a sign, digits; anything may follow.
bool ParseListCount(std::string_view s, int32_t* count);
// A zoom region's name as its record keeps it: at most 1023 characters.
std::string CutZoomName(std::string_view name);

// ".mvl" in any case at the end of the path.
bool IsMovieListPath(std::string_view path);

}  // namespace qx::cutter
