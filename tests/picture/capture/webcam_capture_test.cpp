// The webcam tool's window-free side: the saver table against ffmpeg's
// decode of the files, the capture run's grab ticks, stops, missing samples
// and failed writes, and a red synthetic camera previewed and captured on
// the manual clock.
#include "picture/capture/webcam_capture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/manual_clock.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// At 24 bits a row of 322 pixels is not a multiple of four bytes, so a saver or store that forgot
// the row padding would give wrong lengths here. Half the width, 161, needs padding too: 483 bytes
// become 484.
constexpr int32_t kCamWidth = 322, kCamHeight = 240;
// 54 header bytes and 240 rows of 968 bytes (966 padded to 4).
constexpr uintmax_t kRedBmpBytes = 54 + 968 * 240;

// Fills a picture in the byte order blue, green, red, then 0xFF; the top byte of the argument is
// ignored. 0xFF0000 thus becomes 0, 0, 255, 255, which is red. The cast to size_t comes before the
// products, so they are not computed in 32 bits.
std::vector<uint8_t> SolidRgb32(int32_t w, int32_t h, uint32_t bgra) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = static_cast<uint8_t>(bgra);
    p[i + 1] = static_cast<uint8_t>(bgra >> 8);
    p[i + 2] = static_cast<uint8_t>(bgra >> 16);
    p[i + 3] = 0xFF;
  }
  return p;
}

// ffmpeg's decode of a picture file: its size and whether every pixel is
// the colour (within tolerance, for JPEG).
struct Decoded {
  int32_t width = 0, height = 0;
  bool allRed = false;
};
// Asks ffprobe for a size such as "322x240", then has ffmpeg write the frame as raw RGB and
// compares the bytes. If a command fails, or the size cannot be parsed, allRed stays false, so a
// file that cannot be read fails the caller's check rather than passing unseen.
Decoded DecodeWithFfmpeg(const std::string& path, int tolerance) {
  Decoded d;
  std::string size;
  if (qxtest::RunCommand(
          "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x \"" + path + "\"",
          &size) != 0 ||
      std::sscanf(size.c_str(), "%dx%d", &d.width, &d.height) != 2)
    return d;
  std::string raw;
  if (qxtest::RunCommand("ffmpeg -v error -i \"" + path + "\" -f rawvideo -pix_fmt rgb24 -", &raw) != 0) return d;
  // The loop below reads three bytes at a time, so the length has to be exactly that of the
  // announced size.
  if (raw.size() != static_cast<size_t>(d.width) * d.height * 3) return d;
  d.allRed = true;
  for (size_t i = 0; i < raw.size(); i += 3) {
    const int r = static_cast<uint8_t>(raw[i]), g = static_cast<uint8_t>(raw[i + 1]),
              b = static_cast<uint8_t>(raw[i + 2]);
    // The tolerance runs inwards from pure red: with 8, red may be 247 to 255 and green and blue 0
    // to 8.
    if (255 - r > tolerance || g > tolerance || b > tolerance) d.allRed = false;
  }
  return d;
}

TEST(WebcamSaver, TableAgainstFfmpeg) {
  if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg";
  qxtest::ScratchDir dir("webcam_saver");
  WebcamSampleStore store;
  std::vector<uint8_t> bytes;
  int32_t w = 0, h = 0;
  // Copy has to report an empty store by its result, as the sizes would otherwise be taken for a
  // picture.
  EXPECT_FALSE(store.Copy(&bytes, &w, &h)) << "no sample before the first frame";
  const std::vector<uint8_t> red = SolidRgb32(kCamWidth, kCamHeight, 0xFF0000);
  store.Put(red.data(), kCamWidth, kCamHeight);
  ASSERT_TRUE(store.Copy(&bytes, &w, &h));
  ASSERT_EQ(bytes.size(), 968u * 240u);
  // Put took 32-bit pixels, and Copy gives 24-bit rows. The 322 pixels fill bytes 0 to 965, so
  // byte 966 is the first of two padding bytes, and byte 2 is the red of the first pixel.
  EXPECT_EQ(bytes[966], 0) << "row padding";
  EXPECT_EQ(bytes[2], 0xFF);

  // Scaled sides drop their fraction: at 33.3 percent 322 gives 107.2 and 240 gives 79.92, so the
  // file is 107 x 79 and not 107 x 80. Its rows of 321 bytes are padded to 324. The JPEG rows have
  // no fixed length because it depends on the encoder.
  const struct Case {
    const char* name;
    bool jpeg;
    double scale;
    int32_t width, height;
    uintmax_t fileBytes;  // 0: not fixed
  } cases[] = {
      {"bmp_100", false, 100, 322, 240, kRedBmpBytes},
      {"bmp_50", false, 50, 161, 120, 54 + 484 * 120},
      {"jpg_100", true, 100, 322, 240, 0},
      {"jpg_50", true, 50, 161, 120, 0},
      {"bmp_33", false, 33.3, 107, 79, 54 + 324 * 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebcamSaveSettings settings;
    settings.jpeg = c.jpeg;
    settings.scale = c.scale;
    // An unusual quality, so that the value read back at the end of the loop cannot be a default
    // that happens to match.
    settings.quality = 63;
    const std::string path = dir.File(std::string(c.name) + (c.jpeg ? ".jpg" : ".bmp"));
    // An assertion, because file_size and copy_file below throw when the file is missing.
    ASSERT_EQ(SaveWebcamSample(path, bytes.data(), w, h, settings), 1);
    if (c.fileBytes) {
      EXPECT_EQ(std::filesystem::file_size(path), c.fileBytes);
    }
    // A flat colour stays exact at any scale (the resampler's exact mode).
    const Decoded d = DecodeWithFfmpeg(path, c.jpeg ? 8 : 0);
    std::filesystem::create_directories(qxtest::BuildDir() + "/test-artifacts/picture/capture/webcam");
    // The pictures are kept under the build folder for a look. Without overwrite_existing the
    // second run of the test would throw on the files of the first.
    std::filesystem::copy_file(
        path,
        qxtest::BuildDir() + "/test-artifacts/picture/capture/webcam/saver_" + c.name + (c.jpeg ? ".jpg" : ".bmp"),
        std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_TRUE(d.allRed);
    if (c.jpeg && qxtest::HaveProgram("identify")) {
      std::string q;
      // ImageMagick works the quality out from the file's quantisation tables, so this checks that
      // the setting reached the encoder.
      qxtest::RunCommand("identify -format %Q \"" + path + "\"", &q);
      EXPECT_EQ(q, "63");
    }
  }
}

// Keeps what a run hands its tool.
class RecordingCaptureHost : public WebcamCaptureHost {
 public:
  explicit RecordingCaptureHost(std::string folder) : folder_(std::move(folder)) {}
  // The path has no extension. The files handed back end in .bmp or .jpg, so the run adds the
  // ending that fits the format it wrote. The number goes up with each request, which keeps the
  // names of one host apart.
  std::string NewTempFilePath() override {
    std::lock_guard<std::mutex> lock(m_);
    return folder_ + "/Tmp" + std::to_string(next_++);
  }
  void AddTempFile(const std::string& path) override {
    std::lock_guard<std::mutex> lock(m_);
    files.push_back(path);
  }
  void ShowState(const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_);
    states.push_back(text);
  }
  void WriteFailed() override { failures.fetch_add(1); }
  void CaptureEnded() override { ends.fetch_add(1); }
  // A copy taken under the lock, for a test whose run ticks on a timer instead of on the test's
  // own thread.
  std::vector<std::string> Files() {
    std::lock_guard<std::mutex> lock(m_);
    return files;
  }

  // Read directly by the tests that call Tick themselves; where a timer drives the run, use
  // Files() instead.
  std::vector<std::string> files;
  std::vector<std::string> states;
  std::atomic<int> failures{0};
  std::atomic<int> ends{0};

 private:
  std::mutex m_;
  std::string folder_;
  int next_ = 0;
};

// Ticks the run until it ends; the ticks at which a file was handed over.
std::vector<int> TickUntilEnd(WebcamCaptureRun& run, int limit, const std::function<void(int)>& beforeTick = {}) {
  std::vector<int> grabs;
  // The limit keeps a run that fails to end from hanging the test. Ticks count from 1, so with a 1
  // ms tick the number is the elapsed time in milliseconds.
  for (int tick = 1; tick <= limit && !run.Ended(); ++tick) {
    // Runs ahead of the tick of the same number, so a sample put or a stop asked for at tick n is
    // already in place when tick n is handled.
    if (beforeTick) beforeTick(tick);
    const int32_t before = run.Added();
    run.Tick();
    if (run.Added() != before) grabs.push_back(tick);
  }
  return grabs;
}

TEST(WebcamCaptureRun, GrabTicksCarryTheRemainderAndEndAfterTheCount) {
  qxtest::ScratchDir dir("webcam_ticks");
  WebcamSampleStore store;
  const std::vector<uint8_t> red = SolidRgb32(8, 6, 0xFF0000);
  store.Put(red.data(), 8, 6);
  RecordingCaptureHost host(dir.path());
  WebcamCaptureRun run;
  // 3 fps: an interval of 333.33 ms, reached at ticks 334, 667 and 1000.
  run.Prepare(3, 3, WebcamSaveSettings{}, store, host);
  // The time left over after a grab counts towards the next one. If the timer began again from
  // zero at each grab, the ticks would be 334, 668 and 1002, and a long capture would drift.
  EXPECT_EQ(TickUntilEnd(run, 5000), (std::vector<int>{334, 667, 1000}));
  EXPECT_TRUE(run.Ended());
  EXPECT_EQ(host.ends.load(), 1);
  EXPECT_EQ(run.Taken(), 3);
  // The text reads "current state: capturing (taken/count)" and is shown ahead of the save, so it
  // starts at 0/3 and no 3/3 appears.
  EXPECT_EQ(host.states,
            (std::vector<std::string>{"現在の状態: キャプチャリング (0/3)", "現在の状態: キャプチャリング (1/3)",
                                      "現在の状態: キャプチャリング (2/3)"}));
  ASSERT_EQ(host.files.size(), 3u);
  for (const std::string& f : host.files) {
    EXPECT_EQ(f.substr(f.size() - 4), ".bmp");
    // Eight pixels make rows of 24 bytes, which need no padding: 54 + 144 = 198 bytes.
    EXPECT_EQ(std::filesystem::file_size(f), 54u + 24u * 6u);
  }
  run.Tick();
  EXPECT_EQ(host.ends.load(), 1) << "the end is posted once";
}

TEST(WebcamCaptureRun, NoSampleSavesNothingAndAStopKeepsWhatWasTaken) {
  qxtest::ScratchDir dir("webcam_stop");
  WebcamSampleStore store;
  const std::vector<uint8_t> red = SolidRgb32(8, 6, 0xFF0000);
  RecordingCaptureHost host(dir.path());
  WebcamCaptureRun run;
  // Ten a second is a grab every 100 ticks. The count of five is not reached, so the run can end
  // only by the stop.
  run.Prepare(5, 10, WebcamSaveSettings{}, store, host);
  // No frame until tick 250: the grabs due at 100 and 200 save and count
  // nothing; then 300 and 400 save; a stop after the second ends the run.
  const std::vector<int> grabs = TickUntilEnd(run, 5000, [&](int tick) {
    // Put halfway between two grabs: the sample waits for the grab due at 300 and does not cause
    // one of its own.
    if (tick == 250) store.Put(red.data(), 8, 6);
    if (tick == 401) run.RequestStop();
  });
  EXPECT_EQ(grabs, (std::vector<int>{300, 400}));
  EXPECT_EQ(run.Taken(), 2);
  EXPECT_EQ(run.Added(), 2);
  EXPECT_EQ(host.files.size(), 2u);
  // Grabs fell due at 100, 200, 300 and 400. The two without a sample show the state as well,
  // though they add no file.
  EXPECT_EQ(host.states.size(), 4u) << "the state shows at every due grab";
  EXPECT_TRUE(run.Ended());

  // JPEG chosen while the run goes: the next grab is a JPEG file.
  RecordingCaptureHost second(dir.path() + "/");
  // Prepares the run that has just ended once more, for another host. At 1000 a second the
  // interval is one tick, so the first two ticks each take a picture and the third finds the count
  // of two reached.
  run.Prepare(2, 1000, WebcamSaveSettings{}, store, second);
  run.Tick();
  run.SetJpeg(true);
  run.Tick();
  run.Tick();
  ASSERT_EQ(second.files.size(), 2u);
  EXPECT_EQ(second.files[0].substr(second.files[0].size() - 4), ".bmp");
  EXPECT_EQ(second.files[1].substr(second.files[1].size() - 4), ".jpg");
  EXPECT_EQ(second.ends.load(), 1);
}

TEST(WebcamCaptureRun, AFailedWriteHandsNothingOverAndEndsTheRun) {
  qxtest::ScratchDir dir("webcam_fail");
  WebcamSampleStore store;
  const std::vector<uint8_t> red = SolidRgb32(kCamWidth, kCamHeight, 0xFF0000);
  store.Put(red.data(), kCamWidth, kCamHeight);
  struct Case {
    const char* name;
    std::string folder;
    rlim_t sizeLimit;  // RLIM_INFINITY: none
  };
  // Two ways to fail: in a missing folder the file cannot be created, while under the limit it can
  // be created but breaks off at 4096 of its 232374 bytes.
  const Case cases[] = {
      {"missing folder", dir.File("missing"), RLIM_INFINITY},
      {"file size limit", dir.path(), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCaptureHost host(c.folder);
    WebcamCaptureRun run;
    run.Prepare(3, 1000, WebcamSaveSettings{}, store, host);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ kills the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the run can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.sizeLimit != RLIM_INFINITY) {
      // Only the soft limit is lowered. A hard limit, once lowered, could not be raised again
      // without privileges.
      rlimit small = old;
      small.rlim_cur = c.sizeLimit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    run.Tick();
    run.Tick();
    // The limit holds for the whole process, so it is put back before the checks, which may write
    // output of their own.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // Both ticks were due, yet one failure is counted: the first ends the run, and the second
    // tries no further file.
    EXPECT_EQ(host.failures.load(), 1);
    EXPECT_TRUE(host.files.empty());
    EXPECT_EQ(run.Taken(), 0);
    EXPECT_TRUE(run.Ended());
    EXPECT_EQ(host.ends.load(), 1);
    // No file is left behind.
    if (std::filesystem::is_directory(c.folder)) {
      // Checks that the half-written file of the size limit case was removed. is_empty throws on a
      // missing folder, hence the condition.
      EXPECT_TRUE(std::filesystem::is_empty(c.folder));
    }
  }
}

// A red camera of 322 x 240 at 10 fps on the manual clock: the preview
// thread keeps its frames, and a run of three frames at 10 fps on the 1 ms
// timer of the program clock writes three red BMP files.
TEST(WebcamPreview, RedCameraCapturedOnTheProgramClock) {
  qx::ManualClock clock;
  clock.SetSettleTime(5000);
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Red Camera", "lavfi", "color=c=red:s=322x240:r=10,format=bgr24");
  qxtest::ScratchDir dir("webcam_preview");
  {
    // The block ends the lives of the preview, the host and the run before the synthetic devices
    // are cleared below.
    WebcamPreview preview;
    std::atomic<int> presented{0};
    preview.present = [&presented](const uint8_t*, int32_t w, int32_t h) {
      if (w == kCamWidth && h == kCamHeight) presented.fetch_add(1);
    };
    VideoInputDevice& input = preview.Input();
    const std::vector<std::string>& names = input.EnumerateDevices();
    // Found by name, as the machine may have cameras of its own in the list.
    int32_t index = -1;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == "Red Camera") index = static_cast<int32_t>(i);
    ASSERT_GE(index, 0);
    input.Use(input.SelectDevice(index));
    ASSERT_TRUE(preview.Run(input.FirstRequest()));
    EXPECT_EQ(preview.Width(), kCamWidth);
    // The first frame has to come before the clock is moved at all.
    ASSERT_TRUE(qxtest::WaitUntil([&] { return preview.Frames() >= 1; }));
    // The camera's next frames come as the clock moves.
    for (int i = 0; i < 100 && preview.Frames() < 3; ++i) {
      // The clock moves only once the camera sleeps on it. A camera frame lasts 100 ms, so two
      // steps of 50 bring one, and the wait after the step lets the preview catch up with what was
      // delivered. That wait's result is ignored because the loop condition looks again.
      ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
      clock.Advance(50);
      qxtest::WaitUntil([&] { return preview.Frames() >= static_cast<uint64_t>(input.Video().Delivered()); });
    }
    ASSERT_GE(preview.Frames(), 3u) << "delivered " << input.Video().Delivered();

    RecordingCaptureHost host(dir.path());
    WebcamCaptureRun run;
    ASSERT_TRUE(run.Start(3, 10, WebcamSaveSettings{}, preview.Samples(), host));
    ASSERT_TRUE(clock.WaitForSleepers(2, qxtest::kHangMs)) << "the camera and the timer sleep on the clock";
    // The grabs fall due at 100, 200 and 300 ms, so one step of 400 covers all three.
    clock.Advance(400);
    ASSERT_TRUE(qxtest::WaitUntil([&] { return run.Ended(); }));
    run.Finish();
    // Stopped here while the counter still exists: presented is declared after the preview, so it
    // is destroyed first, and the callback holds a reference to it.
    preview.Stop();
    EXPECT_GE(presented.load(), 1);
    const std::vector<std::string> files = host.Files();
    ASSERT_EQ(files.size(), 3u);
    for (const std::string& f : files) {
      EXPECT_EQ(std::filesystem::file_size(f), kRedBmpBytes);
      if (qxtest::HaveProgram("ffmpeg")) {
        EXPECT_TRUE(DecodeWithFfmpeg(f, 0).allRed) << f;
      }
    }
  }
  ClearSyntheticDevices();
}

}  // namespace
}  // namespace qx::picture
