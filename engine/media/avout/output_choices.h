// What the programs' output settings pages offer from the writers' lists:
// the AVI compressors a page lists (video after the "無圧縮" choice, sound
// only when it offers an output format), the sound formats of one audio
// compressor and their texts, what a video compressor takes (quality and
// key-frame spacing with their starting values), and the WMA format list
// with its descriptions. Every program's pages use these, so a stored name
// or text means the same entry everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/media/avout/avi_codecs.h"
#include "engine/media/avout/wmv_writer.h"

// True for a compressor name the user hid (HideCodec.txt).
using HiddenCodecTest = std::function<bool(const std::string& name)>;

// "無圧縮", then the video compressors this FFmpeg build has that are not
// hidden, in the list's order.
std::vector<std::string> AviVideoChoices(const HiddenCodecTest& hidden);
// The audio compressors not hidden that offer at least one output format.
std::vector<std::string> AviAudioChoices(const HiddenCodecTest& hidden);

// The output formats of the audio compressor of that name (at most 1024;
// none for an unknown name).
std::vector<AviMediaType> AviAudioFormatsOf(const std::string& name);
// "%dHz %dCh %dBits %dkbps" (rate, channels, bits, bytes per second as
// kbps), or "%dHz %dCh %dkbps" when bits is 0.
std::string AviAudioFormatText(const AviMediaType& type);

// What the video compressor of that name takes. Quality and key-frame
// spacing come together (SetCompressorQuality's answer), with the values a
// page starts from when the entry is chosen; no compressor here has a
// configuration dialog of its own.
struct AviVideoCapabilities {
  bool quality = false;
  bool keyFrames = false;
  bool configure = false;
  double defaultQuality = 0;
  int32_t defaultKeyFrameRate = 0;
};
AviVideoCapabilities QueryAviVideoCapabilities(const std::string& name);

// The WMA formats offered for the switches, in the list's order, and the
// text a list shows for one.
std::vector<WmaFormatInfo> WmaFormatList(int32_t vbr, int32_t twoPass = 0);
std::string WmaDescription(const WmaFormatInfo& format);
// The list entry a stored description selects (its listed text or a form
// stored settings hold, see FindWmaFormat), else the first; -1 for an
// empty list.
int32_t WmaFormatChoice(int32_t vbr, int32_t twoPass, const std::string& storedDescription);
