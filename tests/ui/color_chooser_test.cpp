// The colour chooser under a prompt script: answered, cancelled, and asked
// from a worker.
#include <gtest/gtest.h>

#include "platform/thread.h"
#include "tests/ui/support/ui_test.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace {

TEST(ColorChooser, ScriptedAnswersSetTheColourOrLeaveIt) {
  // Answers are used in the order queued: the colour first, then nullopt, which counts as a
  // cancel.
  qxui::PromptScript script;
  script.AnswerColor(qxui::Rgb(10, 20, 30));
  script.AnswerColor(std::nullopt);

  qxui::Color c = qxui::Rgb(96, 96, 96);
  EXPECT_TRUE(qxui::ChooseColor(&c, "背景色"));
  EXPECT_EQ(c, qxui::Rgb(10, 20, 30));
  EXPECT_FALSE(qxui::ChooseColor(&c, "透過色"));  // cancelled
  EXPECT_EQ(c, qxui::Rgb(10, 20, 30));
  EXPECT_FALSE(qxui::ChooseColor(&c, ""));  // nothing queued: cancelled
  EXPECT_FALSE(qxui::ChooseColor(nullptr, "x"));

  const auto records = script.Records();
  // Four calls leave three records: the call with a null target returns false without a recorded
  // prompt, while the one that found the queue empty is still recorded.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, qxui::PromptKind::Color);
  EXPECT_EQ(records[0].caption, "背景色");
  EXPECT_EQ(records[0].flags, qxui::Rgb(96, 96, 96));  // the colour it opened on
  EXPECT_EQ(records[1].caption, "透過色");
  // The second prompt opened on the colour the first answer had stored.
  EXPECT_EQ(records[1].flags, qxui::Rgb(10, 20, 30));
  EXPECT_TRUE(records[0].onUiThread);
  EXPECT_EQ(script.Count(qxui::PromptKind::Color), 3u);
}

TEST(ColorChooser, AWorkerIsAnsweredOnTheInterfaceThread) {
  qxui::PromptScript script;
  script.AnswerColor(qxui::Rgb(1, 2, 3));
  struct Ask {
    qxui::Color colour = 0;
    bool chosen = false;
  } ask;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(
      [](void* p) -> uint32_t {
        auto* a = static_cast<Ask*>(p);
        a->chosen = qxui::ChooseColor(&a->colour, "色");
        return 0;
      },
      &ask));
  // The worker's prompt must be answered on this thread while it waits here. The worker writes
  // into ask on this stack, so its fields are read only after the wait succeeds.
  ASSERT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
  EXPECT_TRUE(ask.chosen);
  EXPECT_EQ(ask.colour, qxui::Rgb(1, 2, 3));
  ASSERT_EQ(script.Records().size(), 1u);
  EXPECT_TRUE(script.Records()[0].onUiThread);  // asked there on the worker's behalf
}

}  // namespace
