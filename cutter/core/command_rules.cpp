/*
 * Decides how each document command looks in a menu from one CommandState snapshot. The two radio
 * ranges are recognised by id arithmetic first, and the remaining ids go through a switch that
 * starts from an enabled, unchecked look. The result is built in a local and copied out at the
 * end, so an unknown id leaves the caller's CommandLook untouched.
 */
#include "cutter/core/command_rules.h"

#include "cutter/core/cut_list.h"

namespace qx::cutter {

bool DocumentCommandLook(int id, const CommandState& s, CommandLook* look) {
  const bool list = s.itemCount > 0;
  CommandLook l;
  auto check = [&l](bool on) { l.checked = on ? 1 : 0; };
  auto radio = [&l](bool on) {
    l.checked = on ? 1 : 0;
    l.radio = true;
  };
  if (id >= kCmdLimitNone && id <= kCmdLimit90) {
    // The setting is the offset into the id range: a limit of 3 checks id 32888. A value outside
    // the range checks none of the items.
    radio(s.performanceLimit == id - kCmdLimitNone);
  } else if (id >= kCmdSeekPreviewNone && id <= kCmdSeekPreviewBoth) {
    radio(s.seekPreview == id - kCmdSeekPreviewNone);
  } else {
    switch (id) {
      case kCmdNew:
      case kCmdOpen:
      case kCmdLoadList:
      case kCmdAudioTracks:
      case kCmdChangeAudio:
      case kCmdThreadLimit:
      case kCmdQxvSettings:
      case kCmdWmvSettings:
      case kCmdAviSettings:
      case kCmdMp4Settings:
      case kCmdWmaSettings:
      case kCmdWavSettings:
      case kCmdM4aSettings: l.enabled = !s.jobRunning; break;
      case kCmdClose:
      case kCmdAddFile: l.enabled = list && !s.jobRunning; break;
      // Two items are required so that one remains after the removal.
      case kCmdRemoveCurrent: l.enabled = s.itemCount >= 2 && s.stopped && !s.jobRunning; break;
      case kCmdSaveList:
      case kCmdNextBoundary:
      case kCmdPreviousBoundary:
      // No test for a running job here: these stay available during one.
      case kCmdPlay: l.enabled = list; break;
      case kCmdFrameForward:
      case kCmdFrameBack:
      case kCmdSecondBack:
      case kCmdSecondForward: l.enabled = list && s.stopped; break;
      // A negative mark means that it is not set.
      case kCmdToStartMark: l.enabled = list && s.startMark >= 0; break;
      case kCmdToEndMark: l.enabled = list && s.endMark >= 0; break;
      case kCmdExit:
      case kCmdResetAdjustments:
      case kCmdTrimming:
      case kCmdAspect:
      case kCmdVideoAdjust:
      case kCmdNoiseFilter:
      case kCmdEqualizer:
      case kCmdAudioOffset:
      case kCmdOnlineHelp:
      // These keep the default look, enabled whatever the state.
      case kCmdBackground: break;
      case kCmdOverlays:
      case kCmdZoomRegions: l.enabled = s.stopped && !s.jobRunning; break;
      // current is -1 without a current item, and could otherwise index past the list.
      case kCmdFileInfo: l.enabled = list && s.current >= 0 && s.current < s.itemCount; break;
      // The toggles mirror their setting and stay enabled, except simple display below.
      case kCmdAddDropped: check(s.addDropped); break;
      case kCmdWheelSecond: check(s.wheelSecond); break;
      case kCmdTimeInSeconds: check(s.timeInSeconds); break;
      case kCmdLoopPlayback: check(s.loopPlayback); break;
      case kCmdNeverEnlarge: check(s.neverEnlarge); break;
      case kCmdSimpleProgress: check(s.simpleProgress); break;
      case kCmdVolumeOverlay: check(s.volumeOverlay); break;
      case kCmdAutoVolume: check(s.autoVolume); break;
      case kCmdPseudoStereo: check(s.pseudoStereo); break;
      // Simple display cannot be switched from full screen.
      case kCmdSimpleDisplay:
        check(s.simpleDisplay);
        l.enabled = !s.fullScreen;
        break;
      case kCmdFullScreen: check(s.fullScreen); break;
      // Between the current item and the next, both movies of the same
      // streams, the current one with a picture.
      case kCmdAddTransition:
        // Kind 0 stands for a missing item. Since both stream sets must be equal, testing the
        // current one for a picture covers the next one too.
        l.enabled = s.itemCount >= 2 && s.current >= 0 && s.current + 1 < s.itemCount && s.currentKind != 0 &&
                    s.nextKind != 0 && s.currentKind != kKindTransition && s.nextKind != kKindTransition &&
                    (s.currentStreams & kStreamVideo) && s.currentStreams == s.nextStreams && s.stopped &&
                    !s.jobRunning;
        break;
      default: return false;
    }
  }
  *look = l;
  return true;
}

}  // namespace qx::cutter
