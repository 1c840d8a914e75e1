// The slide show's effect editing: dialog 179 on an effect set and its step
// buffer, the settings page 217 in a sheet of its own (the set list, "変更",
// "新規", "削除", the ".qxs" files, the defaults, OK and Cancel), and the
// per-file effects (33110, dialog 184) in the running program on twelve
// pictures, with the preview's pixels grabbed from the dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/list/slide_effects.h"
#include "picture/ui/env_page_sshow.h"
#include "picture/ui/slide_dialogs.h"
#include "platform/text.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace slide_settings_test {
namespace {

namespace fs = std::filesystem;

// Tests the effect editing on three levels: dialog 179 alone on a draft, page 217 in a sheet over
// a SlideShowConfig held by PageRun, and the whole program through CustomProgram. Dialog steps and
// prompt answers are queued first and are used up in order once the modal call or the command
// runs. Lambdas check the controls while a dialog is open; the state is compared after it has
// closed. Whole configurations are compared through the bytes of their file form, so that a change
// in any stored field shows.
constexpr const char* kShots = "picture/slideshow";
constexpr const char* kSheet = "環境設定";
// The message for a time outside its range; tests count how often it appears.
constexpr const char* kRangeText = "0.1 から 999999 までの数字を入力してください。";

std::vector<std::string> MessageTexts(const qxui::PromptScript& prompts) {
  std::vector<std::string> out;
  for (const qxui::PromptRecord& r : prompts.Records())
    if (r.kind == qxui::PromptKind::MessageBox) out.push_back(r.text);
  return out;
}

std::vector<std::string> ItemTexts(qxui::Dialog& d, int id) {
  std::vector<std::string> out;
  for (int i = 0; i < d.Item(id).Count(); ++i) out.push_back(d.Item(id).ItemText(i));
  return out;
}

// Where two files' bytes part (a short message in place of both files).
::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  // When one string is the start of the other, the index stops at the shorter length: "abc"
  // against "abcd" reports byte 3.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                       << i;
}

// Starts from the default step and clears the reserved bytes, whatever the default puts there,
// because steps and files are compared byte by byte.
SlideEffectStep Step(int32_t displayMs, int32_t transitionMs) {
  SlideEffectStep s = DefaultSlideEffectStep();
  std::memset(s.reserved320, 0, sizeof s.reserved320);
  s.displayMs = displayMs;
  s.transitionMs = transitionMs;
  return s;
}

// ---- 179 ---------------------------------------------------------------------------

// A draft of one sequence (700 ms, a mask no longer there) whose buffer
// holds 1000 + 100 i ms at sequence i.
std::unique_ptr<SlideSetDraft> SetDraft() {
  auto d = std::make_unique<SlideSetDraft>();
  WriteTextField(d->name, sizeof d->name, "元の名前");
  d->count = 1;
  // With a count of 1 the random box is disabled, so this flag shows that a ticked but disabled
  // box keeps its value.
  d->randomOrder = 1;
  // The whole buffer is filled, past the count of 1 as well: raising the count brings these steps
  // into view. Each has its own time, so the time shown tells which sequence it came from.
  for (int i = 0; i < kMaxSlideSetSteps; ++i) d->steps[i] = Step(1000 + 100 * i, 500);
  // Replaces sequence 0 of the loop above; its mask name is deliberately absent from kMasks.
  d->steps[0] = Step(700, 1000);
  d->steps[0].maskOn = 1;
  WriteTextField(d->steps[0].maskName, sizeof d->steps[0].maskName, "消えたマスク");
  return d;
}

// The mask box puts "無し" before these, so "円" is item 1 and "星" item 2.
const std::vector<std::string> kMasks = {"円", "星"};

TEST(SlideSetDialog, SequencesComeFromTheBufferAndOkWritesTheSet) {
  qxui::PromptScript prompts;
  qxui::DialogScript script;
  auto draft = SetDraft();
  // The display time is noted five times. It is 0.7 at the start, 1.2 for sequence 3 from the
  // buffer (1000 + 200 ms), 0.7 again when the count drops to 1, 2.25 for sequence 3 once the
  // count has grown back, since the edit outlives the smaller count, and 1.3 for sequence 4.
  std::vector<std::string> shown;
  auto display = [&](qxui::Dialog& d) { shown.push_back(d.Item(kIdcSlideDisplay).Text()); };
  script.On(kIddSlideDef)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcSlideSetName).Text(), "元の名前");
        EXPECT_EQ(ItemTexts(d, kIdcSlideSequence), std::vector<std::string>{"シーケンス 1"});
        // one sequence: the random box keeps its tick but cannot be changed
        EXPECT_EQ(d.Item(kIdcSlideRandom).Check(), 1);
        EXPECT_FALSE(d.Item(kIdcSlideRandom).IsEnabled());
        EXPECT_EQ(ItemTexts(d, kIdcSlideType),
                  std::vector<std::string>(std::begin(kSlideTransitionNames), std::end(kSlideTransitionNames)));
        EXPECT_EQ(ItemTexts(d, kIdcSlideMask), (std::vector<std::string>{"無し", "円", "星"}));
        EXPECT_EQ(d.Item(kIdcSlideMask).CurSel(), 0);  // the mask is no longer there
        EXPECT_FALSE(d.Item(kIdcSlideCenterX).IsEnabled());
      })
      .Run(display)
      .Spin(kIdcSlideCountSpin, 2)
      .Run([&](qxui::Dialog& d) {
        // The spin adds to the count: 1 + 2 = 3. The list grows with it while sequence 1 stays the
        // one shown.
        EXPECT_EQ(d.Item(kIdcSlideCount).Text(), "3");
        EXPECT_EQ(d.Item(kIdcSlideSequence).Count(), 3);
        EXPECT_EQ(d.Item(kIdcSlideSequence).CurSel(), 0);
        EXPECT_EQ(static_cast<CDlgSlideDef&>(d).ShownSequence(), 0);
        EXPECT_TRUE(d.Item(kIdcSlideRandom).IsEnabled());
      })
      .Select(kIdcSlideSequence, 2)
      .Run(display)
      .Set(kIdcSlideDisplay, "2.25")
      .Spin(kIdcSlideCountSpin, -2)  // stores sequence 3, shows sequence 1
      .Run(display)
      .Spin(kIdcSlideCountSpin, 3)
      .Select(kIdcSlideSequence, 2)
      .Run(display)
      .Select(kIdcSlideSequence, 3)
      .Run(display)
      .Check(kIdcSlideZoom)
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcSlideCenterX).IsEnabled()); })
      .Select(kIdcSlideSequence, 0)
      .Set(kIdcSlideTransition, "0.15")
      .Set(kIdcSlideSetName, "新しい名前")
      .Screenshot(qxuitest::ArtifactPath(kShots, "dialog_179_slide_set.png"))
      .Ok();
  // The dialog works on the draft through the pointer, so the draft must outlive it and can be
  // checked directly after DoModal.
  CDlgSlideDef dialog(draft.get(), kMasks);
  ASSERT_EQ(dialog.DoModal(), qxui::kIdOk);
  EXPECT_EQ(shown, (std::vector<std::string>{"0.7", "1.2", "0.7", "2.25", "1.3"}));
  EXPECT_STREQ(draft->name, "新しい名前");
  // The three spins give 1 + 2 - 2 + 3 = 4.
  EXPECT_EQ(draft->count, 4);
  EXPECT_EQ(draft->randomOrder, 1);
  const SlideEffectStep& first = draft->steps[0];
  EXPECT_EQ(first.displayMs, 700);  // shown and stored again
  // Seconds in the box, milliseconds in the step: "0.15" becomes 150.
  EXPECT_EQ(first.transitionMs, 150);
  // A missing mask shows as item 0, and storing the sequence turns the mask off. The old name
  // stays in the step, as there is no new one to write.
  EXPECT_EQ(first.maskOn, 0);  // "無し" stored
  EXPECT_STREQ(first.maskName, "消えたマスク");
  // Typed while the count was 3 and stored when the spin took the count down to 1.
  EXPECT_EQ(draft->steps[2].displayMs, 2250);
  EXPECT_EQ(draft->steps[3].zoomOn, 1);
  EXPECT_EQ(draft->steps[4].displayMs, 1400);  // never shown
  EXPECT_TRUE(MessageTexts(prompts).empty());
}

TEST(SlideSetDialog, RefusedTimesAndCancel) {
  qxui::PromptScript prompts;
  qxui::DialogScript script;
  auto draft = SetDraft();
  // 0.0001 s is below the range, so the first OK gives the one message and the dialog stays. 1.001
  // s is accepted and stored when sequence 2 is selected. A count typed as 5 takes effect with the
  // input button, which also brings back sequence 1.
  script.On(kIddSlideDef)
      .Set(kIdcSlideSetName, "捨てる名前")
      .Spin(kIdcSlideCountSpin, 1)
      .Check(kIdcSlideRandom, 0)
      .Set(kIdcSlideDisplay, "0.0001")
      .Ok()
      .Run([](qxui::Dialog& d) { EXPECT_FALSE(d.IsEnding()); })
      .Set(kIdcSlideDisplay, "1.001")
      .Select(kIdcSlideSequence, 1)  // stores sequence 1
      .Set(kIdcSlideCount, "5")
      .Click(kIdcSlideInput)  // Enter
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcSlideSequence).Count(), 5);
        EXPECT_EQ(d.Item(kIdcSlideSequence).CurSel(), 0);
        EXPECT_EQ(d.Item(kIdcSlideDisplay).Text(), "1.001");
      })
      .Cancel();
  CDlgSlideDef dialog(draft.get(), kMasks);
  ASSERT_EQ(dialog.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(MessageTexts(prompts), std::vector<std::string>{kRangeText});
  // Cancel writes neither name, count nor flag; the buffer holds what was stored.
  EXPECT_STREQ(draft->name, "元の名前");
  EXPECT_EQ(draft->count, 1);
  EXPECT_EQ(draft->randomOrder, 1);
  // Steps are written to the draft's buffer as soon as another sequence is shown, so they survive
  // Cancel. A caller that wants to drop them has to discard the draft.
  EXPECT_EQ(draft->steps[0].displayMs, 1001);
}

TEST(SlideSetDialog, ALongNameIsCutBetweenCharacters) {
  qxui::PromptScript prompts;
  qxui::DialogScript script;
  auto draft = SetDraft();
  std::string name;
  for (int i = 0; i < 100; ++i) name += "名";  // 300 bytes
  script.On(kIddSlideDef).Set(kIdcSlideSetName, name).Ok();
  CDlgSlideDef dialog(draft.get(), kMasks);
  ASSERT_EQ(dialog.DoModal(), qxui::kIdOk);
  // The 300 bytes are cut to 255, which is 85 whole characters of three bytes; a cut inside a
  // character would fail the UTF-8 check.
  EXPECT_EQ(std::strlen(draft->name), 255u);
  EXPECT_TRUE(IsValidUtf8(draft->name));
}

// ---- 217 ---------------------------------------------------------------------------

// The application's state: three sets "一", "二" (two steps) and "三".
SlideShowConfig ThreeSets(const std::string& res) {
  SlideShowConfig c = BuiltInSlideShow(res);
  // Added sets start as copies of the built-in first set; the loop then gives each its own name
  // and a single step.
  c.sets.resize(3, c.sets[0]);
  const char* names[] = {"一", "二", "三"};
  for (int i = 0; i < 3; ++i) {
    WriteTextField(c.sets[i].name, sizeof c.sets[i].name, names[i]);
    // Display times of 2, 3 and 4 s tell the sets apart, so a test can see from which one a step
    // was copied.
    c.sets[i].steps = {Step(2000 + 1000 * i, 500)};
  }
  c.sets[1].steps.push_back(Step(2500, 700));
  c.currentSet = 0;
  return c;
}

std::vector<std::string> SetNames(const SlideShowConfig& c) {
  std::vector<std::string> out;
  for (const SlideEffectSet& s : c.sets) out.push_back(s.name);
  return out;
}

// The page in a sheet of its own over an application state.
struct PageRun {
  // The members' order matters: they are initialised as declared, res needs dir, and state needs
  // res. The page points to state and comes last, so it is destroyed first.
  qxtest::ScratchDir dir{"slide_settings_page"};
  std::string res = dir.File("SShowRes");
  SlideShowConfig state = ThreeSets(res);
  qxui::PromptScript prompts;
  qxui::DialogScript dialogs;
  std::unique_ptr<CEnvPageSShow> page;

  // Makes a new page over the present state, lets the caller queue its steps, and only then shows
  // the sheet, returning the id it ended with. Calling it again on the same PageRun opens on what
  // the previous run left behind.
  int Run(const std::function<void(qxui::DialogActions&)>& steps) {
    // Kept as a member, so the page outlives the local sheet that refers to it.
    page = std::make_unique<CEnvPageSShow>(&state, kMasks, res);
    qxui::PropertySheet sheet(kSheet);
    sheet.AddPage(page.get());
    steps(dialogs.OnSheet(kSheet));
    return sheet.DoModal();
  }
  std::vector<std::string> Messages() const { return MessageTexts(prompts); }
};

TEST(SlideSettingsPage, DeletingASetAndTheCurrentOneAfter) {
  struct Case {
    int selected;
    std::vector<std::string> left;
    int32_t current;
  };
  // After deleting set 0 the next one takes its place, and the current index stays 0. After
  // deleting set 2, the last, index 2 no longer exists and the current one becomes 1.
  for (const Case& c : {Case{0, {"二", "三"}, 0}, Case{2, {"一", "二"}, 1}}) {
    PageRun r;
    r.prompts.AnswerMessageBox(qxui::kIdOk);
    EXPECT_EQ(r.Run([&](qxui::DialogActions& a) {
      a.Select(kIdcShowSetList, c.selected).Click(kIdcShowSetDelete).Run([&](qxui::Dialog& d) {
        // Checked in the open page and again in the state after OK, since the page's list and the
        // application's state are separate.
        EXPECT_EQ(ItemTexts(d, kIdcShowSetList), c.left);
        EXPECT_EQ(d.Item(kIdcShowSetList).CurSel(), c.current);
      });
      a.Ok();
    }),
              qxui::kIdOk);
    EXPECT_EQ(SetNames(r.state), c.left);
    EXPECT_EQ(r.state.currentSet, c.current);
    // The question names the set that goes, for example "一を削除します".
    EXPECT_EQ(r.Messages(), std::vector<std::string>{std::string(c.selected == 0 ? "一" : "三") + "を削除します"});
  }
  // Answered Cancel: nothing goes; with one set the button is off.
  PageRun r;
  // No answer is queued for this run, and the message box then counts as cancelled.
  r.state.sets.resize(2);
  r.Run([](qxui::DialogActions& a) {
    a.Click(kIdcShowSetDelete)
        .Run([](qxui::Dialog& d) {
          EXPECT_EQ(d.Item(kIdcShowSetList).Count(), 2);
          EXPECT_TRUE(d.Item(kIdcShowSetDelete).IsEnabled());
        })
        .Ok();
  });
  EXPECT_EQ(r.state.sets.size(), 2u);
  // Changed directly between two runs; the next Run makes a new page that reads it.
  r.state.sets.resize(1);
  r.Run([](qxui::DialogActions& a) {
    a.Run([](qxui::Dialog& d) { EXPECT_FALSE(d.Item(kIdcShowSetDelete).IsEnabled()); }).Ok();
  });
  EXPECT_EQ(r.state.sets.size(), 1u);
}

TEST(SlideSettingsPage, NewSetMakesTheLastCurrentEvenWhenCancelled) {
  PageRun r;
  // Two scripts for the same dialog, used in order: the first click on the new button meets
  // Cancel, the second meets OK.
  r.dialogs.On(kIddSlideDef).Cancel();
  r.dialogs.On(kIddSlideDef)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcSlideSetName).Text(), "新しい効果");
        // Set "三", with 4 s, is the selected one by now, so 2 s proves that a new set copies the
        // first set and not the selected one.
        EXPECT_EQ(d.Item(kIdcSlideDisplay).Text(), "2");  // the first set's step
      })
      .Set(kIdcSlideSetName, "四")
      .Ok();
  r.Run([](qxui::DialogActions& a) {
    a.Click(kIdcShowSetNew)
        .Run([](qxui::Dialog& d) {
          EXPECT_EQ(d.Item(kIdcShowSetList).Count(), 3);
          // The cancelled dialog adds nothing, yet the selection has moved from the first set to
          // the last of the three.
          EXPECT_EQ(d.Item(kIdcShowSetList).CurSel(), 2);
        })
        .Click(kIdcShowSetNew)
        .Ok();
  });
  EXPECT_EQ(SetNames(r.state), (std::vector<std::string>{"一", "二", "三", "四"}));
  // The new set is appended at index 3 and becomes the current one.
  EXPECT_EQ(r.state.currentSet, 3);
  ASSERT_EQ(r.state.sets[3].stepCount(), 1);
  EXPECT_EQ(std::memcmp(&r.state.sets[3].steps[0], &r.state.sets[0].steps[0], sizeof(SlideEffectStep)), 0);
}

TEST(SlideSettingsPage, NewIsOffAtTheLargestListAFileHolds) {
  PageRun r;
  // One below the limit, so that a single new set fills the list.
  r.state.sets.resize(kMaxSlideEffectSets - 1, r.state.sets[0]);
  r.dialogs.On(kIddSlideDef).Ok();
  r.Run([](qxui::DialogActions& a) {
    a.Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcShowSetNew).IsEnabled()); })
        .Click(kIdcShowSetNew)
        .Run([](qxui::Dialog& d) { EXPECT_FALSE(d.Item(kIdcShowSetNew).IsEnabled()); })
        .Click(kIdcShowSetNew)
        .Ok();
  });
  // The second click falls on the disabled button. One dialog in the records shows that it opened
  // nothing.
  EXPECT_EQ(r.dialogs.Count(kIddSlideDef), 1u);
  ASSERT_EQ(r.state.sets.size(), static_cast<size_t>(kMaxSlideEffectSets));
  // what the program writes at its end reads back
  const std::string bytes = SlideShowFileBytes(r.state);
  // Writing, parsing and writing again must give the same bytes, which covers the set count at its
  // limit as well as the fields.
  SlideShowConfig back;
  ASSERT_EQ(ParseSlideShowFile(bytes, &back), 1);
  EXPECT_TRUE(SameBytes(SlideShowFileBytes(back), bytes));
}

TEST(SlideSettingsPage, ChangeRaisesTheSequencesWithZeroTimes) {
  PageRun r;
  // 2 -> 4 sequences and OK at once; then sequence 3 shown and OK refused.
  r.dialogs.On(kIddSlideDef).Spin(kIdcSlideCountSpin, 2).Ok();
  r.dialogs.On(kIddSlideDef)
      .Select(kIdcSlideSequence, 2)
      .Ok()
      .Run([](qxui::Dialog& d) { EXPECT_FALSE(d.IsEnding()); })
      .Cancel();
  r.Run([](qxui::DialogActions& a) {
    a.Select(kIdcShowSetList, 1).Click(kIdcShowSetChange).Click(kIdcShowSetChange).Ok();
  });
  const SlideEffectSet& set = r.state.sets[1];
  ASSERT_EQ(set.stepCount(), 4);
  // The step that existed before the count was raised keeps its 2500 ms.
  EXPECT_EQ(set.steps[1].displayMs, 2500);
  // Added steps have zero times but not zero bytes throughout: zoomStart is 90. The time check did
  // not stop the first OK, because sequence 1, the one shown, was valid.
  for (int i : {2, 3}) {
    EXPECT_EQ(set.steps[i].displayMs, 0);
    EXPECT_EQ(set.steps[i].transitionMs, 0);
    EXPECT_EQ(set.steps[i].zoomStart, 90);
  }
  EXPECT_EQ(r.state.currentSet, 1);
  // shown: the validation's message; OK: once more
  EXPECT_EQ(r.Messages(), std::vector<std::string>(2, kRangeText));
}

TEST(SlideSettingsPage, FrameWidthOutsideItsRangeOpensAsOneInWhite) {
  // 0 lies below the range, 100 above it, and 255 is the largest value the one-byte field can
  // hold.
  for (const int width : {0, 100, 255}) {
    PageRun r;
    r.state.header.frameWidth = static_cast<uint8_t>(width);
    // A colour other than white, to show that an invalid width resets the colour as well.
    r.state.header.frameColor = 0x00123456;
    r.Run([&](qxui::DialogActions& a) {
      a.Run([&](qxui::Dialog& d) {
         EXPECT_EQ(d.Item(kIdcShowFrameWidth).Text(), "1") << width;
         EXPECT_EQ(static_cast<CEnvPageSShow&>(d).FrameColor(), 0xFFFFFFFFu);
       }).Ok();
    });
    // OK stores the replaced values, without a message, although the user touched nothing.
    EXPECT_EQ(r.state.header.frameWidth, 1);
    EXPECT_EQ(r.state.header.frameColor, 0xFFFFFFFFu);
    EXPECT_TRUE(r.Messages().empty());
  }
}

// The edits of the save tests: width 800, music on with a path, frame
// colour 010203, set "二" current, and what they give.
void Edit(qxui::DialogActions& a) {
  a.Set(kIdcShowWidth, "800")
      .Check(kIdcShowMusic)
      .Set(kIdcShowMusicPath, "/音楽/曲.mp3")
      .Check(kIdcShowFrame)
      .Click(kIdcShowFrameColor)
      .Select(kIdcShowSetList, 1);
}
// Works on a copy, so the caller's configuration stays as it was. It has to match Edit field by
// field: a control added there without its field here makes the byte comparisons fail.
SlideShowConfig Edited(SlideShowConfig c) {
  c.header.outputWidth = 800;
  c.header.useMusic = 1;
  WriteTextField(c.header.musicPath, sizeof c.header.musicPath, "/音楽/曲.mp3");
  c.header.useFrame = 1;
  c.header.frameColor = qxui::Rgb(1, 2, 3);
  c.currentSet = 1;
  return c;
}

TEST(SlideSettingsPage, SaveThenCancelKeepsTheStateAndTheFileTheEdits) {
  PageRun r;
  // A full copy, because the page holds a pointer to r.state and could change it.
  const SlideShowConfig before = r.state;
  const std::string path = qxuitest::ArtifactPath(kShots, "slide_settings.qxs");
  // The artifact folder can still hold the file of an earlier run; with that removed, the bytes
  // read below come from this save.
  fs::remove(path);
  r.prompts.AnswerColor(qxui::Rgb(1, 2, 3));
  r.prompts.AnswerPath(path);
  EXPECT_EQ(r.Run([&](qxui::DialogActions& a) {
    Edit(a);
    a.Click(kIdcShowSave).Screenshot(qxuitest::ArtifactPath(kShots, "page_217_slide_show.png")).Cancel();
  }),
            qxui::kIdCancel);
  // Saving writes the page's edits to the file alone; the application's state gets them with OK,
  // and here the sheet ends with Cancel.
  EXPECT_TRUE(SameBytes(SlideShowFileBytes(r.state), SlideShowFileBytes(before)));
  const std::string bytes = FileBytes(path);
  EXPECT_TRUE(SameBytes(bytes, SlideShowFileBytes(Edited(before))));
  SlideShowConfig back;
  // Reading returns 1 on success, and writing the result again must reproduce the file byte for
  // byte.
  ASSERT_EQ(ReadSlideShowFile(path, &back), 1);
  EXPECT_TRUE(SameBytes(SlideShowFileBytes(back), bytes));
  EXPECT_TRUE(r.Messages().empty());
  // the save chooser: its filter's extension and the name offered
  const std::vector<qxui::PromptRecord> records = r.prompts.Records();
  ASSERT_FALSE(records.empty());
  // The colour chooser came earlier in the script, so the last record is the save chooser.
  EXPECT_EQ(records.back().kind, qxui::PromptKind::SaveFile);
  EXPECT_EQ(records.back().initial, "新しいスライドショー設定");
}

TEST(SlideSettingsPage, OkReplacesTheApplicationsState) {
  PageRun r;
  const SlideShowConfig before = r.state;
  r.prompts.AnswerColor(qxui::Rgb(1, 2, 3));
  EXPECT_EQ(r.Run([&](qxui::DialogActions& a) {
    Edit(a);
    a.Ok();
  }),
            qxui::kIdOk);
  // The same edits as in the save test, now ended with OK: the state itself must equal the edited
  // copy.
  EXPECT_TRUE(SameBytes(SlideShowFileBytes(r.state), SlideShowFileBytes(Edited(before))));
}

TEST(SlideSettingsPage, LoadingAFile) {
  PageRun r;
  // a file of one set "読込" with width 320
  SlideShowConfig file = BuiltInSlideShow(r.res);
  WriteTextField(file.sets[0].name, sizeof file.sets[0].name, "読込");
  file.header.outputWidth = 320;
  const std::string good = r.dir.File("good.qxs"), bad = r.dir.File("bad.qxs");
  ASSERT_EQ(WriteSlideShowFile(file, good), 1);
  {
    // The inner block closes the stream, so the text is in the file before the page tries to load
    // it.
    std::ofstream out(bad, std::ios::binary);
    out << "not a slide show";
  }
  // The refused file comes first, so that the page can be checked for being unchanged before the
  // good file replaces its contents.
  r.prompts.AnswerPath(bad);
  r.prompts.AnswerPath(good);
  const SlideShowConfig before = r.state;
  r.Run([&](qxui::DialogActions& a) {
    // Set 2 is selected beforehand: a failed load must keep the selection as well as the list and
    // the width.
    a.Select(kIdcShowSetList, 2)
        .Click(kIdcShowLoad)
        .Run([&](qxui::Dialog& d) {
          EXPECT_EQ(ItemTexts(d, kIdcShowSetList), (std::vector<std::string>{"一", "二", "三"}));
          EXPECT_EQ(d.Item(kIdcShowSetList).CurSel(), 2);
          EXPECT_EQ(d.Item(kIdcShowWidth).Text(), "640");
        })
        .Click(kIdcShowLoad)
        .Run([&](qxui::Dialog& d) {
          EXPECT_EQ(ItemTexts(d, kIdcShowSetList), std::vector<std::string>{"読込"});
          EXPECT_EQ(d.Item(kIdcShowWidth).Text(), "320");
          // The loaded file has one set, and the last remaining set cannot be deleted.
          EXPECT_FALSE(d.Item(kIdcShowSetDelete).IsEnabled());
        })
        .Cancel();
  });
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"読み込みに失敗しました"});
  // Even a successful load changes the page alone; after Cancel the state is what it was.
  EXPECT_TRUE(SameBytes(SlideShowFileBytes(r.state), SlideShowFileBytes(before)));
}

TEST(SlideSettingsPage, DefaultsGiveOneFadeSet) {
  PageRun r;
  // The question is asked at each click: No leaves the three sets, Yes replaces them.
  r.prompts.AnswerMessageBox(qxui::kIdNo);
  r.prompts.AnswerMessageBox(qxui::kIdYes);
  r.Run([](qxui::DialogActions& a) {
    a.Click(kIdcShowDefaults)
        .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcShowSetList).Count(), 3); })
        .Click(kIdcShowDefaults)
        .Run([](qxui::Dialog& d) { EXPECT_EQ(ItemTexts(d, kIdcShowSetList), std::vector<std::string>{"フェード"}); })
        .Ok();
  });
  // Built with the same resource folder as the page, since the configuration is made from it and
  // the bytes have to match.
  EXPECT_TRUE(SameBytes(SlideShowFileBytes(r.state), SlideShowFileBytes(BuiltInSlideShow(r.res))));
  const std::vector<std::string> asked = r.Messages();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "現在の設定は破棄されます。\n\nスライドショーの効果設定をデフォルトに戻しますか？");
}

TEST(SlideSettingsPage, FailedSavesAreReported) {
  PageRun r;
  // The folder does not exist, so the file cannot even be created. The second path can be opened
  // but fails during writing, so the two failures happen at different stages.
  const std::string missing = r.dir.File("no-such-folder/a.qxs");
  const std::string limited = r.dir.File("limited.qxs");
  r.prompts.AnswerPath(missing);
  r.prompts.AnswerPath(limited);
  r.Run([&](qxui::DialogActions& a) {
    a.Click(kIdcShowSave)
        .Run([&](qxui::Dialog& d) {
          // a file system that takes 512 bytes of a file
          UnderFileSizeLimit(512, [&] { d.Item(kIdcShowSave).Click(); });
        })
        .Cancel();
  });
  EXPECT_EQ(r.Messages(), std::vector<std::string>(2, "書き込みに失敗しました"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST(SlideSettingsPage, PathsTooLongForTheirFieldsAreRefused) {
  PageRun r;
  // The field holds 259 bytes and a closing zero. "/" and 259 letters make 260, one too many; the
  // first 259 bytes of it fit exactly.
  const std::string longPath = "/" + std::string(259, 'a');  // 260 bytes
  // The first OK is refused and leaves the sheet open, which is why the script can shorten the
  // path and press OK again.
  r.Run([&](qxui::DialogActions& a) {
    a.Check(kIdcShowBackground)
        .Set(kIdcShowBackgroundPath, longPath)
        .Ok()
        .Set(kIdcShowBackgroundPath, longPath.substr(0, 259))
        .Ok();
  });
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"「背景画像」は 259 バイトまでで入力してください。"});
  EXPECT_EQ(ReadTextField(r.state.header.backgroundPath, sizeof r.state.header.backgroundPath),
            longPath.substr(0, 259));
}

// ---- 184 and 33110 -----------------------------------------------------------------

// The program on twelve pictures: a 200 x 100 red one first, then small
// ones; file 3 has a step of its own (2.5 s).
struct CustomProgram : PictureProgram {
  // Hides the base class's Start and calls it after making the pictures, since the folder is read
  // there. False means a picture could not be made or the program did not list all twelve.
  bool Start() {
    if (!Magick("-size 200x100 xc:red '" + File("a00.png") + "'")) return false;
    for (int i = 1; i < 12; ++i) {
      char name[16];
      // Two digits keep the names in numeric order, so that a03.png is item 3; the tests rely on
      // this.
      std::snprintf(name, sizeof name, "a%02d.png", i);
      if (!Magick("-size 16x12 xc:'rgb(" + std::to_string(20 * i) + ",80,40)' '" + File(name) + "'")) return false;
    }
    if (!PictureProgram::Start({dir}) || doc->Core().itemCount != 12) return false;
    Config().noSmoothing = 1;  // the preview resized by nearest neighbour: exact pixels
    // The items exist only after the start. A null slideStep means that the file follows the set,
    // so this pointer alone marks file 3 as customised.
    doc->Core().items[3].slideStep = std::make_unique<SlideEffectStep>(Step(2500, 1000));
    return true;
  }
  // Indices of the files with a step of their own, in list order.
  std::vector<int32_t> OwnSteps() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < doc->Core().itemCount; ++i)
      if (doc->Core().items[i].slideStep) out.push_back(i);
    return out;
  }
};

// The dialog sized so that its client area is 429 pixels wide (s = 1).
void SizeForScaleOne(qxui::Dialog& d) {
  const qxui::Rect w = d.WindowRect();
  // The frame is what the window has beyond its client area; adding it to 429 gives a client width
  // of exactly 429.
  const int frame = w.Width() - d.ClientSize().cx;
  d.Move({w.left, w.top, w.left + 429 + frame, w.bottom});
  // Lets posted work from the resize run before the dialog is painted, so that a grab shows the
  // new size.
  qxuitest::RunPosted();
  d.UpdateWindow();
}

TEST(SlideCustomiseProgram, OwnStepsGoExactlyToTheFlaggedFiles) {
  CustomProgram p;
  ASSERT_TRUE(p.Start());
  // File 0 has no step of its own and shows the set's 3 s. The other three entries are file 3's
  // 2.5 s: on arrival, after switching to the set, and after switching back.
  std::vector<std::string> displays;
  auto display = [&](qxui::Dialog& d) { displays.push_back(d.Item(kIdcSlideDisplay).Text()); };
  p.h.Dialogs()
      .On(kIddSlideBas)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcSlideFile).Text(), "0");
        EXPECT_EQ(d.Item(kIdcSlideFollowSet).Check(), 1);
        EXPECT_FALSE(d.Item(kIdcSlideDisplay).IsEnabled());
        // Files are counted from 0, so twelve pictures end at 11.
        EXPECT_EQ(d.Item(kIdcSlideFileSpin).RangeMax(), 11);
      })
      .Run(display)
      .Screenshot(qxuitest::ArtifactPath(kShots, "dialog_184_customise.png"))
      .Run([](qxui::Dialog& d) {
        SizeForScaleOne(d);
        auto& dialog = static_cast<CDlgSlideBas&>(d);
        ASSERT_EQ(d.ClientSize().cx, 429);
        EXPECT_EQ(dialog.PreviewOrigin(), (qxui::Point{220, 30}));
        qxui::Canvas shot;
        ASSERT_TRUE(d.Grab(&shot));
        // Reads one pixel of the grabbed dialog, relative to the preview's origin at 220, 30. The
        // bytes come as blue, green, red and are joined to 0xRRGGBB.
        auto at = [&](int x, int y) {
          uint8_t px[4];
          shot.ReadPixels(220 + x, 30 + y, 1, 1, px, false);
          return uint32_t{px[2]} << 16 | uint32_t{px[1]} << 8 | px[0];
        };
        // 200 x 100 at f = 0.8: 160 x 80, centred in 160 x 120 on white;
        // the preview whole, and what the dialog shows of it
        const qxui::Canvas& preview = dialog.Preview();
        ASSERT_EQ(preview.Width(), 160);
        ASSERT_EQ(preview.Height(), 120);
        // Mismatches are counted, so a wrong preview gives one failure instead of up to 19200. The
        // picture is 80 rows high in 120, which leaves 20 white rows above and below: red is rows
        // 20 to 99.
        int wrong = 0;
        for (int y = 0; y < 120; ++y)
          for (int x = 0; x < 160; ++x) {
            uint8_t px[4];
            preview.ReadPixels(x, y, 1, 1, px, false);
            const uint32_t rgb = uint32_t{px[2]} << 16 | uint32_t{px[1]} << 8 | px[0];
            wrong += rgb != (y >= 20 && y < 100 ? 0xFF0000u : 0xFFFFFFu);
          }
        EXPECT_EQ(wrong, 0);
        struct Probe {
          int x, y;
          uint32_t rgb;
        };
        // The points sit on both sides of the red area's edges, rows 19 and 20 and rows 99 and
        // 100, where a shift by one pixel would show.
        for (const Probe& q :
             {Probe{80, 10, 0xFFFFFF}, Probe{80, 19, 0xFFFFFF}, Probe{80, 20, 0xFF0000}, Probe{0, 60, 0xFF0000},
              Probe{120, 99, 0xFF0000}, Probe{80, 100, 0xFFFFFF}, Probe{0, 0, 0xFFFFFF}})
          EXPECT_EQ(at(q.x, q.y), q.rgb) << q.x << "," << q.y;
      })
      .Set(kIdcSlideFile, "500")
      .Click(kIdcSlideInput)
      .Run([](qxui::Dialog& d) {
        // 500 is past the last file and is brought down to 11, in the box as well as in the file
        // shown.
        EXPECT_EQ(d.Item(kIdcSlideFile).Text(), "11");
        EXPECT_EQ(static_cast<CDlgSlideBas&>(d).ShownFile(), 11);
      })
      .Click(kIdcSlideOwnStep)
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcSlideDisplay).IsEnabled()); })
      .Set(kIdcSlideDisplay, "1.001")
      .Set(kIdcSlideFile, "2")
      .Click(kIdcSlideInput)
      .Click(kIdcSlideOwnStep)
      .Set(kIdcSlideTransition, "0.15")
      .Spin(kIdcSlideFileSpin, 1)
      .Run([&](qxui::Dialog& d) {
        // The file shown may change some time after the spin, so the test waits for file 3 before
        // reading its controls.
        ASSERT_TRUE(qxuitest::RunUntil([&] { return static_cast<CDlgSlideBas&>(d).ShownFile() == 3; }));
        EXPECT_EQ(d.Item(kIdcSlideOwnStep).Check(), 1);
      })
      .Run(display)
      // following the set: the own values still shown, greyed; back: the same
      .Click(kIdcSlideFollowSet)
      .Run([](qxui::Dialog& d) { EXPECT_FALSE(d.Item(kIdcSlideDisplay).IsEnabled()); })
      .Run(display)
      .Click(kIdcSlideOwnStep)
      .Run(display)
      .Click(kIdcSlideFollowSet)
      .Ok();
  ASSERT_TRUE(p.h.Command(33110));
  EXPECT_EQ(displays, (std::vector<std::string>{"3", "2.5", "2.5", "2.5"}));
  // File 3 ended on following the set and loses its step, files 2 and 11 gain one, and file 0,
  // looked at but not changed, has none.
  EXPECT_EQ(p.OwnSteps(), (std::vector<int32_t>{2, 11}));
  EXPECT_EQ(p.doc->Core().items[11].slideStep->displayMs, 1001);
  EXPECT_EQ(p.doc->Core().items[2].slideStep->transitionMs, 150);
  // Its display time was not edited: a file switched to its own step starts from the set's values,
  // here 3000 ms.
  EXPECT_EQ(p.doc->Core().items[2].slideStep->displayMs, 3000);
  // the list's lines: a step line after files 2 and 11 alone
  const std::string list = p.doc->Core().ListFiles().FormatItemList();
  // A step line starts with a space right after the file's own line, so this text finds the step
  // belonging to a02.png. The same pattern without a number shows below that a03.png has none.
  EXPECT_NE(list.find("a02.png\r\n 3000 "), std::string::npos) << list;
  EXPECT_NE(list.find("a11.png\r\n 1001 "), std::string::npos) << list;
  EXPECT_EQ(list.find("a03.png\r\n "), std::string::npos) << list;

  // "全カスタマイズの取り消し", then Cancel: every own step stays
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  p.h.Dialogs()
      .On(kIddSlideBas)
      .Click(kIdcSlideUndoAll)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcSlideFollowSet).Check(), 1); })
      .Cancel();
  ASSERT_TRUE(p.h.Command(33110));
  EXPECT_EQ(p.OwnSteps(), (std::vector<int32_t>{2, 11}));
  EXPECT_EQ(p.Messages().back(), "全てのカスタマイズを取り消しますか？");
}

TEST(SlideCustomiseProgram, TheSettingsSheetReachesTheSlideShowPage) {
  CustomProgram p;
  ASSERT_TRUE(p.Start());
  // Slot 4 of the settings sheet is page 217.
  p.h.Dialogs().OnSheet(kSheet).Page(4).Set(kIdcShowWidth, "320").Ok();
  ASSERT_TRUE(p.h.Command(33173));
  // A reference to the application's own state, so the set count compared at the end is the
  // current one.
  const SlideShowConfig& show = p.h.App<CDreampaintboxApp>().slideShow;
  EXPECT_EQ(show.header.outputWidth, 320);
  // opened again, the page starts from the application's state
  std::string width;
  int sets = 0;
  p.h.Dialogs()
      .OnSheet(kSheet)
      .Page(4)
      .Run([&](qxui::Dialog& d) {
        width = d.Item(kIdcShowWidth).Text();
        sets = d.Item(kIdcShowSetList).Count();
      })
      .Cancel();
  ASSERT_TRUE(p.h.Command(33173));
  EXPECT_EQ(width, "320");
  EXPECT_EQ(sets, static_cast<int>(show.sets.size()));
  // An unread page would leave sets at 0, and that could equal an empty state; at least one set
  // rules this out.
  EXPECT_GE(sets, 1);
}

}  // namespace
}  // namespace slide_settings_test
}  // namespace qx::picture
