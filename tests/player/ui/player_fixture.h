// The player program in process for its tests: movies made with ffmpeg, the
// program with a fake sound device, and its settings file.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/sound/audio_sink.h"
#include "platform/manual_clock.h"
#include "player/ui/main_frame.h"
#include "player/ui/player_app.h"
#include "player/ui/view/player_view.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/prompt.h"

namespace playertest {

using namespace qx::player;

// A 4 s movie, 160 x 120 at 25 frames a second with a 440 Hz tone.
inline std::string ToneMovie() {
  static std::string path;
  if (!path.empty() || !avtest::HaveFfmpeg()) return path;
  const std::string out = avtest::Shared().Dir() + "/tone.mp4";
  if (qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -f lavfi "
                         "-i sine=frequency=440:duration=4 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
                         out + "'") == 0)
    path = out;
  return path;
}

// The program with its sound going to a fake device.
struct Player {
  explicit Player(const std::string& group = "player") : h(group) {}
  bool Start(const std::vector<std::string>& args = {}) {
    auto app = std::make_unique<CQXVPlayerWApp>();
    app->sound.sinkFactory = [this](const std::string&) {
      auto sink = std::make_unique<FakeAudioSink>();
      if (sinkOnProgramClock) sink->UseProgramClock(true);
      played = sink.get();
      return std::unique_ptr<AudioSink>(std::move(sink));
    };
    return h.Start(std::move(app), args);
  }
  CQXVPlayerWApp& App() { return h.App<CQXVPlayerWApp>(); }
  CQXVPlayerWView& View() { return *App().View(); }
  // Waits until the worker has carried out everything posted so far. The
  // barrier's event lives as long as the program: one the worker has not
  // reached when the wait gives up is still released by it later.
  // With a manual clock, the clock moves a millisecond a round meanwhile.
  bool Settle(qx::ManualClock* clock = nullptr) {
    barriers.push_back(std::make_unique<qx::Event>(qx::kManualReset));
    qx::Event* done = barriers.back().get();
    App().worker.PostBarrier(done);
    return h.RunUntil([done, clock] {
      if (clock) clock->Advance(1);
      return done->Wait(0);
    });
  }
  std::vector<std::unique_ptr<qx::Event>> barriers;  // outlives h, which ends the worker
  qxuitest::ProgramHarness h;
  std::atomic<FakeAudioSink*> played{nullptr};
  // The fake device plays on the program clock (a test's manual clock).
  bool sinkOnProgramClock = false;
};

// The peak of the last 0.2 s a 16-bit device played, once another `wait`
// seconds of sound have been played since the call.
inline int PlayedPeakAfter(Player& p, FakeAudioSink& sink, double wait) {
  const int32_t bytesPerSecond = sink.Format().BytesPerSecond();
  const size_t from = sink.PlayedBytes().size();
  EXPECT_TRUE(p.h.RunUntil([&] { return sink.PlayedBytes().size() >= from + size_t(wait * bytesPerSecond); }));
  const std::vector<uint8_t> b = sink.PlayedBytes();
  const size_t n = std::min(b.size(), size_t(bytesPerSecond / 5)) & ~size_t(1);
  int peak = 0;
  for (size_t i = b.size() - n; i + 1 < b.size(); i += 2)
    peak = std::max(peak, std::abs(int(int16_t(uint16_t(b[i] | (b[i + 1] << 8))))));
  return peak;
}

inline std::string ConfPath(const qxuitest::ProgramHarness& h) {
  return h.HomeFile("Documents/Dreampaintbox/QXVPlayer/QXVPlayerConf.bin");
}

// Writes a settings record where the program reads it.
inline void WriteConf(const qxuitest::ProgramHarness& h, const PlayerSettings& s) {
  uint8_t bytes[kPlayerSettingsBytes];
  EncodePlayerSettings(s, bytes);
  std::filesystem::create_directories(std::filesystem::path(ConfPath(h)).parent_path());
  std::ofstream(ConfPath(h), std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Short movies with a tone in a folder of their own.
inline std::string MovieFolder(const std::vector<std::string>& names, double seconds) {
  static int made = 0;
  const std::string dir = avtest::Shared().Dir() + "/folder" + std::to_string(made++);
  std::filesystem::create_directories(dir);
  for (const std::string& n : names)
    if (qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=" +
                           std::to_string(seconds) +
                           " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                           " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + dir + "/" + n + "'") != 0)
      return std::string();
  return dir;
}

// Settings whose library is dir; StartView 1 opens the program on it.
inline PlayerSettings LibrarySettings(const std::string& dir, int32_t startView) {
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  s.LibraryPath = dir;
  s.StartView = startView;
  return s;
}

struct ColourClip {
  std::string name, colour;
};

// Clips of one colour each (160 x 90, 1 s), made by one ffmpeg call into dir.
inline bool MakeColourClips(const std::string& dir, const std::vector<ColourClip>& clips) {
  std::filesystem::create_directories(dir);
  std::string inputs, outputs;
  for (size_t i = 0; i < clips.size(); ++i) {
    inputs += " -f lavfi -i color=c=" + clips[i].colour + ":size=160x90:rate=25:duration=1";
    outputs += " -map " + std::to_string(i) + " -c:v libx264 -pix_fmt yuv420p '" + dir + "/" + clips[i].name + "'";
  }
  return qxtest::RunCommand("ffmpeg -v error -nostdin -y" + inputs + outputs) == 0;
}

// The centre of entry i's thumbnail box in the list's client area.
inline QPoint EntryCentre(CWndList& list, int32_t i) {
  qx::MutexLock lock(list.listMutex);
  return QPoint(list.Grid().BoxLeft(i % list.Grid().columns) + list.Grid().Metrics().boxWidth / 2,
                list.Grid().BoxTop(i / list.Grid().columns) + list.Grid().Metrics().boxHeight / 2);
}

// A whole file's bytes (empty when it cannot be read).
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted, without its folder info file.
inline std::vector<std::string> LibraryFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename() != CLibFolder::kInfoFileName) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The index of the shown folder's entry of that name, -1 when none.
inline int32_t EntryIndex(CWndList& list, const std::string& name) {
  qx::MutexLock lock(list.listMutex);
  for (int32_t i = 0; i < list.model->Count(); ++i)
    if (list.model->entries[size_t(i)]->name == name) return i;
  return -1;
}

// The player started on its library folder with the list shown (a manual
// clock moves meanwhile).
inline bool StartOnLibrary(Player& p, const std::string& library, qx::ManualClock* clock = nullptr) {
  WriteConf(p.h, LibrarySettings(library, 1));
  if (!p.Start()) return false;
  return p.h.RunUntil([&] {
    if (clock) clock->Advance(1);
    return p.View().libraryViewShown.load() != 0 && p.View().List().IsVisible();
  });
}

// A QXV movie cut short, as a recording that ended without its close
// leaves it: the first two thirds of whole's bytes, no frames counted, no
// index.
inline bool WriteCutShortQxvFrom(const std::string& whole, const std::string& path) {
  std::vector<uint8_t> bytes = qxvtest::ReadFile(whole);
  bytes.resize(bytes.size() * 2 / 3);
  const std::string text(bytes.begin(), bytes.end());
  const size_t avih = text.find("avih"), dmlh = text.find("dmlh");
  if (avih == std::string::npos || dmlh == std::string::npos) return false;
  std::fill(bytes.begin() + long(avih + 8 + 16), bytes.begin() + long(avih + 8 + 20), 0);
  std::fill(bytes.begin() + long(dmlh + 8), bytes.begin() + long(dmlh + 12), 0);
  qxvtest::WriteFile(path, bytes.data(), bytes.size());
  return true;
}

// The same of a small movie of 8 x 8 pictures.
inline bool WriteCutShortQxv(const std::string& path) {
  const std::string whole = path + ".whole";
  if (!qxvtest::WriteTestMovie(whole, qxvtest::SmallDctMovie(20, 10))) return false;
  const bool made = WriteCutShortQxvFrom(whole, path);
  std::filesystem::remove(whole);
  return made;
}

}  // namespace playertest
