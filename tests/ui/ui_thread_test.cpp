/*
 * Checks how worker threads and the interface thread work together through message boxes, posted
 * and blocking calls, window messages and timers. The test bodies run on the interface thread:
 * they start a worker, then sit in a wait that goes on processing, so the worker's requests are
 * served there. Results come back through a context struct on the test's stack, which is read
 * after the worker has been waited for. A PromptScript alive during a box answers and records it
 * instead of showing it.
 */
#include "ui/ui_thread.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "tests/ui/support/ui_test.h"
#include "ui/app.h"
#include "ui/prompt.h"
#include "ui/window.h"

namespace {

// Shared by the worker and the lambda it has run on the interface thread. The test reads the
// fields after waiting for the worker.
struct Asker {
  std::atomic<bool> uiThreadSeen{false};
  int answer = 0;
  int computed = 0;
};

uint32_t AskFromWorker(void* arg) {
  auto* a = static_cast<Asker*>(arg);
  // A question and a computed answer, both from the interface thread.
  a->answer = qxui::MessageBox("続行しますか？", qxui::kMbYesNo);
  // The last argument, -1, differs from both 42 and the initial 0, so a result the lambda did not
  // compute cannot pass for one.
  a->computed = qxui::CallOnUiResult<int>(
      [a] {
        a->uiThreadSeen = qxui::IsUiThread();
        return 42;
      },
      -1);
  return 0;
}

TEST(UiThread, AWorkerAskingWhileTheInterfaceWaitsForItGetsItsAnswer) {
  qxui::PromptScript script;
  script.AnswerMessageBox(qxui::kIdYes);
  Asker a;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(AskFromWorker, &a));
  // A plain join would block the very thread that has to answer the box and run the lambda, and
  // the worker would never end.
  EXPECT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
  EXPECT_EQ(a.answer, qxui::kIdYes);
  EXPECT_EQ(a.computed, 42);
  EXPECT_TRUE(a.uiThreadSeen);
  ASSERT_EQ(script.Count(qxui::PromptKind::MessageBox), 1u);
  EXPECT_TRUE(script.Records()[0].onUiThread);
}

// A message box carries the program's name (the application's) as its
// caption unless the caller gives one, asked on the interface thread or from
// a worker; unscripted, the box shown has it as its window title.
TEST(UiThread, MessageBoxesCarryTheProgramNameAsCaption) {
  qxui::Application app("キャプション試験");
  struct Ask {
    std::string caption;
    int answer = 0;
  };
  const qx::ThreadFunction ask = [](void* p) -> uint32_t {
    auto* a = static_cast<Ask*>(p);
    a->answer = qxui::MessageBox("変更を保存しますか？", qxui::kMbYesNo | qxui::kMbIconQuestion, a->caption);
    return 0;
  };
  struct Case {
    const char* caption;
    bool fromWorker;
    const char* want;
  } cases[] = {
      {"", false, "キャプション試験"},
      {"", true, "キャプション試験"},
      {"確認", false, "確認"},
      {"確認", true, "確認"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "caption \"" << c.caption << "\"" << (c.fromWorker ? " from a worker" : ""));
    // A new script for each case keeps the count at 1 and makes Records()[0] this case's box. It
    // ends with the loop body, so the box after the loop is really shown.
    qxui::PromptScript script;
    Ask a{c.caption};
    if (c.fromWorker) {
      qx::Thread worker;
      ASSERT_TRUE(worker.Start(ask, &a));
      EXPECT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
    } else {
      ask(&a);
    }
    EXPECT_EQ(a.answer, qxui::kIdNo) << "the default answer of a yes/no box";
    ASSERT_EQ(script.Count(qxui::PromptKind::MessageBox), 1u);
    const qxui::PromptRecord r = script.Records()[0];
    EXPECT_EQ(r.caption, c.want);
    EXPECT_EQ(r.text, "変更を保存しますか？");
    EXPECT_EQ(r.flags, qxui::kMbYesNo | qxui::kMbIconQuestion);
    EXPECT_TRUE(r.onUiThread);
  }

  QString title, text;
  QTimer poll;
  // The MessageBox call below blocks in its modal loop, so only a timer firing inside that loop
  // can read the box and click it away. Ticks that come before the box is visible do nothing.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    title = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(10);
  EXPECT_EQ(qxui::MessageBox("書き込めませんでした。", qxui::kMbOk | qxui::kMbIconError), qxui::kIdOk);
  poll.stop();
  EXPECT_EQ(title.toStdString(), "キャプション試験");
  EXPECT_EQ(text.toStdString(), "書き込めませんでした。");
}

TEST(UiThread, PostedCallsRunInOrderAndEventWaitsKeepProcessing) {
  std::vector<int> order;
  qx::Event done;
  struct Ctx {
    std::vector<int>* order;
    qx::Event* done;
  } ctx{&order, &done};
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(
      [](void* p) -> uint32_t {
        auto* c = static_cast<Ctx*>(p);
        // The index is captured by value because the worker's loop has moved on by the time a call
        // runs. Only the interface thread touches the vector, so it needs no lock.
        for (int i = 0; i < 50; ++i) qxui::PostToUi([c, i] { c->order->push_back(i); });
        // Blocking call behind the posts: it runs after all of them.
        qxui::CallOnUi([c] { c->order->push_back(1000); });
        c->done->Set();
        return 0;
      },
      &ctx));
  // The event is set after the blocking call returns, so by then all 51 entries are in the vector.
  EXPECT_TRUE(qxui::WaitForEvent(done, qxtest::kHangMs));
  EXPECT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(order.back(), 1000);
}

TEST(UiThread, WaitsTimeOut) {
  qx::Event never;
  const uint32_t t0 = qx::TickCount();
  EXPECT_FALSE(qxui::WaitForEvent(never, 60));
  EXPECT_GE(qx::TickCount() - t0, 60u);
  // With a limit of 0 and a condition that never holds, the wait gives up and returns false.
  EXPECT_FALSE(qxui::WaitWhileProcessing([] { return false; }, 0));
}

// A window with numbered timers and messages posted from a worker.
class Counter : public qxui::Window {
 public:
  std::vector<int> ticks;
  std::vector<intptr_t> messages;
  bool closed = false;

 protected:
  void OnTimer(int id) override {
    ticks.push_back(id);
    // The count includes the tick just pushed, so the timer is killed from inside its own third
    // tick.
    if (id == 7 && std::count(ticks.begin(), ticks.end(), 7) == 3) KillTimer(7);
  }
  intptr_t OnMessage(uint32_t msg, intptr_t wp, intptr_t lp) override {
    if (msg == qxui::kWmApp + 1) {
      messages.push_back(wp);
      // The return value travels back to the sender: 21 sent gives 42.
      return wp * 2;
    }
    if (msg == qxui::kWmClose) closed = true;
    return Window::OnMessage(msg, wp, lp);
  }
};

TEST(Window, TimersMessagesAndHandlesThatOutliveTheirWindow) {
  auto w = std::make_unique<Counter>();
  ASSERT_TRUE(w->CreateTopLevel("timers", qxui::Rect{0, 0, 100, 100}));
  w->SetTimer(7, 5);
  w->SetTimer(9, 5);
  // Timer 9 has the same interval and serves as the clock: its five ticks leave timer 7 time to
  // pass three if killing it had failed.
  EXPECT_TRUE(qxuitest::RunUntil([&] { return std::count(w->ticks.begin(), w->ticks.end(), 9) >= 5; }));
  EXPECT_EQ(std::count(w->ticks.begin(), w->ticks.end(), 7), 3) << "timer 7 was killed after three ticks";
  EXPECT_FALSE(w->HasTimer(7));
  w->KillTimer(9);

  struct Ctx {
    qxui::WindowHandle h;
    intptr_t sent;
  } ctx{w->Handle(), 0};
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(
      [](void* p) -> uint32_t {
        auto* c = static_cast<Ctx*>(p);
        qxui::PostMessageTo(c->h, qxui::kWmApp + 1, 1);
        // Sending blocks the worker until the window has answered. The message posted before it
        // arrives first, hence the order 1, 21.
        c->sent = qxui::SendMessageTo(c->h, qxui::kWmApp + 1, 21);
        return 0;
      },
      &ctx));
  EXPECT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
  EXPECT_EQ(ctx.sent, 42);
  EXPECT_EQ(w->messages, (std::vector<intptr_t>{1, 21}));

  // The handle is copied out first, because it has to be used after the window is destroyed.
  const qxui::WindowHandle h = w->Handle();
  w.reset();
  EXPECT_FALSE(qxui::PostMessageTo(h, qxui::kWmApp + 1, 5)) << "a gone window takes no messages";
  EXPECT_EQ(qxui::SendMessageTo(h, qxui::kWmApp + 1, 5), 0);
}

}  // namespace
