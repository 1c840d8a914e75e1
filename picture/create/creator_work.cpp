/*
 * Fills single-number texts and runs a creator's long job under the progress dialog, handing the
 * job's own result back to the caller.
 */
#include "picture/create/creator_work.h"

#include <cstdio>

#include "common/ui/progress_run.h"
#include "picture/ui/movie_output.h"

namespace qx::picture {

std::string FormatInt(const char* format, int value) {
  // Longer results are cut to 255 bytes.
  char buf[256];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

bool RunCreatorWork(qxui::Window* parent, const std::string& text, const std::function<bool(CreatorProgress&)>& work) {
  bool done = false;
  RunUnderProgress(parent, text, [&](CDlgProgress1& d) {
    DialogCreatorProgress progress(d);
    done = work(progress);
  });
  return done;
}

}  // namespace qx::picture
