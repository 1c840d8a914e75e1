// Resource and control ids of the recorder's dialogs.
#pragma once

namespace qx::recorder {

// Dialog ids have to differ from one another, but control ids need to be unique just inside their
// dialog. Many numbers below therefore appear several times, and a control id means nothing
// without its dialog.
inline constexpr int kIddInitialSel = 141;
inline constexpr int kIddLimit = 142;
inline constexpr int kIddEnvSetup = 154;
inline constexpr int kIdiMain = 128;

// Dialog 154: environment.
inline constexpr int kIdcThreadLimit = 1029;
inline constexpr int kIdcAudioOffset = 1030;
inline constexpr int kIdcBufferPropose = 1031;
inline constexpr int kIdcBufferMs = 1032;
// 1004 is used in five dialogs: here, as kIdcAutoRestart in 142, kIdcQxvHigh in 130, kIdcMp4NoPad
// in 143 and kIdcDateTime in 102.
inline constexpr int kIdcSyncClock = 1004;
inline constexpr int kIdcNoiseFrames = 1033;
inline constexpr int kIdcNoiseExclude = 1034;
inline constexpr int kIdcNoiseThreshold = 1035;
inline constexpr int kIdcMotionPixel = 1036;
inline constexpr int kIdcMotionRatio = 1037;
inline constexpr int kIdcMotionHold = 1038;
inline constexpr int kIdcMotionResume = 1039;
// One id for the defaults button lets the environment dialog and the four format dialogs use the
// same name for it; keep 1101 free in all of them.
inline constexpr int kIdcDefaults = 1101;

// Dialog 141: first start.
inline constexpr int kIdcChoiceQxv = 1051;
inline constexpr int kIdcChoiceMp4 = 1052;
inline constexpr int kIdcChoiceAvi = 1053;
inline constexpr int kIdcChoiceWmv = 1054;
inline constexpr int kIdcChoiceKeep = 1055;
inline constexpr int kIdcShiftOnly = 1056;

// Dialog 142: limits.
inline constexpr int kIdcTimeLimitOn = 1049;
// The same number as kIdcMotionResume in dialog 154 and kIdcMp4Hardware in 143.
inline constexpr int kIdcHours = 1039;
inline constexpr int kIdcMinutes = 1040;
inline constexpr int kIdcSeconds = 1041;
inline constexpr int kIdcSizeLimitOn = 1053;
inline constexpr int kIdcSizeMb = 1042;
inline constexpr int kIdcStartOn = 1057;
inline constexpr int kIdcStartHour = 1044;
inline constexpr int kIdcStartMinute = 1045;
inline constexpr int kIdcAutoRestart = 1004;
inline constexpr int kIdcDeleteOld = 1024;
inline constexpr int kIdcMaxFiles = 1046;
// Spins are numbered apart from their fields, with no constant distance, so a spin's id can't be
// computed from the field's.
inline constexpr int kIdcHoursSpin = 1050;
inline constexpr int kIdcMinutesSpin = 1051;
inline constexpr int kIdcSecondsSpin = 1052;
inline constexpr int kIdcSizeSpin = 1054;
inline constexpr int kIdcStartHourSpin = 1058;
inline constexpr int kIdcStartMinuteSpin = 1059;
inline constexpr int kIdcMaxFilesSpin = 1060;

// Dialogs 129, 130, 133, 143: the output formats' settings (AVI, QXV, WMV,
// MP4). 1101 is their defaults button (kIdcDefaults).
inline constexpr int kIddAviSetup = 129;
// These ids select the templates built in output_dialogs.cpp.
inline constexpr int kIddQxvSetup = 130;
inline constexpr int kIddWmvSetup = 133;
inline constexpr int kIddMp4Setup = 143;
// Shares 1024 with kIdcDeleteOld of dialog 142.
inline constexpr int kIdcQxvCodec = 1024;
inline constexpr int kIdcQxvHigh = 1004;
// 1032, 1034 and 1035 return in the MP4 dialog as profile, quality and quality spin. The quality
// pair has the same meaning in both, but 1032 is an edit field here and a combo there.
inline constexpr int kIdcQxvKey = 1032;
inline constexpr int kIdcQxvKeySpin = 1033;
inline constexpr int kIdcQxvQuality = 1034;
inline constexpr int kIdcQxvQualitySpin = 1035;
inline constexpr int kIdcQxvParallel = 1028;
// A shared id names the same kind of control in both dialogs, not the same list: QXV and MP4 fill
// their rates from different tables.
inline constexpr int kIdcSetupRate = 1029;      // QXV and MP4
inline constexpr int kIdcSetupChannels = 1030;  // QXV and MP4
// Equal to kIdcMp4BitRate, so in dialog 143 this number selects a bit rate instead of a sample
// size.
inline constexpr int kIdcQxvBits = 1031;
inline constexpr int kIdcWmvMethod = 1057;
// The unit differs between the two: milliseconds in the WMV dialog, and a range of 1 to 9999 in
// the AVI one.
inline constexpr int kIdcSetupKey = 1154;      // WMV and AVI
inline constexpr int kIdcSetupKeySpin = 1160;  // WMV and AVI
// The range differs too: WMV sets 1 to 100, AVI 0 to 100.
inline constexpr int kIdcSetupSlider = 1005;   // WMV and AVI
inline constexpr int kIdcSetupSliderText = 1007;
inline constexpr int kIdcWmvBitRate = 1059;
inline constexpr int kIdcWmvVbr = 1066;
inline constexpr int kIdcWmvFormat = 1060;
inline constexpr int kIdcWmvAdvanced = 1064;
inline constexpr int kIdcMp4Profile = 1032;
inline constexpr int kIdcMp4Quality = 1034;
inline constexpr int kIdcMp4QualitySpin = 1035;
inline constexpr int kIdcMp4Hardware = 1039;
inline constexpr int kIdcMp4NoPad = 1004;
inline constexpr int kIdcMp4BitRate = 1031;
inline constexpr int kIdcAviVideo = 1006;
inline constexpr int kIdcAviConfigure = 1012;
// Shares 1011 with kIdcAgc of the main dialog.
inline constexpr int kIdcAviAudio = 1011;
inline constexpr int kIdcAviFormat = 1082;

// Dialog 102: the main dialog.
inline constexpr int kIddVidlog = 102;
inline constexpr int kIdsCaption = 57344;  // "QX-Webカメラレコーダー"
inline constexpr int kIdcGroup = 1013;
inline constexpr int kIdcDevice = 1075;
inline constexpr int kIdcDeviceSettings = 1078;
inline constexpr int kIdcTimeOverlay = 1008;
inline constexpr int kIdcRateLimitOn = 1009;
inline constexpr int kIdcRateLimit = 1010;
// Next to kIdcSetupKeySpin, 1160, but in another dialog.
inline constexpr int kIdcRateSpin = 1161;
inline constexpr int kIdcRateLabel = 1014;
inline constexpr int kIdcFormat = 1076;
inline constexpr int kIdcFormatDialog = 1081;
inline constexpr int kIdcAudio = 1079;
inline constexpr int kIdcAgc = 1011;
inline constexpr int kIdcOutputLabel = 1015;
inline constexpr int kIdcOutputPath = 1001;
inline constexpr int kIdcBrowse = 1002;
inline constexpr int kIdcDateTime = 1004;
inline constexpr int kIdcOutputFormat = 1083;
inline constexpr int kIdcFormatSettings = 1084;
// The same number as kIdcSetupSlider in the WMV and AVI dialogs.
inline constexpr int kIdcLimits = 1005;
inline constexpr int kIdcRecord = 1003;
inline constexpr int kIdcEnterKey = 1017;

// The main dialog's background menu (the system menu's two items).
inline constexpr int kSysAbout = 0x10;
// Both ids leave the low four bits clear, as Windows requires of system menu commands, because it
// uses those bits itself.
inline constexpr int kSysEnvSetup = 0x20;

// Timers of the main dialog and the preview.
inline constexpr int kTimerFirstOpen = 0;
// Timer numbers have to differ within one window. The volume window's kTimerMeter is 0 like
// kTimerFirstOpen, so the two must stay on separate windows.
inline constexpr int kTimerStatus = 100;
inline constexpr int kTimerScheduled = 1000;
inline constexpr int kTimerTap = 2000;

// Bitmaps of the owner-drawn buttons.
inline constexpr int kBmpButton = 135, kBmpButtonDown = 136;
// The pressed picture has the number after the normal one in each of the three pairs.
inline constexpr int kBmpRecord = 137, kBmpRecordDown = 138;
inline constexpr int kBmpStop = 139, kBmpStopDown = 140;

// Menu 145: the preview's context menu.
inline constexpr int kIdrPreviewMenu = 145;
inline constexpr int kCmdZoomPan = 32787;
inline constexpr int kCmdSimpleView = 32773;
inline constexpr int kCmdVolume = 32793;
// A separate number from kCmdVolume, so code that handles one doesn't catch the other; the same
// holds for the noise filter and motion pairs.
inline constexpr int kCmdVolumeAlias = 32800;
inline constexpr int kCmdSaveStill = 32774;
inline constexpr int kCmdFlush = 32790;
inline constexpr int kCmdNoiseFilter = 32795;
inline constexpr int kCmdNoiseFilterAlias = 32798;
inline constexpr int kCmdMotion = 32797;
inline constexpr int kCmdMotionAlias = 32799;
inline constexpr int kCmdPause = 32806;
inline constexpr int kCmdRecordToggle = 32780;
// Popup 2 of menu 145: the volume window's context menu.
inline constexpr int kCmdSoundSettings = 32813;
// Command numbers are not in menu order, so don't treat them as a range.
inline constexpr int kCmdVolumeMixer = 32810;
inline constexpr int kCmdAudioMixer = 32811;

// Dialog 149: the volume window.
inline constexpr int kIddVolume = 149;
inline constexpr int kIdcVolumeSlider = 1025;
inline constexpr int kIdcVolumeFactor = 1026;
inline constexpr int kIdcVolumeGain = 1027;
// Its meter timer.
inline constexpr int kTimerMeter = 0;

}  // namespace qx::recorder
