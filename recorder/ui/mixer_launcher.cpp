/*
 * Starts an external mixer program, asking the user for its path when the remembered one can't be
 * read. A newly chosen path is written to the path file before the start, so it stays remembered
 * even if the start fails.
 */
#include "recorder/ui/mixer_launcher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/suite/suite.h"
#include "ui/prompt.h"
#include "ui/window.h"

extern char** environ;

namespace qx::recorder {

bool StartDetached(const std::string& program) {
  const pid_t mid = fork();
  if (mid < 0) return false;
  if (mid == 0) {
    // The middle process leads a new session and exits at once, so the mixer is orphaned and never
    // becomes this program's zombie.
    setsid();
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int r = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    // _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(r == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    qx::WriteProgramPathFile(pathFile, chosen);
  }
  return StartDetached(*program);
}

}  // namespace qx::recorder
