/*
 * Starts other programs so that they run on independently of this one. Each launch ends in the
 * StartDetached overload that takes arguments. LaunchMixerProgram puts a path check, a question
 * and a file chooser before it, while the sound panel functions pass a fixed name and tab.
 */
#include "common/ui/mixer_launcher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/suite/suite.h"
#include "ui/prompt.h"
#include "ui/window.h"

extern char** environ;

namespace qx {

bool StartDetached(const std::string& program) {
  return StartDetached(program, {});
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
  // The argument list is made before the fork: the child only spawns.
  std::vector<char*> argv;
  // The pointers borrow from program and args; the casts only satisfy the char* type of the spawn
  // call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t mid = fork();
  if (mid < 0) return false;
  if (mid == 0) {
    // A new session keeps this terminal's signals from the program.
    setsid();
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // _exit skips the exit handlers and stdio buffers copied from the parent; the exit code
    // carries the spawn's result back.
    _exit(r == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FindOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  const std::string list = path;
  size_t start = 0;
  // The <= lets a trailing colon count as an empty entry, the current directory: "/usr/bin:" has
  // size 9 and its second entry starts at 9.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = end > start ? list.substr(start, end - start) : std::string(".");
    const std::string candidate = dir + "/" + name;
    struct stat st;
    // Directories can pass the X_OK test too, hence S_ISREG.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

namespace {

constexpr const char* kSoundPanel = "pavucontrol";

}  // namespace

bool HaveSoundPanel() {
  return !FindOnPath(kSoundPanel).empty();
}

bool OpenSoundSettings() {
  return StartDetached(kSoundPanel, {"--tab=3"});
}

bool OpenVolumeMixer() {
  return StartDetached(kSoundPanel, {"--tab=1"});
}

bool LaunchMixerProgram(std::string* program, const std::string& pathFile, const MixerProgramTexts& texts,
                        qxui::Window* owner) {
  if (program->empty() || access(program->c_str(), R_OK) != 0) {
    const std::string caption = owner ? owner->Text() : std::string();
    if (qxui::MessageBox(texts.missing, qxui::kMbOkCancel | qxui::kMbIconWarning, caption) != qxui::kIdOk) return false;
    // Linux programs have no ".exe": the pattern takes any file.
    const std::string chosen = qxui::ChooseOpenFile("", std::string(texts.chooserKind) + "|*|");
    if (chosen.empty()) return false;
    *program = chosen;
    // Remembered before the start, so the choice is kept even if starting fails.
    qx::WriteProgramPathFile(pathFile, chosen);
  }
  return StartDetached(*program);
}

}  // namespace qx
