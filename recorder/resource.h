// Resource and control ids of the recorder's dialogs.
#pragma once

namespace qx::recorder {

// Control ids are unique within one dialog, not across them: the same number comes back below
// under other names.
inline constexpr int kIddInitialSel = 141;
inline constexpr int kIddLimit = 142;
inline constexpr int kIddEnvSetup = 154;
inline constexpr int kIdiMain = 128;

// Dialog 154: environment.
inline constexpr int kIdcThreadLimit = 1029;
inline constexpr int kIdcAudioOffset = 1030;
inline constexpr int kIdcBufferPropose = 1031;
inline constexpr int kIdcBufferMs = 1032;
// 1004 is also kIdcAutoRestart in dialog 142, so a handler has to know which dialog it serves.
inline constexpr int kIdcSyncClock = 1004;
inline constexpr int kIdcNoiseFrames = 1033;
inline constexpr int kIdcNoiseExclude = 1034;
inline constexpr int kIdcNoiseThreshold = 1035;
inline constexpr int kIdcMotionPixel = 1036;
inline constexpr int kIdcMotionRatio = 1037;
inline constexpr int kIdcMotionHold = 1038;
inline constexpr int kIdcMotionResume = 1039;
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
// Shares 1039 with kIdcMotionResume of dialog 154.
inline constexpr int kIdcHours = 1039;
inline constexpr int kIdcMinutes = 1040;
inline constexpr int kIdcSeconds = 1041;
// Shares 1053 with kIdcChoiceAvi of dialog 141.
inline constexpr int kIdcSizeLimitOn = 1053;
inline constexpr int kIdcSizeMb = 1042;
inline constexpr int kIdcStartOn = 1057;
inline constexpr int kIdcStartHour = 1044;
inline constexpr int kIdcStartMinute = 1045;
inline constexpr int kIdcAutoRestart = 1004;
inline constexpr int kIdcDeleteOld = 1024;
inline constexpr int kIdcMaxFiles = 1046;
// There is no fixed step from a field to its spin: hours are 1039 and 1050, the file count is 1046
// and 1060. Pair them by name, and check this whole block before giving out a new number.
inline constexpr int kIdcHoursSpin = 1050;
inline constexpr int kIdcMinutesSpin = 1051;
inline constexpr int kIdcSecondsSpin = 1052;
inline constexpr int kIdcSizeSpin = 1054;
inline constexpr int kIdcStartHourSpin = 1058;
inline constexpr int kIdcStartMinuteSpin = 1059;
inline constexpr int kIdcMaxFilesSpin = 1060;

}  // namespace qx::recorder
