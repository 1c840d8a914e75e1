// The application object's guard: an exception that escapes a handler never
// crosses the event loop; OnUnhandledException gets it and the program goes on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/ui/support/inject.h"
#include "tests/ui/support/ui_test.h"
#include "ui/app.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace {

class GuardApp : public qxui::Application {
 public:
  GuardApp() : Application("guard") {}
  void OnUnhandledException(const std::exception* e) override { caught.push_back(e ? e->what() : "(other)"); }
  std::vector<std::string> caught;
};

class Thrower : public qxui::Window {
 public:
  int clicks = 0;

 protected:
  void OnLButtonDown(int, int, uint32_t) override {
    ++clicks;
    throw std::runtime_error("押下");
  }
  void OnTimer(int) override { throw 42; }
};

TEST(Application, AnExceptionFromAHandlerReachesOnUnhandledExceptionAndTheLoopGoesOn) {
  GuardApp app;
  Thrower w;
  ASSERT_TRUE(w.CreateTopLevel("例外", qxui::Rect{0, 0, 120, 80}));
  w.Show(qxui::kSwShow);

  qxuitest::MouseClick(w, {10, 10});
  EXPECT_EQ(app.caught, (std::vector<std::string>{"押下"}));

  w.SetTimer(1, 1);
  EXPECT_TRUE(qxuitest::RunUntil([&] { return app.caught.size() >= 2; }));
  w.KillTimer(1);
  EXPECT_EQ(app.caught[1], "(other)");

  // A posted call that throws does not strand the calls queued after it.
  bool after = false;
  qxui::PostToUi([] { throw std::logic_error("posted"); });
  qxui::PostToUi([&] { after = true; });
  EXPECT_TRUE(qxuitest::RunUntil([&] { return after; }));
  EXPECT_EQ(app.caught.back(), "posted");

  qxuitest::MouseClick(w, {10, 10});
  EXPECT_EQ(w.clicks, 2);
}

}  // namespace
