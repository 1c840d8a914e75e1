// Starting one of the suite's mixer settings programs (the recorder starts
// the video mixer's from "調整(&P)" on the virtual camera and the audio
// mixer's from the volume window, the player the audio mixer's from its
// sound recorder): the remembered path when it opens for reading, else the
// question, the chooser, the path remembered in its file, then the program
// started on its own; and the desktop's helper programs started detached.
#pragma once

#include <string>
#include <vector>

namespace qxui {
class Window;
}

namespace qx {

struct MixerProgramTexts {
  const char* missing;      // the question when the program is not found
  const char* chooserKind;  // the chooser's description of the pattern "*"
};

// *program is the remembered path (replaced by a chosen one, which
// pathFile then holds: VMixerPath.bin or AMixerPath.bin). False when the
// user cancelled or nothing could be started.
bool LaunchMixerProgram(std::string* program, const std::string& pathFile, const MixerProgramTexts& texts,
                        qxui::Window* owner);

// Starts a program detached from this one (the child of a child that ends
// at once, so no zombie stays behind). False when it could not be started.
bool StartDetached(const std::string& program);
// The same with arguments; a program named without a '/' is looked up on
// PATH.
bool StartDetached(const std::string& program, const std::vector<std::string>& args);
// The path of an executable of that name on PATH; empty when none.
std::string FindOnPath(const std::string& name);

// The desktop's sound panel in place of the system's sound settings and
// volume mixer: whether it is installed, and it started on its output
// devices tab or on its playback tab (false when it could not be).
bool HaveSoundPanel();
bool OpenSoundSettings();
bool OpenVolumeMixer();

}  // namespace qx
