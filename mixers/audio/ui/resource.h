// Resource ids of the audio mixer settings program.
#pragma once

namespace qx::mixers::amixer {

inline constexpr int kIdiMain = 128;
inline constexpr int kIdbMeterDark = 130;
inline constexpr int kIdbMeterLit = 131;

inline constexpr int kIddAMixer = 102;

// Dialog 102.
inline constexpr int kIdcVolumeSlider = 1002;
inline constexpr int kIdcBalanceSlider = 1003;
inline constexpr int kIdcEchoSlider = 1004;
inline constexpr int kIdcPitchSlider = 1005;
inline constexpr int kIdcLowPassSlider = 1006;
inline constexpr int kIdcEcho = 1007;
inline constexpr int kIdcPitch = 1008;
inline constexpr int kIdcVolume = 1009;
inline constexpr int kIdcLowPass = 1010;
inline constexpr int kIdcBalance = 1011;
inline constexpr int kIdcOutside = 1013;
inline constexpr int kIdcAdd = 1014;
inline constexpr int kIdcMixed = 1015;
inline constexpr int kIdcRemove = 1016;
inline constexpr int kIdcVolumeLabel = 1017;
inline constexpr int kIdcEchoLabel = 1018;
inline constexpr int kIdcPitchLabel = 1019;
inline constexpr int kIdcOutputDevice = 1020;
inline constexpr int kIdcMonitor = 1021;
inline constexpr int kIdcAgc = 1022;
inline constexpr int kIdcLowPassLabel = 1023;
inline constexpr int kIdcBalanceLabel = 1024;
// The area the six meters are painted in.
inline constexpr int kIdcMeters = 1030;

// The about box's entry in the dialog's menu.
inline constexpr int kSysAbout = 16;

}  // namespace qx::mixers::amixer
