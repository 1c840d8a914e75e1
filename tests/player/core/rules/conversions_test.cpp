// The library's conversions through a scripted host and a job of the
// test's own, which moves on each polling period: item numbering with a
// folder among the items, output names that never replace a file, the job
// parameters of each format, the split into two parts and its abort, the
// repair only of a movie that needs one, and the progress formulas with
// empty totals.
#include "player/core/rules/conversions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "tests/support/test_support.h"

namespace qx::player {
namespace conversion_tests {

namespace fs = std::filesystem;

// What a started job was asked to do.
struct StartedJob {
  std::string kind;  // "reencode", "split", "repair"
  // Stays -1 for split and repair jobs; StartReencode alone fills it.
  int32_t format = -1;
  std::string source, output, work;
  double start = 0, end = 0;
  int32_t height = 0, codec = 0, parallel = 0;
  double frameDuration = 0;
  std::string wmaName;
};

// The list, the playback object and the job slot of a test. A started job
// writes a partial output at once and finishes after `periods` polling
// periods, its output then whole.
struct ScriptHost : ConversionHost {
  std::vector<std::string> messages;
  std::vector<int32_t> progress;
  int32_t starts = 0, leaves = 0, reloads = 0, stops = 0, pauses = 0;
  bool abort = false;
  // Must not be 0, since Pause100 divides by it. The division is whole: 4 gives steps of 25, while
  // 3 gives 33, 66, 99 and 100, so a fourth period.
  int32_t periods = 2;
  // Keyed by the item's full path. A path not entered here probes as a default MovieFacts, the
  // tests' way to have a movie that does not open.
  std::map<std::string, MovieFacts> movies;
  std::vector<StartedJob> started;
  std::function<void(ScriptHost&)> onPause;
  // The host owns the job. Pointers from CreateJob and CurrentJob die at StopJob and at the next
  // CreateJob.
  std::unique_ptr<CQXVEncode> job;

  // A call with starting set clears a pending abort. A test that wants an abort therefore raises
  // it from onPause, since one set before the operation would be wiped when the overlay opens.
  void EnterBusy(const std::string& message, bool starting) override {
    if (starting) {
      ++starts;
      abort = false;
    }
    if (!message.empty() && (messages.empty() || messages.back() != message)) messages.push_back(message);
  }
  void LeaveBusy() override { ++leaves; }
  void SetProgress(int32_t percent) override { progress.push_back(percent); }
  bool AbortRequested() override { return abort; }
  void ReloadFolder() override { ++reloads; }
  MovieFacts ProbeMovie(const CLibItem& item) override {
    auto it = movies.find(item.GetPath());
    return it == movies.end() ? MovieFacts() : it->second;
  }
  // Moves time on without sleeping. A running job gains 100 / periods percent, so with periods 2
  // it goes from 0 to 50 and then 100. At 100 the output changes from "part" to "whole" and
  // Running drops. onPause comes last and sees the new progress.
  void Pause100() override {
    ++pauses;
    if (job && job->Running.load()) {
      job->Progress = std::min(100, job->Progress.load() + 100 / periods);
      if (job->Progress.load() >= 100) {
        std::ofstream(job->OutputPath) << "whole";
        job->Running = 0;
      }
    }
    if (onPause) onPause(*this);
  }
  CQXVEncode* CreateJob() override {
    job = std::make_unique<CQXVEncode>();
    job->Running = 1;
    return job.get();
  }
  CQXVEncode* CurrentJob() override { return job.get(); }
  // Needs a job whose OutputPath is already set. Writing the file at once takes its name, so a
  // later job for the same name must move on to the next number.
  void Begin(StartedJob s) {
    std::ofstream(job->OutputPath) << "part";
    started.push_back(std::move(s));
  }
  // The parameters are read from j while Begin writes through the host's own job, so j has to be
  // the pointer CreateJob returned last.
  bool StartReencode(CQXVEncode* j, int32_t format) override {
    StartedJob s;
    s.kind = "reencode";
    s.format = format;
    s.source = j->SourcePath;
    s.output = j->OutputPath;
    s.height = j->OutputHeight;
    s.frameDuration = j->FrameDuration;
    s.codec = j->QxvCodec;
    s.parallel = j->QxvParallel;
    s.wmaName = j->WmaFormatName;
    Begin(s);
    return true;
  }
  // Creates the job itself, where StartReencode gets one already made and filled in. OutputPath is
  // set before Begin, which opens that path.
  bool StartSplit(const std::string& source, const std::string& output, const std::string& work, double start,
                  double end) override {
    CreateJob();
    job->SourcePath = source;
    job->OutputPath = output;
    StartedJob s;
    s.kind = "split";
    s.source = source;
    s.output = output;
    s.work = work;
    s.start = start;
    s.end = end;
    Begin(s);
    return true;
  }
  bool StartRepair(const std::string& source, const std::string& output) override {
    CreateJob();
    job->SourcePath = source;
    job->OutputPath = output;
    StartedJob s;
    s.kind = "repair";
    s.source = source;
    s.output = output;
    Begin(s);
    return true;
  }
  void StopJob() override {
    ++stops;
    job.reset();
  }
};

// owned keeps the items alive and raw is the list the conversions take. The raw pointers stay good
// as owned grows, because each item has its own allocation.
struct Items {
  std::vector<std::unique_ptr<CLibItem>> owned;
  std::vector<CLibItem*> raw;
  void Add(const std::string& path) {
    owned.push_back(std::make_unique<CLibItem>());
    owned.back()->SetPath(path);
    raw.push_back(owned.back().get());
  }
};

void Touch(const std::string& path, size_t bytes) {
  std::ofstream(path) << std::string(bytes, 'x');
}

TEST(LibraryConversions, VersionsNumberFoldersAndNeverReplace) {
  qxtest::ScratchDir scratch("conv_versions");
  const std::string dir = scratch.path();
  Touch(dir + "/clip.mp4", 300);
  Touch(dir + "/other.mp4", 100);
  fs::create_directories(dir + "/sub");
  ScriptHost host;
  FileOpState state;
  // 300 + 100 bytes; the folder adds nothing. The first file's end is thus 300 / 400, the 75
  // looked for below.
  state.totalBytes = 400;
  // In order: it opens, it is no QXV movie, it has no repair mark, its frame time is 40000, which
  // makes 25 frames a second, and its duration is 4.
  host.movies[dir + "/clip.mp4"] = {true, false, false, 40000, 4.0};
  // other.mp4 does not open: 29.97 frames a second.
  PlayerSettings s = DefaultPlayerSettings(800, 600);
  s.EncodeFlags = kDefaultEncodeFlags;
  s.ConvertResolution = 2;
  s.ConvertFrameRate = 0;
  Items items;
  // The folder in second place gets no job but keeps its number, hence (1/3) and (3/3) in the
  // messages.
  for (const char* name : {"clip.mp4", "sub", "other.mp4"}) items.Add(dir + "/" + name);
  LibraryConversions conv(host, state);
  conv.MakeVersions(kReencodeQxvDctPlus, kTitleQxvDctPlus, items.raw, dir, s);
  EXPECT_EQ(host.messages, (std::vector<std::string>{"QXV-DCT+バージョンを作成中(1/3):「clip.qxv」",
                                                     "QXV-DCT+バージョンを作成中(3/3):「other.qxv」"}));
  ASSERT_EQ(host.started.size(), 2u);
  EXPECT_EQ(host.started[0].output, dir + "/clip.qxv");
  EXPECT_EQ(host.started[1].output, dir + "/other.qxv");
  EXPECT_DOUBLE_EQ(host.started[0].frameDuration, 1.0 / 25);
  EXPECT_DOUBLE_EQ(host.started[1].frameDuration, 1.0 / 29.97);
  EXPECT_EQ(host.started[0].height, 360);
  EXPECT_EQ(host.started[0].codec, 7);
  EXPECT_EQ(host.started[0].parallel, 1);
  // Progress over the batch's bytes: the first file ends at 75 %, the last at 100 %.
  EXPECT_EQ(host.progress.back(), 100);
  EXPECT_NE(std::find(host.progress.begin(), host.progress.end(), 75), host.progress.end());
  EXPECT_DOUBLE_EQ(state.doneBytes, 400);
  EXPECT_EQ(host.reloads, 2);
  EXPECT_EQ(host.starts, 1);
  EXPECT_EQ(host.leaves, 1);
  EXPECT_GE(host.stops, 1);

  // Again: the outputs take the next free names; the earlier ones stay.
  host.started.clear();
  conv.MakeVersions(kReencodeQxvDctPlus, kTitleQxvDctPlus, {items.raw[0]}, dir, s);
  ASSERT_EQ(host.started.size(), 1u);
  EXPECT_EQ(host.started[0].output, dir + "/clip_1.qxv");
  EXPECT_TRUE(fs::exists(dir + "/clip.qxv"));
}

TEST(LibraryConversions, EachFormatsNamesTitlesAndParameters) {
  qxtest::ScratchDir scratch("conv_formats");
  const std::string dir = scratch.path();
  Touch(dir + "/clip.mkv", 10);
  struct Case {
    int32_t format;
    uint8_t flags;
    const char* output;
    const char* message;
    // 0xD0 and 0x90 differ in bit 0x40 alone, and that bit moves the QXV-DCT codec from 2 to 6.
    // WMV and MP4 leave the codec at 0 even with the bit set.
    int32_t codec;
  } cases[] = {
      {kReencodeQxvDctPlus, 0x10, "clip.qxv", "QXV-DCT+バージョンを作成中(1/1):「clip.qxv」", 3},
      {kReencodeQxvDct, 0xD0, "clip_1.qxv", "QXV-DCTバージョンを作成中(1/1):「clip_1.qxv」", 6},
      {kReencodeQxvDct, 0x90, "clip_2.qxv", "QXV-DCTバージョンを作成中(1/1):「clip_2.qxv」", 2},
      {kReencodeWmv, 0xD0, "clip.wmv", "WMVバージョンを作成中(1/1):「clip.wmv」", 0},
      {kReencodeMp4, 0xD0, "clip.mp4", "MP4バージョンを作成中(1/1):「clip.mp4」", 0},
  };
  Items items;
  items.Add(dir + "/clip.mkv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // Host and state are new for each case but the folder is shared, so the order of the cases
    // matters: the three QXV ones take clip.qxv, clip_1.qxv and clip_2.qxv in turn.
    ScriptHost host;
    FileOpState state;
    PlayerSettings s = DefaultPlayerSettings(800, 600);
    s.EncodeFlags = c.flags;
    // Setting 4 is 15 frames a second. It overrides the source's rate, which would be 29.97 here
    // because the movie is not in movies.
    s.ConvertFrameRate = 4;
    LibraryConversions(host, state).MakeVersions(c.format, VersionTitleFor(c.format), items.raw, dir, s);
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_EQ(host.started[0].format, c.format);
    EXPECT_EQ(host.started[0].output, dir + "/" + c.output);
    EXPECT_EQ(host.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(host.started[0].codec, c.codec);
    EXPECT_DOUBLE_EQ(host.started[0].frameDuration, 1.0 / 15);
    EXPECT_EQ(host.started[0].height, 0);
    if (c.format == kReencodeWmv) {
      EXPECT_EQ(host.started[0].wmaName, "VBR Quality 90, 44 kHz, stereo VBR");
    }
    // With no byte total the overlay shows the job's own progress.
    EXPECT_EQ(host.progress.back(), 100);
  }
}

TEST(LibraryConversions, SplitTwoPartsAndAbortInTheFirst) {
  qxtest::ScratchDir scratch("conv_split");
  const std::string dir = scratch.path();
  Touch(dir + "/clip.qxv", 10);
  CLibItem item;
  item.SetPath(dir + "/clip.qxv");
  {
    ScriptHost host;
    FileOpState state;
    host.movies[dir + "/clip.qxv"] = {true, true, false, 40000, 20.0};
    LibraryConversions(host, state).SplitEntry(item, 10.0, true, dir);
    ASSERT_EQ(host.started.size(), 2u);
    EXPECT_EQ(host.started[0].output, dir + "/clip_1.qxv");
    EXPECT_EQ(host.started[0].work, dir + "/.bin");
    EXPECT_EQ(host.started[0].start, 0);
    EXPECT_EQ(host.started[0].end, 10.0);
    EXPECT_EQ(host.started[1].output, dir + "/clip_2.qxv");
    EXPECT_EQ(host.started[1].start, 10.0);
    EXPECT_EQ(host.started[1].end, 20.0);
    EXPECT_EQ(host.messages,
              (std::vector<std::string>{"分割ファイルの作成中:「clip_1.qxv」", "分割ファイルの作成中:「clip_2.qxv」"}));
    // The first part fills the bar to the split's share, the second the rest.
    EXPECT_NE(std::find(host.progress.begin(), host.progress.end(), 25), host.progress.end());
    // The split lies at 10 of 20, so the first job at 50 % shows 25 and at its end 50; the second
    // at 50 % shows 50 + 25.
    EXPECT_NE(std::find(host.progress.begin(), host.progress.end(), 50), host.progress.end());
    EXPECT_NE(std::find(host.progress.begin(), host.progress.end(), 75), host.progress.end());
    EXPECT_EQ(host.progress.back(), 100);
    EXPECT_EQ(host.leaves, 1);
  }
  {
    // Aborted in the first part: it stays as written, no second part.
    ScriptHost host;
    FileOpState state;
    host.periods = 4;
    // The movie's QXV fact and the call's flag are both false here, and the part comes out as .wmv
    // although the source path ends in .qxv.
    host.movies[dir + "/clip.qxv"] = {true, false, false, 40000, 20.0};
    // Raised after the first of four periods, with the job at 25 %, so the file kept is the
    // partial one. The second part would have been clip_1.wmv, clip.wmv being taken.
    host.onPause = [](ScriptHost& h) { h.abort = true; };
    LibraryConversions(host, state).SplitEntry(item, 10.0, false, dir);
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_EQ(host.started[0].output, dir + "/clip.wmv");
    EXPECT_TRUE(fs::exists(dir + "/clip.wmv"));
    EXPECT_FALSE(fs::exists(dir + "/clip_1.wmv"));
    EXPECT_EQ(host.leaves, 1);
  }
  // No duration, or a position outside the movie: nothing is split and the
  // overlay closes.
  const struct {
    // The position must lie strictly inside the movie: 0 and 20 of 20 are refused, as either would
    // leave one part empty.
    bool opened;
    double duration, x;
  } none[] = {{false, 0, 10}, {true, 0, 10}, {true, -1, 10}, {true, 20, 0}, {true, 20, -1}, {true, 20, 20}};
  for (const auto& c : none) {
    ScriptHost host;
    FileOpState state;
    host.movies[dir + "/clip.qxv"] = {c.opened, true, false, 40000, c.duration};
    LibraryConversions(host, state).SplitEntry(item, c.x, true, dir);
    EXPECT_TRUE(host.started.empty()) << c.duration << " " << c.x;
    EXPECT_EQ(host.leaves, 1);
  }
}

TEST(LibraryConversions, RepairOnlyWhatNeedsIt) {
  qxtest::ScratchDir scratch("conv_repair");
  const std::string dir = scratch.path();
  Touch(dir + "/cut.qxv", 50);
  CLibItem item;
  item.SetPath(dir + "/cut.qxv");
  const struct {
    MovieFacts facts;
    bool repaired;
  } cases[] = {
      {{true, true, false, 40000, 5.0}, false},  // healthy
      {{true, false, false, 40000, 0}, false},   // not a QXV movie
      {{false, true, false, 0, 0}, false},       // does not open
      {{true, true, false, 40000, 0}, true},     // duration 0
      {{true, true, true, 40000, 5.0}, true},    // the repair mark
  };
  for (const auto& c : cases) {
    ScriptHost host;
    FileOpState state;
    // The file's own size. A movie that needs no repair still adds its 50 bytes to doneBytes, so a
    // batch's progress moves past it.
    state.totalBytes = 50;
    host.movies[dir + "/cut.qxv"] = c.facts;
    LibraryConversions(host, state).MakeRepairedVersion(item, dir);
    EXPECT_EQ(host.leaves, 1);
    EXPECT_DOUBLE_EQ(state.doneBytes, 50);
    if (!c.repaired) {
      EXPECT_TRUE(host.started.empty());
      EXPECT_TRUE(host.messages.empty());
      EXPECT_EQ(host.pauses, 0);
      continue;
    }
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_EQ(host.started[0].kind, "repair");
    EXPECT_EQ(host.started[0].output, dir + "/cut_1.qxv");
    EXPECT_EQ(host.messages, std::vector<std::string>{"修復バージョンを作成中(1/1):「cut_1.qxv」"});
    // Frees the name for the next repaired case, which would otherwise get cut_2.qxv.
    fs::remove(dir + "/cut_1.qxv");
  }
}

TEST(LibraryConversions, AbortStopsTheBatch) {
  qxtest::ScratchDir scratch("conv_abort");
  const std::string dir = scratch.path();
  Items items;
  for (const char* name : {"a.mp4", "b.mp4"}) {
    Touch(dir + "/" + name, 10);
    items.Add(dir + "/" + name);
  }
  ScriptHost host;
  FileOpState state;
  host.periods = 4;
  // a.mp4 is under way when the abort comes. Its output is a_1.mp4 since the source itself holds
  // the name a.mp4 in the same folder, and b.mp4 gets no job.
  host.onPause = [](ScriptHost& h) { h.abort = true; };
  PlayerSettings s = DefaultPlayerSettings(800, 600);
  s.ConvertFrameRate = 1;
  LibraryConversions(host, state).MakeVersions(kReencodeMp4, kTitleMp4, items.raw, dir, s);
  ASSERT_EQ(host.started.size(), 1u);
  EXPECT_EQ(host.started[0].output, dir + "/a_1.mp4");
  EXPECT_FALSE(fs::exists(dir + "/b_1.mp4"));
  EXPECT_EQ(host.leaves, 1);
}

TEST(LibraryConversions, TablesAndFormulas) {
  EXPECT_EQ(ConvertHeightFor(0), 0);
  EXPECT_EQ(ConvertHeightFor(5), 1080);
  EXPECT_EQ(ConvertHeightFor(6), 0);
  EXPECT_EQ(ConvertHeightFor(-1), 0);
  EXPECT_EQ(ConvertFramesPerSecondFor(4), 15);
  EXPECT_EQ(ConvertFramesPerSecondFor(9), 0);
  // A frame time of 0 or less falls back to 29.97; otherwise the rate is 1000000 over the time,
  // 40000 giving 25.
  EXPECT_DOUBLE_EQ(FramesPerSecondOf(0), 29.97);
  EXPECT_DOUBLE_EQ(FramesPerSecondOf(-5), 29.97);
  EXPECT_DOUBLE_EQ(FramesPerSecondOf(40000), 25);
  const struct {
    double size;
    int32_t job;
    double done, total;
    int32_t shown;
  } versions[] = {{100, 50, 0, 0, 50},
                  {100, 50, 100, 200, 75},
                  {100, 100, 0, 100, 100},
                  {100, 50, 0, -1, 50},
                  {1e18, 100, 1e18, 1, 100}};
  // The job's share of its file is added to the bytes done: (100 * 50 % + 100) / 200 is 75. A
  // total of 0 or less shows the job's own percentage, and sizes beyond the total stop at 100.
  for (const auto& v : versions) EXPECT_EQ(VersionProgress(v.size, v.job, v.done, v.total), v.shown);
  EXPECT_EQ(SplitProgress(false, 50, 10, 20), 25);
  EXPECT_EQ(SplitProgress(true, 50, 10, 20), 75);
  EXPECT_EQ(SplitProgress(true, 40, 10, 0), 40);
  // The first switch is bit 0x40 and the second 0x80; the other bits stay. 0xC4 loses 0x40 and
  // keeps 0x80 and 0x04, which gives 0x84.
  EXPECT_EQ(WithEncodeSwitches(0xC4, false, true), 0x84);
  EXPECT_EQ(WithEncodeSwitches(0x10, true, false), 0x50);
  EXPECT_EQ(WithEncodeSwitches(0x10, true, true), 0xD0);
}

}  // namespace conversion_tests
}  // namespace qx::player
