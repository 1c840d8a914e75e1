#include "picture/create/creator_work.h"

#include <cstdio>

#include "common/progress_run.h"

namespace qx::picture {

namespace {

// The progress dialog as a creator's worker sees it.
class DialogProgress : public CreatorProgress {
 public:
  explicit DialogProgress(CDlgProgress1& d) : d_(d) {}
  bool Stopped() const override { return d_.StopRequested(); }
  void SetRange(int32_t count) override { d_.SetRange(0, count); }
  void SetPos(int32_t pos) override { d_.SetPos(pos); }
  void SetText(const std::string& text) override {
    d_.SetMessage(text);
    d_.PostMessage(qxui::kWmApp);
  }

 private:
  CDlgProgress1& d_;
};

}  // namespace

std::string FormatInt(const char* format, int value) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

bool RunCreatorWork(qxui::Window* parent, const std::string& text, const std::function<bool(CreatorProgress&)>& work) {
  bool done = false;
  RunUnderProgress(parent, text, [&](CDlgProgress1& d) {
    DialogProgress progress(d);
    done = work(progress);
  });
  return done;
}

}  // namespace qx::picture
