// The environment (154), first-start (141) and limit (142) dialogs driven
// by control id: the stored values at their boundaries, the refused ones
// with the framework's prompts, the enabling, and the defaults button.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recorder/core/vidlog_config.h"
#include "recorder/ui/resource.h"
#include "recorder/ui/vidlog_dialogs.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::recorder {
namespace {

// Checks three settings dialogs without a user: a test builds settings, queues scripted steps
// under a dialog id, and the steps play once DoModal opens that dialog. OK has to carry the typed
// values into the caller's structures, while a refused value or a Cancel must leave those as they
// were. Settings gives the environment and limit tests the same starting values, and Scripts
// collects the prompts raised on the way. The steps have to be queued before DoModal, which
// returns only after the dialog has closed.
VidlogConfig Settings() {
  VidlogConfig c;
  LoadConfigDefaults(&c, "/d");
  ApplyUpgradeRules(&c);
  return c;
}

std::string Shot(const std::string& name) {
  return qxuitest::ArtifactPath("recorder", name);
}

// Neither script is handed to a dialog, so this object has to be alive while DoModal runs. The
// tests that loop build a new one per case, which keeps prompts and records of one case out of the
// next.
struct Scripts {
  qxui::PromptScript prompts;
  qxui::DialogScript dialogs;
  // Prompt texts in recorded order. Comparing the result with a one-element vector proves both the
  // wording and that exactly one prompt came up.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& r : prompts.Records()) out.push_back(r.text);
    return out;
  }
};

// The boxes take decimals and the settings hold whole thousandths, with the rest dropped rather
// than rounded. "-0.0005" is -0.5 thousandths and must give 0, not -1; "0.0019" is 1.9 and must
// give 1, not 2.
TEST(EnvSetupDialog, StoresThousandthsCutTowardZero) {
  struct Case {
    const char* offset;
    const char* ratio;
    const char* hold;
    int offsetMs, ratio1000, holdMs;
  } cases[] = {
      {"-0.0005", "12.5", "1.5", 0, 12500, 1500},
      {"0.25", "0", "36000", 250, 0, 36000000},
      {"-1", "100", "0", -1000, 100000, 0},
      {"0.123", "0.0019", "1.001", 123, 1, 1001},
  };
  for (const Case& k : cases) {
    Scripts s;
    VidlogConfig c = Settings();
    // 1 thread and 99 noise frames are the outermost accepted values of their ranges, 1 to 16 and
    // 2 to 99; the next test types the values just outside.
    s.dialogs.On(kIddEnvSetup)
        .Set(kIdcAudioOffset, k.offset)
        .Set(kIdcMotionRatio, k.ratio)
        .Set(kIdcMotionHold, k.hold)
        .Set(kIdcThreadLimit, "1")
        .Set(kIdcNoiseFrames, "99")
        .Ok();
    CDlgEnvSetup dlg(c);
    EXPECT_EQ(dlg.DoModal(), qxui::kIdOk) << k.offset;
    EXPECT_EQ(c.audioOffsetMs, k.offsetMs) << k.offset;
    EXPECT_EQ(c.motionRatio, k.ratio1000) << k.ratio;
    EXPECT_EQ(c.motionHoldMs, k.holdMs) << k.hold;
    EXPECT_EQ(c.threadLimit, 1);
    EXPECT_EQ(c.noiseFrames, 99);
    EXPECT_TRUE(s.Messages().empty()) << (s.Messages().empty() ? "" : s.Messages()[0]);
  }
}

TEST(EnvSetupDialog, RefusedValuesKeepTheDialogOpen) {
  struct Case {
    int control;
    const char* text;
    const char* message;
  } cases[] = {
      {kIdcThreadLimit, "17", "1 から 16 までの整数を入力してください。"},
      {kIdcThreadLimit, "0", "1 から 16 までの整数を入力してください。"},
      {kIdcNoiseFrames, "1", "2 から 99 までの整数を入力してください。"},
      {kIdcNoiseFrames, "100", "2 から 99 までの整数を入力してください。"},
      {kIdcBufferMs, "", "整数を入力してください。"},
      {kIdcAudioOffset, "1.5", "-1 から 1 までの数字を入力してください。"},
      {kIdcMotionRatio, "abc", "数字を入力してください。"},
      {kIdcMotionHold, "36000.5", "0 から 36000 までの数字を入力してください。"},
      {kIdcMotionResume, "0", "1 から 100 までの整数を入力してください。"},
  };
  for (const Case& k : cases) {
    Scripts s;
    VidlogConfig c = Settings();
    const VidlogConfig before = c;
    s.dialogs.On(kIddEnvSetup).Set(k.control, k.text).Ok();
    CDlgEnvSetup dlg(c);
    // The refused OK does not end the dialog. The script then has no steps left and cancels it, so
    // kIdCancel comes from the script and cancelledByScript tells the two apart.
    EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel) << k.text;
    ASSERT_EQ(s.dialogs.Records().size(), 1u);
    EXPECT_TRUE(s.dialogs.Records()[0].cancelledByScript) << k.text;  // OK left it open
    EXPECT_EQ(s.Messages(), std::vector<std::string>{k.message}) << k.text;
    // Compares the whole structure, so a neighbouring field stored before the refusal would fail
    // here too.
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0) << k.text;
  }
}

TEST(EnvSetupDialog, EnablingDefaultsAndCancel) {
  Scripts s;
  VidlogConfig c = Settings();
  // Values away from the defaults, so the texts checked below can only come from these settings:
  // -250 ms shows as "-0.25", 2500 as "2.5" and 60000 ms as "60". The two switches start opposite
  // to their defaults, which makes the later clicks and the defaults button change something
  // visible.
  c.threadLimit = 3;
  c.audioOffsetMs = -250;
  c.audioBufferProposeOn = 1;
  c.audioBufferMs = 55;
  c.noiseExcludeLarge = 0;
  c.motionRatio = 2500;
  c.motionHoldMs = 60000;
  const VidlogConfig before = c;
  s.dialogs.On(kIddEnvSetup)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcThreadLimit).Text(), "3");
        EXPECT_EQ(d.Item(kIdcAudioOffset).Text(), "-0.25");
        EXPECT_EQ(d.Item(kIdcMotionRatio).Text(), "2.5");
        EXPECT_EQ(d.Item(kIdcMotionHold).Text(), "60");
        EXPECT_TRUE(d.Item(kIdcBufferMs).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcNoiseThreshold).IsEnabled());
      })
      .Screenshot(Shot("dialog_154_env_setup.png"))
      .Click(kIdcBufferPropose)
      .Click(kIdcNoiseExclude)
      .Run([](qxui::Dialog& d) {
        EXPECT_FALSE(d.Item(kIdcBufferMs).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcNoiseThreshold).IsEnabled());
      })
      .Click(kIdcDefaults)
      .Run([](qxui::Dialog& d) {
        const std::pair<int, const char*> shown[] = {
            {kIdcThreadLimit, "16"}, {kIdcAudioOffset, "0"},     {kIdcBufferMs, "20"},
            {kIdcNoiseFrames, "4"},  {kIdcNoiseThreshold, "15"}, {kIdcMotionPixel, "15"},
            {kIdcMotionRatio, "10"}, {kIdcMotionHold, "3"},      {kIdcMotionResume, "100"}};
        for (const auto& [id, text] : shown) EXPECT_EQ(d.Item(id).Text(), text) << id;
        EXPECT_EQ(d.Item(kIdcBufferPropose).Check(), 0);
        EXPECT_EQ(d.Item(kIdcNoiseExclude).Check(), 1);
        EXPECT_FALSE(d.Item(kIdcBufferMs).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcNoiseThreshold).IsEnabled());
      })
      .Cancel();
  CDlgEnvSetup dlg(c);
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);  // the defaults reach the settings only on OK
}

TEST(InitialSelDialog, ChoiceAndSwitch) {
  Scripts s;
  s.dialogs.On(kIddInitialSel).Click(kIdcChoiceAvi).Check(kIdcShiftOnly).Ok();
  CDlgInitialSel dlg;
  EXPECT_EQ(dlg.DoModal(), qxui::kIdOk);
  EXPECT_EQ(dlg.choice, 2);
  EXPECT_EQ(dlg.shiftOnly, 1);
}

TEST(LimitDialog, StoresAndRefuses) {
  {
    Scripts s;
    VidlogConfig c = Settings();
    VidlogConfigEx e;
    LoadConfigExDefaults(&e);
    // A pattern in the reserved bytes shows whether OK rewrites them; the first and the eighth are
    // read back at the end.
    std::memset(e.reserved, 0x77, sizeof e.reserved);
    s.dialogs.On(kIddLimit)
        .Check(kIdcTimeLimitOn)
        .Set(kIdcHours, "999")
        .Set(kIdcMinutes, "59")
        .Check(kIdcSizeLimitOn)
        .Set(kIdcSizeMb, "9999999")
        .Check(kIdcStartOn)
        .Set(kIdcStartHour, "23")
        .Set(kIdcStartMinute, "7")
        .Check(kIdcAutoRestart)
        .Set(kIdcMaxFiles, "999")
        .Ok();
    // The results go to two places: time, size and start limits into e, automatic restart and the
    // file rotation into c.
    CDlgLimit dlg(&e, c);
    EXPECT_EQ(dlg.DoModal(), qxui::kIdOk);
    EXPECT_EQ(e.timeLimitOn, 1);
    EXPECT_EQ(e.timeLimitHours, 999);
    EXPECT_EQ(e.timeLimitMinutes, 59);
    EXPECT_EQ(e.sizeLimitOn, 1);
    EXPECT_EQ(e.sizeLimitMB, 9999999);
    EXPECT_EQ(e.scheduledStartOn, 1);
    EXPECT_EQ(e.scheduledStartHour, 23);
    EXPECT_EQ(e.scheduledStartMinute, 7);
    EXPECT_EQ(c.autoRestart, 1);
    EXPECT_EQ(c.deleteOldFiles, 1);
    EXPECT_EQ(c.maxFiles, 999);
    EXPECT_EQ(e.reserved[0], 0x77);
    EXPECT_EQ(e.reserved[7], 0x77);
  }
  // Each text lies one step outside its range, such as 24 for an hour from 0 to 23.
  struct Case {
    int control;
    const char* text;
    const char* message;
  } cases[] = {
      {kIdcSizeMb, "10000000", "1 から 9999999 までの整数を入力してください。"},
      {kIdcMaxFiles, "0", "1 から 999 までの整数を入力してください。"},  // in a disabled edit
      {kIdcHours, "1000", "0 から 999 までの整数を入力してください。"},
      {kIdcStartHour, "24", "0 から 23 までの整数を入力してください。"},
  };
  for (const Case& k : cases) {
    Scripts s;
    VidlogConfig c = Settings();
    VidlogConfigEx e;
    LoadConfigExDefaults(&e);
    const VidlogConfigEx before = e;
    s.dialogs.On(kIddLimit)
        .Run([&k](qxui::Dialog& d) {
          // All four edits are disabled because their switches are off, yet OK still validates
          // them. The text is therefore put straight into the control.
          EXPECT_FALSE(d.Item(k.control).IsEnabled());
          d.Item(k.control).SetText(k.text);
        })
        .Ok();
    CDlgLimit dlg(&e, c);
    EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel) << k.text;
    EXPECT_EQ(s.Messages(), std::vector<std::string>{k.message}) << k.text;
    EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0);
  }
}

TEST(LimitDialog, Enabling) {
  Scripts s;
  VidlogConfig c = Settings();
  // With this left on, ticking automatic restart alone would already enable the file count, and
  // the second step below expects it disabled.
  c.deleteOldFiles = 0;
  VidlogConfigEx e;
  LoadConfigExDefaults(&e);
  // The five flags are the expected states of the time, size, start, delete-old and file-count
  // controls. Spin buttons must follow their edits, and a failure inside a loop prints the control
  // id.
  auto expect = [](qxui::Dialog& d, bool time, bool size, bool start, bool remove, bool files) {
    for (int id : {kIdcHours, kIdcHoursSpin, kIdcMinutes, kIdcMinutesSpin, kIdcSeconds, kIdcSecondsSpin})
      EXPECT_EQ(d.Item(id).IsEnabled(), time) << id;
    EXPECT_EQ(d.Item(kIdcSizeMb).IsEnabled(), size);
    EXPECT_EQ(d.Item(kIdcSizeSpin).IsEnabled(), size);
    for (int id : {kIdcStartHour, kIdcStartHourSpin, kIdcStartMinute, kIdcStartMinuteSpin})
      EXPECT_EQ(d.Item(id).IsEnabled(), start) << id;
    EXPECT_EQ(d.Item(kIdcDeleteOld).IsEnabled(), remove);
    EXPECT_EQ(d.Item(kIdcMaxFiles).IsEnabled(), files);
    EXPECT_EQ(d.Item(kIdcMaxFilesSpin).IsEnabled(), files);
  };
  // Delete-old depends on automatic restart, and the file count on both. In the last step
  // automatic restart is cleared while delete-old stays ticked, and both groups must go off.
  s.dialogs.On(kIddLimit)
      .Run([&](qxui::Dialog& d) { expect(d, false, false, false, false, false); })
      .Check(kIdcTimeLimitOn)
      .Check(kIdcStartOn)
      .Check(kIdcAutoRestart)
      .Run([&](qxui::Dialog& d) { expect(d, true, false, true, true, false); })
      .Check(kIdcDeleteOld)
      .Check(kIdcSizeLimitOn)
      .Run([&](qxui::Dialog& d) { expect(d, true, true, true, true, true); })
      .Screenshot(Shot("dialog_142_limits.png"))
      .Check(kIdcAutoRestart, 0)
      .Run([&](qxui::Dialog& d) { expect(d, true, true, true, false, false); })
      .Cancel();
  CDlgLimit dlg(&e, c);
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  // The script ticked the time limit and cleared automatic restart again before Cancel; neither
  // setting may have changed.
  EXPECT_EQ(c.autoRestart, 0);
  EXPECT_EQ(e.timeLimitOn, 0);
}

}  // namespace
}  // namespace qx::recorder
