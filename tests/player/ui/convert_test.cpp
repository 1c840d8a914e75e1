// The library's conversions in the whole program, judged by ffprobe: the
// converted versions of a VFR Matroska clip and a 5.1 clip in each format
// (QXV with and without the high-compression coding, MP4, WMV; the height
// and rate chosen), a QXV movie split at the stop position, and a QXV movie
// cut short repaired and read whole by the player's reader. Then the
// settings dialogs 311, 312 and 314 by control id. The outputs and the
// screenshots go to build/test-artifacts/player/convert/.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "player/sources/playback/playback_source.h"
#include "player/ui/convert/convert_dialogs.h"
#include "player/ui/library/list_window.h"
#include "tests/player/ui/player_fixture.h"
#include "ui/dialog_script.h"

namespace playertest {
namespace conversion_tests {

namespace fs = std::filesystem;

constexpr unsigned kBatchMs = 600000;  // a bound for a hang only

std::string Shell(const std::string& command) {
  std::string out;
  qxtest::RunCommand(command, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
  return Shell("ffprobe -v error " + (stream.empty() ? "" : "-select_streams " + stream + " ") + "-show_entries " +
               entries + " -of default=nw=1:nk=1 '" + file + "'");
}

double Duration(const std::string& file) {
  return std::atof(Probe(file, "", "format=duration").c_str());
}

std::string Recipe(const std::string& name) {
  const std::string ff = "ffmpeg -nostdin -y -loglevel error ";
  // The first second at 30 fps, the next at 15: a variable rate.
  if (name == "vfr.mkv")
    return ff +
           "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
           "-vf \"select='lt(n\\,30)+not(mod(n\\,2))'\" -fps_mode vfr -c:v libx264 -preset ultrafast "
           "-pix_fmt yuv420p -c:a aac -f matroska \"$OUT\"";
  if (name == "surround.mp4")
    return ff +
           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
           "-filter_complex \"[1]asplit=6[a][b][c][d][e][f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1[o]\" "
           "-map 0:v -map \"[o]\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -f mp4 \"$OUT\"";
  // 20 s at 10 frames a second with a tone, as the converter writes QXV.
  if (name == "long20.qxv")
    return ff +
           "-f lavfi -i testsrc2=size=64x48:rate=10:duration=20 -f lavfi -i sine=frequency=440:duration=20 "
           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest -f mp4 \"$OUT.mp4\" && '" +
           QXVCONV_PROGRAM + "' -y -i \"$OUT.mp4\" \"$OUT.qxv\" && mv \"$OUT.qxv\" \"$OUT\" && rm \"$OUT.mp4\"";
  return "false";
}

std::string Fixture(const std::string& name) {
  return qxtest::MakeFixture("player-convert-fixtures", name, Recipe(name));
}

bool HaveTools() {
  return qxtest::HaveProgram("ffmpeg") && qxtest::HaveProgram("ffprobe");
}

std::string ArtifactDir() {
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/player/convert";
  fs::create_directories(dir);
  return dir;
}

void Keep(const std::string& file, const std::string& name) {
  std::error_code ec;
  fs::copy_file(file, ArtifactDir() + "/" + name, fs::copy_options::overwrite_existing, ec);
}

// Runs a list command on the named entries (selected when more than one)
// and waits for the worker to finish what it posted.
void RunOnEntries(Player& p, const std::vector<std::string>& names, int id) {
  CWndList& list = p.View().List();
  {
    qx::MutexLock lock(list.listMutex);
    list.selection.clear();
  }
  for (const std::string& n : names) {
    const int32_t i = EntryIndex(list, n);
    ASSERT_GE(i, 0) << n;
    list.hover = i;
    if (names.size() > 1) {
      qx::MutexLock lock(list.listMutex);
      list.selection.push_back(i);
    }
  }
  list.HandleCommand(id);
  barrier_ = std::make_unique<qx::Event>(qx::kManualReset);
  qx::Event* done = barrier_.get();
  p.App().worker.PostBarrier(done);
  ASSERT_TRUE(p.h.RunUntil([done] { return done->Wait(0); }, kBatchMs));
}
std::unique_ptr<qx::Event> barrier_;

TEST(LibraryConversionJobs, VersionsInEachFormatReadAsChosen) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("convert_versions");
  const std::string library = scratch.File("ライブラリ");
  fs::create_directories(library);
  for (const char* name : {"vfr.mkv", "surround.mp4"}) {
    const std::string source = Fixture(name);
    ASSERT_TRUE(fs::exists(source)) << name;
    fs::copy_file(source, library + "/" + name);
  }
  Player p("player/convert");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();
  PlayerSettings& s = p.App().Settings();
  struct Case {
    int32_t format, resolution, rate;
    uint8_t flags;
    const char* ext;
    const char* tag;  // the video FourCC, or the codec
    const char* audio;
  } cases[] = {
      {0, 0, 0, 0xD0, "qxv", "QXV7", nullptr},
      {0, 2, 4, 0x90, "qxv", "QXV3", nullptr},
      {3, 2, 4, 0xD0, "mp4", "h264", "aac"},
      {2, 2, 4, 0xD0, "wmv", "wmv2", "wmav2"},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    s.ConvertFormat = c.format;
    s.ConvertResolution = c.resolution;
    s.ConvertFrameRate = c.rate;
    s.EncodeFlags = c.flags;
    RunOnEntries(p, {"vfr.mkv", "surround.mp4"}, kCmdListConvert);
    EXPECT_EQ(list.busy.load(), 0);
    EXPECT_EQ(p.App().commandsEnabled.load(), 1);
    {
      qx::MutexLock lock(list.listMutex);
      EXPECT_TRUE(list.selection.empty());
    }
    for (const char* source : {"vfr", "surround"}) {
      // The second QXV round finds the first's outputs: the next free name.
      const std::string name = std::string(source) + (std::string(c.ext) == "qxv" && made > 0 ? "_1." : ".") + c.ext;
      const std::string out = library + "/" + name;
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::exists(out));
      EXPECT_GE(EntryIndex(list, name), 0) << "the list shows it";
      Keep(out, name);
      const std::string video =
          c.audio ? Probe(out, "v:0", "stream=codec_name") : Probe(out, "v:0", "stream=codec_tag_string");
      EXPECT_EQ(video, c.tag);
      if (c.resolution == 2) EXPECT_EQ(Probe(out, "v:0", "stream=height"), "360");
      if (c.rate == 4 && c.format != 2) EXPECT_EQ(Probe(out, "v:0", "stream=r_frame_rate"), "15/1");
      if (c.format == 3) {
        EXPECT_EQ(Probe(out, "a:0", "stream=codec_name"), "aac");
        EXPECT_EQ(Probe(out, "a:0", "stream=sample_rate"), "48000");
        EXPECT_EQ(Probe(out, "a:0", "stream=channels"), "2");
      }
      if (c.format == 2) {
        EXPECT_EQ(Probe(out, "a:0", "stream=codec_name"), "wmav2");
        EXPECT_EQ(Probe(out, "", "format=format_name"), "asf");
      }
      // Within a frame of the source's length.
      const double frame = c.rate == 4 ? 1.0 / 15 : 1.0 / 25;
      EXPECT_NEAR(Duration(out), Duration(library + "/" + (std::string(source) == "vfr" ? "vfr.mkv" : "surround.mp4")),
                  frame + 0.03);
    }
    ++made;
  }
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(LibraryConversionJobs, SplitAtTheStopPositionAndRepairACutShortMovie) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("convert_split");
  const std::string library = scratch.File("lib");
  fs::create_directories(library);
  const std::string source = Fixture("long20.qxv");
  ASSERT_TRUE(fs::exists(source));
  fs::copy_file(source, library + "/clip.qxv");
  ASSERT_TRUE(WriteCutShortQxv(library + "/cut.qxv"));
  Player p("player/convert");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();

  // Opened, moved to 10 s, and back in the library: the stop position.
  auto item = std::make_unique<CLibItem>();
  item->SetPath(library + "/clip.qxv");
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  p.App().worker.PostSeekPair(10.0);
  p.App().worker.Post(kCmdLibraryView);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return p.View().libraryViewShown.load() != 0; }));
  double stop = 0;
  {
    qx::MutexLock lock(list.listMutex);
    stop = list.stopPosition;
    EXPECT_EQ(list.nowPlayingLocalQxv, 1);
  }
  EXPECT_NEAR(stop, 10.0, 0.11);
  list.hover = EntryIndex(list, "clip.qxv");
  std::unique_ptr<qxui::MenuItem> popup2 = list.ContextMenu();
  ASSERT_TRUE(popup2);
  EXPECT_EQ(list.ContextMenuPopup(), 2);
  ASSERT_TRUE(popup2->Find(kCmdListSplit) && popup2->Find(kCmdListSplit)->enabled);
  RunOnEntries(p, {"clip.qxv"}, kCmdListSplit);
  const std::string first = library + "/clip_1.qxv", second = library + "/clip_2.qxv";
  ASSERT_TRUE(fs::exists(first));
  ASSERT_TRUE(fs::exists(second));
  Keep(first, "split_1.qxv");
  Keep(second, "split_2.qxv");
  const double whole = Duration(library + "/clip.qxv");
  EXPECT_NEAR(Duration(first), stop, 0.11);
  EXPECT_NEAR(Duration(second), whole - stop, 0.11);
  EXPECT_EQ(Probe(first, "v:0", "stream=codec_tag_string"),
            Probe(library + "/clip.qxv", "v:0", "stream=codec_tag_string"));
  EXPECT_FALSE(fs::exists(library + "/.bin")) << "the work file is the Windows Media cut's alone";

  // The healthy movie is not repaired; the one cut short is, and the
  // player's reader reads it whole.
  RunOnEntries(p, {"clip.qxv"}, kCmdListRepair);
  EXPECT_FALSE(fs::exists(library + "/clip_3.qxv"));
  EXPECT_EQ(list.busy.load(), 0);
  list.hover = EntryIndex(list, "cut.qxv");
  std::unique_ptr<qxui::MenuItem> popup3 = list.ContextMenu();
  ASSERT_TRUE(popup3 && popup3->Find(kCmdListRepair));
  RunOnEntries(p, {"cut.qxv"}, kCmdListRepair);
  const std::string repaired = library + "/cut_1.qxv";
  ASSERT_TRUE(fs::exists(repaired));
  Keep(repaired, "repaired.qxv");
  CLibItem fixed;
  fixed.SetPath(repaired);
  CPlaybackSource reader;
  ASSERT_EQ(reader.OpenForInfo(&fixed), 0);
  EXPECT_EQ(reader.isLocalQxv, 1);
  EXPECT_EQ(reader.reader.repairMark, 0);
  EXPECT_GT(reader.GetDuration(), 0.5);
  reader.Close();
  EXPECT_EQ(p.h.Close(), 0);
}

// ---- the dialogs ----

void ExpectFits(qxui::Dialog& d) {
  for (const std::string& fault : qxui::CheckDialogFit(d)) ADD_FAILURE() << "dialog " << d.Id() << ": " << fault;
}

std::vector<std::string> Messages(const qxui::PromptScript& prompts) {
  std::vector<std::string> out;
  for (const qxui::PromptRecord& r : prompts.Records())
    if (r.kind == qxui::PromptKind::MessageBox) out.push_back(r.text);
  return out;
}

std::string ConfBytes(const PlayerSettings& s) {
  uint8_t b[kPlayerSettingsBytes];
  EncodePlayerSettings(s, b);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

TEST(ConversionDialogs, SettingsByControlId) {
  qxtest::ScratchDir scratch("convert_dialogs");
  Player p("player/convert");
  ASSERT_TRUE(p.Start());
  PlayerSettings& s = p.App().Settings();
  qxui::DialogScript& dialogs = p.h.Dialogs();
  qxui::PromptScript& prompts = p.h.Prompts();
  // A first start: both QXV switches on, as after the defaults button.
  EXPECT_EQ(s.EncodeFlags, 0xD0);
  EXPECT_TRUE(p.h.State(kCmdConvertSettings).enabled);

  // 312 refuses 101 with the range message and stays open; its defaults
  // button then Cancel change nothing.
  const std::string before = ConfBytes(s);
  dialogs.On(kIddConvert).Run(ExpectFits).Screenshot(p.h.Artifact("311.png")).Click(kIdcCnvAdvanced);
  dialogs.On(kIddConvertEx)
      .Run(ExpectFits)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcCnvHighCompression).Check(), 1);
        EXPECT_EQ(d.Item(kIdcCnvHighParallel).Check(), 1);
        EXPECT_EQ(d.Item(kIdcCnvAllowHw).IsVisible(), true);
        EXPECT_EQ(d.Item(kIdcCnvMp4Profile).Count(), 3);
        EXPECT_FALSE(d.Item(kIdcCnvNoiseSmoothing).IsEnabled());
      })
      .Screenshot(p.h.Artifact("312.png"))
      .Set(kIdcCnvQualityMp4, "101")
      .Ok()
      .Run([](qxui::Dialog& d) { EXPECT_FALSE(d.IsEnding()) << "still open"; })
      .Set(kIdcCnvQualityDct, "12")
      .Select(kIdcCnvNoiseType, 2)
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcCnvNoiseEdge).IsEnabled()); })
      .Click(kIdcCnvRestoreDefaults)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcCnvQualityMp4).Text(), "90");
        EXPECT_EQ(d.Item(kIdcCnvQualityDct).Text(), "75");
        EXPECT_FALSE(d.Item(kIdcCnvNoiseEdge).IsEnabled());
      })
      .Cancel();
  EXPECT_TRUE(p.h.Command(kCmdConvertSettings));
  EXPECT_EQ(Messages(prompts), std::vector<std::string>{"0 から 100 までの整数を入力してください。"});
  EXPECT_EQ(ConfBytes(s), before);

  // OK in both: MP4, 360p, 15 fps; quality 80 for QXV-DCT; high
  // compression off; bits 0-5 kept.
  s.EncodeFlags = 0xC4;
  dialogs.On(kIddConvert)
      .Select(kIdcCnvFormat, 3)
      .Select(kIdcCnvResolution, 2)
      .Select(kIdcCnvFrameRate, 4)
      .Click(kIdcCnvAdvanced)
      .Ok();
  dialogs.On(kIddConvertEx)
      .Set(kIdcCnvQualityDct, "80")
      .Check(kIdcCnvHighCompression, 0)
      .Select(kIdcCnvNoiseType, 1)
      .Set(kIdcCnvNoiseSmoothing, "30")
      .Select(kIdcCnvMp4Profile, 2)
      .Ok();
  EXPECT_TRUE(p.h.Command(kCmdConvertSettings));
  EXPECT_EQ(s.ConvertFormat, 3);
  EXPECT_EQ(s.ConvertResolution, 2);
  EXPECT_EQ(s.ConvertFrameRate, 4);
  EXPECT_EQ(s.QualityDct, 80);
  EXPECT_EQ(s.NoiseFilterType, 1);
  EXPECT_EQ(s.NoiseSmoothing, 30);
  EXPECT_EQ(s.Mp4Profile, 2);
  EXPECT_EQ(s.EncodeFlags, 0x84);
  EXPECT_EQ(p.App().live.EncodeFlags.load(), 0x84);

  // 314 over a network record: its four fields at offsets 16 to 28.
  NetSettings net = DefaultNetSettings("host");
  dialogs.On(kIddTranscode)
      .Run(ExpectFits)
      .Screenshot(p.h.Artifact("314.png"))
      .Select(kIdcCnvFormat, 3)
      .Select(kIdcCnvResolution, 5)
      .Select(kIdcCnvFrameRate, 2)
      .Check(kIdcTransQxvToo, 1)
      .Ok();
  CDlgTrans trans(&net, p.App().MainFrame());
  EXPECT_EQ(trans.DoModal(), qxui::kIdOk);
  uint8_t bytes[kNetSettingsBytes];
  EncodeNetSettings(net, bytes);
  const uint8_t golden[16] = {3, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 16), 16),
            std::string(reinterpret_cast<const char*>(golden), 16));
  // Cancel keeps the record.
  dialogs.On(kIddTranscode).Select(kIdcCnvFormat, 0).Check(kIdcTransQxvToo, 0).Cancel();
  CDlgTrans again(&net, p.App().MainFrame());
  again.DoModal();
  EXPECT_EQ(net.TranscodeFormat, 3);
  EXPECT_EQ(net.TranscodeQxvToo, 1);
  for (const char* shot : {"311.png", "312.png", "314.png"}) EXPECT_TRUE(fs::exists(p.h.Artifact(shot))) << shot;
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace conversion_tests
}  // namespace playertest
