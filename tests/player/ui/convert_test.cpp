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
#include <map>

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

// One ffprobe run per file for all its entries.
using qxtest::Probe;

double Duration(const std::string& file) {
  return std::atof(Probe(file, "", "format=duration").c_str());
}

// From the first picture's time to the end of the last (one frame long),
// as ffprobe reads the packets' times.
double PictureSpan(const std::string& file, double frame) {
  std::string times =
      Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + file + "'");
  double first = 1e9, last = -1e9;
  for (size_t at = 0; at < times.size();) {
    const size_t end = std::min(times.find('\n', at), times.size());
    const double t = std::atof(times.substr(at, end - at).c_str());
    first = std::min(first, t);
    last = std::max(last, t);
    at = end + 1;
  }
  return last >= first ? last + frame - first : 0;
}

// "num/den" as a number.
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double den = slash == std::string::npos ? 1 : std::atof(fraction.c_str() + slash + 1);
  return den > 0 ? std::atof(fraction.c_str()) / den : 0;
}

std::string Recipe(const std::string& name) {
  const std::string ff = "ffmpeg -nostdin -y -loglevel error ";
  // The first half second at 30 fps, the next at 15: a variable rate.
  if (name == "vfr1s.mkv")
    return ff +
           "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
           "-vf \"select='lt(n\\,15)+not(mod(n\\,2))'\" -fps_mode vfr -c:v libx264 -preset ultrafast "
           "-pix_fmt yuv420p -c:a aac -f matroska \"$OUT\"";
  if (name == "surround1s.mp4")
    return ff +
           "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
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

std::unique_ptr<qx::Event> barrier_;

// Runs a list command on the named entries (selected when more than one)
// and waits for the worker to finish what it posted.
void RunOnEntries(Player& p, const std::vector<std::string>& names, int id) {
  CWndList& list = p.View().List();
  {
    qx::MutexLock lock(list.listMutex);
    list.Selection().indices.clear();
  }
  for (const std::string& n : names) {
    const int32_t i = EntryIndex(list, n);
    ASSERT_GE(i, 0) << n;
    list.Mouse().hover = i;
    if (names.size() > 1) {
      qx::MutexLock lock(list.listMutex);
      list.Selection().indices.push_back(i);
    }
  }
  list.HandleCommand(id);
  barrier_ = std::make_unique<qx::Event>(qx::kManualReset);
  qx::Event* done = barrier_.get();
  p.App().worker.PostBarrier(done);
  ASSERT_TRUE(p.h.RunUntil([done] { return done->Wait(0); }, kBatchMs));
}

// One round of conversions: the settings, the entries, and what the
// outputs must read as in ffprobe.
struct VersionCase {
  int32_t format, resolution, rate;
  uint8_t flags;
  std::vector<std::string> sources;  // base names of the library's clips
  const char* ext;
  const char* tag;    // the video FourCC (QXV), else the codec
  const char* audio;  // the sound's codec (none checked for QXV)
};

// Runs the rounds in order on a library of the VFR Matroska clip and the
// 5.1 clip (1 s each) and judges every output.
void RunVersionCases(const std::string& tag, const std::vector<VersionCase>& cases) {
  qxtest::ScratchDir scratch(tag);
  const std::string library = scratch.File("ライブラリ");
  fs::create_directories(library);
  const std::map<std::string, std::string> sources = {{"vfr", "vfr.mkv"}, {"surround", "surround.mp4"}};
  for (const auto& [base, name] : sources) {
    const std::string fixture = base + "1s." + name.substr(name.find('.') + 1);
    const std::string source = Fixture(fixture);
    ASSERT_TRUE(fs::exists(source)) << fixture;
    fs::copy_file(source, library + "/" + name);
  }
  Player p("player/convert");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();
  PlayerSettings& s = p.App().Settings();
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.tag);
    s.ConvertFormat = c.format;
    s.ConvertResolution = c.resolution;
    s.ConvertFrameRate = c.rate;
    s.EncodeFlags = c.flags;
    std::vector<std::string> entries;
    for (const std::string& base : c.sources) entries.push_back(sources.at(base));
    RunOnEntries(p, entries, kCmdListConvert);
    EXPECT_EQ(list.Overlay().busy.load(), 0);
    EXPECT_EQ(p.App().commandsEnabled.load(), 1);
    {
      qx::MutexLock lock(list.listMutex);
      EXPECT_TRUE(list.Selection().indices.empty());
    }
    for (const std::string& base : c.sources) {
      // A name taken (the source itself, an earlier round's output) gives
      // the next free one.
      std::string name = base + "." + c.ext;
      for (int n = 1; fs::exists(library + "/" + base + "_" + std::to_string(n) + "." + c.ext); ++n)
        name = base + "_" + std::to_string(n) + "." + c.ext;
      const std::string out = library + "/" + name;
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::exists(out));
      EXPECT_GE(EntryIndex(list, name), 0) << "the list shows it";
      Keep(out, tag + "-" + name);
      const std::string video =
          c.audio ? Probe(out, "v:0", "stream=codec_name") : Probe(out, "v:0", "stream=codec_tag_string");
      EXPECT_EQ(video, c.tag);
      if (c.resolution == 2) {
        EXPECT_EQ(Probe(out, "v:0", "stream=height"), "360");
      }
      if (c.rate == 4 && c.format != 2) {
        // QXV keeps whole microseconds per frame (66,666 for 15 fps).
        EXPECT_NEAR(Rate(Probe(out, "v:0", "stream=r_frame_rate")), 15.0, 0.001);
      }
      if (c.format == 3) {
        EXPECT_EQ(Probe(out, "a:0", "stream=codec_name"), "aac");
        EXPECT_EQ(Probe(out, "a:0", "stream=sample_rate"), "48000");
        EXPECT_EQ(Probe(out, "a:0", "stream=channels"), "2");
      }
      if (c.format == 2) {
        EXPECT_EQ(Probe(out, "a:0", "stream=codec_name"), "wmav2");
        EXPECT_EQ(Probe(out, "", "format=format_name"), "asf");
      }
      // The pictures span the sources' 1 s within a frame (the VFR clip
      // keeps its first rate of 30).
      const double frame = c.rate == 4 ? 1.0 / 15 : base == "vfr" ? 1.0 / 30 : 1.0 / 25;
      // QXV stores a repeated picture as an empty chunk, which ffprobe
      // passes over: its stream's own length counts them.
      const double span = std::string(c.ext) == "qxv" ? std::atof(Probe(out, "v:0", "stream=duration").c_str())
                                                      : PictureSpan(out, frame);
      EXPECT_NEAR(span, 1.0, frame + 0.01);
    }
  }
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(LibraryConversionJobs, QxvVersionsWithAndWithoutHighCompression) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  RunVersionCases("qxv", {{0, 0, 0, 0xD0, {"vfr", "surround"}, "qxv", "QXV7", nullptr},
                          {0, 2, 4, 0x90, {"vfr"}, "qxv", "QXV3", nullptr},
                          {1, 0, 0, 0x90, {"surround"}, "qxv", "QXV2", nullptr}});
}

TEST(LibraryConversionJobs, Mp4AndWmvVersionsAtTheChosenHeightAndRate) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  RunVersionCases("mp4-wmv", {{3, 2, 4, 0xD0, {"vfr", "surround"}, "mp4", "h264", "aac"},
                              {2, 2, 4, 0xD0, {"vfr", "surround"}, "wmv", "wmv2", "wmav2"}});
}

TEST(LibraryConversionJobs, SplitAtTheStopPositionAndRepairACutShortMovie) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("convert_split");
  const std::string library = scratch.File("lib");
  fs::create_directories(library);
  const std::string source = Fixture("long20.qxv");
  ASSERT_TRUE(fs::exists(source));
  fs::copy_file(source, library + "/clip.qxv");
  ASSERT_TRUE(WriteCutShortQxvFrom(source, library + "/cut.qxv"));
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
  list.Mouse().hover = EntryIndex(list, "clip.qxv");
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
  EXPECT_EQ(list.Overlay().busy.load(), 0);
  list.Mouse().hover = EntryIndex(list, "cut.qxv");
  std::unique_ptr<qxui::MenuItem> popup3 = list.ContextMenu();
  ASSERT_TRUE(popup3 && popup3->Find(kCmdListRepair));
  RunOnEntries(p, {"cut.qxv"}, kCmdListRepair);
  const std::string repaired = library + "/cut_1.qxv";
  ASSERT_TRUE(fs::exists(repaired));
  Keep(repaired, "repaired.qxv");
  CLibItem fixed;
  fixed.SetPath(repaired);
  CPlaybackSource reader;
  ASSERT_EQ(reader.Open(&fixed), 0);
  EXPECT_EQ(reader.isLocalQxv, 1);
  EXPECT_EQ(reader.reader.repairMark, 0);
  // Every picture that ffprobe finds, and the length they make.
  const int pictures = std::atoi(Probe(repaired, "v:0", "stream=nb_read_packets").c_str());
  EXPECT_GT(pictures, 100);
  EXPECT_EQ(reader.reader.frameCount, pictures);
  EXPECT_NEAR(reader.GetDuration(), pictures * 0.1, 0.11);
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
