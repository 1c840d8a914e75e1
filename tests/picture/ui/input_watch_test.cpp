// The keyboard watch of the desktop capture tool: its hook thread over a fake
// desktop source (one start only, silence without a key, the four event
// codes, swallowing and passing, the stop key, no desktop), and over a real
// X server (Xvfb) with keys typed through XTest to a window of the test.
// Run under ThreadSanitizer too.
#include "picture/ui/input_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "tests/ui/support/x11_client.h"
#include "ui/keys.h"

namespace qx::picture {
namespace {

constexpr int kF12 = qxui::kVkF1 + 11;

// The capture tool's window: records each hot-key message with the
// modifiers IsKeyDown gives while it is handled, and answers as told.
class HotKeyTarget : public qxui::Window {
 public:
  struct Got {
    int vk;
    intptr_t code;
    bool ctrl, shift;
  };
  std::vector<Got> got;
  std::vector<intptr_t> answers;  // in order; 0 when they ran out

 protected:
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override {
    if (msg != kWmHotKey) return Window::OnMessage(msg, wParam, lParam);
    got.push_back(
        {static_cast<int>(wParam), lParam, qxui::IsKeyDown(qxui::kVkControl), qxui::IsKeyDown(qxui::kVkShift)});
    return got.size() <= answers.size() ? answers[got.size() - 1] : 0;
  }
};

class InputWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(target_.CreateTopLevel("capture", qxui::Rect{0, 0, 100, 80})); }
  bool WaitAnswers(size_t n) {
    return qxuitest::RunUntil([&] { return fake_->answers().size() >= n; });
  }
  HotKeyTarget target_;
  std::shared_ptr<qxui::FakeKeySource> fake_ = std::make_shared<qxui::FakeKeySource>();
};

TEST_F(InputWatchTest, ReportsTheWatchedKeyWithItsCodesAndTheAnswerDecides) {
  CInputWatch watch;
  int made = 0;
  watch.SetSourceMaker([&] {
    ++made;
    return fake_;
  });
  auto flag = std::make_shared<std::atomic<int32_t>>(7);
  watch.StartHookThread(&target_, flag);
  ASSERT_TRUE(watch.Running());
  EXPECT_TRUE(fake_->opened());
  EXPECT_EQ(flag->load(), 0);
  watch.StartHookThread(&target_, flag);  // a second start does nothing
  EXPECT_EQ(made, 1);

  // No key set: nothing is grabbed, nothing reaches the target.
  fake_->Press({kF12, true});
  qxuitest::RunPosted();
  EXPECT_TRUE(fake_->watched().empty());
  EXPECT_TRUE(fake_->answers().empty());

  watch.SetHotKey(kF12);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return fake_->watched() == std::vector<int>{kF12}; }));
  struct Case {
    qxui::GlobalKeyEvent event;
    intptr_t code;
    intptr_t answer;
  };
  const Case cases[] = {
      {{kF12, true, false, true, false}, kHookKeyDown, 1},
      {{kF12, false, false, false, true}, kHookKeyUp, 0},
      {{kF12, true, true, false, false}, kHookSysKeyDown, 0},
      {{kF12, false, true, true, true}, kHookSysKeyUp, 5},
  };
  for (const Case& k : cases) target_.answers.push_back(k.answer);
  for (const Case& k : cases) fake_->Press(k.event);
  ASSERT_TRUE(WaitAnswers(4));
  const auto answers = fake_->answers();
  ASSERT_EQ(target_.got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(target_.got[i].vk, kF12);
    EXPECT_EQ(target_.got[i].code, cases[i].code);
    EXPECT_EQ(target_.got[i].ctrl, cases[i].event.ctrl);
    EXPECT_EQ(target_.got[i].shift, cases[i].event.shift);
    EXPECT_EQ(answers[i].swallowed, cases[i].answer != 0);
  }
  EXPECT_FALSE(qxui::IsKeyDown(qxui::kVkControl)) << "the event's state lasts only while it is handled";
  EXPECT_EQ(flag->load(), 0);

  // Another key replaces the watched one.
  watch.SetHotKey(qxui::kVkA);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return fake_->watched() == std::vector<int>{qxui::kVkA}; }));
  watch.StopHookThread();
  EXPECT_FALSE(watch.Running());
  EXPECT_FALSE(fake_->opened());
}

// The stop key posts (message, key, 0), sets the flag, is swallowed, and
// leaves the hook inactive.
TEST_F(InputWatchTest, TheStopKeyEndsTheWatching) {
  CHookThread thread(fake_);
  ASSERT_TRUE(thread.Start());
  HookRequest request;
  request.installed = std::make_shared<qx::Event>();
  request.target = target_.Handle();
  request.stopKey = qxui::kVkEscape;
  request.stopped = std::make_shared<std::atomic<int32_t>>(0);
  thread.PostThreadMessage(1, request);
  ASSERT_TRUE(qxui::WaitForEvent(*request.installed, qxtest::kHangMs));
  thread.SetWatch(1, kF12);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return fake_->watched() == std::vector<int>{qxui::kVkEscape, kF12}; }));
  fake_->Press({qxui::kVkEscape, true});
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_TRUE(fake_->answers()[0].swallowed);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return target_.got.size() == 1; }));
  EXPECT_EQ(target_.got[0].vk, qxui::kVkEscape);
  EXPECT_EQ(target_.got[0].code, 0);
  EXPECT_EQ(request.stopped->load(), 1);
  // Inactive: nothing is grabbed any more.
  ASSERT_TRUE(qxuitest::RunUntil([&] { return fake_->watched().empty(); }));
  fake_->Press({kF12, true});
  qxuitest::RunPosted();
  EXPECT_EQ(target_.got.size(), 1u);
}

// Without a desktop the thread still reports, and nothing is ever watched.
TEST_F(InputWatchTest, WithoutADesktopNothingIsReported) {
  fake_ = std::make_shared<qxui::FakeKeySource>(false);
  CInputWatch watch;
  watch.SetSourceMaker([&] { return fake_; });
  watch.StartHookThread(&target_, nullptr);
  EXPECT_TRUE(watch.Running());
  watch.SetHotKey(kF12);
  fake_->Press({kF12, true});
  qxuitest::RunPosted();
  EXPECT_TRUE(fake_->watched().empty());
  EXPECT_TRUE(target_.got.empty());
  watch.StopHookThread();

  // The desktop's own source with no X display: start returns, nothing runs.
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  CInputWatch desktop;
  desktop.StartHookThread(&target_, nullptr);
  EXPECT_TRUE(desktop.Running());
  desktop.SetHotKey(kF12);
  desktop.StopHookThread();
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

// A real X server: keys typed through XTest to a focused window of the test.
TEST_F(InputWatchTest, GlobalKeyGrabOnARealXServer) {
  if (!qxtest::HaveProgram("Xvfb")) QX_SKIP_WITHOUT_TOOL("Xvfb");
  qxuitest::XvfbServer server;
  ASSERT_FALSE(server.display().empty());
  qxuitest::X11TestClient client(server.display());
  ASSERT_TRUE(client.Ready());
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  setenv("DISPLAY", server.display().c_str(), 1);
  CInputWatch watch;
  watch.StartHookThread(&target_, nullptr);
  ASSERT_TRUE(watch.Running());
  watch.SetHotKey(kF12);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return watch.hookThread->GrabbedKey() == kF12; }));
  // Everything typed before has arrived once a key typed after it arrives.
  auto settle = [&] {
    client.Key(qxui::kVkA, true);
    client.Key(qxui::kVkA, false);
    ASSERT_TRUE(client.WaitFor(qxui::kVkA, false, qxtest::kHangMs));
  };
  settle();
  auto f12Events = [&] {
    size_t n = 0;
    for (const auto& r : client.received()) n += r.vk == kF12;
    return n;
  };

  // Swallowed: the press and its release reach the target, not the window.
  target_.answers = {1, 1};
  client.Key(kF12, true);
  client.Key(kF12, false);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return target_.got.size() == 2; }));
  settle();
  EXPECT_EQ(f12Events(), 0u);
  EXPECT_EQ(target_.got[0].code, kHookKeyDown);
  EXPECT_EQ(target_.got[1].code, kHookKeyUp);

  // Passed: the window gets the real press and release; the release is not
  // reported.
  target_.got.clear();
  target_.answers = {0};
  client.Key(kF12, true);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return target_.got.size() == 1; }));
  ASSERT_TRUE(client.WaitFor(kF12, true, qxtest::kHangMs));
  client.Key(kF12, false);
  ASSERT_TRUE(client.WaitFor(kF12, false, qxtest::kHangMs));
  for (const auto& r : client.received()) {
    if (r.vk == kF12) {
      EXPECT_FALSE(r.synthetic);
    }
  }
  settle();
  qxuitest::RunPosted();
  EXPECT_EQ(target_.got.size(), 1u);

  // Ctrl held: IsKeyDown answers it while the target handles the key.
  target_.got.clear();
  target_.answers = {1, 1};
  client.Key(qxui::kVkControl, true);
  client.Key(kF12, true);
  client.Key(kF12, false);
  client.Key(qxui::kVkControl, false);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return target_.got.size() == 2; }));
  EXPECT_TRUE(target_.got[0].ctrl);
  EXPECT_FALSE(target_.got[0].shift);
  settle();

  // Unanswered (the interface thread does not handle events meanwhile): the
  // press reaches the window once the wait for the answer gave up.
  target_.got.clear();
  target_.answers = {1};
  const size_t before = f12Events();
  const auto start = std::chrono::steady_clock::now();
  client.Key(kF12, true);
  ASSERT_TRUE(client.WaitFor(kF12, true, qxtest::kHangMs));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kHookWaitMs));
  EXPECT_EQ(f12Events(), before + 1);
  client.Key(kF12, false);
  ASSERT_TRUE(client.WaitFor(kF12, false, qxtest::kHangMs));
  watch.StopHookThread();
  if (display)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace qx::picture
