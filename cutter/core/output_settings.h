// The output-format settings of the cutter's seven format dialogs (QXV, AVI,
// WMV, WMA, WAV, M4A, MP4) as plain functions over the settings records:
// Loading (the records' fields into the values the controls show), Storing
// (the controls' values back into the records), Defaults and the enabling
// rules. The dialogs (cutter/ui/output_dialogs.h) are thin layers over these;
// the values here are what the controls hold: combo items, check states, edit
// numbers and slider positions. The item lists and their maps are the suite's
// (common/suite/output_maps.h), the AVI and WMA choices the writers'
// (engine/media/avout/output_choices.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/suite/output_maps.h"
#include "cutter/core/settings.h"
#include "engine/media/avout/output_choices.h"

namespace qx::cutter {

// The split count a dialog shows: the stored one, or 2 outside 2..8.
int ShownSplitCount(int stored);

// The output size and frame rate boxes several dialogs share.
struct OutputFrame {
  int sizeOn = 0;
  int width = 320, height = 240;
  int rateOn = 0;
  double frameRate = 15.0;
};

// ---- QXV (326) ------------------------------------------------------------

struct QxvSetupValues {
  int codecItem = 2;        // combo 1024: the codec's low two bits
  int highCompression = 1;  // check 1023: codecs 4..7
  int keyInterval = 30;     // edit 1032, 1..9999
  int quality = 90;         // edit 1035, 0..100
  int rateItem = 1;         // combo 1029
  int channelsItem = 0;     // combo 1030
  int bitsItem = 0;         // combo 1031
  int volumeItem = 0;       // combo 1034
  OutputFrame frame;        // 1017, 1020, 1019, 1018, 1021
  int splitOn = 0;          // check 1022
  int splitCount = 2;       // edit 1039, 2..8
  int highlyParallel = 1;   // check 1025: not the highly-parallel-off flag
};

QxvSetupValues LoadQxvSetup(const CutterSettings& s);
// A newly chosen coding (combo 1024): its key interval and quality.
void ApplyQxvCodecChange(int codecItem, QxvSetupValues* values);
void StoreQxvSetup(const QxvSetupValues& values, CutterSettings* s);
void SetQxvSetupDefaults(CutterSettings* s);

// ---- AVI (313) ------------------------------------------------------------

struct AviSetupValues {
  AviChoice choice;    // combos 1006, 1011, 1013; the quality and key interval
  int volumeItem = 0;  // combo 1034
  OutputFrame frame;
  int splitOn = 0;
  int splitCount = 2;
};

// The lists without the hidden compressors, the stored names and format
// selected (else the first), the stored values over the compressor's
// defaults, and a copy of the state block.
AviSetupValues LoadAviSetup(const CutterSettings& s, const std::vector<std::string>& hiddenCodecs);
// The size and frame rate are stored only when their boxes are ticked; the
// state block becomes the dialog's copy (none when it has none).
void StoreAviSetup(const AviSetupValues& values, CutterSettings* s);
// The defaults and no state block.
void SetAviSetupDefaults(CutterSettings* s);
// Tries the video compressor of that name ("無圧縮": none) on a picture of
// width x height at 30 frames per second: sets up an AVI writer onto path
// and removes the file again. False when the compressor cannot be bound or
// does not take the picture.
bool TestAviVideoCompressor(const std::string& name, const std::string& path, int width, int height);

// ---- WMV (333) and WMA (335) ---------------------------------------------

// The method list: the suite's WMV modes.
inline constexpr const auto& kWmvMethodItems = kWmvModeItems;

// The sound group both dialogs have.
struct WmaSoundValues {
  int vbr = 0;         // check 1066
  int twoPass = 0;     // check 1067
  int formatItem = 0;  // combo 1060; -1 when the list is empty
  int peakOn = 0;      // check 1023
  int peakKbps = 300;  // edit 1063
  int window = 3000;   // edit 1068, ms
};

struct WmvSetupValues {
  int method = 0;          // combo 1057
  int keyInterval = 3000;  // edit 1009, ms
  int quality = 90;        // slider 1007
  int bitRateKbps = 2000;  // edit 1059
  int peakOn = 0;          // check 1022
  int peakKbps = 3000;     // edit 1061
  int window = 5000;       // edit 1062, ms
  WmaSoundValues sound;
  int volumeItem = 0;     // combo 1034
  OutputFrame frame;      // 1017, 1020, 1019, 1018, 1069
  int splitOn = 0;        // check 1024
  int splitCount = 2;     // edit 1039
  int compatibleCut = 1;  // check 1065
  int advanced = 0;       // check 1064
};

struct WmaSetupValues {
  WmaSoundValues sound;
  int volumeItem = 0;  // combo 1034
};

// The entry of the format list for the switches that answers to the stored
// description (its text or the form the defaults store), else the first;
// -1 when the list is empty.
int WmaFormatItem(int vbr, int twoPass, const std::string& description);

WmvSetupValues LoadWmvSetup(const CutterSettings& s);
void StoreWmvSetup(const WmvSetupValues& values, CutterSettings* s);
void SetWmvSetupDefaults(CutterSettings* s);
WmaSetupValues LoadWmaSetup(const CutterSettings& s);
void StoreWmaSetup(const WmaSetupValues& values, CutterSettings* s);
void SetWmaSetupDefaults(CutterSettings* s);

// Which of the WMV dialog's controls are enabled.
struct WmvEnabling {
  bool quality = false;     // slider 1007 and static 1008
  bool bitRate = false;     // edit 1059
  bool peakBox = false;     // check 1022
  bool peakFields = false;  // edits 1061, 1062
  bool size = false;        // edits 1020, 1019 and their spins
  bool rate = false;        // edit 1069
  bool splitCount = false;  // edit 1039 and spin 1040
};
WmvEnabling WmvEnablingOf(const WmvSetupValues& values);
// The sound group's peak box (both switches on) and its two fields (edits
// 1063, 1068; the box ticked as well).
bool WmaPeakBoxEnabled(const WmaSoundValues& values);
bool WmaPeakFieldsEnabled(const WmaSoundValues& values);

// ---- WAV (336), M4A (343), MP4 (345) --------------------------------------

// WAV and M4A: combos 1029, 1030, 1031 (bits, or the AAC bit rate), 1034.
struct SoundSetupValues {
  int rateItem = 0, channelsItem = 0, bitsItem = 0, volumeItem = 0;
};
using WavSetupValues = SoundSetupValues;
using M4aSetupValues = SoundSetupValues;
struct Mp4SetupValues {
  int profile = 0;   // combo 1032; -1: none selected
  int quality = 90;  // edit 1035
  int hardware = 1;  // check 1039
  int rateItem = 0, channelsItem = 0, bitRateItem = 0, volumeItem = 0;
  OutputFrame frame;
};

WavSetupValues LoadWavSetup(const CutterSettings& s);
void StoreWavSetup(const WavSetupValues& values, CutterSettings* s);
void SetWavSetupDefaults(CutterSettings* s);
M4aSetupValues LoadM4aSetup(const CutterSettings& s);
void StoreM4aSetup(const M4aSetupValues& values, CutterSettings* s);
void SetM4aSetupDefaults(CutterSettings* s);
Mp4SetupValues LoadMp4Setup(const CutterSettings& s);
void StoreMp4Setup(const Mp4SetupValues& values, CutterSettings* s);
void SetMp4SetupDefaults(CutterSettings* s);

}  // namespace qx::cutter
