// The player's settings entries in the whole program, offscreen, driven by
// control id: the environment dialog (thread limit, library path, browse,
// info files, a new library root), the video dialog over a playing movie
// (the next frame follows a slider; Cancel brings the whole record back),
// the equaliser (presets, registration, deletion, import, export, reset,
// Cancel, and the sound it shapes), the snapshot measured against ffmpeg's
// decode, and the online help. Screenshots go to
// build/test-artifacts/player/settings/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/picture_io/picture_io.h"
#include "player/core/rules/eq_presets.h"
#include "player/ui/app/env_dialog.h"
#include "player/ui/library/prompt_dialogs.h"
#include "player/ui/view/equ_dialog.h"
#include "player/ui/view/video_dialog.h"
#include "tests/player/ui/player_fixture.h"
#include "ui/dialog_script.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Messages(const qxui::PromptScript& prompts) {
  std::vector<std::string> out;
  for (const qxui::PromptRecord& r : prompts.Records())
    if (r.kind == qxui::PromptKind::MessageBox) out.push_back(r.text);
  return out;
}

void ExpectFits(qxui::Dialog& d) {
  for (const std::string& fault : qxui::CheckDialogFit(d)) ADD_FAILURE() << "dialog " << d.Id() << ": " << fault;
}

std::string Bytes(const PlayerSettings& s) {
  uint8_t b[kPlayerSettingsBytes];
  EncodePlayerSettings(s, b);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// Where a shared fixture is made before it is renamed into place: a name of
// this process, as other test processes may make the same one.
std::string PartName(const std::string& path) {
  return path + "." + std::to_string(getpid()) + ".part.mp4";
}

// A movie of one flat grey (60 s, so it still plays while a test works).
std::string GreyMovie() {
  static std::string path;
  if (!path.empty() || !avtest::HaveFfmpeg()) return path;
  const std::string out = avtest::Shared().Dir() + "/settings-grey.mp4";
  const std::string part = PartName(out);
  if (qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i color=c=0x707070:size=96x64:rate=25:duration=60 "
                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                         part + "'") == 0) {
    fs::rename(part, out);
    path = out;
  }
  return path;
}

// A movie whose frames carry their number as their grey level (8 x N), ten
// a second, every one a key frame.
std::string NumberedMovie() {
  static std::string path;
  if (!path.empty() || !avtest::HaveFfmpeg()) return path;
  const std::string out = avtest::Shared().Dir() + "/settings-numbered.mp4";
  const std::string part = PartName(out);
  if (qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i \"color=c=black:size=96x64:rate=10:duration=3,"
                         "format=yuv444p,geq=lum='16+8*N':cb=128:cr=128\" -c:v libx264 -g 1 -qp 0 "
                         "-pix_fmt yuv420p '" +
                         part + "'") == 0) {
    fs::rename(part, out);
    path = out;
  }
  return path;
}

// The mean of the green bytes of a 32-bit picture.
double MeanGreen(const uint32_t* pixels, int32_t w, int32_t h) {
  double sum = 0;
  for (int32_t i = 0; i < w * h; ++i) sum += (pixels[i] >> 8) & 0xFF;
  return w > 0 && h > 0 ? sum / (double(w) * h) : 0;
}

TEST(PlayerSettingsDialogs, EnvironmentChecksStoresAndReroots) {
  qxtest::ScratchDir scratch("settings_env");
  const std::string info = CLibFolder::kInfoFileName;
  const std::string lib = scratch.File("ライブラリ"), other = scratch.File("別の場所"), outside = scratch.File("外");
  for (const std::string& d : {lib + "/一/二", other, outside}) fs::create_directories(d);
  for (const std::string& f :
       {lib + "/" + info, lib + "/一/" + info, lib + "/一/二/" + info, outside + "/" + info, lib + "/一/keep.txt"})
    std::ofstream(f) << "x";
  fs::create_directory_symlink(outside, lib + "/一/外へ");
  Player p("player/settings");
  PlayerSettings start = LibrarySettings(lib, 0);
  start.EncodeFlags = 0xD0;
  start.SoftwareDrawing = 0;
  WriteConf(p.h, start);
  ASSERT_TRUE(p.Start());
  PlayerSettings& s = p.App().Settings();
  qxui::DialogScript& dialogs = p.h.Dialogs();
  qxui::PromptScript& prompts = p.h.Prompts();
  EXPECT_TRUE(p.h.State(kCmdEnvironment).enabled);

  // Thread limits 0 and 17 are refused with the range message; an empty and
  // a missing path with theirs; then 4 keeps bits 6 and 7.
  dialogs.On(kIddEnv)
      .Run(ExpectFits)
      .Screenshot(p.h.Artifact("310.png"))
      .Set(kIdcEnvThreads, "0")
      .Ok()
      .Set(kIdcEnvThreads, "17")
      .Ok()
      .Set(kIdcEnvThreads, "4")
      .Set(kIdcEnvLibraryPath, "")
      .Ok()
      .Set(kIdcEnvLibraryPath, scratch.File("ない"))
      .Ok()
      .Run([](qxui::Dialog& d) { EXPECT_FALSE(d.IsEnding()) << "still open"; })
      .Set(kIdcEnvLibraryPath, lib)
      .Ok();
  EXPECT_TRUE(p.h.Command(kCmdEnvironment));
  const std::string range = "1 から 16 までの整数を入力してください。";
  EXPECT_EQ(Messages(prompts),
            (std::vector<std::string>{range, range, kLibraryMustExistMessage, kLibraryMustExistMessage}));
  EXPECT_EQ(dialogs.Records().back().result, qxui::kIdOk);
  EXPECT_EQ(s.EncodeFlags, 0xC4);
  EXPECT_EQ(s.LibraryPath, lib);
  EXPECT_EQ(p.App().live.EncodeFlags.load(), 0xC4);

  // 16 over a limit of 4 with only bit 6: 0x50; the seek preview is
  // selection + 1; the drawing method waits for the next start.
  s.EncodeFlags = 0x44;
  prompts.Clear();
  dialogs.On(kIddEnv).Set(kIdcEnvThreads, "16").Select(kIdcEnvSeekLocal, 1).Select(kIdcEnvDrawing, 1).Ok();
  EXPECT_TRUE(p.h.Command(kCmdEnvironment));
  EXPECT_EQ(s.EncodeFlags, 0x50);
  EXPECT_EQ(s.SeekPreviewLocal, 2);
  EXPECT_EQ(s.SoftwareDrawing, 1);
  EXPECT_EQ(Messages(prompts), std::vector<std::string>{kDrawingNextStartMessage});

  // Browse takes the folder at once, with "/"; Cancel keeps it.
  prompts.Clear();
  prompts.AnswerPath(other);
  dialogs.On(kIddEnv)
      .Click(kIdcEnvBrowse)
      .Run([&](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcEnvLibraryPath).Text(), other); })
      .Cancel();
  EXPECT_TRUE(p.h.Command(kCmdEnvironment));
  EXPECT_EQ(s.LibraryPath, other + "/");
  ASSERT_EQ(prompts.Records().size(), 1u);
  EXPECT_EQ(prompts.Records()[0].text, kBrowseLibraryTitle);

  // The info files below the library go, nothing else, nothing through the link.
  prompts.Clear();
  prompts.AnswerMessageBox(qxui::kIdYes);
  dialogs.On(kIddEnv).Set(kIdcEnvLibraryPath, lib).Click(kIdcEnvDeleteInfo).Cancel();
  EXPECT_TRUE(p.h.Command(kCmdEnvironment));
  EXPECT_EQ(Messages(prompts),
            std::vector<std::string>{"ライブラリに格納されている情報ファイル(" + info + ")を全て削除します"});
  for (const std::string& f : {lib + "/" + info, lib + "/一/" + info, lib + "/一/二/" + info})
    EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(outside + "/" + info));
  EXPECT_TRUE(fs::exists(lib + "/一/keep.txt"));

  // A new library path makes the list's new root.
  s.LibraryPath = lib;
  dialogs.On(kIddEnv).Set(kIdcEnvLibraryPath, other).Ok();
  EXPECT_TRUE(p.h.Command(kCmdEnvironment));
  EXPECT_EQ(s.LibraryPath, other);
  {
    CWndList& list = p.View().List();
    qx::MutexLock lock(list.listMutex);
    ASSERT_NE(list.Navigation().Root(), nullptr);
    EXPECT_EQ(list.Navigation().Root()->GetPath(), other);
  }
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerSettingsDialogs, VideoFollowsTheSlidersAndCancelRestoresTheRecord) {
  const std::string movie = GreyMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  // The mean of each presented frame (set before anything plays; declared
  // before the program, which ends first).
  std::atomic<double> lastMean{0};
  std::atomic<uint64_t> frames{0};
  Player p("player/settings");
  ASSERT_TRUE(p.Start());
  CQXVPlayerWView& view = p.View();
  view.onPresent = [&](const uint32_t* pixels, int32_t w, int32_t h) {
    lastMean = MeanGreen(pixels, w, h);
    ++frames;
  };
  auto item = std::make_unique<CLibItem>();
  item->SetPath(movie);
  p.App().worker.Post(kCmdClose);
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  p.App().worker.Post(kCmdPlayNew);
  ASSERT_TRUE(p.h.RunUntil([&] { return frames.load() > 3 && view.State() == kViewPlaying; }));
  // The mean of a frame presented after now.
  auto nextMean = [&] {
    const uint64_t seen = frames.load();
    EXPECT_TRUE(p.h.RunUntil([&] { return frames.load() > seen + 1; }));
    return lastMean.load();
  };
  const double plain = nextMean();
  PlayerSettings& s = p.App().Settings();
  s.Contrast = 33;  // off, but a value the record holds
  const std::string before = Bytes(s);
  qxui::DialogScript& dialogs = p.h.Dialogs();
  double brighter = 0;
  dialogs.On(kIddVideo)
      .Run(ExpectFits)
      .Screenshot(p.h.Artifact("316.png"))
      .Run([](qxui::Dialog& d) {
        EXPECT_FALSE(d.Item(kIdcVideoSlider[0]).IsEnabled()) << "a slider follows its switch";
        EXPECT_EQ(d.Item(kIdcVideoSlider[0]).RangeMin(), -100);
      })
      .Check(kIdcVideoCheck[0])
      .Slide(kIdcVideoSlider[0], 80)
      .Run([&](qxui::Dialog&) { brighter = nextMean(); })
      .Check(kIdcVideoCheck[1])
      .Slide(kIdcVideoSlider[1], 50)
      .Check(kIdcVideoCheck[1], 0)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(s.Contrast, 0) << "a switch turned off stores 0";
        EXPECT_EQ(p.App().live.Contrast.load(), 0);
        EXPECT_FALSE(d.Item(kIdcVideoSlider[1]).IsEnabled());
      })
      .Select(kIdcVideoZoom, 3)
      .Cancel();
  EXPECT_TRUE(p.h.Command(kCmdVideoSettings));
  EXPECT_GT(brighter, plain + 20) << "the next frame is brighter";
  EXPECT_EQ(Bytes(s), before) << "Cancel restores the whole record";
  EXPECT_EQ(p.App().live.BrightnessOn.load(), 0);
  EXPECT_EQ(p.App().live.ZoomMode.load(), s.ZoomMode);
  EXPECT_NEAR(nextMean(), plain, 3) << "the earlier look comes back";

  // OK keeps crop zoom and brightness; a cancelled second opening leaves
  // the aspect alone.
  dialogs.On(kIddVideo).Select(kIdcVideoZoom, 2).Check(kIdcVideoCheck[0]).Ok();
  EXPECT_TRUE(p.h.Command(kCmdVideoSettings));
  EXPECT_EQ(s.ZoomMode, 2);
  EXPECT_EQ(s.BrightnessOn, 1);
  const int32_t aspect = s.AspectMode;
  dialogs.On(kIddVideo).Select(kIdcVideoAspect, aspect == 2 ? 1 : 2).Cancel();
  EXPECT_TRUE(p.h.Command(kCmdVideoSettings));
  EXPECT_EQ(s.AspectMode, aspect);
  EXPECT_EQ(s.ZoomMode, 2);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerSettingsDialogs, EqualizerPresetsRegistrationAndFiles) {
  qxtest::ScratchDir scratch("settings_eq");
  Player p("player/settings");
  ASSERT_TRUE(p.Start());
  PlayerSettings& s = p.App().Settings();
  PlayerLiveSettings& live = p.App().live;
  const std::string store = p.App().store.files.equalizer;
  qxui::DialogScript& dialogs = p.h.Dialogs();
  qxui::PromptScript& prompts = p.h.Prompts();
  auto caption = [](qxui::Dialog& d) { return d.Item(kIdcEquRegister).Text(); };

  // "Jazz", then a slider: the registration slot and "登録"; the sound
  // follows; Cancel restores gains, booster and switch.
  dialogs.On(kIddEqualizer)
      .Run(ExpectFits)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcEquPresets).Count(), 23);
        EXPECT_FALSE(d.Item(kIdcEquSlider[0]).IsEnabled()) << "off: no sliders";
      })
      .Check(kIdcEquOn)
      .Select(kIdcEquPresets, 9)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcEquPresets).ItemText(9), "Jazz");
        EXPECT_EQ(caption(d), "削除");
        EXPECT_EQ(d.Item(kIdcEquSlider[0]).Pos(), -40);
        EXPECT_DOUBLE_EQ(live.EqualiserGains[0].load(), 4.0);
        EXPECT_EQ(live.EqualiserOn.load(), 1);
      })
      .Slide(kIdcEquSlider[5], -120)
      .Slide(kIdcEquSlider[10], -45)
      .Screenshot(p.h.Artifact("317.png"))
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcEquPresets).CurSel(), 22);
        EXPECT_EQ(caption(d), "登録");
        EXPECT_EQ(d.Item(kIdcEquLabel[5]).Text(), "12dB");
        EXPECT_EQ(d.Item(kIdcEquLabel[10]).Text(), "4dB");
        EXPECT_DOUBLE_EQ(live.EqualiserGains[5].load(), 12.0);
        EXPECT_DOUBLE_EQ(s.EqualiserBoost, 4.5);
      })
      .Cancel();
  EXPECT_TRUE(p.h.Command(kCmdEqualizer));
  for (int i = 0; i < kEqualiserBands; ++i) EXPECT_EQ(live.EqualiserGains[size_t(i)].load(), 0.0) << i;
  EXPECT_EQ(s.EqualiserBoost, 0.0);
  EXPECT_EQ(live.EqualiserBoost.load(), 0.0);
  EXPECT_EQ(s.EqualiserOn, 0);
  EXPECT_EQ(live.EqualiserOn.load(), 0);

  // Registration: a name taken shows the message and asks again, an empty
  // one is asked again; "テスト" goes before the slot and into the file.
  dialogs.On(kIddEqualizer)
      .Check(kIdcEquOn)
      .Slide(kIdcEquSlider[0], -45)
      .Click(kIdcEquRegister)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcEquPresets).CurSel(), 22);
        EXPECT_EQ(d.Item(kIdcEquPresets).ItemText(22), "テスト");
        EXPECT_EQ(caption(d), "削除");
      });
  dialogs.On(kIddAdrInput).Set(kIdcAdrEdit, "Jazz").Ok();
  dialogs.On(kIddAdrInput).Set(kIdcAdrEdit, "").Ok();
  dialogs.On(kIddAdrInput).Set(kIdcAdrEdit, "テスト").Ok();
  EXPECT_TRUE(p.h.Command(kCmdEqualizer));
  EXPECT_EQ(dialogs.Count(kIddAdrInput), 3u);
  EXPECT_EQ(Messages(prompts), std::vector<std::string>{kPresetNameTakenMessage});
  std::vector<EqualizerPreset> file;
  ASSERT_EQ(ReadPresetFile(store, &file), 1);
  ASSERT_EQ(file.size(), 24u);
  EXPECT_EQ(file.front().name, "Flat");
  EXPECT_EQ(file[22].name, "テスト");
  EXPECT_DOUBLE_EQ(file[22].gains[0], 4.5);
  EXPECT_EQ(file.back().name, kCustomPresetName);

  // "Hip-Hop" with OK: its name and 4.5 dB at 32 Hz stay after a later Cancel.
  dialogs.On(kIddEqualizer).Check(kIdcEquOn).Select(kIdcEquPresets, 8).Ok();
  EXPECT_TRUE(p.h.Command(kCmdEqualizer));
  dialogs.On(kIddEqualizer).Slide(kIdcEquSlider[0], 100).Cancel();
  EXPECT_TRUE(p.h.Command(kCmdEqualizer));
  EXPECT_EQ(s.EqualiserPreset, "Hip-Hop");
  EXPECT_DOUBLE_EQ(s.EqualiserGains[0], 4.5);
  EXPECT_DOUBLE_EQ(live.EqualiserGains[0].load(), 4.5);
  EXPECT_EQ(s.EqualiserOn, 1);

  // Deleting the entry before the slot selects the slot.
  prompts.Clear();
  prompts.AnswerMessageBox(qxui::kIdOk);
  dialogs.On(kIddEqualizer).Select(kIdcEquPresets, 22).Click(kIdcEquRegister).Run([&](qxui::Dialog& d) {
    EXPECT_EQ(d.Item(kIdcEquPresets).Count(), 23);
    EXPECT_EQ(d.Item(kIdcEquPresets).CurSel(), 22);
    EXPECT_EQ(caption(d), "登録");
  });
  EXPECT_TRUE(p.h.Command(kCmdEqualizer));
  EXPECT_EQ(Messages(prompts), std::vector<std::string>{"テストの登録を削除します"});
  ASSERT_EQ(ReadPresetFile(store, &file), 1);
  EXPECT_EQ(file.size(), 23u);

  // Export, a damaged import (the list stays), a good import, a reset.
  const std::string exported = scratch.File("書き出し.qxveq"), damaged = scratch.File("bad.qxveq"),
                    two = scratch.File("two.qxveq");
  std::ofstream(damaged, std::ios::binary) << std::string("\xff\xff\xff\xff", 4);
  ASSERT_EQ(
      WritePresetFile(two, {EqualizerPreset{"六", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3}}, EqualizerPreset{"枠", {}}}), 1);
  prompts.Clear();
  for (int i = 0; i < 4; ++i) prompts.AnswerMessageBox(qxui::kIdOk);
  prompts.AnswerPath(exported);
  prompts.AnswerPath(damaged);
  prompts.AnswerPath(two);
  dialogs.On(kIddEqualizer)
      .Click(kIdcEquExport)
      .Click(kIdcEquImport)
      .Run([&](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcEquPresets).Count(), 23) << "a damaged file keeps the list"; })
      .Click(kIdcEquImport)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcEquPresets).Count(), 2);
        EXPECT_EQ(d.Item(kIdcEquPresets).CurSel(), 0);
        EXPECT_EQ(d.Item(kIdcEquSlider[0]).Pos(), -60);
        EXPECT_EQ(d.Item(kIdcEquSlider[10]).Pos(), 30);
        EXPECT_DOUBLE_EQ(live.EqualiserGains[0].load(), 6.0);
      })
      .Click(kIdcEquReset)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcEquPresets).Count(), 23);
        EXPECT_EQ(d.Item(kIdcEquPresets).ItemText(d.Item(kIdcEquPresets).CurSel()), "Flat");
        EXPECT_EQ(d.Item(kIdcEquSlider[0]).Pos(), 0);
        EXPECT_DOUBLE_EQ(live.EqualiserGains[0].load(), 6.0) << "the gains in force wait for a slider or OK";
      })
      .Cancel();
  EXPECT_TRUE(p.h.Command(kCmdEqualizer));
  std::vector<qxui::PromptRecord> chooser;
  for (const qxui::PromptRecord& r : prompts.Records())
    if (r.kind != qxui::PromptKind::MessageBox) chooser.push_back(r);
  ASSERT_EQ(chooser.size(), 3u);
  EXPECT_EQ(chooser[0].kind, qxui::PromptKind::SaveFile);
  EXPECT_EQ(chooser[0].text, "プリセット登録の保存");
  EXPECT_EQ(chooser[0].initial, "新しいプリセット登録");
  EXPECT_EQ(chooser[1].text, "プリセット登録の読み込み");
  ASSERT_EQ(ReadPresetFile(exported, &file), 1);
  EXPECT_EQ(file.size(), 23u);
  ASSERT_EQ(ReadPresetFile(store, &file), 1);
  EXPECT_EQ(file.size(), 23u) << "reset";
  EXPECT_DOUBLE_EQ(live.EqualiserGains[0].load(), 4.5) << "Cancel";
  EXPECT_EQ(p.h.Close(), 0);
}

// The settings record keeps the chosen preset's name in 127 UTF-16 units:
// a longer name is refused at registration with a message, and a longer
// one from a preset file, cut by the record, is still the one chosen at
// the next opening (not the first preset).
TEST(PlayerSettingsDialogs, EqualizerPresetNamesLongerThanTheRecordHolds) {
  qxtest::ScratchDir scratch("settings_eq_long");
  Player p("player/settings");
  ASSERT_TRUE(p.Start());
  PlayerSettings& s = p.App().Settings();
  qxui::DialogScript& dialogs = p.h.Dialogs();
  qxui::PromptScript& prompts = p.h.Prompts();
  // The settings as the next start reads them back.
  auto restart = [&] {
    std::vector<uint8_t> bytes(kPlayerSettingsBytes);
    EncodePlayerSettings(s, bytes.data());
    ASSERT_TRUE(DecodePlayerSettings(bytes.data(), bytes.size(), &s));
  };
  std::string chosen;
  auto open = [&] {
    chosen.clear();
    dialogs.On(kIddEqualizer)
        .Run([&](qxui::Dialog& d) { chosen = d.Item(kIdcEquPresets).ItemText(d.Item(kIdcEquPresets).CurSel()); })
        .Cancel();
    EXPECT_TRUE(p.h.Command(kCmdEqualizer));
    return chosen;
  };
  // Units, not bytes: 127 units in 129 bytes fit, 128 do not.
  const std::string longest = std::string(126, 'a') + "長", tooLong = "a" + longest;

  dialogs.On(kIddEqualizer).Check(kIdcEquOn).Slide(kIdcEquSlider[0], -45).Click(kIdcEquRegister).Ok();
  dialogs.On(kIddAdrInput).Set(kIdcAdrEdit, tooLong).Ok();
  dialogs.On(kIddAdrInput).Set(kIdcAdrEdit, longest).Ok();
  EXPECT_TRUE(p.h.Command(kCmdEqualizer));
  EXPECT_EQ(dialogs.Count(kIddAdrInput), 2u);
  EXPECT_EQ(Messages(prompts), std::vector<std::string>{kPresetNameTooLongMessage});
  restart();
  EXPECT_EQ(s.EqualiserPreset, longest);
  EXPECT_EQ(open(), longest);

  // From a file: 200 bytes, and 126 units then a character of two units
  // (the record cuts before the pair).
  const std::string ascii(200, 'e'), pair = std::string(126, 'p') + "\xF0\x9F\x8E\xB5" + "tail";
  const std::string file = scratch.File("long.qxveq");
  ASSERT_EQ(WritePresetFile(file, {EqualizerPreset{"Flat", {}}, EqualizerPreset{ascii, {3}},
                                   EqualizerPreset{std::string(200, 'e') + "2", {4}}, EqualizerPreset{pair, {5}},
                                   EqualizerPreset{kCustomPresetName, {}}}),
            1);
  for (const auto& [index, name] : std::vector<std::pair<int, std::string>>{{1, ascii}, {3, pair}}) {
    SCOPED_TRACE(index);
    prompts.Clear();
    prompts.AnswerMessageBox(qxui::kIdOk);
    prompts.AnswerPath(file);
    dialogs.On(kIddEqualizer).Click(kIdcEquImport).Select(kIdcEquPresets, index).Ok();
    EXPECT_TRUE(p.h.Command(kCmdEqualizer));
    restart();
    EXPECT_NE(s.EqualiserPreset, name) << "the record cuts it";
    EXPECT_EQ(open(), name);
  }
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerSettingsDialogs, EqualizerShapesTheSoundWhileOpen) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string movie = avtest::Shared().Dir() + "/settings-1khz-60s.mp4";
  if (!fs::exists(movie)) {
    const std::string part = PartName(movie);
    ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i color=c=black:size=64x48:rate=10:duration=60 "
                                 "-f lavfi -i sine=frequency=1000:duration=60 -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p -c:a aac -shortest '" +
                                 part + "'"),
              0);
    fs::rename(part, movie);
  }
  Player p("player/settings");
  ASSERT_TRUE(p.Start({movie}));
  ASSERT_TRUE(p.h.RunUntil([&] { return p.played.load() != nullptr; }));
  FakeAudioSink& sink = *p.played.load();
  ASSERT_EQ(sink.Format().bits, 16);
  auto peakAfter = [&](double wait) { return PlayedPeakAfter(p, sink, wait); };
  int plain = 0;
  qxtest::StepUntil([&] { plain = peakAfter(0.1); }, [&] { return plain > 500; });
  ASSERT_GT(plain, 500) << "the tone plays";
  int lifted = 0;
  p.h.Dialogs()
      .On(kIddEqualizer)
      .Check(kIdcEquOn)
      .Slide(kIdcEquSlider[5], -120)
      // The ring and the device's buffers run a second or more ahead of the
      // gains: the lift is waited for in sound played, then measured.
      .Run([&](qxui::Dialog&) {
        qxtest::StepUntil([&] { lifted = peakAfter(0.1); }, [&] { return lifted >= 2 * plain; });
        lifted = peakAfter(0.3);
      })
      .Cancel();
  EXPECT_TRUE(p.h.Command(kCmdEqualizer));
  const double db = 20 * std::log10(double(lifted) / plain);
  EXPECT_GT(db, 9.0) << lifted << " against " << plain;
  EXPECT_LT(db, 14.0) << lifted << " against " << plain;
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerSettingsDialogs, SnapshotIsTheFrameShownAsAnOpaquePng) {
  const std::string movie = NumberedMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("settings_snapshot");
  Player p("player/settings");
  ASSERT_TRUE(p.Start());
  EXPECT_FALSE(p.h.State(kCmdSnapshot).enabled) << "nothing open";
  auto item = std::make_unique<CLibItem>();
  item->SetPath(movie);
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  p.App().worker.PostDouble(kCmdSeekEnd, 1.2);
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.h.State(kCmdSnapshot).enabled);
  qxui::PromptScript& prompts = p.h.Prompts();
  const std::string shot = scratch.File("スナップショット.png");
  prompts.AnswerPath(shot);
  EXPECT_TRUE(p.h.Command(kCmdSnapshot));
  ASSERT_FALSE(prompts.Records().empty());
  EXPECT_EQ(prompts.Records()[0].kind, qxui::PromptKind::SaveFile);
  EXPECT_EQ(prompts.Records()[0].initial, "スナップショット");
  EXPECT_TRUE(Messages(prompts).empty());
  qx::PictureInfo info;
  ASSERT_EQ(qx::ProbePicture(shot, &info), qx::kPictureOk);
  EXPECT_EQ(info.kind, qx::PictureKind::kPng);
  EXPECT_EQ(info.bitCount, 24) << "opaque";
  // ffmpeg's own decode of the same frame.
  const std::string reference = scratch.File("reference.png");
  ASSERT_EQ(
      qxtest::RunCommand("ffmpeg -v error -nostdin -y -ss 1.2 -i '" + movie + "' -frames:v 1 '" + reference + "'"), 0);
  qx::DecodedPicture mine, theirs;
  ASSERT_EQ(qx::DecodePicture(shot, &mine), qx::kPictureOk);
  ASSERT_EQ(qx::DecodePicture(reference, &theirs), qx::kPictureOk);
  ASSERT_EQ(mine.width, 96);
  ASSERT_EQ(mine.height, 64);
  ASSERT_EQ(theirs.width, mine.width);
  ASSERT_EQ(theirs.height, mine.height);
  int worst = 0;
  for (size_t i = 0; i < mine.Bytes(); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(mine.pixels[i], 0xFF);
      continue;
    }
    worst = std::max(worst, std::abs(int(mine.pixels[i]) - int(theirs.pixels[i])));
  }
  EXPECT_LE(worst, 3) << "the frame ffmpeg decodes at 1.2 s";
  // Frame 12's grey (16 + 96 in studio range), not a neighbour's.
  EXPECT_NEAR(mine.pixels[1], (16 + 8 * 12 - 16) * 255.0 / 219.0, 4);

  // A target that cannot be written: the message, and no file.
  prompts.Clear();
  const std::string bad = scratch.File("ない/shot.png");
  prompts.AnswerPath(bad);
  EXPECT_TRUE(p.h.Command(kCmdSnapshot));
  EXPECT_EQ(Messages(prompts), std::vector<std::string>{kFileOpFailedMessage});
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerSettingsDialogs, OnlineHelpOpensOurPage) {
  Player p("player/settings");
  ASSERT_TRUE(p.Start());
  EXPECT_TRUE(p.h.State(kCmdOnlineHelp).enabled);
  p.h.Prompts().AnswerUrl(true);
  EXPECT_TRUE(p.h.Command(kCmdOnlineHelp));
  const std::vector<qxui::PromptRecord> r = p.h.Prompts().Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, qxui::PromptKind::Url);
  EXPECT_EQ(r[0].text.rfind("file://", 0), 0u) << r[0].text;
  EXPECT_NE(r[0].text.find("/QXVPlayerW/help.html"), std::string::npos) << r[0].text;
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace playertest
