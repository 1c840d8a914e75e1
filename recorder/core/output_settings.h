// The output-format settings of the recorder's four format dialogs (QXV,
// WMV, MP4, AVI) as plain functions: Loading (the record's fields into the
// values the controls show), Storing (the controls' values back into the
// record), Defaults and the enabling rules. The dialogs (recorder/ui) are
// thin layers over these; the values here are what the controls hold: combo
// items, check states, edit numbers and slider positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/suite/output_maps.h"
#include "engine/media/avout/output_choices.h"
#include "recorder/core/vidlog_config.h"

namespace qx::recorder {

// ---- QXV ------------------------------------------------------------------

struct QxvSetupValues {
  int codecItem = 0;        // combo 1024: qxvCodec's low two bits
  int highCompression = 0;  // check 1004: codecs 4..7
  int keyInterval = 30;     // edit 1032, 1..9999
  int quality = 90;         // edit 1034, 0..100
  int parallel = 1;         // check 1028: not qxvNoParallel
  int rateItem = 1;         // combo 1029
  int channelsItem = 0;     // combo 1030
  int bitsItem = 0;         // combo 1031; -1 when none is selected
};

QxvSetupValues LoadQxvSetup(const VidlogConfig& config);
// A new coding's key interval and quality (the quality only for the DCT
// codings; the others keep theirs).
void ApplyQxvCodecPreset(int codecItem, QxvSetupValues* values);
void StoreQxvSetup(const QxvSetupValues& values, VidlogConfig* config);
// The defaults button: QXV3-DCT, quality 90, key interval 30, 44100 Hz
// stereo 16-bit PCM, highly parallel.
void SetQxvSetupDefaults(VidlogConfig* config);

// ---- WMV ------------------------------------------------------------------

inline constexpr const char* kWmvMethodItems[] = {"品質指定", "ビットレート指定"};

struct WmvSetupValues {
  int method = 0;            // combo 1057: wmvMode
  int keyIntervalMs = 3000;  // edit 1154
  int quality = 90;          // slider 1005, 1..100
  int bitRateKbps = 2000;    // edit 1059
  int vbr = 0;               // check 1066
  int advanced = 0;          // check 1064
  int formatItem = 0;        // combo 1060; -1 when the list is empty
};

// The sound formats offered are WmaFormatList(vbr) (one-pass encoding).
// The stored description's entry of the list for vbr (the listed text or
// the form stored settings hold, see FindWmaFormat), else the first.
WmvSetupValues LoadWmvSetup(const VidlogConfig& config);
// Method 0 (quality): the slider and its number are on and the bit-rate
// edit off; method 1 the reverse.
bool WmvQualityEnabled(int method);
bool WmvBitRateEnabled(int method);
// The selected format's rate, channels, bits and bit rate and its
// description (kept as stored when it already names that entry). With no
// format selected the stored sound format stays.
void StoreWmvSetup(const WmvSetupValues& values, VidlogConfig* config);
void SetWmvSetupDefaults(VidlogConfig* config);

// ---- MP4 ------------------------------------------------------------------

struct Mp4SetupValues {
  int profile = 0;       // combo 1032
  int quality = 90;      // edit 1034, 0..100
  int hardware = 1;      // check 1039
  int noPadFrames = 0;   // check 1004
  int rateItem = 0;      // combo 1029
  int channelsItem = 0;  // combo 1030
  int bitRateItem = 0;   // combo 1031
};

Mp4SetupValues LoadMp4Setup(const VidlogConfig& config);
void StoreMp4Setup(const Mp4SetupValues& values, VidlogConfig* config);
void SetMp4SetupDefaults(VidlogConfig* config);

// ---- AVI ------------------------------------------------------------------

// The dialog's choice (engine/media/avout/output_choices.h: the lists, the
// capabilities, SelectAviVideo, SelectAviAudio, AviQualityToSlider).
using AviSetupState = ::AviChoice;

// Loading: the lists without the hidden entries (lines of HideCodec.txt
// that begin a name), the stored names and format selected (else the
// first), the stored quality and key interval, a copy of the state block.
AviSetupState LoadAviSetup(const VidlogConfig& config, const std::vector<uint8_t>& codecState,
                           const std::vector<std::string>& hiddenCodecs);
void StoreAviSetup(const AviSetupState& state, VidlogConfig* config, std::vector<uint8_t>* codecState);
void SetAviSetupDefaults(VidlogConfig* config, std::vector<uint8_t>* codecState);

}  // namespace qx::recorder
