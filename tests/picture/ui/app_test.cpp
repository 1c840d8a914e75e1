// The picture program started and stopped in process, offscreen: its folders,
// settings files and temporary folder, the work-folder test, failed writes,
// the command line, and the orderly ends (close, a failing handler, SIGTERM).
#include "picture/ui/app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "picture/core/util/system_info.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "tests/picture/core/util/test_bytes.h"
#include "tests/ui/support/program_harness.h"
#include "ui/frame.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace {

using namespace qx::picture::testing;

// Runs the picture program inside the test process and checks what it leaves in its settings
// folder, its temporary folder and the list of message boxes. A test prepares files under the
// harness's home where it needs them, calls Start, and inspects the app object. The run ends
// through Close, or through Ended followed by Finish, and the files are looked at again
// afterwards. Paths are tested with lstat, so a link counts as itself and a dangling one still
// exists.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A link to a folder is no folder here, because lstat does not follow it.
bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Fills the first %s and leaves later ones, so a text with two of them takes two nested calls, the
// inner one for the first place. A text without %s comes back unchanged.
std::string Replace(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Returns copies of the message boxes recorded since the harness was made. A count taken after
// Close therefore still includes the box shown earlier in the run.
std::vector<qxui::PromptRecord> Boxes(qxuitest::ProgramHarness& h) {
  std::vector<qxui::PromptRecord> boxes;
  for (const qxui::PromptRecord& r : h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) boxes.push_back(r);
  return boxes;
}

// The settings folder under the harness's HOME, and a QXConfig.bin in it
// made from the defaults with changes.
std::string SettingsFolder(qxuitest::ProgramHarness& h) {
  return h.HomeFile("Documents/Dreampaintbox/");
}

// Has to run before Start, which is when the app reads these files. The change is applied on top
// of the defaults, so a test names just the fields it cares about.
void WriteConfig(qxuitest::ProgramHarness& h, const std::function<void(ConfigBlock&)>& change) {
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail;
  SetDefaultSettings(SettingsEnvironment{1024, 768, SettingsFolder(h)}, &c, &c1, &tail);
  change(c);
  ASSERT_TRUE(MakeFolders(SettingsFolder(h)));
  // The block goes out as raw memory, so the layout of the struct is the layout of the file.
  WriteBytes(SettingsFolder(h) + kConfigFileName, std::string(reinterpret_cast<const char*>(&c), sizeof c));
  WriteBytes(SettingsFolder(h) + kConfig1FileName, Config1FileBytes(c1, tail));
}

// Waits for the quit request alone. Callers run Finish before they check that the temporary folder
// is gone.
bool Ended(qxuitest::ProgramHarness& h) {
  return h.RunUntil([&] { return h.App().QuitRequested(); });
}

TEST(PictureApp, StartsAndStopsWithATimer) {
  qxuitest::ProgramHarness h("picture");
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
  auto& app = h.App<CDreampaintboxApp>();
  const std::string settings = SettingsFolder(h);
  EXPECT_EQ(app.settingsFolder, settings);
  EXPECT_EQ(app.slideResFolder, settings + "SShowRes");
  EXPECT_TRUE(IsFolder(app.slideResFolder));
  // First start: no files, so both were written and read back at once.
  EXPECT_EQ(ReadBytes(settings + "QXConfig.bin").size(), 11880u);
  EXPECT_EQ(ReadBytes(settings + "QXConfig1.bin").size(), 1848u);
  EXPECT_TRUE(Boxes(h).empty());
  EXPECT_EQ(app.config.maxThreads, 16);
  EXPECT_EQ(MaxThreadsSetting(), 16);
  EXPECT_EQ(app.encoderCount, 5u);
  EXPECT_GE(app.monitors.Count(), 1);
  EXPECT_EQ(app.monitorDpiScale, 1.0);
  EXPECT_EQ(app.slideShow.sets.size(), 1u);
  for (const qxui::Canvas& icon : app.stateIcons) {
    EXPECT_EQ(icon.Width(), 16);
    EXPECT_EQ(icon.Height(), 16);
  }

  // The temporary folder of this process, and names that never repeat.
  char pid[16];
  // The folder name carries the process id in hexadecimal: process 4660 would use "Tmp1234/".
  std::snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(getpid()));
  const std::string temp = settings + "Tmp" + pid + "/";
  EXPECT_EQ(app.workFolderW, settings);
  EXPECT_EQ(app.GetTempFolder(), temp);
  EXPECT_TRUE(IsFolder(temp));
  EXPECT_FALSE(Exists(temp + "_QXCheck.Bin"));
  // Tmp, Zip and Bin names count separately, so Zip starts at 0 after two Tmp names.
  // UndoFilePath(7) only builds a name and leaves the counter alone, which is why the next new
  // undo file is Bin1.
  EXPECT_EQ(app.NewTempFilePath(), temp + "Tmp0");
  EXPECT_EQ(app.NewTempFilePath(), temp + "Tmp1");
  EXPECT_EQ(app.NewZipFolderPath(), temp + "Zip0");
  EXPECT_EQ(app.NewUndoFilePath(), temp + "Bin0");
  EXPECT_EQ(app.UndoFilePath(7), temp + "Bin7");
  EXPECT_EQ(app.NewUndoFilePath(), temp + "Bin1");

  // What the run leaves in it goes at exit, links removed and not followed.
  ASSERT_TRUE(MakeFolders(temp + "Zip0/sub"));
  WriteBytes(temp + "Zip0/sub/a.png", "x");
  WriteBytes(temp + "Tmp0.png", "x");
  WriteBytes(h.HomeFile("outside.txt"), "keep");
  // One link points to a file outside and the other, a level deeper, to the whole home folder. A
  // cleanup that followed the second would delete outside.txt and the settings as well.
  ASSERT_EQ(symlink(h.HomeFile("outside.txt").c_str(), (temp + "link").c_str()), 0);
  ASSERT_EQ(symlink(h.Home().c_str(), (temp + "Zip0/home").c_str()), 0);

  ASSERT_NE(app.MainFrame(), nullptr);
  EXPECT_TRUE(app.MainFrame()->IsVisible());
  EXPECT_FALSE(h.Screenshot(*app.MainFrame(), "start-plain-frame").empty());

  // The timer fires once the event loop runs, so the close message reaches a program that is
  // already up.
  QTimer::singleShot(30, [&] { app.MainFrame()->PostMessage(qxui::kWmClose); });
  ASSERT_TRUE(Ended(h));
  EXPECT_EQ(h.Finish(), 0);
  EXPECT_FALSE(Exists(temp));
  EXPECT_EQ(ReadBytes(h.HomeFile("outside.txt")), "keep");
  EXPECT_TRUE(IsFolder(h.Home()));
  // The parts add up to 1152 bytes.
  EXPECT_EQ(ReadBytes(settings + "QXSShow.bin").size(), 8 + 552 + 8 + 260 + 324u);
  EXPECT_TRUE(Boxes(h).empty());
}

TEST(PictureApp, SavedSettingsComeBackRepaired) {
  qxuitest::ProgramHarness h("picture");
  WriteConfig(h, [](ConfigBlock& c) {
    // Zero threads is not usable and must come back as 16, while the 42 below must survive. The
    // repair may touch only the field that is wrong.
    c.maxThreads = 0;
    c.jpegQuality = 42;
    c.windowMaximized = 1;
  });
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
  auto& app = h.App<CDreampaintboxApp>();
  EXPECT_TRUE(Boxes(h).empty());
  EXPECT_EQ(app.config.maxThreads, 16);
  EXPECT_EQ(app.config.jpegQuality, 42);
  EXPECT_EQ(app.config1.qxvQuality, 90);
  EXPECT_TRUE(app.MainFrame()->IsZoomed());
  app.config.maxThreads = 4;
  // MaxThreadsSetting is a free function outside the app object, so the changed field has to be
  // carried over to it. The exit then writes the same 4 to the file.
  app.ApplyThreadLimits();
  EXPECT_EQ(MaxThreadsSetting(), 4);
  EXPECT_EQ(h.Close(), 0);
  const std::string saved = ReadBytes(SettingsFolder(h) + "QXConfig.bin");
  ASSERT_EQ(saved.size(), 11880u);
  int32_t maxThreads = 0;
  // The fixed offset pins the layout on disk. If a field moved inside ConfigBlock, the app would
  // still read its own files, but this check would fail.
  std::memcpy(&maxThreads, saved.data() + 10928, 4);
  EXPECT_EQ(maxThreads, 4);
  uint16_t quality = 0;
  // The temporary string lives until the end of the full statement, so its data is still valid
  // during the copy. The file must hold 91 here, while qxvQuality was 90 in the running app.
  std::memcpy(&quality, ReadBytes(SettingsFolder(h) + "QXConfig1.bin").data() + 690, 2);
  EXPECT_EQ(quality, 91);
}

TEST(PictureApp, UnusableWorkFolderFallsBackToTheSettingsFolder) {
  struct Case {
    const char* what;
    // A function rather than a string, because the path depends on the home folder of a harness
    // that is made anew for each case.
    std::function<std::string(qxuitest::ProgramHarness&)> folder;  // the work folder stored
  };
  const Case cases[] = {
      {"a regular file in its place",
       [](qxuitest::ProgramHarness& h) {
         // The file is created without a slash and stored with one, so the setting asks for a
         // folder where a regular file stands.
         WriteBytes(h.HomeFile("blocker"), "file");
         return h.HomeFile("blocker/");
       }},
      {"a folder that does not exist", [](qxuitest::ProgramHarness& h) { return h.HomeFile("gone/deeper/"); }},
      {"a relative folder", [](qxuitest::ProgramHarness&) { return std::string("relative/"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxuitest::ProgramHarness h("picture");
    const std::string work = c.folder(h);
    WriteConfig(h, [&](ConfigBlock& cfg) { SetFieldText(cfg.workFolder, work); });
    ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
    auto& app = h.App<CDreampaintboxApp>();
    const std::string settings = SettingsFolder(h);
    const auto boxes = Boxes(h);
    ASSERT_EQ(boxes.size(), 1u);
    // The inner call puts the refused folder into the first place, the outer one the settings
    // folder into the second.
    EXPECT_EQ(boxes[0].text, Replace(Replace(kWorkFolderUnusableText, work), settings));
    EXPECT_EQ(app.workFolderW, settings);
    // Searching backwards from position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(app.GetTempFolder().rfind(settings + "Tmp", 0), 0u);
    EXPECT_TRUE(IsFolder(app.GetTempFolder()));
    // The app must fall back without creating the missing folders on the way.
    EXPECT_FALSE(Exists(h.HomeFile("gone")));
    EXPECT_EQ(h.Close(), 0);
    EXPECT_EQ(Boxes(h).size(), 1u);
    // The reset is kept for the next start.
    const std::string saved = ReadBytes(settings + "QXConfig.bin");
    ASSERT_EQ(saved.size(), 11880u);
    // The text is read up to its terminating zero, so the rest of the field does not matter.
    EXPECT_EQ(std::string(saved.data() + 10596), settings);
  }
}

// Writes the settings as root would fail to: a folder where the file goes,
// a link to a full device, a file size limit. One message, and what was
// there before stays as it was.
TEST(PictureApp, FailedSettingsWritesKeepTheOldFiles) {
  struct Case {
    const char* what;
    // Runs after Start, when both settings files already exist, so that check can tell an old file
    // from a new one.
    std::function<void(const std::string& settings)> setUp;
    std::function<void(const std::string& settings, const std::string& oldConfig)> check;
  };
  const Case cases[] = {
      {"a folder named QXConfig.bin",
       [](const std::string& s) {
         // The file has to go first, since mkdir fails on a name that is taken.
         std::remove((s + "QXConfig.bin").c_str());
         ASSERT_EQ(mkdir((s + "QXConfig.bin").c_str(), 0755), 0);
       },
       [](const std::string& s, const std::string&) {
         EXPECT_TRUE(IsFolder(s + "QXConfig.bin"));
         EXPECT_EQ(ReadBytes(s + "QXConfig1.bin").size(), 1848u);
       }},
      {"links to a full device",
       [](const std::string& s) {
         for (const char* name : {"QXConfig.bin", "QXConfig1.bin"}) {
           std::remove((s + name).c_str());
           // /dev/full can be opened, but writes to it fail with "no space left". This reaches the
           // failure after a successful open, unlike the folder case.
           ASSERT_EQ(symlink("/dev/full", (s + name).c_str()), 0);
         }
       },
       [](const std::string& s, const std::string&) {
         char target[64] = {};
         // readlink adds no terminating zero. The array starts zeroed and one byte is held back,
         // so target is a proper string.
         ASSERT_GT(readlink((s + "QXConfig.bin").c_str(), target, sizeof target - 1), 0);
         EXPECT_STREQ(target, "/dev/full");
       }},
      {"a file size limit below the block",
       [](const std::string&) {
         // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
         // lets the write fail with an error instead, so this comes before the limit is set.
         signal(SIGXFSZ, SIG_IGN);
         // 4096 lies between the 1848 bytes of QXConfig1.bin and the 11880 of QXConfig.bin, so
         // only the larger file hits the limit. The hard limit stays infinite, which lets check
         // raise the soft one again.
         rlimit limit{4096, RLIM_INFINITY};
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
       },
       [](const std::string& s, const std::string& oldConfig) {
         // The limit holds for the whole test process, so it is lifted before anything else is
         // written.
         rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
         EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
         signal(SIGXFSZ, SIG_DFL);
         EXPECT_EQ(ReadBytes(s + "QXConfig.bin"), oldConfig);
         EXPECT_EQ(ReadBytes(s + "QXConfig1.bin").size(), 1848u);
         // Nothing half-written is left beside the files.
         size_t entries = 0;
         for (const auto& e : std::filesystem::directory_iterator(s)) {
           (void)e;
           ++entries;
         }
         EXPECT_EQ(entries, 4u) << "QXConfig.bin, QXConfig1.bin, SShowRes, Tmp<pid>";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxuitest::ProgramHarness h("picture");
    ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
    auto& app = h.App<CDreampaintboxApp>();
    const std::string settings = SettingsFolder(h);
    const std::string oldConfig = ReadBytes(settings + "QXConfig.bin");
    app.config.jpegQuality = 12;  // a change a written file would show
    c.setUp(settings);
    // A failed write gives 1. With both files linked to the full device there is still one
    // message, not one for each file.
    EXPECT_EQ(app.WriteSettingsFiles(1), 1);
    c.check(settings, oldConfig);
    const auto boxes = Boxes(h);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Replace(kSettingsWriteFailedText, settings));
    // The write at exit fails silently.
    EXPECT_EQ(h.Close(), 0);
    EXPECT_EQ(Boxes(h).size(), 1u);
  }
}

TEST(PictureApp, UnwritableSettingsAreReportedOnceAtStart) {
  qxuitest::ProgramHarness h("picture");
  const std::string settings = SettingsFolder(h);
  // Makes a folder with the name of the settings file, so the write at the first start cannot
  // succeed.
  ASSERT_TRUE(MakeFolders(settings + "QXConfig.bin"));
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
  const auto boxes = Boxes(h);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Replace(kSettingsWriteFailedText, settings));
  EXPECT_EQ(h.Close(), 0);
  EXPECT_EQ(Boxes(h).size(), 1u);
  EXPECT_TRUE(IsFolder(settings + "QXConfig.bin"));
}

TEST(PictureApp, AThrowingHandlerShowsTheMessageAndCloses) {
  qxuitest::ProgramHarness h("picture");
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
  auto& app = h.App<CDreampaintboxApp>();
  const std::string temp = app.GetTempFolder();
  int calls = 0;
  app.OnCommand(40001, [&] {
    ++calls;
    throw std::bad_alloc();
  });
  // Posted rather than called, so the handler throws from within the message loop that Ended runs,
  // and not into the test itself.
  ASSERT_TRUE(app.MainFrame()->PostMessage(qxui::kWmCommand, 40001));
  ASSERT_TRUE(Ended(h));
  EXPECT_EQ(calls, 1);
  const auto boxes = Boxes(h);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kOutOfMemoryText);
  EXPECT_EQ(boxes[0].caption, "Dreampaintbox");
  // The exit code is 0 even though a handler threw, and the temporary folder is still removed.
  EXPECT_EQ(h.Finish(), 0);
  EXPECT_FALSE(Exists(temp));
}

TEST(PictureApp, SigtermEndsInOrder) {
  qxuitest::ProgramHarness h("picture");
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
  auto& app = h.App<CDreampaintboxApp>();
  const std::string temp = app.GetTempFolder();
  // With any earlier copy removed, a file found at the end must come from the shutdown. The result
  // is ignored because the file may not exist yet.
  std::remove((SettingsFolder(h) + "QXSShow.bin").c_str());
  // The program shares this process, so the signal goes to the test itself. Without a handler
  // installed by the program, the default action would end the whole test run.
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(Ended(h));
  EXPECT_EQ(h.Finish(), 0);
  EXPECT_FALSE(Exists(temp));
  EXPECT_TRUE(Exists(SettingsFolder(h) + "QXSShow.bin"));
}

TEST(PictureApp, CommandLinePaths) {
  struct Case {
    const char* what;
    std::string arg;  // relative to HOME, which is the current directory at start
    bool starts;
  };
  const Case cases[] = {
      {"a relative path to a file", "pictures/a.png", true},
      {"an absolute path to a file", "@/pictures/a.png", true},
      {"a file that is not there", "pictures/none.png", false},
      {"a folder given directly opens as a folder", "pictures", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxuitest::ProgramHarness h("picture");
    ASSERT_TRUE(MakeFolders(h.HomeFile("pictures")));
    // The content is no PNG, yet the cases that name this file must start without a message box.
    WriteBytes(h.HomeFile("pictures/a.png"), "not really");
    // "@" stands for the home folder, which is known only once the harness exists:
    // "@/pictures/a.png" becomes the home path plus "/pictures/a.png".
    const std::string arg = c.arg[0] == '@' ? h.Home() + c.arg.substr(1) : c.arg;
    char cwd[4096];
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end of each case.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(h.Home().c_str()), 0);
    const bool started = h.Start(std::make_unique<CDreampaintboxApp>(), {arg});
    // Read before the program closes, and also after a failed start, because the app object is
    // still there to ask.
    const std::string temp = h.App<CDreampaintboxApp>().GetTempFolder();
    EXPECT_EQ(started, c.starts);
    if (started) {
      EXPECT_TRUE(Boxes(h).empty());
      EXPECT_EQ(h.Close(), 0);
    } else {
      const auto boxes = Boxes(h);
      ASSERT_EQ(boxes.size(), 1u);
      // The argument was relative, but the message has to show the full path.
      EXPECT_EQ(boxes[0].text, Replace(kOpenFailedText, h.HomeFile(c.arg)));
      EXPECT_TRUE(h.App().IsFinished());
    }
    EXPECT_FALSE(Exists(temp));
    // A start that fails on its argument still leaves a complete settings file.
    EXPECT_EQ(ReadBytes(SettingsFolder(h) + "QXConfig.bin").size(), 11880u);
    ASSERT_EQ(chdir(cwd), 0);
  }
}

TEST(PictureApp, AcceleratorsAndMonitors) {
  qxuitest::ProgramHarness h("picture");
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
  auto& app = h.App<CDreampaintboxApp>();
  int picked = 0;
  app.OnCommand(40002, [&] { ++picked; });
  EXPECT_FALSE(app.PreTranslateMessage('K', qxui::kMkControl));  // no table yet
  app.accelerators = {{qxui::kFVirtKey | qxui::kFControl, 'K', 40002}};
  // Key and modifier must both match: K without Ctrl and Ctrl+J are passed on, and neither runs
  // the handler. Ctrl+K runs it before the call returns, so picked is 1 right after.
  EXPECT_FALSE(app.PreTranslateMessage('K', 0));
  EXPECT_FALSE(app.PreTranslateMessage('J', qxui::kMkControl));
  EXPECT_TRUE(app.PreTranslateMessage('K', qxui::kMkControl));
  EXPECT_EQ(picked, 1);

  const qx::MonitorRect screen = app.monitors.At(0);
  EXPECT_TRUE(IsOnAnyMonitor(screen.left + 10, screen.top + 10, 100));
  // A point beyond the right edge of the first monitor is on none.
  EXPECT_FALSE(IsOnAnyMonitor(screen.right + 10, screen.top + 10, 100));
  EXPECT_EQ(GetMonitorDpi(screen.left, screen.top), 96);
  EXPECT_EQ(GetMonitorDpi(-100000, -100000), 96);  // nowhere: the primary's

  qxui::Window w;
  ASSERT_TRUE(w.CreateTopLevel("simple", qxui::Rect{0, 0, 100, 100}));
  // The move also fills the app's simplePlacement fields, which the next lines compare with the
  // window itself.
  MoveWindowOnMonitor(&w, 30, 40, 200, 150);
  EXPECT_EQ(app.simplePlacementSet, 1);
  EXPECT_EQ(app.simplePlacementX, 30);
  EXPECT_EQ(w.WindowRect().left, 30);
  EXPECT_EQ(w.WindowRect().Width(), 200);
  // The rectangle is 200 by 150 and starts 50 pixels to the right of the screen, so no part of it
  // would be visible there.
  MoveWindowToRect(&w, qxui::Rect{screen.right + 50, 40, screen.right + 250, 190});
  EXPECT_EQ(app.simplePlacementX, screen.right + 50);  // recorded as asked
  EXPECT_EQ(w.WindowRect().left, 0);                   // but shown on a screen
  EXPECT_EQ(w.WindowRect().top, 0);
  // Close runs before w leaves its scope, so the window is destroyed by hand while the program is
  // still up.
  w.Destroy();
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
