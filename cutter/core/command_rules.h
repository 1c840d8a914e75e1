// The cutter's menu commands handled by its document (main menu and the video
// window's context menu): their ids and, for each, when its item is enabled
// and checked, as a rule over a small snapshot of the program's state.
#pragma once

#include <cstdint>

namespace qx::cutter {

// File.
inline constexpr int kCmdNew = 57600;
inline constexpr int kCmdOpen = 57601;
inline constexpr int kCmdClose = 57602;
inline constexpr int kCmdAddFile = 32795;
inline constexpr int kCmdRemoveCurrent = 32802;
inline constexpr int kCmdLoadList = 32936;
inline constexpr int kCmdSaveList = 32935;
inline constexpr int kCmdExit = 57665;
// Operation.
inline constexpr int kCmdFrameForward = 32804;
inline constexpr int kCmdFrameBack = 32805;
inline constexpr int kCmdSecondBack = 32806;
inline constexpr int kCmdSecondForward = 32807;
inline constexpr int kCmdNextBoundary = 32820;
inline constexpr int kCmdPreviousBoundary = 32821;
inline constexpr int kCmdToStartMark = 32810;
inline constexpr int kCmdToEndMark = 32811;
inline constexpr int kCmdPlay = 32813;
// Options.
inline constexpr int kCmdLimitNone = 32885;  // .. 32894: 10 % .. 90 %
inline constexpr int kCmdLimit90 = 32894;
inline constexpr int kCmdThreadLimit = 32986;
inline constexpr int kCmdSeekPreviewNone = 32963;  // .. 32966: time, picture, both
inline constexpr int kCmdSeekPreviewBoth = 32966;
inline constexpr int kCmdResetAdjustments = 32940;
inline constexpr int kCmdTrimming = 32906;
inline constexpr int kCmdAspect = 32926;
inline constexpr int kCmdVideoAdjust = 32908;
inline constexpr int kCmdNoiseFilter = 32938;
inline constexpr int kCmdEqualizer = 32932;
inline constexpr int kCmdAudioOffset = 32946;
inline constexpr int kCmdFileInfo = 32773;
// Options, encode settings.
inline constexpr int kCmdQxvSettings = 32855;
inline constexpr int kCmdWmvSettings = 32912;
inline constexpr int kCmdAviSettings = 32851;
inline constexpr int kCmdMp4Settings = 32944;
inline constexpr int kCmdWmaSettings = 32919;
inline constexpr int kCmdWavSettings = 32920;
inline constexpr int kCmdM4aSettings = 32942;
// Help.
inline constexpr int kCmdOnlineHelp = 32949;
// Context menu toggles.
inline constexpr int kCmdAddDropped = 32840;
inline constexpr int kCmdWheelSecond = 32841;
inline constexpr int kCmdTimeInSeconds = 32842;
inline constexpr int kCmdLoopPlayback = 32832;
inline constexpr int kCmdNeverEnlarge = 32843;
inline constexpr int kCmdSimpleProgress = 32873;
inline constexpr int kCmdVolumeOverlay = 32922;
inline constexpr int kCmdAutoVolume = 32902;
inline constexpr int kCmdPseudoStereo = 32904;
inline constexpr int kCmdSimpleDisplay = 32914;
inline constexpr int kCmdFullScreen = 32896;
inline constexpr int kCmdBackground = 32857;
inline constexpr int kCmdAddTransition = 32982;
inline constexpr int kCmdAudioTracks = 32975;
inline constexpr int kCmdOverlays = 32951;
inline constexpr int kCmdZoomRegions = 32981;
inline constexpr int kCmdChangeAudio = 32971;

// What the rules look at.
struct CommandState {
  bool jobRunning = false;
  int32_t itemCount = 0;
  bool stopped = true;  // play state "stopped"
  int32_t current = -1;
  double startMark = -1, endMark = -1;
  int32_t performanceLimit = 0;
  int32_t seekPreview = 0;
  bool fullScreen = false, simpleDisplay = false;
  // The context menu's settings, by command id order above.
  bool addDropped = false, wheelSecond = false, timeInSeconds = false, loopPlayback = false;
  bool neverEnlarge = false, simpleProgress = false, volumeOverlay = false, autoVolume = false;
  bool pseudoStereo = false;
  // The current item and the one after it (kind 0 when there is none): the
  // add-transition command looks at their kinds and streams.
  int32_t currentKind = 0, currentStreams = 0, nextKind = 0, nextStreams = 0;
};

struct CommandLook {
  bool enabled = true;
  int checked = 0;
  bool radio = false;
};

// The look of one of the commands above; false for any other id.
bool DocumentCommandLook(int id, const CommandState& s, CommandLook* look);

}  // namespace qx::cutter
