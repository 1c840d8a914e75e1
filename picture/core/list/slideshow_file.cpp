/*
 * Turns a slide-show configuration into file bytes and back, supplies the built-in one, and lists
 * and copies the masks that steps can name. Reading goes from ReadSlideShowFile to
 * ParseSlideShowFile, which hands bytes without the first magic to ConvertLegacySlideShow. Both
 * parsers build their result in locals and replace the caller's configuration only once every
 * check has passed. LoadDefaultSlideShow relies on that and falls back on BuiltInSlideShow when
 * the file is refused.
 */
#include "picture/core/list/slideshow_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/file.h"
#include "platform/text.h"

namespace qx::picture {

namespace {

// A bounded reader over a file's bytes: every read checks what is left.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  bool Read(void* out, size_t n) {
    // Comparing n with what is left, instead of adding it to pos_, cannot overflow, because pos_
    // never passes the end. A refused read leaves pos_ and the target untouched.
    if (n > bytes_.size() - pos_) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  template <class T>
  bool Read(T* out) {
    return Read(out, sizeof *out);
  }
  size_t Left() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

template <size_t N>
void NormaliseField(char (&field)[N]) {
  WriteTextField(field, N, ReadTextField(field, N));
}

void NormaliseHeader(SlideShowSettings* h) {
  NormaliseField(h->backgroundPath);
  NormaliseField(h->musicPath);
}

// Copies rather than casts, as a record inside the file's bytes need not be aligned for T. Nothing
// is checked here: the caller must know that offset + sizeof(T) lies inside the buffer.
template <class T>
T LoadAt(const char* record, size_t offset) {
  T v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}

void Append(std::string* out, const void* data, size_t n) {
  out->append(static_cast<const char*>(data), n);
}

// The error_code overload makes an entry that cannot be examined count as not regular instead of
// throwing.
bool IsRegularFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

SlideShowSettings DefaultSlideShowSettings(const std::string& slideResFolder) {
  SlideShowSettings h{};
  h.outputWidth = 640;
  h.outputHeight = 480;
  h.frameRate = 29.97;
  h.useBackground = 1;
  h.useMusic = 0;
  h.noMotionSmoothing = 0;
  h.frameWidth = 10;
  h.useFrame = 0;
  WriteTextField(h.backgroundPath, sizeof h.backgroundPath, slideResFolder + "/背景画像.png");
  h.frameColor = 0xFFFFFFFF;
  return h;
}

SlideEffectStep DefaultSlideEffectStep() {
  SlideEffectStep s{};
  s.displayMs = 3000;
  s.zoomCenterX = 50;
  s.zoomCenterY = 50;
  s.zoomStart = 100;
  s.zoomEnd = 100;
  s.transitionMs = 1000;
  s.transitionType = 1;
  s.singleAction = 1;
  return s;
}

SlideShowConfig BuiltInSlideShow(const std::string& slideResFolder) {
  SlideShowConfig c;
  c.header = DefaultSlideShowSettings(slideResFolder);
  SlideEffectSet set;
  WriteTextField(set.name, sizeof set.name, kDefaultSetName);
  set.steps.push_back(DefaultSlideEffectStep());
  c.sets.push_back(std::move(set));
  c.currentSet = 0;
  return c;
}

// The exact size check is what makes the fixed offsets below valid, so it has to come first.
int ConvertLegacySlideShow(std::string_view bytes, SlideShowConfig* config) {
  if (bytes.size() != kLegacySlideShowSize) return 0;
  const char* r0 = bytes.data();
  SlideShowSettings h = config->header;
  h.outputWidth = LoadAt<int32_t>(r0, 0);
  h.outputHeight = LoadAt<int32_t>(r0, 4);
  h.frameRate = LoadAt<int32_t>(r0, 8);
  h.useBackground = LoadAt<uint8_t>(r0, 12);
  h.noMotionSmoothing = LoadAt<uint8_t>(r0, 13);
  h.useMusic = LoadAt<int32_t>(r0, 276);
  WriteTextField(h.backgroundPath, sizeof h.backgroundPath, ReadTextField(r0 + 16, 260));
  WriteTextField(h.musicPath, sizeof h.musicPath, ReadTextField(r0 + 280, 260));

  SlideEffectStep step = DefaultSlideEffectStep();
  // 8640 / 864 gives ten records; record 2, for example, starts at byte 1728. The first one with a
  // non-zero switch at 540 ends the search and later ones are ignored.
  for (size_t i = 0; i < kLegacySlideShowSize / kLegacySlideShowRecord; ++i) {
    const char* r = bytes.data() + i * kLegacySlideShowRecord;
    if (LoadAt<int32_t>(r, 540) == 0) continue;
    step = SlideEffectStep{};
    step.displayMs = LoadAt<int32_t>(r, 544);
    // zoomOn .. transitionType: twelve i32 in the step's own order.
    std::memcpy(&step.zoomOn, r + 548, 12 * sizeof(int32_t));
    step.singleAction = LoadAt<uint8_t>(r, 596);
    break;
  }
  SlideEffectSet set;
  WriteTextField(set.name, sizeof set.name, kLegacySetName);
  set.steps.push_back(step);
  config->header = h;
  config->sets.clear();
  config->sets.push_back(std::move(set));
  config->currentSet = 0;
  return 1;
}

int ParseSlideShowFile(std::string_view bytes, SlideShowConfig* config) {
  ByteReader in(bytes);
  uint32_t magic1 = 0, magic2 = 0;
  if (!in.Read(&magic1)) return 0;
  if (magic1 != kSlideShowMagic1) return ConvertLegacySlideShow(bytes, config);
  if (!in.Read(&magic2) || magic2 != kSlideShowMagic2) return 0;
  SlideShowConfig read;
  int32_t count = 0;
  if (!in.Read(&read.header) || !in.Read(&count) || !in.Read(&read.currentSet)) return 0;
  // Must precede the resize: a negative count would turn into a huge size_t.
  if (count < 1 || count > kMaxSlideEffectSets) return 0;
  NormaliseHeader(&read.header);
  read.sets.resize(static_cast<size_t>(count));
  for (SlideEffectSet& set : read.sets) {
    uint16_t steps = 0;
    if (!in.Read(set.name, sizeof set.name) || !in.Read(&steps) || !in.Read(&set.randomOrder)) return 0;
    NormaliseField(set.name);
    // Checked before the resize so that a cut-off file cannot cause a large allocation, and so
    // that the step reads in the loop below cannot fail, which is why their result is not looked
    // at. Three steps need 3 * 324 = 972 bytes.
    if (static_cast<size_t>(steps) * sizeof(SlideEffectStep) > in.Left()) return 0;
    set.steps.resize(steps);
    for (SlideEffectStep& s : set.steps) {
      in.Read(&s);
      NormaliseField(s.maskName);
    }
    // A set without steps would leave a show nothing to play.
    if (set.steps.empty()) set.steps.push_back(DefaultSlideEffectStep());
  }
  // With three sets a stored 7 becomes 2 and -1 becomes 0. The count is at least 1 here, so the
  // clamp's bounds are in order.
  read.currentSet = std::clamp(read.currentSet, 0, count - 1);
  *config = std::move(read);
  return 1;
}

int ReadSlideShowFile(const std::string& path, SlideShowConfig* config) {
  std::string bytes;
  // Asks for one byte over the limit: a longer file then shows itself by its size instead of being
  // parsed cut off.
  if (!ReadFileHead(path, kMaxSlideShowFileSize + 1, &bytes) || bytes.size() > kMaxSlideShowFileSize) return 0;
  return ParseSlideShowFile(bytes, config);
}

// The fixed part takes 4 + 4 + 552 + 4 + 4 = 568 bytes, each set 260 more and each step 324, so
// one set with one step makes 1152. The order must match the reads in ParseSlideShowFile.
std::string SlideShowFileBytes(const SlideShowConfig& config) {
  std::string out;
  const int32_t count = static_cast<int32_t>(config.sets.size());
  Append(&out, &kSlideShowMagic1, 4);
  Append(&out, &kSlideShowMagic2, 4);
  Append(&out, &config.header, sizeof config.header);
  Append(&out, &count, 4);
  Append(&out, &config.currentSet, 4);
  for (const SlideEffectSet& set : config.sets) {
    const uint16_t steps = set.stepCount();
    Append(&out, set.name, sizeof set.name);
    Append(&out, &steps, 2);
    Append(&out, &set.randomOrder, 2);
    for (const SlideEffectStep& s : set.steps) {
      SlideEffectStep stored = s;
      std::memset(stored.reserved320, 0, sizeof stored.reserved320);
      Append(&out, &stored, sizeof stored);
    }
  }
  return out;
}

int WriteSlideShowFile(const SlideShowConfig& config, const std::string& path) {
  const std::string bytes = SlideShowFileBytes(config);
  return ReplaceFile(path, bytes.data(), bytes.size()) ? 1 : 0;
}

void LoadDefaultSlideShow(const std::string& slideResFolder, SlideShowConfig* config) {
  if (ReadSlideShowFile(slideResFolder + "/" + kDefaultSlideShowFileName, config)) return;
  *config = BuiltInSlideShow(slideResFolder);
}

std::vector<std::string> ListSlideShowMasks(const std::string& slideResFolder) {
  std::vector<std::string> masks;
  std::error_code ec;
  // A folder that cannot be opened yields an empty list; an error midway ends the loop and keeps
  // the names found so far.
  for (std::filesystem::directory_iterator it(slideResFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 4) continue;
    std::string ending = name.substr(name.size() - 4);
    // Lowers A to Z only, so the result does not depend on the locale: "Fire.GIF" passes and gives
    // the title "Fire".
    for (char& c : ending) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ending != ".gif" || !IsRegularFile(it->path())) continue;
    std::string title = name.substr(0, name.size() - 4);
    // A step names its mask in a field of 260 bytes.
    if (title.size() >= sizeof(SlideEffectStep::maskName)) continue;
    masks.push_back(std::move(title));
  }
  std::sort(masks.begin(), masks.end());
  return masks;
}

std::vector<std::string> CopySlideShowResources(const std::string& programSlideResFolder,
                                                const std::string& slideResFolder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(programSlideResFolder, ec), end; !ec && it != end; it.increment(ec)) {
    // Subfolders are skipped. The copy's result is not used, so one refused file does not stop the
    // rest.
    if (!IsRegularFile(it->path())) continue;
    // Whatever the user has there already stays (refused atomically).
    CopyFile(it->path().string(), slideResFolder + "/" + it->path().filename().string(), true);
  }
  return ListSlideShowMasks(slideResFolder);
}

}  // namespace qx::picture
