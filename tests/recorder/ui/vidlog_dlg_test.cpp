// The recorder's main dialog run in process, offscreen, with synthetic
// devices on the manual clock: the start-up, the controls by id, recording
// and monitor output from the record button (the files checked with
// ffprobe), limits, the automatic restart, the scheduled start, still
// pictures, the close, the virtual camera's settings program, the preview's
// menu, zoom and simple view, and the owner-drawn buttons.
#include "recorder/ui/vidlog_dlg.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/camera/camera_property_sheet.h"
#include "common/mixer_settings/video_mixer_settings.h"
#include "common/ui/about_dlg.h"
#include "engine/media/capture/devices.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/manual_clock.h"
#include "platform/text.h"
#include "recorder/ui/resource.h"
#include "recorder/ui/vidlog_app.h"
#include "tests/engine/media/capture/camera_control_table.h"
#include "tests/recorder/core/recorder_probe.h"
#include "tests/recorder/ui/vidlog_dlg_fixture.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/program_icon_check.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::recorder {
namespace {

// The start-up selects the remembered device and format by name; the record
// button records 2 s of camera and tone into a QXV movie whose frames,
// span and sound ffprobe reads. Screenshots: idle, recording, monitor.
TEST_F(VidlogDlg, RecordsTwoSecondsFromTheRecordButton) {
  if (!qxtest::HaveProgram("ffprobe")) {
    QX_SKIP_WITHOUT_TOOL("ffprobe");
  }
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Second", "lavfi", "testsrc2=s=160x120:r=15");
  const std::string path = out + "two.qxv";
  Run(
      [&](CVidlogDlg& d) {
        Open(d);
        EXPECT_EQ(d.Item(kIdcDevice).ItemText(d.Item(kIdcDevice).CurSel()), "Second");
        EXPECT_EQ(d.session->Width(), 160);
        d.Item(kIdcDevice).Select(0);
        Frames(d, 3);
        EXPECT_EQ(d.session->Width(), 320);
        EXPECT_EQ(d.Text(), "QX-Webカメラレコーダー");
        EXPECT_TRUE(d.Item(kIdcRecord).IsEnabled());
        d.Item(kIdcAudio).Select(d.Item(kIdcAudio).FindStringExact("Tone"));
        EXPECT_TRUE(d.Item(kIdcAgc).IsEnabled());
        std::string entry;
        d.SendMessage(qxui::kWmApp + 1, 14, reinterpret_cast<intptr_t>(&entry));
        EXPECT_EQ(entry, "Tone");
        SetOutput(d, path, kOutputQxv);
        h.Screenshot(d, "dialog_idle");
        StartRecording(d);
        EXPECT_EQ(d.Item(kIdcRecord).Text(), "終了(&R)");
        EXPECT_EQ(d.groupCaption, "ビデオ入力 (録画中)");
        EXPECT_FALSE(d.Item(kIdcDevice).IsEnabled());
        Advance(2000);
        h.Screenshot(d, "dialog_recording");
        d.Item(kIdcRecord).Click();
        EXPECT_EQ(d.flags.recording.load(), 0);
        EXPECT_EQ(d.Item(kIdcRecord).Text(), "録画(&R)");
        EXPECT_EQ(d.groupCaption, "ビデオ入力");
        EXPECT_TRUE(d.Item(kIdcDevice).IsEnabled());
        // Monitor output.
        d.Item(kIdcOutputFormat).Select(kOutputMonitor);
        EXPECT_EQ(d.flags.monitorOutput.load(), 1);
        d.Item(kIdcRecord).Click();
        EXPECT_EQ(d.groupCaption, "ビデオ入力 (モニター出力中)");
        Advance(300);
        h.Screenshot(d, "dialog_monitor");
        d.Item(kIdcRecord).Click();
        d.Item(kIdcOutputFormat).Select(kOutputQxv);
        EXPECT_EQ(d.flags.monitorOutput.load(), 0);
      },
      [](CVidlogApp& a) { a.config.videoDeviceName.Set("Second"); });
  // The choices were stored.
  ASSERT_TRUE(Exists(path));
  MovieInfo* info = ReadMovieInfo(path.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_NEAR(info->totalFrames, 60, 1);
  FreeMovieInfo(info);
  EXPECT_NEAR(qxrectest::VideoSpan(path, 30), 2.0, 1.5 / 30);
  auto streams = qxrectest::Probe(path);
  EXPECT_EQ(streams["video"]["width"], "320");
  ASSERT_EQ(streams.count("audio"), 1u);
  const double audio = qxrectest::AudioSpan(path);
  EXPECT_NEAR(audio, 2.0, 0.25);
}

// No camera: string 102 and the program ends.
TEST_F(VidlogDlg, NoDeviceSaysSoAndCloses) {
  ClearSyntheticDevices();
  Run([&](CVidlogDlg& d) {
    clock_->Advance(1);
    EXPECT_TRUE(d.IsEnding());
  });
  const auto prompts = h.Prompts().Records();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].text, kIdsNoDevice);
  EXPECT_EQ(prompts[0].caption, kVidlogCaption);
}

// EnableControls in the idle and busy states, with monitor output,
// automatic restart, the audio entry and the number of formats.
TEST_F(VidlogDlg, EnableControlsTable) {
  AddSyntheticDevice(DeviceCategory::kVideoInput, "One format", "lavfi", "testsrc2=s=64x48:r=30");
  struct Row {
    int enable, monitor, autoRestart, audio;
    // Expected: path/browse/limits, output combo, date, device combo, agc, rate edit.
    bool path, outputCombo, date, device, agc, rate;
  };
  const Row rows[] = {
      {1, 0, 0, 0, true, true, true, true, false, true},  {0, 0, 0, 1, false, false, false, false, true, false},
      {1, 1, 0, 1, false, true, false, true, true, true}, {0, 1, 0, 0, false, false, false, false, false, false},
      {1, 0, 1, 0, true, true, false, true, false, true},
  };
  Run([&](CVidlogDlg& d) {
    Open(d);
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.enable << r.monitor << r.autoRestart << r.audio);
      d.flags.monitorOutput.store(r.monitor);
      d.app.config.autoRestart = r.autoRestart;
      d.Item(kIdcAudio).SetCurSel(r.audio);
      d.EnableControls(r.enable);
      for (int id : {kIdcOutputPath, kIdcBrowse, kIdcLimits}) EXPECT_EQ(d.Item(id).IsEnabled(), r.path) << id;
      EXPECT_EQ(d.Item(kIdcOutputFormat).IsEnabled(), r.outputCombo);
      EXPECT_EQ(d.Item(kIdcDateTime).IsEnabled(), r.date);
      for (int id : {kIdcDevice, kIdcFormat, kIdcAudio, kIdcRateLimitOn})
        EXPECT_EQ(d.Item(id).IsEnabled(), r.device) << id;
      EXPECT_EQ(d.Item(kIdcAgc).IsEnabled(), r.agc);
      EXPECT_EQ(d.Item(kIdcRateLimit).IsEnabled(), r.rate);
      // One format: the capture-format button stays off.
      EXPECT_FALSE(d.Item(kIdcFormatDialog).IsEnabled());
      // The output settings follow the path edit.
      EXPECT_EQ(d.Item(kIdcFormatSettings).IsEnabled(), r.path);
    }
    d.flags.monitorOutput.store(0);
    d.app.config.autoRestart = 0;
    // The rate edit follows the limit's check box.
    d.EnableControls(1);
    d.Item(kIdcRateLimitOn).Click();
    EXPECT_FALSE(d.Item(kIdcRateLimit).IsEnabled());
    // The worker's limit clock starts again with the next frame.
    EXPECT_EQ(d.flags.frameRateLimitRestart.load(), 1);
    Frames(d, 2);
    EXPECT_TRUE(qxui::WaitWhileProcessing([&] { return d.flags.frameRateLimitRestart.load() == 0; }, qxtest::kHangMs));
    d.Item(kIdcRateLimitOn).Click();
    EXPECT_TRUE(d.Item(kIdcRateLimit).IsEnabled());
  });
}

TEST(VidlogTexts, FormatElapsedInItsThreeForms) {
  EXPECT_EQ(FormatElapsedMs(0), "0秒");
  EXPECT_EQ(FormatElapsedMs(59'999), "59秒");
  EXPECT_EQ(FormatElapsedMs(60'000), "1分 0秒");
  EXPECT_EQ(FormatElapsedMs(3'599'000), "59分 59秒");
  EXPECT_EQ(FormatElapsedMs(3'600'000), "1時間 0分 0秒");
  EXPECT_EQ(FormatElapsedMs(3'600'000 * 25 + 61'000), "25時間 1分 1秒");
}

// The output name: the extension and the stamp go by the last path
// component, and MP4 forces its extension first.
TEST(VidlogTexts, OutputNames) {
  const qx::LocalTime t{2024, 4, 1, 1, 9, 5, 7, 0};
  struct Row {
    const char* path;
    int format;
    bool stamp;
    const char* file;
    const char* pathAfter;
  };
  const Row rows[] = {
      {"/v/rec.qxv", kOutputQxv, false, "/v/rec.qxv", "/v/rec.qxv"},
      {"/v/rec.qxv", kOutputQxv, true, "/v/rec_20240401_090507.qxv", "/v/rec.qxv"},
      {"/v/rec", kOutputAvi, true, "/v/rec_20240401_090507", "/v/rec"},
      {"/rec.d/out", kOutputWmv, true, "/rec.d/out_20240401_090507", "/rec.d/out"},
      {"/rec.d/out.wmv", kOutputWmv, true, "/rec.d/out_20240401_090507.wmv", "/rec.d/out.wmv"},
      {"/v/rec.qxv", kOutputMp4, false, "/v/rec.mp4", "/v/rec.mp4"},
      {"/rec.d/out", kOutputMp4, true, "/rec.d/out_20240401_090507.mp4", "/rec.d/out.mp4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    std::string p = r.path;
    EXPECT_EQ(ComposeOutputName(&p, r.format, r.stamp, t), r.file);
    EXPECT_EQ(p, r.pathAfter);
  }
}

// Status texts, tool tips and the group box's colours per tick while
// recording, paused and in monitor output.
TEST_F(VidlogDlg, StatusTextsTipsAndColours) {
  Run([&](CVidlogDlg& d) {
    Open(d);
    SetOutput(d, out + "s.qxv", kOutputQxv);
    EXPECT_EQ(d.BuildStatusText(), "出力: " + out + "s.qxv\nプレビュー中");
    EXPECT_EQ(d.ToolTipFor(kIdcOutputPath), out + "s.qxv");
    d.Item(kIdcRateLimit).SetText("12");
    EXPECT_EQ(d.ToolTipFor(kIdcRateLimit), "12FPS");
    EXPECT_EQ(d.GroupColour(), qxui::Rgb(255, 255, 0));
    d.Item(kIdcRecord).Click();
    ASSERT_EQ(d.flags.recording.load(), 1);
    // A minute into the recording (the start moved back), then a second.
    d.recordStartTick -= 60'000;
    Advance(1000);
    const std::string status = d.BuildStatusText();
    EXPECT_EQ(status.substr(0, status.find('\n')), "出力: " + out + "s.qxv");
    EXPECT_NE(status.find("\n録画中: 1分 1秒 "), std::string::npos) << status;
    EXPECT_NE(status.find("MB"), std::string::npos);
    EXPECT_NE(d.ToolTipFor(kIdcOutputPath).find("\n録画中: 1分 1秒 .. "), std::string::npos);
    // The field shows it as its tip, refreshed by the status ticks.
    EXPECT_NE(d.Item(kIdcOutputPath).ToolTip().find("\n録画中: 1分 1秒 .. "), std::string::npos);
    // Ticks 0..7 of ten yellow, 8 and 9 red; grey while paused.
    std::vector<qxui::Color> colours;
    for (int tick = 0; tick < 10; ++tick) {
      d.statusTicks = tick;
      colours.push_back(d.GroupColour());
    }
    EXPECT_EQ(colours[0], qxui::Rgb(255, 255, 0));
    EXPECT_EQ(colours[7], qxui::Rgb(255, 255, 0));
    EXPECT_EQ(colours[8], qxui::Rgb(255, 0, 0));
    EXPECT_EQ(colours[9], qxui::Rgb(255, 0, 0));
    d.preview.OnMenuCommand(kCmdPause);
    EXPECT_EQ(d.flags.paused.load(), 1);
    d.statusTicks = 3;
    EXPECT_EQ(d.GroupColour(), qxui::Rgb(200, 200, 200));
    d.statusTicks = 9;
    EXPECT_EQ(d.GroupColour(), qxui::Rgb(200, 200, 200));
    EXPECT_NE(d.BuildStatusText().find("\n一時停止中: 1分 1秒 "), std::string::npos);
    d.preview.OnMenuCommand(kCmdPause);
    d.Item(kIdcRecord).Click();
    // Monitor output: ticks 8 and 9 white, paused or not.
    d.Item(kIdcOutputFormat).Select(kOutputMonitor);
    EXPECT_EQ(d.BuildStatusText(), "出力: モニター\nプレビュー中");
    EXPECT_EQ(d.ToolTipFor(kIdcOutputPath), "モニター出力");
    d.Item(kIdcRecord).Click();
    ASSERT_EQ(d.flags.recording.load(), 1);
    Advance(5000);
    EXPECT_EQ(d.BuildStatusText(), "出力: モニター\n出力中: 5秒");
    d.statusTicks = 8;
    EXPECT_EQ(d.GroupColour(), qxui::Rgb(255, 255, 255));
    d.flags.paused.store(1);
    EXPECT_EQ(d.GroupColour(), qxui::Rgb(255, 255, 255));
    d.statusTicks = 1;
    EXPECT_EQ(d.GroupColour(), qxui::Rgb(200, 200, 200));
    d.flags.paused.store(0);
    d.Item(kIdcRecord).Click();
    d.Item(kIdcOutputFormat).Select(kOutputQxv);
  });
}

// A time limit stops the recording; with automatic restart and maxFiles 2
// the worker starts the next one, and after four stops only the two newest
// files are left. A size limit stops too.
TEST_F(VidlogDlg, LimitsAndAutomaticRestart) {
  Run([&](CVidlogDlg& d) {
    Open(d);
    SetOutput(d, out + "lim.qxv", kOutputQxv);
    d.app.configEx.timeLimitOn = 1;
    d.app.configEx.timeLimitHours = 0;
    d.app.configEx.timeLimitMinutes = 0;
    d.app.configEx.timeLimitSeconds = 1;
    d.app.config.autoRestart = 1;
    d.app.config.deleteOldFiles = 1;
    d.app.config.maxFiles = 2;
    d.Item(kIdcRecord).Click();
    ASSERT_EQ(d.flags.recording.load(), 1);
    EXPECT_EQ(d.groupCaption, "ビデオ入力 (録画中) [時間制限] [自動再開]");
    std::vector<std::string> files{d.outputFile};
    for (int stop = 0; stop < 4; ++stop) {
      // Each recording lasts 1 s; the worker starts the next one, whose
      // name differs by its stamp. Frames come until it has, however many
      // a busy machine needs.
      Advance(1100, 300);
      qxtest::StepUntil([&] { Frames(d, 1); }, [&] { return d.flags.recording.load() != 0; });
      ASSERT_EQ(d.flags.recording.load(), 1) << stop;
      files.push_back(d.outputFile);
    }
    d.app.config.autoRestart = 0;
    d.app.configEx.timeLimitOn = 0;
    d.Item(kIdcRecord).Click();
    // Five files were made; the rotation left the newest two.
    ASSERT_EQ(files.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Exists(files[i]), i >= 3) << files[i];
    MovieInfo* info = ReadMovieInfo(files[3].c_str());
    ASSERT_NE(info, nullptr);
    // The time limit ended it after a second: no more than a second's
    // frames. (Fewer when a busy machine let the short settle time of the
    // restarts run out before a frame was written.)
    EXPECT_GE(info->totalFrames, 1);
    EXPECT_LE(info->totalFrames, 34);
    FreeMovieInfo(info);
    // A size limit of 1 MB.
    d.app.configEx.sizeLimitOn = 1;
    d.app.configEx.sizeLimitMB = 1;
    d.Item(kIdcOutputFormat).Select(kOutputAvi);
    d.Item(kIdcRecord).Click();
    ASSERT_EQ(d.flags.recording.load(), 1);
    EXPECT_EQ(d.groupCaption, "ビデオ入力 (録画中) [サイズ制限]");
    qxtest::StepUntil([&] { Advance(100); }, [&] { return d.flags.recording.load() == 0; });
    EXPECT_EQ(d.flags.recording.load(), 0);
    struct stat st;
    ASSERT_EQ(stat(d.outputFile.c_str(), &st), 0);
    EXPECT_GE(st.st_size, 1048576);
    d.app.configEx.sizeLimitOn = 0;
  });
}

// The scheduled start waits, showing its time, and fires inside its minute.
TEST_F(VidlogDlg, ScheduledStartFiresInsideItsMinute) {
  Run([&](CVidlogDlg& d) {
    clock_->SetWallClock(qx::LocalTime{2024, 4, 1, 1, 10, 58, 30, 0});
    Open(d);
    SetOutput(d, out + "sched.qxv", kOutputQxv);
    d.app.configEx.scheduledStartOn = 1;
    d.app.configEx.scheduledStartHour = 10;
    d.app.configEx.scheduledStartMinute = 59;
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.waitingForStart, 1);
    EXPECT_EQ(d.Item(kIdcRecord).Text(), "終了(&R)");
    Advance(1000);
    EXPECT_EQ(d.groupCaption, "ビデオ入力 (録画待機中 - 開始予定時刻 10時 59分)");
    EXPECT_EQ(d.flags.recording.load(), 0);
    Advance(28'000);
    EXPECT_EQ(d.flags.recording.load(), 0);
    Advance(2'000);  // 10:59:00.5
    EXPECT_EQ(d.flags.recording.load(), 1);
    EXPECT_EQ(d.waitingForStart, 0);
    EXPECT_EQ(d.groupCaption, "ビデオ入力 (録画中)");
    d.Item(kIdcRecord).Click();
    // Waiting can be ended with the button.
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.waitingForStart, 1);
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.waitingForStart, 0);
    EXPECT_FALSE(clock_->HasTimer(d.Handle(), kTimerScheduled));
    d.app.configEx.scheduledStartOn = 0;
  });
}

// A still picture: JPEG under the chosen name whatever its extension, the
// frame's size, close to the frame; without frames the 2000 ms message.
TEST_F(VidlogDlg, SavesStillPictures) {
  const bool tools = qxtest::HaveProgram("identify") && qxtest::HaveProgram("compare");
  const std::string still = out + "still.png";  // a JPEG all the same
  h.Prompts().AnswerPath(still);
  Run([&](CVidlogDlg& d) {
    Open(d);
    // Code 1 waits on the program clock, which its own polls move here: on a
    // loaded machine the worker may miss those 2000 ms; the message is then
    // shown and the command is given again, with a frame, for as long as a
    // hang bound allows.
    d.PostMessage(qxui::kWmApp + 1, 1, 0);
    for (int i = 0; i < 100 && !Exists(still); ++i) Frames(d, 1);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
    while (!Exists(still) && std::chrono::steady_clock::now() < giveUp) {
      Frames(d, 1);
      d.SaveStill();
    }
    ASSERT_TRUE(Exists(still));
    EXPECT_EQ(ReadAll(still).substr(0, 3), "\xFF\xD8\xFF");
    // The frame as the worker keeps it, for the comparison.
    int32_t w = 0, hh = 0;
    const std::vector<uint32_t> frame = d.worker->TakeStill(&w, &hh);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(hh, 240);
    qxui::Canvas c(w, hh);
    c.Blit(reinterpret_cast<const uint8_t*>(frame.data()), w, hh, true, 0, 0);
    c.SavePng(out + "frame.png");
    // No frames: the message after 2000 ms.
    d.StopVideoGraph();
    const size_t before = h.Prompts().Count(qxui::PromptKind::MessageBox);
    d.SaveStill();
    EXPECT_EQ(h.Prompts().Count(qxui::PromptKind::MessageBox), before + 1);
    EXPECT_EQ(h.Prompts().Records().back().text, "画像の取得が出来ませんでした");
    EXPECT_EQ(d.flags.stillRequested.load(), 0);
  });
  if (!tools) {
    QX_SKIP_WITHOUT_TOOL("identify/compare");
  }
  const std::string size = RunCapture("identify -format '%m %wx%h' '" + still + "'");
  EXPECT_EQ(size, "JPEG 320x240");
  // The frame moved on by a few frames between the still and the copy: the
  // test pattern's bars are the same; the mean error stays small.
  const std::string rmse = RunCapture("compare -metric RMSE '" + still + "' '" + out + "frame.png' null: 2>&1");
  const double normalised = std::atof(rmse.substr(rmse.find('(') + 1).c_str());
  EXPECT_LT(normalised, 0.12) << rmse;
}

// The close while recording: No keeps recording, Yes closes with a whole
// file.
TEST_F(VidlogDlg, CloseWhileRecordingAsksFirst) {
  const std::string path = out + "close.qxv";
  h.Prompts().AnswerMessageBox(qxui::kIdNo);
  h.Prompts().AnswerMessageBox(qxui::kIdYes);
  h.Dialogs().On(kIddInitialSel).Ok();
  h.Dialogs().On(kIddVidlog).Run([&](qxui::Dialog& dlg) {
    auto& d = static_cast<CVidlogDlg&>(dlg);
    Open(d);
    SetOutput(d, path, kOutputQxv);
    StartRecording(d);
    Advance(1000);
    // The close box.
    d.SendMessage(qxui::kWmClose);
    EXPECT_FALSE(d.IsEnding());
    EXPECT_EQ(d.flags.recording.load(), 1);
    Advance(1000);
    d.SendMessage(qxui::kWmClose);
    EXPECT_TRUE(d.IsEnding());
    EXPECT_EQ(d.flags.recording.load(), 0);
  });
  auto app = std::make_unique<CVidlogApp>();
  app->programFolder = h.HomeFile("program/");
  EXPECT_FALSE(h.Start(std::move(app)));
  const auto prompts = h.Prompts().Records();
  ASSERT_GE(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].text, "現在録画中です。\n録画を終了してアプリケーションを閉じます？");
  MovieInfo* info = ReadMovieInfo(path.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_NEAR(info->totalFrames, 60, 2);
  FreeMovieInfo(info);
}

// A full disk (here the file size limit of the process) during a recording:
// the first failed write stops the recording within a second, with the
// full-disk message naming the file, and what was written before plays, for
// every output kind.
TEST_F(VidlogDlg, AFullDiskStopsTheRecordingAndKeepsWhatWasWritten) {
  if (!qxtest::HaveProgram("ffprobe")) {
    QX_SKIP_WITHOUT_TOOL("ffprobe");
  }
  struct Case {
    int format;
    const char* name;
  } cases[] = {{kOutputQxv, "full.qxv"}, {kOutputMp4, "full.mp4"}, {kOutputAvi, "full.avi"}, {kOutputWmv, "full.wmv"}};
  std::vector<std::string> paths;
  std::vector<uint64_t> stopDelays;
  Run([&](CVidlogDlg& d) {
    Open(d);
    d.Item(kIdcAudio).Select(d.Item(kIdcAudio).FindStringExact("Tone"));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = out + c.name;
      paths.push_back(path);
      SetOutput(d, path, c.format);
      StartRecording(d);
      struct rlimit old {};
      getrlimit(RLIMIT_FSIZE, &old);
      void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = old;
      small.rlim_cur = 600 * 1024;
      setrlimit(RLIMIT_FSIZE, &small);
      // Until the writer fails, then until the recording has stopped.
      uint64_t failedAt = 0, stoppedAt = 0;
      qxtest::StepUntil(
          [&] {
            Advance(100);
            if (!failedAt && d.flags.writeFailed.load()) failedAt = clock_->Now();
          },
          [&] { return d.flags.recording.load() == 0; });
      stoppedAt = clock_->Now();
      setrlimit(RLIMIT_FSIZE, &old);
      signal(SIGXFSZ, oldHandler);
      EXPECT_EQ(d.flags.recording.load(), 0);
      EXPECT_NE(failedAt, 0u);
      stopDelays.push_back(stoppedAt - failedAt);
      EXPECT_LE(stoppedAt - failedAt, 1000u);
      EXPECT_EQ(d.Item(kIdcRecord).Text(), "録画(&R)");
      EXPECT_EQ(d.groupCaption, "ビデオ入力");
    }
  });
  const auto prompts = h.Prompts().Records();
  ASSERT_EQ(prompts.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_NE(prompts[i].text.find("ディスクの空き容量を確認して下さい"), std::string::npos) << prompts[i].text;
    EXPECT_NE(prompts[i].text.find(paths[i]), std::string::npos);
    EXPECT_EQ(prompts[i].flags & 0xF0, qxui::kMbIconWarning);
    // What reached the disk plays: pictures over a good part of a second.
    auto streams = qxrectest::Probe(paths[i]);
    ASSERT_EQ(streams.count("video"), 1u);
    EXPECT_GE(std::atoi(streams["video"]["nb_read_packets"].c_str()), 10);
    EXPECT_GE(qxrectest::VideoSpan(paths[i], 30), 0.5);
  }
}

// Record twice under one name: the first recording stays as it was, the
// second is numbered beside it.
TEST_F(VidlogDlg, RecordingAgainUnderTheSameNameKeepsTheFirst) {
  const std::string path = out + "same.qxv";
  std::string firstBytes;
  Run([&](CVidlogDlg& d) {
    Open(d);
    SetOutput(d, path, kOutputQxv);
    StartRecording(d);
    Advance(1000);
    d.Item(kIdcRecord).Click();
    firstBytes = ReadAll(path);
    StartRecording(d);
    EXPECT_EQ(d.outputFile, out + "same_2.qxv");
    Advance(500);
    d.Item(kIdcRecord).Click();
  });
  ASSERT_FALSE(firstBytes.empty());
  EXPECT_EQ(ReadAll(path), firstBytes);
  MovieInfo* info = ReadMovieInfo((out + "same_2.qxv").c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_NEAR(info->totalFrames, 15, 1);
  FreeMovieInfo(info);
  EXPECT_TRUE(h.Prompts().Records().empty());
}

// A long output path in Japanese folders records as any other while
// Config.bin's field can keep it whole (255 UTF-16 units, many more bytes);
// one unit more is refused with a message naming the field, left
// whole in its box, and nothing records.
TEST_F(VidlogDlg, OutputPathsUpToTheirFieldRecord) {
  std::string folder = out;
  while (qx::Utf16Length(folder) < 200) folder += "録画の保存先フォルダ/";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  std::string fits = folder + "録画";
  fits += std::string(kOutputPathUnits - 4 - qx::Utf16Length(fits), 'x') + ".qxv";
  ASSERT_EQ(qx::Utf16Length(fits), kOutputPathUnits);
  const std::string tooLong = fits.substr(0, fits.size() - 4) + "y.qxv";
  Run([&](CVidlogDlg& d) {
    Open(d);
    SetOutput(d, tooLong, kOutputQxv);
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.flags.recording.load(), 0);
    ASSERT_EQ(h.Prompts().Records().size(), 1u);
    EXPECT_EQ(h.Prompts().Records().back().text, "「出力ファイル」は 255 文字までで入力してください。");
    EXPECT_EQ(d.Item(kIdcOutputPath).Text(), tooLong);
    SetOutput(d, fits, kOutputQxv);
    StartRecording(d);
    Advance(500);
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.app.config.outputPath.Get(), fits);
  });
  EXPECT_GT(fits.size(), 400u);  // bytes: Japanese folders
  MovieInfo* info = ReadMovieInfo(fits.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_NEAR(info->totalFrames, 15, 1);
  FreeMovieInfo(info);
  EXPECT_FALSE(Exists(tooLong));
}

// 1078 on the virtual camera without its settings program: the question;
// Cancel ends; OK with a chosen program writes VMixerPath.bin (n = the
// number of characters, then the path and its NUL in UTF-16LE) and starts
// it; a remembered path that does not open asks again.
TEST_F(VidlogDlg, VideoMixerSettingsProgram) {
  AddSyntheticDevice(DeviceCategory::kVideoInput, kVideoMixerDevice, "lavfi", "testsrc2=s=64x48:r=30");
  const std::string stub = h.HomeFile("stub-mixer");
  const std::string mark = h.HomeFile("started");
  {
    std::ofstream f(stub);
    f << "#!/bin/sh\ntouch '" << mark << "'\n";
  }
  chmod(stub.c_str(), 0755);
  const std::string missing = "/opt/q x/QXVVMixer";
  h.Prompts().AnswerMessageBox(qxui::kIdCancel);
  h.Prompts().AnswerMessageBox(qxui::kIdOk);
  h.Prompts().AnswerPath(missing);
  h.Prompts().AnswerMessageBox(qxui::kIdOk);
  h.Prompts().AnswerPath(stub);
  std::string golden;
  Run(
      [&](CVidlogDlg& d) {
        Open(d);
        ASSERT_EQ(d.Item(kIdcDevice).ItemText(d.Item(kIdcDevice).CurSel()), kVideoMixerDevice);
        d.Item(kIdcDeviceSettings).Click();
        EXPECT_FALSE(Exists(d.app.videoMixerPathFile));
        d.Item(kIdcDeviceSettings).Click();
        EXPECT_EQ(d.app.videoMixerProgram, missing);
        golden = ReadAll(d.app.videoMixerPathFile);
        d.Item(kIdcDeviceSettings).Click();  // asks again: the remembered one does not open
        qxtest::WaitUntil([&] { return Exists(mark); });
      },
      [](CVidlogApp& a) {
        a.config.videoDeviceName.Set(kVideoMixerDevice);
        a.videoMixerProgram.clear();  // not one installed on this machine
      });
  const auto prompts = h.Prompts().Records();
  ASSERT_EQ(prompts.size(), 5u);
  EXPECT_EQ(prompts[0].text,
            "QXVビデオミキサーの設定プログラムが見つかりません。\nQXVVMixer.exeのパスを指定して下さい。");
  EXPECT_TRUE(Exists(mark));
  std::string expected("\x12\0\0\0", 4);
  for (char c : missing) expected += std::string{c, '\0'};
  expected += std::string(2, '\0');
  EXPECT_EQ(golden, expected);
  const std::string bin = ReadAll(h.HomeFile("Documents/Dreampaintbox/QXVidlog/VMixerPath.bin"));
  ASSERT_GE(bin.size(), 4u);
  int32_t count = 0;
  std::memcpy(&count, bin.data(), 4);
  EXPECT_EQ(count, static_cast<int32_t>(stub.size()));
  EXPECT_EQ(bin.size(), 4 + (size_t(count) + 1) * 2);
}

// 1078 on a V4L2 camera shows its pages captioned with the device name
// (here a table answers for the node); a camera without a node has none.
TEST_F(VidlogDlg, CameraSettingsPages) {
  h.Dialogs()
      .OnSheet("Camera")
      .Slide(CameraPropertySheet::ControlId(0), 40)
      .Run([](qxui::Dialog& page) { EXPECT_EQ(page.Item(CameraPropertySheet::ControlId(0) + 1).Text(), "40"); })
      .Ok();
  qxtest::CameraControlTable* table = nullptr;
  Run([&](CVidlogDlg& d) {
    Open(d);
    d.Item(kIdcDeviceSettings).Click();  // a synthetic device: no node, no pages
    EXPECT_EQ(h.Dialogs().Pending(), 1u);
    d.openCameraControls = [&](const MediaDevice& device) -> std::unique_ptr<V4l2Queries> {
      EXPECT_EQ(device.name, "Camera");
      auto t = std::make_unique<qxtest::CameraControlTable>();
      table = t.get();
      return t;
    };
    d.Item(kIdcDeviceSettings).Click();
    EXPECT_EQ(h.Dialogs().Pending(), 0u);
    EXPECT_TRUE(d.session->Capturing());  // the preview ran on beside the pages
  });
  EXPECT_NE(table, nullptr);
  EXPECT_TRUE(h.Prompts().Records().empty());
}

// The layout scale, the background menu's two commands, the limits dialog
// with automatic restart, the Enter key on a focused button, and the close
// with a value that does not validate: the dialog stays with its preview
// running. The values are stored in the settings on the way out.
TEST_F(VidlogDlg, ControlsDialogsAndStore) {
  h.Dialogs()
      .On(100)
      .Run([](qxui::Dialog& about) {
        EXPECT_TRUE(qxuitest::IconControlShowsProgramIcon(about, kIdcAboutIcon, kIdiMain));
      })
      .Cancel();
  h.Dialogs().On(kIddEnvSetup).Ok();
  h.Dialogs().On(kIddLimit).Check(kIdcAutoRestart, 1).Ok();
  Run([&](CVidlogDlg& d) {
    Open(d);
    EXPECT_TRUE(qxuitest::ShowsProgramIcon(d, kIdiMain));
    const double s = d.ClientSize().cx / 404.0;
    EXPECT_DOUBLE_EQ(d.app.layoutScale, s);
    const qxui::Rect r = d.preview.WindowRect();
    const qxui::Point origin = d.ClientToScreen(qxui::Point{0, 0});
    EXPECT_EQ(r.left - origin.x, static_cast<int>(40 * s));
    EXPECT_EQ(r.top - origin.y, static_cast<int>(65 * s));
    EXPECT_EQ(r.Width(), static_cast<int>(360 * s) - static_cast<int>(40 * s));
    d.OnSysCommand(kSysAbout);
    EXPECT_EQ(h.Dialogs().Count(100), 1u);
    d.flags.noiseSettingsChanged.store(0);
    d.OnSysCommand(kSysEnvSetup);
    EXPECT_EQ(h.Dialogs().Count(kIddEnvSetup), 1u);
    EXPECT_EQ(d.flags.noiseSettingsChanged.load(), 1);
    // Limits: automatic restart ticks and locks the date check box.
    d.Item(kIdcLimits).Click();
    EXPECT_EQ(d.app.config.autoRestart, 1);
    EXPECT_EQ(d.Item(kIdcDateTime).Check(), 1);
    EXPECT_FALSE(d.Item(kIdcDateTime).IsEnabled());
    d.app.config.autoRestart = 0;
    d.EnableControls(1);
    // Enter runs the focused owner-drawn button's command.
    SetOutput(d, out + "enter.qxv", kOutputQxv);
    d.Item(kIdcRecord).SetFocus();
    qxui::PumpEvents();
    d.Item(kIdcEnterKey).Click();
    EXPECT_EQ(d.flags.recording.load(), 1);
    Advance(300);
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.flags.recording.load(), 0);
    // A rate out of range: the close is refused and the preview goes on.
    d.Item(kIdcRateLimit).SetText("0");
    d.SendMessage(qxui::kWmClose);
    EXPECT_FALSE(d.IsEnding());
    EXPECT_TRUE(d.session->Capturing());
    EXPECT_EQ(h.Prompts().Records().back().text, "1 から 60 までの整数を入力してください。");
    d.Item(kIdcRateLimit).SetText("25");
    d.Item(kIdcTimeOverlay).Click();
    d.SendMessage(qxui::kWmClose);
    EXPECT_TRUE(d.IsEnding());
    EXPECT_FALSE(d.session->Capturing());
  });
  // Config.bin holds what the controls showed.
  VidlogConfig c{};
  const std::string b = ReadAll(h.HomeFile("Documents/Dreampaintbox/QXVidlog/Config.bin"));
  ASSERT_GE(b.size(), sizeof c);
  std::memcpy(&c, b.data(), sizeof c);
  EXPECT_EQ(c.frameRateLimit, 25);
  EXPECT_EQ(c.timeOverlayOn, 1);
  EXPECT_EQ(c.outputFormat, kOutputQxv);
  EXPECT_EQ(c.outputPath.Get(), out + "enter.qxv");
  EXPECT_EQ(c.videoDeviceName.Get(), "Camera");
  EXPECT_EQ(c.videoFormatName.Get(), "320 x 240  30 Frame/Sec (Unknown Type)");
  EXPECT_EQ(c.audioDeviceName.Get(), "使用しない");
}

// The preview's menu per state.
TEST(VidlogPreviewMenu, ContentsPerState) {
  auto texts = [](const qxui::MenuItem& m) {
    std::vector<int> ids;
    for (const auto& i : m.items) ids.push_back(i.id);
    return ids;
  };
  PreviewMenuState idle;
  qxui::MenuItem m = BuildPreviewMenu(idle);
  EXPECT_EQ(m.Find(kCmdPause), nullptr);
  EXPECT_EQ(m.Find(kCmdFlush), nullptr);
  EXPECT_EQ(m.Find(kCmdRecordToggle)->text, "録画開始");
  PreviewMenuState rec;
  rec.recording = true;
  rec.writerKind = kOutputMp4;
  rec.paused = true;
  m = BuildPreviewMenu(rec);
  ASSERT_NE(m.Find(kCmdPause), nullptr);
  EXPECT_EQ(m.items[12].id, kCmdPause);
  EXPECT_TRUE(m.items[13].IsSeparator());
  EXPECT_EQ(m.Find(kCmdPause)->checked, 1);
  EXPECT_EQ(m.Find(kCmdFlush), nullptr);
  EXPECT_EQ(m.Find(kCmdRecordToggle)->text, "録画終了");
  PreviewMenuState qxv = rec;
  qxv.writerKind = kOutputQxv;
  qxv.paused = false;
  qxv.simpleView = qxv.noiseFilterOn = qxv.motionDetectOn = true;
  m = BuildPreviewMenu(qxv);
  ASSERT_NE(m.Find(kCmdFlush), nullptr);
  EXPECT_EQ(m.Find(kCmdPause)->checked, 0);
  EXPECT_EQ(m.Find(kCmdSimpleView)->checked, 1);
  EXPECT_EQ(m.Find(kCmdNoiseFilterAlias)->checked, 1);
  EXPECT_EQ(m.Find(kCmdMotionAlias)->checked, 1);
  PreviewMenuState monitor = qxv;
  monitor.monitor = true;
  m = BuildPreviewMenu(monitor);
  EXPECT_EQ(m.Find(kCmdFlush), nullptr);
  PreviewMenuState waiting;
  waiting.waitingForStart = true;
  m = BuildPreviewMenu(waiting);
  EXPECT_EQ(m.Find(kCmdRecordToggle)->text, "録画終了");
  EXPECT_EQ(m.Find(kCmdPause), nullptr);
  (void)texts;
}

// Zoom and pan by the preview's codes and the mouse, the right click that
// leaves zoom mode, simple view and its aspect fit, and the menus' pictures.
TEST_F(VidlogDlg, PreviewZoomPanAndSimpleView) {
  Run([&](CVidlogDlg& d) {
    Open(d);
    CSampleGrabberCB& g = d.session->VideoGrabber();
    CWndVideo& p = d.preview;
    // The menus' pictures: idle (popup 0) and a QXV recording (popup 1).
    qxui::Menu menu = PreviewMenu();
    h.SaveMenuScreenshot(*menu.SubMenu(0), "preview_menu_0", &d);
    h.SaveMenuScreenshot(*menu.SubMenu(1), "preview_menu_1", &d);
    // The middle button enters zoom and pan mode; the wheel zooms by 10.
    qxuitest::MouseClick(p, QPoint(50, 50), Qt::MiddleButton);
    EXPECT_EQ(p.zoomPanMode, 1);
    EXPECT_EQ(p.CurrentCursor(), qxui::CursorShape::Cross);
    // The codes are posted to the dialog.
    auto zoomBecomes = [&](int32_t z) {
      return qxui::WaitWhileProcessing([&] { return g.zoom.load() == z; }, qxtest::kHangMs);
    };
    qxuitest::Wheel(p, QPoint(50, 50), 0, -120);
    EXPECT_TRUE(zoomBecomes(110));
    qxuitest::Wheel(p, QPoint(50, 50), 0, 120);
    qxuitest::Wheel(p, QPoint(50, 50), 0, 120);
    EXPECT_TRUE(zoomBecomes(100));
    qxuitest::RunPosted();
    EXPECT_EQ(g.zoom.load(), 100);
    for (int i = 0; i < 80; ++i) d.OnAppMessage(2, 10);
    EXPECT_EQ(g.zoom.load(), 800);
    // Codes 5, 11 and 12 from the remembered zoom; 6 pans.
    g.zoom.store(200);
    d.OnAppMessage(5, 0);
    d.OnAppMessage(11, 50);
    EXPECT_EQ(g.zoom.load(), 250);
    d.OnAppMessage(12, 150);
    EXPECT_EQ(g.zoom.load(), 100);
    d.OnAppMessage(11, 5000);
    EXPECT_EQ(g.zoom.load(), 800);
    g.zoom.store(200);
    d.OnAppMessage(5, 0);
    const qxui::Size c = p.ClientSize();
    qxui::Point delta{c.cx / 4, c.cy / 4};
    d.OnAppMessage(6, reinterpret_cast<intptr_t>(&delta));
    EXPECT_NEAR(g.zoomCenterX.load(), 0.5 - 0.25 / 2, 0.01);
    EXPECT_NEAR(g.zoomCenterY.load(), 0.5 + 0.25 / 2, 0.01);
    // A double click switches to zoom drags; a drag down zooms in.
    qxuitest::MouseDoubleClick(p, QPoint(50, 50));
    EXPECT_EQ(p.zoomDrag, 1);
    EXPECT_EQ(p.CurrentCursor(), qxui::CursorShape::SizeAll);
    // A right click only leaves the mode: no menu.
    const size_t menus = h.Prompts().Count(qxui::PromptKind::Menu);
    qxuitest::MouseClick(p, QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(p.zoomPanMode, 0);
    EXPECT_EQ(h.Prompts().Count(qxui::PromptKind::Menu), menus);
    qxuitest::MouseClick(p, QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(h.Prompts().Count(qxui::PromptKind::Menu), menus + 1);
    // A two-finger tap shows the menu through timer 2000.
    qxuitest::TwoFingerTap(p, QPoint(40, 40), QPoint(80, 40));
    EXPECT_TRUE(clock_->HasTimer(p.Handle(), kTimerTap));
    clock_->Advance(1);
    EXPECT_EQ(h.Prompts().Count(qxui::PromptKind::Menu), menus + 2);
    EXPECT_EQ(p.lastMenu.Find(kCmdPause), nullptr);
    g.zoom.store(100);
    g.zoomCenterX.store(0.5);
    g.zoomCenterY.store(0.5);
    // Simple view: a top-level window, the dialog hidden; code 4 fits it.
    p.OnMenuCommand(kCmdSimpleView);
    EXPECT_EQ(p.simpleView, 1);
    EXPECT_FALSE(d.IsVisible());
    EXPECT_EQ(p.Parent(), nullptr);
    const qxui::Rect r = p.WindowRect();
    p.Move(qxui::Rect{r.left, r.top, r.left + 500, r.top + 200});
    qxuitest::RunPosted();
    // A double click in simple view posts code 4.
    qxuitest::MouseDoubleClick(p, QPoint(20, 20));
    qxui::WaitWhileProcessing([&] { return p.ClientSize().cx < 400; }, qxtest::kHangMs);
    const qxui::Size fit = p.ClientSize();
    EXPECT_NEAR(double(fit.cx) / fit.cy, 320.0 / 240.0, 0.02) << fit.cx << "x" << fit.cy;
    Frames(d, 2);
    h.Screenshot(p, "simple_view");
    // The status tip in the bottom-right eighth.
    qxuitest::MouseMove(p, QPoint(fit.cx - 2, fit.cy - 2));
    EXPECT_EQ(p.tipText, "出力: " + d.Item(kIdcOutputPath).Text() + "\nプレビュー中");
    p.OnMenuCommand(kCmdSimpleView);
    EXPECT_EQ(p.simpleView, 0);
    EXPECT_TRUE(d.IsVisible());
    EXPECT_EQ(p.Parent(), &d);
  });
}

// The owner-drawn buttons: the normal bitmap with grey text when disabled,
// the focus rectangle and hasFocus.
TEST(VidlogButton, PixelsDisabledAndFocused) {
  CMyButton b;
  qxui::Canvas c(120, 30);
  auto px = [&](int x, int y) {
    const uint8_t* p = c.Bits() + y * c.Stride() + x * 4;
    return qxui::Rgb(p[2], p[1], p[0]);
  };
  auto countColour = [&](qxui::Color col) {
    int n = 0;
    for (int y = 0; y < c.Height(); ++y)
      for (int x = 0; x < c.Width(); ++x) n += px(x, y) == col;
    return n;
  };
  b.DrawItem(c, "参照(&F)", qxui::kOdsDisabled, 1.0);
  EXPECT_GT(countColour(qxui::Rgb(160, 160, 160)), 10);
  EXPECT_EQ(countColour(qxui::Rgb(0, 0, 0)), 0);
  EXPECT_EQ(b.hasFocus, 0);
  const qxui::Color top = px(60, 3);
  // Pressed: the darker bitmap; enabled: black text.
  qxui::Canvas normal(120, 30);
  b.DrawItem(normal, "参照(&F)", 0, 1.0);
  b.DrawItem(c, "参照(&F)", qxui::kOdsSelected, 1.0);
  EXPECT_LT(qxui::GreenOf(px(60, 3)), qxui::GreenOf(top));
  b.DrawItem(c, "参照(&F)", qxui::kOdsFocus, 1.0);
  EXPECT_EQ(b.hasFocus, 1);
  // The focus rectangle 2 pixels inside.
  EXPECT_EQ(px(2, 15), qxui::Rgb(0, 0, 0));
  EXPECT_EQ(px(117, 15), qxui::Rgb(0, 0, 0));
  EXPECT_NE(px(1, 15), qxui::Rgb(0, 0, 0));
  c.SavePng(qxtest::BuildDir() + "/test-artifacts/recorder/button_focused.png");
}

#ifdef QX_VCAM_MODULE
// The suite's virtual camera, registered in the temporary home, is listed
// among the cameras; the dialog records 2 s from it (in real time: the
// camera's module paces on its own clock) into a QXV movie that ffprobe
// reads; the frames are the picture the camera composes.
TEST(VidlogVirtualCamera, ListsTheCameraAndRecordsTwoSeconds) {
  if (!qxtest::HaveProgram("ffprobe")) {
    QX_SKIP_WITHOUT_TOOL("ffprobe");
  }
  qxuitest::ProgramHarness h("recorder");
  void* module = dlopen(QX_VCAM_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!module) GTEST_SKIP() << "the virtual camera's module does not load: " << dlerror();
  // The camera composes one picture: a 320x240 canvas, red on the left
  // half, blue on the right.
  const std::string png = h.HomeFile("layer.png");
  {
    qxui::Canvas c(320, 240);
    c.FillRect(0, 0, 160, 240, qxui::Rgb(255, 0, 0));
    c.FillRect(160, 0, 160, 240, qxui::Rgb(0, 0, 255));
    ASSERT_TRUE(c.SavePng(png));
  }
  qx::VideoMixerConfig mix;
  mix.width = 320;
  mix.height = 240;
  mix.count = 1;
  mix.sources[0].kind = qx::kMixerSourcePicture;
  mix.sources[0].sizeMode = 3;
  mix.sources[0].positionMode = 5;
  qx::SetMixerSourceName(&mix.sources[0], png);
  ASSERT_TRUE(qx::SaveVideoMixerSetup(qx::VideoMixerSetupPath(), mix));
  using Fn = int32_t (*)();
  auto reg = reinterpret_cast<Fn>(dlsym(module, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), 0);
  const std::string path = h.HomeFile("vcam.qxv");
  bool ran = false;
  h.Dialogs().On(kIddInitialSel).Ok();
  h.Dialogs().On(kIddVidlog).Run([&](qxui::Dialog& dlg) {
    ran = true;
    auto& d = static_cast<CVidlogDlg&>(dlg);
    qxui::WaitWhileProcessing([&] { return d.Item(kIdcDevice).Count() > 0; }, qxtest::kHangMs);
    const int index = d.Item(kIdcDevice).FindStringExact(kVideoMixerDevice);
    ASSERT_GE(index, 0) << "the camera is not listed";
    d.Item(kIdcDevice).Select(index);
    ASSERT_TRUE(d.session->Capturing());
    EXPECT_EQ(d.Item(kIdcFormat).ItemText(0), "320 x 240  30 Frame/Sec (RGB24)");
    d.Item(kIdcOutputFormat).Select(kOutputQxv);
    d.Item(kIdcOutputPath).Type(path);
    qxui::WaitWhileProcessing([&] { return d.sink->Presented() > 3; }, qxtest::kHangMs);
    // The worker's frame is the camera's picture.
    d.flags.stillReady.store(0);
    d.flags.stillRequested.store(1);
    qxui::WaitWhileProcessing([&] { return d.flags.stillReady.load() != 0; }, qxtest::kHangMs);
    int32_t w = 0, hh = 0;
    const std::vector<uint32_t> still = d.worker->TakeStill(&w, &hh);
    d.flags.stillRequested.store(0);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(hh, 240);
    EXPECT_EQ(still[120 * 320 + 80] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(still[120 * 320 + 240] & 0xFFFFFF, 0x0000FFu);
    d.Item(kIdcRecord).Click();
    ASSERT_EQ(d.flags.recording.load(), 1);
    qxui::WaitWhileProcessing([] { return false; }, 2000);
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.flags.recording.load(), 0);
    h.Screenshot(d, "dialog_virtual_camera");
  });
  auto app = std::make_unique<CVidlogApp>();
  app->programFolder = h.HomeFile("program/");
  EXPECT_FALSE(h.Start(std::move(app)));
  EXPECT_TRUE(ran);
  auto unreg = reinterpret_cast<Fn>(dlsym(module, "DllUnregisterServer"));
  if (unreg) unreg();
  auto streams = qxrectest::Probe(path);
  EXPECT_EQ(streams["video"]["width"], "320");
  EXPECT_EQ(streams["video"]["height"], "240");
  MovieInfo* info = ReadMovieInfo(path.c_str());
  ASSERT_NE(info, nullptr);
  // Real time on a shared machine: about 60 frames.
  EXPECT_NEAR(info->totalFrames, 60, 12);
  FreeMovieInfo(info);
  EXPECT_NEAR(qxrectest::VideoSpan(path, 30), 2.0, 0.4);
}
#endif

}  // namespace
}  // namespace qx::recorder
