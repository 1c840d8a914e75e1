// What the programs' output settings dialogs and pages offer of the writers
// here: the AVI compressors (video entries this FFmpeg build has after the
// "無圧縮" choice, sound entries with at least one output format, both
// without the hidden ones), the capabilities of a video compressor, an audio
// compressor's formats with their texts, a dialog's whole AVI choice, and
// the WMA format list for a pair of switches with its descriptions. The
// settings records differ by program; the choice itself is the same
// everywhere, so a stored name or text means the same entry in every program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/media/avout/avi_codecs.h"
#include "engine/media/avout/wmv_writer.h"

// What the selected video compressor takes. Quality and key-frame spacing
// come together (SetCompressorQuality's answer); no compressor here has a
// configuration dialog of its own.
struct AviVideoCapabilities {
  bool quality = false;
  bool keyFrames = false;
  bool configure = false;
  double defaultQuality = 0;
  int32_t defaultKeyFrameRate = 0;
};

// A dialog's AVI choice: the lists, the selections and the values a change
// of compressor sets.
struct AviChoice {
  std::vector<std::string> video;  // "無圧縮", then the compressors
  std::vector<std::string> audio;
  std::vector<AviMediaType> formats;  // the selected sound compressor's
  std::vector<std::string> formatTexts;
  int videoItem = 0;
  int audioItem = 0;
  int formatItem = -1;  // -1: no formats, the format list is off
  double quality = 0.75;
  int32_t keyInterval = 15;
  AviVideoCapabilities caps;
  std::vector<uint8_t> codecState;  // the dialog's copy of the compressor's state
};

// True for a compressor name the user has hidden.
using HiddenCodecTest = std::function<bool(const std::string& name)>;

// "無圧縮", then the video compressors this FFmpeg build has that are not
// hidden, in the list's order.
std::vector<std::string> AviVideoChoices(const HiddenCodecTest& hidden);
// The audio compressors not hidden that offer at least one output format.
std::vector<std::string> AviAudioChoices(const HiddenCodecTest& hidden);

// "%dHz %dCh %dBits %dkbps", or "%dHz %dCh %dkbps" when bits is 0; the kbps
// are the bytes per second without their top three bits, / 125.
std::string AviAudioFormatText(const AviMediaType& type);
AviVideoCapabilities QueryAviVideoCapabilities(const std::string& name);
// The output formats of the sound compressor of that name (at most 1024;
// none when it cannot be bound).
std::vector<AviMediaType> AviAudioFormats(const std::string& name);

// Loading: the lists, the stored names and format text selected (else the
// first), the stored quality and key interval (which win over the selected
// compressor's defaults) and the stored state block.
AviChoice LoadAviChoice(const std::string& videoName, const std::string& audioName, const std::string& formatText,
                        double quality, int32_t keyInterval, const std::vector<uint8_t>& codecState,
                        const HiddenCodecTest& hidden);
// Another video entry: its capabilities and, when it takes them, its default
// quality and key-frame spacing; the state copy is dropped.
void SelectAviVideo(AviChoice* choice, int item);
// Another sound entry: its formats, the first selected.
void SelectAviAudio(AviChoice* choice, int item);
// The slider position (0..100) of a quality 0..1.
int AviQualityToSlider(double quality);
// The text of a list's item, empty when there is none.
std::string AviChoiceText(const std::vector<std::string>& list, int item);
// The sound format to store: the selected one, or 44100 Hz, 2 channels, 16
// bits, 176400 bytes per second when the compressor offers none.
AviMediaType AviChosenFormat(const AviChoice& choice);

// The WMA formats offered for the switches, in the order of the list.
std::vector<WmaFormatInfo> WmaFormatList(int vbr, int twoPass = 0);
std::string WmaDescription(const WmaFormatInfo& format);
// The list entry a stored description selects (its listed text or a form
// stored settings hold, see FindWmaFormat), else the first; -1 for an
// empty list.
int32_t WmaFormatChoice(int32_t vbr, int32_t twoPass, const std::string& storedDescription);
