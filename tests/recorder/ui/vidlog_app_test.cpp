// The recorder's start-up run in process under a temporary home: the
// first-start dialog answered by control id, the settings files it leaves,
// Shift, the choice that keeps the settings, a cancelled start and the two
// messages of a failed save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "platform/known_folders.h"
#include "recorder/core/vidlog_config.h"
#include "recorder/ui/resource.h"
#include "recorder/ui/vidlog_app.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/program_icon_check.h"
#include "ui/dialog.h"

namespace qx::recorder {
namespace {

// Runs the program's whole start in process and judges it by the files it leaves, the prompts it
// raised and what was in place when the main dialog's turn came. StartRun holds one such run:
// settings files and dialog answers have to be ready before Start, which returns after the
// start-up has ended. A callback in the main dialog's place notes the quality in memory and the
// bytes on disk at that moment. Afterwards the tests read the files back raw; a missing file reads
// as empty text, which DiskConfig and DiskConfigEx turn into zeroed structures.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces any earlier content. The folder must already exist, which is why tests that place files
// call Prepare first.
void WriteAll(const std::string& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

// lstat looks at the entry itself, so a symbolic link counts as existing whatever it points to.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The callbacks set in Start capture this object, so it has to stay in place until the run is
// over.
struct StartRun {
  std::unique_ptr<qxuitest::ProgramHarness> h;
  // Not owned here: Start hands the application to the harness, and tests may read it after the
  // run while h lives.
  CVidlogApp* app = nullptr;
  std::string folder;  // <Documents>/Dreampaintbox/QXVidlog/
  bool shift = false;
  // Seen from the main dialog's place in the start-up.
  int qualityAtDialog = -1;
  std::string diskAtDialog;
  bool dialogRan = false;

  // The harness comes first because the folder lies inside its temporary home.
  StartRun() : h(std::make_unique<qxuitest::ProgramHarness>("recorder")) {
    folder = h->HomeFile("Documents/Dreampaintbox/QXVidlog/");
  }
  // Left out by the first-start test, so that the start-up has to make the folder itself.
  void Prepare() { MakeFolders(folder); }
  bool Start() {
    auto a = std::make_unique<CVidlogApp>();
    app = a.get();
    a->programFolder = h->HomeFile("program/");
    MakeFolders(a->programFolder);
    // Asked during the start-up, so a test can set shift at any point before Start.
    a->shiftHeld = [this] { return shift; };
    a->runMainDialog = [this](CVidlogApp& v) {
      dialogRan = true;
      qualityAtDialog = v.config.qxvQuality;
      diskAtDialog = ReadAll(v.configPath);
    };
    return h->Start(std::move(a));
  }
  // The size must match exactly; with any other length the result stays all zero, so tests first
  // check that the file exists where that matters.
  VidlogConfigEx DiskConfigEx() const {
    VidlogConfigEx e{};
    const std::string b = ReadAll(folder + "ConfigEx.bin");
    if (b.size() == sizeof e) std::memcpy(&e, b.data(), sizeof e);
    return e;
  }
  // Accepts a longer file, because compressor state may follow the structure. The bytes are copied
  // without DecodeConfig, so a value stored in changed form, such as the quality + 1, comes back
  // in that form.
  VidlogConfig DiskConfig() const {
    VidlogConfig c{};
    const std::string b = ReadAll(folder + "Config.bin");
    if (b.size() >= sizeof c) std::memcpy(&c, b.data(), sizeof c);
    return c;
  }
};

TEST(VidlogStart, FirstStartWritesBothFiles) {
  StartRun r;
  r.h->Dialogs()
      .On(kIddInitialSel)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcChoiceQxv).Check(), 1);  // the first entry is chosen at start
        EXPECT_EQ(d.Item(kIdcShiftOnly).Check(), 0);
        // The program's icon, on the dialog and in its icon control.
        EXPECT_TRUE(qxuitest::ShowsProgramIcon(d, kIdiMain));
        EXPECT_TRUE(qxuitest::IconControlShowsProgramIcon(d, kIdiMain, kIdiMain));
      })
      .Screenshot(r.h->Artifact("dialog_141_first_start.png"))
      .Ok();
  EXPECT_FALSE(r.Start());  // the start-up ends the program itself
  EXPECT_EQ(r.h->FinishCode(), 0);
  EXPECT_EQ(r.h->Dialogs().Count(kIddInitialSel), 1u);
  EXPECT_TRUE(r.dialogRan);

  // Written right after loading, verified, with the quality stored + 1 and
  // 90 in memory before and after.
  EXPECT_EQ(r.qualityAtDialog, 90);
  // Asserted because the next line reads byte 3690. 4264 is the length without compressor state;
  // three state bytes make it 4267 in a later test.
  ASSERT_EQ(r.diskAtDialog.size(), 4264u);
  EXPECT_EQ(static_cast<uint8_t>(r.diskAtDialog[3690]), 91);
  EXPECT_EQ(r.app->config.qxvQuality, 90);
  // Asking for 64 threads gives 16 under the default settings, against 3 where the configuration
  // sets that limit.
  EXPECT_EQ(MovieThreadCount(64), 16u);

  // Builds the expected file through the same steps, defaults, upgrade rules and encoding, so the
  // comparison covers every byte.
  VidlogConfig fresh;
  LoadConfigDefaults(&fresh, DesktopFolder());
  ApplyUpgradeRules(&fresh);
  const std::vector<uint8_t> golden = EncodeConfig(fresh, {});
  EXPECT_EQ(ReadAll(r.folder + "Config.bin"), std::string(golden.begin(), golden.end()));
  EXPECT_EQ(r.DiskConfig().outputPath.Get(), DesktopFolder() + "/QXVidlog.qxv");

  VidlogConfigEx defaults;
  LoadConfigExDefaults(&defaults);
  ASSERT_TRUE(Exists(r.folder + "ConfigEx.bin"));
  const VidlogConfigEx e = r.DiskConfigEx();
  EXPECT_EQ(std::memcmp(&e, &defaults, sizeof e), 0);
  EXPECT_EQ(r.h->Prompts().Records().size(), 0u);
}

// The program's icon as outside tools read it: a 256 x 256 picture.
TEST(VidlogIcon, ArtReadsAsA256PixelPicture) {
  if (!qxtest::HaveProgram("identify")) {
    QX_SKIP_WITHOUT_TOOL("identify");
  }
  std::string out;
  ASSERT_EQ(
      qxtest::RunCommand("identify -format '%m %wx%h' '" + qxtest::SourceDir() + "/recorder/res/ICON/128.png'", &out),
      0);
  EXPECT_EQ(out, "PNG 256x256");
}

TEST(VidlogStart, AskOnlyWithShift) {
  for (const bool shift : {false, true}) {
    SCOPED_TRACE(shift ? "with Shift" : "without Shift");
    StartRun r;
    r.Prepare();
    VidlogConfigEx e;
    LoadConfigExDefaults(&e);
    // With 0 the dialog appears only if Shift is held, so the two passes differ in nothing but the
    // key.
    e.askFormatAtStart = 0;
    e.reserved[2] = 0x5A;  // kept through the run
    WriteAll(r.folder + "ConfigEx.bin", &e, sizeof e);
    VidlogConfig c;
    LoadConfigDefaults(&c, "/elsewhere");
    ApplyUpgradeRules(&c);
    // Differs from the WMV chosen in the dialog, so the format found on disk shows whether the
    // dialog had a say.
    c.outputFormat = kOutputMp4;
    const std::vector<uint8_t> bytes = EncodeConfig(c, {});
    WriteAll(r.folder + "Config.bin", bytes.data(), bytes.size());
    r.shift = shift;
    if (shift) {
      r.h->Dialogs()
          .On(kIddInitialSel)
          .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcShiftOnly).Check(), 1); })
          .Check(kIdcShiftOnly, 0)
          .Click(kIdcChoiceWmv)
          .Ok();
    }
    EXPECT_FALSE(r.Start());
    EXPECT_EQ(r.h->Dialogs().Count(kIddInitialSel), shift ? 1u : 0u);
    EXPECT_EQ(r.DiskConfig().outputFormat, shift ? kOutputWmv : kOutputMp4);
    const VidlogConfigEx after = r.DiskConfigEx();
    // The box has the opposite sense of the field: clearing "Shift only" stores 1, while the run
    // without the dialog leaves the 0 alone.
    EXPECT_EQ(after.askFormatAtStart, shift ? 1 : 0);
    EXPECT_EQ(after.reserved[2], 0x5A);
  }
}

TEST(VidlogStart, KeepChoiceOnlySwitchesMonitorOutputOff) {
  StartRun r;
  r.Prepare();
  VidlogConfig c;
  LoadConfigDefaults(&c, "/elsewhere");
  ApplyUpgradeRules(&c);
  // These values differ from a fresh configuration or from what a format choice would set, so a
  // reset by the start-up would be noticed; only monitorOutput is expected to change.
  c.outputFormat = kOutputWmv;
  c.outputPath.Set("/videos/rec.wmv");
  c.monitorOutput = 1;
  c.wmvQuality = 33;
  c.threadLimit = 3;
  const std::vector<uint8_t> state = {4, 5, 6};
  const std::vector<uint8_t> bytes = EncodeConfig(c, state);
  WriteAll(r.folder + "Config.bin", bytes.data(), bytes.size());
  r.h->Dialogs().On(kIddInitialSel).Click(kIdcChoiceKeep).Ok();
  EXPECT_FALSE(r.Start());
  const VidlogConfig after = r.DiskConfig();
  EXPECT_EQ(after.outputFormat, kOutputWmv);
  EXPECT_EQ(after.outputPath.Get(), "/videos/rec.wmv");
  EXPECT_EQ(after.wmvQuality, 33);
  EXPECT_EQ(after.monitorOutput, 0);
  EXPECT_EQ(MovieThreadCount(64), 3u);  // the worker thread limit reaches the movie engine
  // The compressor state travels through the start-up.
  EXPECT_EQ(ReadAll(r.folder + "Config.bin").size(), 4264u + 3u);
}

TEST(VidlogStart, CancelWritesOnlyConfigEx) {
  StartRun r;
  // The box is checked before the cancel, so a dialog that stored it anyway would leave 0 in the
  // file instead of 1.
  r.h->Dialogs().On(kIddInitialSel).Check(kIdcShiftOnly).Cancel();
  EXPECT_FALSE(r.Start());
  EXPECT_FALSE(r.dialogRan);
  EXPECT_FALSE(Exists(r.folder + "Config.bin"));
  ASSERT_TRUE(Exists(r.folder + "ConfigEx.bin"));
  EXPECT_EQ(r.DiskConfigEx().askFormatAtStart, 1);  // a cancelled choice changes nothing
}

TEST(VidlogStart, FailedSaveMessages) {
  {
    // The recorder's folder cannot be made: nothing can be written.
    StartRun r;
    MakeFolders(r.h->HomeFile("Documents/Dreampaintbox"));
    // A plain file under the folder's name blocks both the folder and everything below it, and
    // unlike missing permissions it also stops a run as root.
    WriteAll(r.h->HomeFile("Documents/Dreampaintbox/QXVidlog"), "x", 1);
    r.h->Dialogs().On(kIddInitialSel).Ok();
    EXPECT_FALSE(r.Start());
    EXPECT_TRUE(r.dialogRan);  // the start goes on
    const auto prompts = r.h->Prompts().Records();
    // ConfigEx.bin cannot be written here either, yet only the failure of Config.bin is reported.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "現在の環境では以下への設定保存が行えません。\n\n" + r.folder + "Config.bin" +
                                   "\n\nお使いのPC環境を確認して問題を修正して下さい。");
  }
  {
    // Written, but reading back gives nothing.
    StartRun r;
    r.Prepare();
    // /dev/null accepts every write and reads back empty, so the save itself succeeds and only the
    // check after it fails, which brings up the other message.
    ASSERT_EQ(symlink("/dev/null", (r.folder + "Config.bin").c_str()), 0);
    r.h->Dialogs().On(kIddInitialSel).Ok();
    EXPECT_FALSE(r.Start());
    const auto prompts = r.h->Prompts().Records();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "現在の環境では以下からの設定読込が行えません。\n\n" + r.folder + "Config.bin" +
                                   "\n\nお使いのPC環境を確認して問題を修正して下さい。");
  }
}

}  // namespace
}  // namespace qx::recorder
