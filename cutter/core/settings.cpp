/*
 * Turns the cutter's settings into three fixed-layout binary records and back, and keeps the
 * values read within their ranges. One field list per record gives offset and range, and a writer,
 * a reader and a repairer walk that same list, so a new field needs one entry. The calls build on
 * each other: the desktop size is set first, LoadDefaultSettings uses it, Load takes the values
 * then held as the defaults, reads the files over them and repairs the result, and SaveSettings
 * writes it back. The last functions are independent helpers for leftover files, colon-separated
 * text, window placement and trimming.
 */
#include "cutter/core/settings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>

#include "common/suite/suite.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qx::cutter {

// Load and Store copy memory as it stands, so a big-endian machine would need byte swapping to
// read the same files.
static_assert(std::endian::native == std::endian::little, "the records are stored little-endian as in memory");

namespace {

// The full range makes a check that rejects nothing. It serves window positions, which may be
// negative, and fields that are repaired elsewhere.
constexpr int32_t kAny32Lo = std::numeric_limits<int32_t>::min();
constexpr int32_t kAny32Hi = std::numeric_limits<int32_t>::max();

// Values of the choice fields.
constexpr std::initializer_list<int32_t> kPcmRates = {48000, 44100, 32000, 22050, 11025, 8000};
constexpr std::initializer_list<int32_t> kAacRates = {48000, 44100};
constexpr std::initializer_list<int32_t> kAacBitRates = {192000, 160000, 128000, 96000};
constexpr std::initializer_list<int32_t> kChannels = {1, 2};
constexpr std::initializer_list<int32_t> kPcmBits = {16, 8};

// Copies instead of casting the pointer because many offsets are unaligned, such as the double at
// 94 and the counts at 1 and 5 in the second extra record.
template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Callers name T themselves, so the field's type decides how many bytes are written, not the type
// of the expression passed.
template <class T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The field lists below are walked by three visitors: one writes a record
// image, one reads it, one puts back the default of every field outside its
// range (taking the default from an image of the default record).

class Writer {
 public:
  // The writer ignores the ranges passed to it: a value out of range is stored as it is and is
  // caught only at the next load.
  explicit Writer(uint8_t* out) : out_(out) {}
  template <class T>
  void Int(size_t off, const Live<T>& f, int64_t = 0, int64_t = 0) {
    Store<T>(out_ + off, f.Get());
  }
  template <class T>
  void OneOf(size_t off, const Live<T>& f, std::initializer_list<int32_t>) {
    Int(off, f);
  }
  void Real(size_t off, const Live<double>& f, double, double) { Store<double>(out_ + off, f.Get()); }
  // Text fields such as the one at 860 have 512 bytes before the next field at 1372, so
  // kConfigTextUnits must not exceed 256 UTF-16 units.
  void Text(size_t off, const std::string& s) { WriteUtf16Field(out_ + off, kConfigTextUnits, s); }
  // Stored one higher so that 0 in the file can mean that no quality was written: 90 is stored as
  // 91, and a real 0 as 1.
  void Quality(size_t off, const Live<int16_t>& q) { Store<int16_t>(out_ + off, static_cast<int16_t>(q.Get() + 1)); }

 private:
  uint8_t* out_;
};

// Reads without any bounds check, so the decoders must compare the record's size before they make
// one.
class Reader {
 public:
  explicit Reader(const uint8_t* in) : in_(in) {}
  template <class T>
  void Int(size_t off, Live<T>& f, int64_t = 0, int64_t = 0) {
    f = Load<T>(in_ + off);
  }
  template <class T>
  void OneOf(size_t off, Live<T>& f, std::initializer_list<int32_t>) {
    Int(off, f);
  }
  void Real(size_t off, Live<double>& f, double, double) { f = Load<double>(in_ + off); }
  void Text(size_t off, std::string& s) { s = ReadUtf16Field(in_ + off, kConfigTextUnits); }
  void Quality(size_t off, Live<int16_t>& q) {
    const int16_t stored = Load<int16_t>(in_ + off);
    // Undoes the writer's shift: 91 gives 90, 1 gives 0, and an unwritten 0 gives the default 90.
    // Other values pass unchecked until the repairer sees them.
    q = static_cast<int16_t>(stored == 0 ? 90 : stored - 1);
  }

 private:
  const uint8_t* in_;
};

// Defaults come as a record image so that one offset finds both the field and its default. The
// image must be of the same record type as the list being walked.
class Repairer {
 public:
  explicit Repairer(const uint8_t* defaults) : defaults_(defaults) {}
  template <class T>
  void Int(size_t off, Live<T>& f, int64_t lo, int64_t hi) {
    const int64_t v = f.Get();
    if (v < lo || v > hi) f = Load<T>(defaults_ + off);
  }
  template <class T>
  void OneOf(size_t off, Live<T>& f, std::initializer_list<int32_t> values) {
    for (int32_t v : values)
      if (f.Get() == v) return;
    f = Load<T>(defaults_ + off);
  }
  void Real(size_t off, Live<double>& f, double lo, double hi) {
    const double v = f.Get();
    // Written as a negated test so that NaN, which fails both comparisons, is replaced too;
    // testing for below or above would let it through.
    if (!(v >= lo && v <= hi)) f = Load<double>(defaults_ + off);
  }
  // Text has no range to check and stays as read.
  void Text(size_t, std::string&) {}
  void Quality(size_t off, Live<int16_t>& q) {
    // Goes through the reader because the image holds the shifted value: a plain load would give
    // 91 where the default is 90.
    if (q.Get() < 0 || q.Get() > 100) Reader(defaults_).Quality(off, q);
  }

 private:
  const uint8_t* defaults_;
};

// A flag: 0 or 1.
template <class Io, class F>
void Flag(Io& io, size_t off, F& f) {
  // A stored value other than 0 or 1 is replaced by the default, not turned into 1.
  io.Int(off, f, 0, 1);
}

// A volume mode pair (normalise, auto level): two flags.
template <class Io, class F>
void VolumeMode(Io& io, size_t off, F& normalize, F& autoLevel) {
  // Each flag is checked on its own here; a pair with both set passes and is left to
  // RepairVolumeMode.
  Flag(io, off, normalize);
  Flag(io, off + 4, autoLevel);
}

// An audio format a codec lists (sample rate, channels, bits, bit rate or
// bytes per second); the codec's own list is checked where it is used.
template <class Io, class F>
void AudioFormat(Io& io, size_t off, F& rate, F& channels, F& bits, F& rateBits) {
  io.Int(off, rate, 1000, 384000);
  io.Int(off + 4, channels, 1, 8);
  io.Int(off + 8, bits, 8, 32);
  io.Int(off + 12, rateBits, 1, kAny32Hi);
}

// The offsets are the file format, so moving one makes existing files read wrongly. C is const for
// the writer and mutable for the reader and the repairer. Bytes that no entry covers, such as the
// first 40, stay zero when written.
template <class Io, class C>
void VisitConfig(Io& io, C& c) {
  Flag(io, 40, c.loopPlayback);
  Flag(io, 44, c.addDroppedFiles);
  Flag(io, 48, c.wheelMovesSecond);
  Flag(io, 52, c.timeInSeconds);
  Flag(io, 56, c.neverEnlarge);
  Flag(io, 60, c.simpleProgress);
  Flag(io, 64, c.autoVolume);
  Flag(io, 68, c.pseudoStereo);
  Flag(io, 72, c.volumeOverlay);
  Flag(io, 76, c.mainMaximized);
  io.Int(80, c.mainX, kAny32Lo, kAny32Hi);
  io.Int(84, c.mainY, kAny32Lo, kAny32Hi);
  io.Int(88, c.mainWidth, 1, kAny32Hi);
  io.Int(92, c.mainHeight, 1, kAny32Hi);
  Flag(io, 96, c.simpleMaximized);
  io.Int(100, c.simpleX, kAny32Lo, kAny32Hi);
  io.Int(104, c.simpleY, kAny32Lo, kAny32Hi);
  io.Int(108, c.simpleWidth, 1, kAny32Hi);
  io.Int(112, c.simpleHeight, 1, kAny32Hi);
  io.Int(116, c.backgroundColor, 0, 0xFFFFFF);
  io.Int(120, c.performanceLimit, 0, 9);
  Flag(io, 124, c.aspectOn);
  io.Real(128, c.aspectWidth, 1, 9999);
  io.Real(136, c.aspectHeight, 1, 9999);
  Flag(io, 144, c.trimmingOn);
  io.Int(148, c.trimX, 0, 9999);
  io.Int(152, c.trimY, 0, 9999);
  io.Int(156, c.trimWidth, 1, 9999);
  io.Int(160, c.trimHeight, 1, 9999);
  io.Text(164, c.codecTestPath);
  // The flags start at 684 and the values at 704, with the next field at 724, so the layout has
  // room for five adjustments; a sixth would overlap.
  for (int i = 0; i < kAdjustmentCount; ++i) {
    Flag(io, 684 + 4 * i, c.adjustOn[i]);
    const int limit = i == kHue ? 90 : 100;
    io.Int(704 + 4 * i, c.adjustValue[i], -limit, limit);
  }

  // The fields at 724, 726, 740 and 742 have only two bytes each before the next one, so their
  // types must stay 16 bits wide or they would read part of their neighbour.
  io.Int(724, c.qxvCodec, 0, 7);
  io.Quality(726, c.qxvQuality);
  io.Int(728, c.qxvKeyInterval, 1, 9999);
  io.OneOf(732, c.qxvAudioRate, kPcmRates);
  io.OneOf(736, c.qxvAudioChannels, kChannels);
  io.OneOf(740, c.qxvAudioBits, kPcmBits);
  Flag(io, 742, c.qxvAdpcm);
  Flag(io, 744, c.qxvSizeOn);
  io.Int(748, c.qxvWidth, 16, 9999);
  io.Int(752, c.qxvHeight, 16, 9999);
  Flag(io, 756, c.qxvRateOn);
  io.Real(760, c.qxvFrameRate, 1, 999);
  VolumeMode(io, 768, c.qxvNormalize, c.qxvAutoLevel);

  io.Int(776, c.wmvMethod, 0, 3);
  io.Int(780, c.wmvQuality, 0, 100);
  io.Int(784, c.wmvBitRate, 1000, 999999000);
  io.Int(788, c.wmvKeyInterval, 1, 99999);
  AudioFormat(io, 792, c.wmvAudioRate, c.wmvAudioChannels, c.wmvAudioBits, c.wmvAudioBitRate);
  Flag(io, 808, c.wmvPeakOn);
  io.Int(812, c.wmvPeakBitRate, 0, 999999000);
  io.Int(816, c.wmvBufferWindow, 0, 999999);
  Flag(io, 820, c.wmvAdvanced);
  Flag(io, 824, c.wmvSizeOn);
  io.Int(828, c.wmvWidth, 16, 9999);
  io.Int(832, c.wmvHeight, 16, 9999);
  Flag(io, 836, c.wmvRateOn);
  io.Real(840, c.wmvFrameRate, 1, 999);
  Flag(io, 848, c.wmvCompatibleCut);
  Flag(io, 852, c.wmvAudioVbr);
  Flag(io, 856, c.wmvAudioTwoPass);
  io.Text(860, c.wmvAudioDescription);
  Flag(io, 1372, c.wmvAudioPeakOn);
  io.Int(1376, c.wmvAudioPeakBitRate, 0, 999999000);
  io.Int(1380, c.wmvAudioBufferWindow, 0, 999999);
  VolumeMode(io, 1384, c.wmvNormalize, c.wmvAutoLevel);

  AudioFormat(io, 1392, c.wmaRate, c.wmaChannels, c.wmaBits, c.wmaBitRate);
  Flag(io, 1408, c.wmaVbr);
  Flag(io, 1412, c.wmaTwoPass);
  io.Text(1416, c.wmaDescription);
  Flag(io, 1928, c.wmaPeakOn);
  io.Int(1932, c.wmaPeakBitRate, 0, 99999000);
  io.Int(1936, c.wmaBufferWindow, 0, 99999);
  VolumeMode(io, 1940, c.wmaNormalize, c.wmaAutoLevel);

  io.OneOf(1948, c.wavRate, kPcmRates);
  io.OneOf(1952, c.wavChannels, kChannels);
  io.OneOf(1956, c.wavBits, kPcmBits);
  VolumeMode(io, 1960, c.wavNormalize, c.wavAutoLevel);

  io.Text(1968, c.aviVideoCompressor);
  io.Text(2480, c.aviAudioCompressor);
  io.Text(2992, c.aviAudioFormat);
  io.Real(3504, c.aviQuality, 0, 1);
  io.Int(3512, c.aviKeyInterval, 1, 9999);
  Flag(io, 3516, c.aviSizeOn);
  io.Int(3520, c.aviWidth, 16, 9999);
  io.Int(3524, c.aviHeight, 16, 9999);
  Flag(io, 3528, c.aviRateOn);
  // An unaligned double: it takes 3532 to 3539 and the audio format follows directly at 3540, with
  // no padding.
  io.Real(3532, c.aviFrameRate, 1, 100);
  AudioFormat(io, 3540, c.aviAudioRate, c.aviAudioChannels, c.aviAudioBits, c.aviAudioBytesPerSecond);
  VolumeMode(io, 3556, c.aviNormalize, c.aviAutoLevel);
}

template <class Io, class C>
void VisitConfig1(Io& io, C& c) {
  Flag(io, 0, c.equalizerOn);
  // Ten bands fill 4 to 43, which puts the booster at 44; another band would run into it.
  for (int i = 0; i < kEqualizerBands; ++i) io.Int(4 + 4 * i, c.equalizerGain[i], -18, 18);
  io.Int(44, c.equalizerBooster, -18, 18);
}

template <class Io, class C>
void VisitConfig2(Io& io, C& c) {
  // Packed without alignment. The split flags have a single byte before their count, and the count
  // at 5 has two bytes before the flag at 7, so widening either type breaks the layout.
  Flag(io, 0, c.qxvSplitOn);
  io.Int(1, c.qxvSplitCount, 2, 8);
  Flag(io, 4, c.wmvSplitOn);
  io.Int(5, c.wmvSplitCount, 2, 8);
  Flag(io, 7, c.aviSplitOn);
  io.Int(8, c.aviSplitCount, 2, 8);
  Flag(io, 10, c.noiseOn);
  io.Int(14, c.noiseRange, 0, 2);
  io.Int(18, c.noiseStrength, 0, 100);
  io.Int(22, c.noiseSensitivity, 0, 100);
  io.OneOf(26, c.m4aRate, kAacRates);
  io.OneOf(30, c.m4aChannels, kChannels);
  io.OneOf(34, c.m4aBitRate, kAacBitRates);
  VolumeMode(io, 38, c.m4aNormalize, c.m4aAutoLevel);
  io.Int(46, c.mp4Profile, 0, 2);
  io.Int(50, c.mp4Quality, 0, 100);
  Flag(io, 54, c.mp4Hardware);
  io.OneOf(58, c.mp4AudioRate, kAacRates);
  io.OneOf(62, c.mp4AudioChannels, kChannels);
  io.OneOf(66, c.mp4AudioBitRate, kAacBitRates);
  VolumeMode(io, 70, c.mp4Normalize, c.mp4AutoLevel);
  Flag(io, 78, c.mp4SizeOn);
  io.Int(82, c.mp4Width, 16, 9999);
  io.Int(86, c.mp4Height, 16, 9999);
  Flag(io, 90, c.mp4RateOn);
  io.Real(94, c.mp4FrameRate, 1, 999);
  Flag(io, 102, c.audioOffsetOn);
  Flag(io, 106, c.audioOffsetLossless);
  io.Real(110, c.audioOffset, -10, 10);
  // Seek preview and thread limit have repairs of their own (RepairSettings).
  io.Int(118, c.seekPreview, kAny32Lo, kAny32Hi);
  Flag(io, 122, c.parallelOff);
  // The bytes between this field and the marker at 282 are not visited, so they are written as
  // zeros.
  io.Int(126, c.threadLimit, kAny32Lo, kAny32Hi);
}

// Every volume mode pair holds at most one 1: two 1s are taken as neither.
void RepairVolumeMode(Live<int32_t>& normalize, Live<int32_t>& autoLevel) {
  // Looks for exactly 1, so the flags must have gone through the range repair first.
  if (normalize.Get() == 1 && autoLevel.Get() == 1) normalize = autoLevel = 0;
}

// Reads at most maxBytes of a file into *out; false when it does not open.
bool ReadFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out) {
  // Cleared first, so a file that does not open leaves no old bytes behind.
  out->clear();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(qx::OpenRegularFileStream(path), &std::fclose);
  if (!f) return false;
  out->resize(maxBytes);
  // Shrinks to what was really read. A short file or a read error still returns true, so the
  // caller has to check the size; anything past maxBytes is left unread.
  out->resize(std::fread(out->data(), 1, maxBytes, f.get()));
  return true;
}

// True when the file opens and holds at least size bytes.
bool ReadsWhole(const std::string& path, size_t size) {
  std::vector<uint8_t> bytes;
  // Reading stops at size, so a config file with a codec block behind its record passes as well.
  // The contents are not compared.
  return ReadFileBytes(path, size, &bytes) && bytes.size() == size;
}

}  // namespace

// ---- record images --------------------------------------------------------

std::array<uint8_t, kConfigSize> EncodeConfig(const CutterConfig& c, uint32_t codecStateSize) {
  // Zero-filled so that bytes between the fields do not hold chance memory.
  std::array<uint8_t, kConfigSize> out{};
  Writer w(out.data());
  VisitConfig(w, c);
  // Only the length of the codec block is recorded here; the caller appends the block itself and
  // must pass its exact size.
  Store<uint32_t>(out.data() + 3568, codecStateSize);
  Store<uint32_t>(out.data() + 3572, kSettingsMarker);
  return out;
}

std::array<uint8_t, kConfig1Size> EncodeConfig1(const CutterConfig1& c) {
  std::array<uint8_t, kConfig1Size> out{};
  Writer w(out.data());
  // This record carries no marker, so its decoder can judge it by size alone.
  VisitConfig1(w, c);
  return out;
}

std::array<uint8_t, kConfig2Size> EncodeConfig2(const CutterConfig2& c) {
  std::array<uint8_t, kConfig2Size> out{};
  Writer w(out.data());
  VisitConfig2(w, c);
  Store<uint32_t>(out.data() + 282, kSettingsMarker);
  return out;
}

bool DecodeConfig(const uint8_t* bytes, size_t size, CutterConfig* c, uint32_t* codecStateSize) {
  // The size test must stand first: it keeps the marker load inside the buffer. On failure *c is
  // untouched.
  if (size < kConfigSize || Load<uint32_t>(bytes + 3572) != kSettingsMarker) return false;
  Reader r(bytes);
  VisitConfig(r, *c);
  if (codecStateSize) *codecStateSize = Load<uint32_t>(bytes + 3568);
  return true;
}

bool ParseConfigFile(const uint8_t* bytes, size_t size, CutterConfig* c, std::vector<uint8_t>* codecState) {
  uint32_t stateSize = 0;
  if (!DecodeConfig(bytes, size, c, &stateSize)) return false;
  // Reached only when the record was accepted, so size is at least kConfigSize and the subtraction
  // below cannot wrap. A bad block leaves the state empty while the settings still count.
  codecState->clear();
  // The block is taken only when its size is sane and it is there whole.
  if (stateSize > 0 && stateSize <= kMaxCodecStateSize && size - kConfigSize >= stateSize)
    codecState->assign(bytes + kConfigSize, bytes + kConfigSize + stateSize);
  return true;
}

bool DecodeConfig1(const uint8_t* bytes, size_t size, CutterConfig1* c) {
  if (size < kConfig1Size) return false;
  Reader r(bytes);
  VisitConfig1(r, *c);
  return true;
}

bool DecodeConfig2(const uint8_t* bytes, size_t size, CutterConfig2* c) {
  // On a wrong size or marker *c keeps what it held, which during Load are the defaults.
  if (size < kConfig2Size || Load<uint32_t>(bytes + 282) != kSettingsMarker) return false;
  Reader r(bytes);
  VisitConfig2(r, *c);
  return true;
}

// ---- defaults ---------------------------------------------------------------

SettingsPaths SettingsPathsIn(const std::string& sharedFolder, const std::string& cutterFolder) {
  SettingsPaths p;
  p.sharedFolder = sharedFolder;
  p.folder = cutterFolder;
  // Names are appended directly, so cutterFolder must already end with a separator.
  p.config = cutterFolder + "Config.bin";
  p.config1 = cutterFolder + "Config1.bin";
  p.config2 = cutterFolder + "Config2.bin";
  p.workWmv = cutterFolder + "Work.wmv";
  return p;
}

std::string FormatSettingsMessage(const char* text, const std::string& path) {
  std::string s = text;
  // A plain replacement instead of printf formatting, so percent signs in the path do no harm.
  // Only the first placeholder is filled; text without one comes back unchanged.
  const size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, path);
  return s;
}

// Only stores the size; it takes effect at the next LoadDefaultSettings.
void CutterSettings::SetDesktopSize(int width, int height) {
  desktopWidth_ = width;
  desktopHeight_ = height;
}

// Needs both records because the split fields of this type are kept in the second extra one.
void SetQxvDefaults(CutterConfig& c, CutterConfig2& c2) {
  c.qxvCodec = 6;
  c.qxvQuality = 90;
  c.qxvKeyInterval = 30;
  c.qxvAudioRate = 44100;
  c.qxvAudioChannels = 2;
  c.qxvAudioBits = 16;
  c.qxvAdpcm = 0;
  c.qxvSizeOn = 0;
  c.qxvWidth = 320;
  c.qxvHeight = 240;
  c.qxvRateOn = 0;
  c.qxvFrameRate = 15.0;
  c.qxvNormalize = 0;
  c.qxvAutoLevel = 0;
  c2.qxvSplitOn = 0;
  c2.qxvSplitCount = 2;
  // ResetExtendedDefaults clears this as well, so either reset changes it.
  c2.parallelOff = 0;
}

void SetWmvDefaults(CutterConfig& c, CutterConfig2& c2) {
  c.wmvMethod = 0;
  c.wmvQuality = 90;
  c.wmvBitRate = 2000000;
  c.wmvKeyInterval = 3000;
  c.wmvAudioRate = 44100;
  c.wmvAudioChannels = 2;
  c.wmvAudioBits = 16;
  c.wmvAudioBitRate = 160000;
  // Names the same bit rate, sample rate and channels as the numbers above; change them together.
  c.wmvAudioDescription = "160 kbps, 44 kHz, stereo (A/V) CBR";
  c.wmvSizeOn = 0;
  c.wmvWidth = 320;
  c.wmvHeight = 240;
  c.wmvRateOn = 0;
  c.wmvFrameRate = 15.0;
  c.wmvPeakOn = 0;
  c.wmvPeakBitRate = 3000000;
  c.wmvBufferWindow = 5000;
  c.wmvAdvanced = 0;
  c.wmvCompatibleCut = 1;
  c.wmvAudioVbr = 0;
  c.wmvAudioTwoPass = 0;
  c.wmvAudioPeakOn = 0;
  c.wmvAudioPeakBitRate = 300000;
  c.wmvAudioBufferWindow = 3000;
  c.wmvNormalize = 0;
  c.wmvAutoLevel = 0;
  c2.wmvSplitOn = 0;
  c2.wmvSplitCount = 2;
}

void SetWmaDefaults(CutterConfig& c) {
  c.wmaRate = 44100;
  c.wmaChannels = 2;
  c.wmaBits = 16;
  c.wmaBitRate = 160000;
  c.wmaDescription = "160 kbps, 44 kHz, stereo CBR";
  c.wmaVbr = 0;
  c.wmaTwoPass = 0;
  c.wmaPeakOn = 0;
  c.wmaPeakBitRate = 300000;
  c.wmaBufferWindow = 3000;
  c.wmaNormalize = 0;
  c.wmaAutoLevel = 0;
}

void SetWavDefaults(CutterConfig& c) {
  c.wavRate = 44100;
  c.wavChannels = 2;
  c.wavBits = 16;
  c.wavNormalize = 0;
  c.wavAutoLevel = 0;
}

void SetAviDefaults(CutterConfig& c, CutterConfig2& c2) {
  c.aviAudioRate = 44100;
  c.aviAudioChannels = 2;
  c.aviAudioBits = 16;
  // 44100 samples times 2 channels times 2 bytes. In bits that is 1411200 per second, the 1411kbps
  // of the format text below.
  c.aviAudioBytesPerSecond = 176400;
  c.aviSizeOn = 0;
  c.aviWidth = 320;
  c.aviHeight = 240;
  c.aviRateOn = 0;
  c.aviFrameRate = 15.0;
  c.aviQuality = 0.75;
  c.aviKeyInterval = 15;
  c.aviNormalize = 0;
  c.aviAutoLevel = 0;
  c2.aviSplitOn = 0;
  c2.aviSplitCount = 2;
  c.aviVideoCompressor = "MJPEG Compressor";
  c.aviAudioCompressor = "PCM";
  c.aviAudioFormat = "44100Hz 2Ch 16Bits 1411kbps";
}

void SetM4aDefaults(CutterConfig2& c) {
  c.m4aRate = 48000;
  // Must not be 0, since RepairSettings takes a 0 here as the sign that these fields were never
  // written.
  c.m4aChannels = 2;
  c.m4aBitRate = 192000;
  c.m4aNormalize = 0;
  c.m4aAutoLevel = 0;
}

void SetMp4Defaults(CutterConfig2& c) {
  c.mp4Profile = 0;
  c.mp4Quality = 90;
  c.mp4Hardware = 1;  // the MP4 writer picks a hardware encoder only where one works
  c.mp4AudioRate = 48000;
  c.mp4AudioChannels = 2;
  c.mp4AudioBitRate = 192000;
  c.mp4Normalize = 0;
  c.mp4AutoLevel = 0;
  c.mp4SizeOn = 0;
  c.mp4Width = 320;
  c.mp4Height = 240;
  c.mp4RateOn = 0;
  c.mp4FrameRate = 15.0;
}

void CutterSettings::LoadDefaultSettings() {
  config = CutterConfig{};
  config1 = CutterConfig1{};
  config2 = CutterConfig2{};
  codecState.clear();

  CutterConfig& c = config;
  const int dw = desktopWidth_, dh = desktopHeight_;
  int w = 640, h = 480;
  // Both sides must be large enough, else the window is 640 by 480. On 1920 by 1080 it becomes
  // 1344 by 864, placed at 288, 108.
  if (dw >= 1024 && dh >= 768) {
    w = static_cast<int>(0.7 * dw);
    h = static_cast<int>(0.8 * dh);
  }
  // Centres the window. A desktop narrower than the window gives a negative position, which the
  // range of the field allows.
  c.mainX = (dw - w) / 2;
  c.mainY = (dh - h) / 2;
  c.mainWidth = w;
  c.mainHeight = h;
  c.simpleX = (dw - 320) / 2;
  c.simpleY = (dh - 240) / 2;
  c.simpleWidth = 320;
  c.simpleHeight = 240;
  c.aspectWidth = 4.0;
  c.aspectHeight = 3.0;
  c.trimWidth = 320;
  c.trimHeight = 240;

  CutterConfig2& c2 = config2;
  SetQxvDefaults(c, c2);
  SetWmvDefaults(c, c2);
  SetWmaDefaults(c);
  SetWavDefaults(c);
  SetAviDefaults(c, c2);
  c2.noiseStrength = 75;
  c2.noiseSensitivity = 75;
  ResetExtendedDefaults();
}

// Touches only fields from offset 26 on in their record, so RepairSettings can call it without
// losing the split and noise settings just read.
void CutterSettings::ResetExtendedDefaults() {
  CutterConfig2& c = config2;
  SetM4aDefaults(c);
  SetMp4Defaults(c);
  c.audioOffsetOn = 0;
  c.audioOffsetLossless = 0;
  c.audioOffset = 0.0;
  c.seekPreview = 0;
  c.parallelOff = 0;
  // 0 stands only until RepairSettings runs, which turns it into 16.
  c.threadLimit = 0;
}

// ---- loading ----------------------------------------------------------------

bool CutterSettings::Load(const SettingsPaths& paths) {
  // The values held on entry serve as the defaults, so LoadDefaultSettings has to run before this.
  // They also remain wherever a file cannot be read.
  const CutterSettings defaults = *this;
  // Becomes false when a file does not open or is shorter than its record; the other files are
  // still read.
  bool whole = true;

  std::vector<uint8_t> bytes;
  // The limit allows for the largest accepted codec block, so an oversized file is not read whole.
  if (!ReadFileBytes(paths.config, kConfigSize + kMaxCodecStateSize, &bytes) || bytes.size() < kConfigSize)
    whole = false;
  else
    ParseConfigFile(bytes.data(), bytes.size(), &config, &codecState);

  if (!ReadFileBytes(paths.config1, kConfig1Size, &bytes) || bytes.size() < kConfig1Size)
    whole = false;
  else
    DecodeConfig1(bytes.data(), bytes.size(), &config1);

  if (!ReadFileBytes(paths.config2, kConfig2Size, &bytes) || bytes.size() < kConfig2Size)
    whole = false;
  else
    DecodeConfig2(bytes.data(), bytes.size(), &config2);

  // Runs even when no file was read, so the thread limit is within 1 to 16 after every load.
  RepairSettings(defaults);
  return whole;
}

// The test for zero channels must come before the visitors: they would turn the 0 into the default
// and hide the sign, while other unwritten zeros, such as an MP4 quality of 0, are within range
// and would stay.
void CutterSettings::RepairSettings(const CutterSettings& defaults) {
  // A Config2.bin from before the M4A, MP4 and later fields.
  if (config2.m4aChannels == 0) ResetExtendedDefaults();
  if (config2.seekPreview < 0 || config2.seekPreview > 3) config2.seekPreview = 0;
  if (config2.threadLimit < 1 || config2.threadLimit > 16) config2.threadLimit = 16;

  // The state size passed does not matter, since the repairer looks only at field offsets.
  const auto image = EncodeConfig(defaults.config, 0);
  Repairer r(image.data());
  VisitConfig(r, config);
  const auto image1 = EncodeConfig1(defaults.config1);
  Repairer r1(image1.data());
  VisitConfig1(r1, config1);
  const auto image2 = EncodeConfig2(defaults.config2);
  Repairer r2(image2.data());
  VisitConfig2(r2, config2);

  CutterConfig& c = config;
  // Follows the visitors, which have brought the flags to 0 or 1.
  RepairVolumeMode(c.qxvNormalize, c.qxvAutoLevel);
  RepairVolumeMode(c.wmvNormalize, c.wmvAutoLevel);
  RepairVolumeMode(c.wmaNormalize, c.wmaAutoLevel);
  RepairVolumeMode(c.wavNormalize, c.wavAutoLevel);
  RepairVolumeMode(c.aviNormalize, c.aviAutoLevel);
  RepairVolumeMode(config2.m4aNormalize, config2.m4aAutoLevel);
  RepairVolumeMode(config2.mp4Normalize, config2.mp4AutoLevel);
}

// ---- saving -------------------------------------------------------------------

int CutterSettings::SaveSettings(const SettingsPaths& paths, int verify, std::string* message) {
  if (message) message->clear();
  std::string failed;

  // The size in the record and the block appended below come from the same codecState; they must
  // agree or the next load drops the block.
  const auto image = EncodeConfig(config, static_cast<uint32_t>(codecState.size()));
  std::vector<uint8_t> bytes(image.begin(), image.end());
  bytes.insert(bytes.end(), codecState.begin(), codecState.end());
  if (!ReplaceFile(paths.config, bytes.data(), bytes.size())) failed = paths.config;
  // Without verify the state is released once written, so another save of the same object would
  // write no block unless it is loaded again.
  if (!verify) codecState.clear();

  const auto image1 = EncodeConfig1(config1);
  // The remaining files are still written after a failure, and the first one that failed is the
  // one reported.
  if (!ReplaceFile(paths.config1, image1.data(), image1.size()) && failed.empty()) failed = paths.config1;
  const auto image2 = EncodeConfig2(config2);
  if (!ReplaceFile(paths.config2, image2.data(), image2.size()) && failed.empty()) failed = paths.config2;

  if (!failed.empty()) {
    if (verify && message) *message = FormatSettingsMessage(kSaveFailedText, failed);
    return 1;
  }
  if (!verify) return 0;
  // Checks that the files open and hold their records; the codec block and the values are not
  // compared.
  for (const auto& [path, size] : {std::pair{&paths.config, kConfigSize}, std::pair{&paths.config1, kConfig1Size},
                                   std::pair{&paths.config2, kConfig2Size}}) {
    if (!ReadsWhole(*path, size)) {
      if (message) *message = FormatSettingsMessage(kReadBackFailedText, *path);
      return 1;
    }
  }
  return 0;
}

// ---- files and fields -----------------------------------------------------------

int DeleteTempLeftovers(const std::string& folder, const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int removed = 0;
  // With an error code, a missing folder means nothing to remove instead of an exception.
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const fs::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    // An empty prefix matches every name, so the caller must pass a real one or all files directly
    // in the folder go.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code kind;
    if (e.is_directory(kind)) continue;
    std::error_code gone;
    // A file that cannot be removed is not counted, and the loop goes on.
    if (fs::remove(e.path(), gone)) ++removed;
  }
  return removed;
}

std::string GetColonField(std::string_view line, int n) {
  if (n < 0) return std::string();
  size_t begin = 0;
  for (int i = 0;; ++i) {
    const size_t colon = line.find(':', begin);
    // A field counts only when a colon closes it: in "a:b:c" field 0 is "a", field 1 is "b", and
    // field 2 is empty because nothing ends the "c".
    if (colon == std::string_view::npos) return std::string();
    if (i == n) return std::string(line.substr(begin, colon - begin));
    begin = colon + 1;
  }
}

int ComputePlacementFlag(const MonitorTable& monitors, int x, int y, int width, int height) {
  if (monitors.Count() <= 1) return 0;
  // The primary monitor is the one whose corner is at 0, 0; entry 0 is used when none is.
  int primary = 0;
  for (int i = 0; i < monitors.Count(); ++i) {
    if (monitors.At(i).left == 0 && monitors.At(i).top == 0) {
      primary = i;
      break;
    }
  }
  const MonitorRect& r = monitors.At(primary);
  // Computed in 64 bits because stored positions may reach the 32-bit limits. With a primary 1920
  // wide, a window at 1800 with width 400 has its centre at 2000, outside, so the flag is 1.
  const int64_t cx = int64_t{x} + width / 2;
  const int64_t cy = int64_t{y} + height / 2;
  const bool inside = cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom;
  return inside ? 0 : 1;
}

TrimWindow BoundedTrimming(const CutterConfig& c, int frameWidth, int frameHeight) {
  TrimWindow t;
  if (!c.trimmingOn || frameWidth <= 0 || frameHeight <= 0) return t;
  const int64_t left = std::max<int64_t>(c.trimX.Get(), 0), top = std::max<int64_t>(c.trimY.Get(), 0);
  // Edges are inclusive, hence the minus 1. An x of 100 and width 320 on a frame 320 wide gives
  // 100 to 319. The right edge starts from the unclamped x, so a negative x shortens the window
  // instead of shifting it.
  const int64_t right = std::min<int64_t>(int64_t{c.trimX.Get()} + c.trimWidth.Get() - 1, frameWidth - 1);
  const int64_t bottom = std::min<int64_t>(int64_t{c.trimY.Get()} + c.trimHeight.Get() - 1, frameHeight - 1);
  // The window lies wholly outside the frame, as with x at 400 on a frame 320 wide, so t is
  // returned as constructed.
  if (left > right || top > bottom) return t;
  t.on = true;
  t.left = static_cast<int>(left);
  t.top = static_cast<int>(top);
  t.right = static_cast<int>(right);
  t.bottom = static_cast<int>(bottom);
  return t;
}

}  // namespace qx::cutter
