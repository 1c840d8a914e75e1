// The add-transition command's enable rule over the items around the
// current one.
#include "cutter/core/command_rules.h"

#include <gtest/gtest.h>

#include "cutter/core/cut_list.h"

namespace qx::cutter {
namespace {

TEST(CommandRules, AddTransitionNeedsTwoMoviesOfTheSameStreamsAfterTheCurrentOne) {
  const int32_t av = kStreamVideo | kStreamAudio;
  // The base is a state in which the command is enabled, and each case changes one condition of
  // it. The defaults of the fields not set here count too: playback is stopped and no job runs.
  CommandState base;
  base.itemCount = 2;
  base.current = 0;
  // The two movies are of different kinds on purpose: the rule compares their streams, not their
  // kinds.
  base.currentKind = kKindMediaFoundation;
  base.nextKind = kKindQxv;
  base.currentStreams = av;
  base.nextStreams = av;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; one that captured
    // would not convert.
    void (*change)(CommandState&);
    bool enabled;
  } cases[] = {
      {"two movies with picture and sound", [](CommandState&) {}, true},
      {"pictures only on both sides",
       [](CommandState& s) {
         s.currentStreams = kStreamVideo;
         s.nextStreams = kStreamVideo;
       },
       true},
      {"one item", [](CommandState& s) { s.itemCount = 1; }, false},
      {"no current item", [](CommandState& s) { s.current = -1; }, false},
      {"the current item is the last", [](CommandState& s) { s.current = 1; }, false},
      {"the current item is a transition", [](CommandState& s) { s.currentKind = kKindTransition; }, false},
      {"the next item is a transition", [](CommandState& s) { s.nextKind = kKindTransition; }, false},
      {"sound only",
       [](CommandState& s) {
         // The streams agree here, so the refusal comes from the lack of a picture.
         s.currentStreams = kStreamAudio;
         s.nextStreams = kStreamAudio;
       },
       false},
      {"streams differ", [](CommandState& s) { s.nextStreams = kStreamVideo; }, false},
      {"playing", [](CommandState& s) { s.stopped = false; }, false},
      {"a job runs", [](CommandState& s) { s.jobRunning = true; }, false},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy, so no change leaks into the next one.
    CommandState s = base;
    c.change(s);
    CommandLook look;
    ASSERT_TRUE(DocumentCommandLook(kCmdAddTransition, s, &look));
    EXPECT_EQ(look.enabled, c.enabled) << c.what;
  }
}

}  // namespace
}  // namespace qx::cutter
