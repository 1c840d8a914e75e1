// Resource ids of the video mixer settings program.
#pragma once

namespace qx::mixers {

inline constexpr int kIdiMain = 128;

inline constexpr int kIddVMixer = 102;
inline constexpr int kIddAddMon = 129;
inline constexpr int kIddAddPic = 130;

// Dialog 102.
inline constexpr int kIdcWidth = 1000;
inline constexpr int kIdcHeight = 1001;
inline constexpr int kIdcFps = 1002;
inline constexpr int kIdcSources = 1003;
inline constexpr int kIdcAddMonitor = 1004;
inline constexpr int kIdcAddPicture = 1005;
inline constexpr int kIdcToFront = 1006;
inline constexpr int kIdcDelete = 1007;
inline constexpr int kIdcChange = 1008;
inline constexpr int kIdcFrontMostOnly = 1009;
inline constexpr int kIdcApply = 1010;
inline constexpr int kIdcMirror = 1035;
inline constexpr int kIdcFlip = 1036;
inline constexpr int kIdcSelectedOnly = 1037;
inline constexpr int kIdcShowPreview = 1039;
inline constexpr int kIdcMixingGroup = 1040;
// The area the preview is painted in (above the preview's group box).
inline constexpr int kIdcPreviewArea = 1041;

// Dialog 130.
inline constexpr int kIdcSizeMode = 1011;
inline constexpr int kIdcPositionMode = 1012;
inline constexpr int kIdcPicWidth = 1000;
inline constexpr int kIdcPicHeight = 1001;
inline constexpr int kIdcPosX = 1015;
inline constexpr int kIdcPosY = 1016;
inline constexpr int kIdcEnter = 1033;
// Brightness, contrast, saturation, colour temperature, translucency: the
// switch, the slider and the label of each.
inline constexpr int kIdcAdjustCheck[5] = {1019, 1020, 1022, 1021, 1027};
inline constexpr int kIdcAdjustSlider[5] = {1023, 1024, 1026, 1025, 1032};
inline constexpr int kIdcAdjustLabel[5] = {1028, 1029, 1031, 1030, 1034};
inline constexpr int kIdcTargetOnly = 1037;

// Dialog 129.
inline constexpr int kIdcOutputName = 1034;

// The about box's entry in the dialog's menu.
inline constexpr int kSysAbout = 16;

}  // namespace qx::mixers
