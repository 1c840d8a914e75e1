// The movie writer tests' frames, progress and jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/core/create/movie_writer.h"
#include "tests/support/test_support.h"

namespace qx::picture::movietest {

// Supplies a movie writer test with what a run needs: generated pictures, a sound factory, a
// filled-in job and a progress that records what it is told. The writer asks a frame source for
// its count and pixels and reports to TestProgress, whose onPos hook can set stop at a chosen
// frame so that later Stopped() calls return true. The flag is atomic, so it can be set and read
// on different threads.
class TestProgress : public CreatorProgress {
 public:
  bool Stopped() const override { return stop.load(); }
  void SetRange(int32_t count) override { range = count; }
  void SetPos(int32_t pos) override {
    if (onPos) onPos(pos);
  }
  void SetText(const std::string& text) override { texts.push_back(text); }
  std::atomic<bool> stop{false};
  int32_t range = -1;
  std::function<void(int32_t)> onPos;
  std::vector<std::string> texts;
};

// Frames of solid colours, one a frame (B, G, R bytes of colours[k]).
class SolidFrames : public MovieFrameSource {
 public:
  SolidFrames(int32_t count, std::vector<uint32_t> colours) : count_(count), colours_(std::move(colours)) {}
  int32_t FrameCount() const override { return count_; }
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override {
    // The colours repeat: with two of them, frame 5 takes colours_[1]. The list must not be empty,
    // since the remainder would then divide by zero.
    std::fill_n(out, size_t(width) * size_t(height), colours_[size_t(index) % colours_.size()]);
  }

 private:
  int32_t count_;
  std::vector<uint32_t> colours_;
};

// Frames of noise, which no coder makes small.
class NoiseFrames : public MovieFrameSource {
 public:
  explicit NoiseFrames(int32_t count) : count_(count) {}
  int32_t FrameCount() const override { return count_; }
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override {
    // The frame number is part of the seed, so frames differ yet come out the same on each run.
    // The state must not be 0, which the shifts and xors would keep at 0.
    uint32_t x = 2463534242u + uint32_t(index);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      out[i] = x | 0xFF000000u;
    }
  }

 private:
  int32_t count_;
};

// Black frames with a white flash at one frame.
class FlashFrames : public MovieFrameSource {
 public:
  FlashFrames(int32_t count, int32_t flash) : count_(count), flash_(flash) {}
  int32_t FrameCount() const override { return count_; }
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override {
    std::fill_n(out, size_t(width) * size_t(height), index == flash_ ? 0xFFFFFFFFu : 0xFF000000u);
  }

 private:
  int32_t count_, flash_;
};

// A sound made by sox's synth: 44.1 kHz 16-bit stereo, then the effects.
inline std::string SoxFixture(const std::string& name, const std::string& effects) {
  // The input is sox's null file, which has no end of its own, so the effects must set a length,
  // as "synth 0.5 sine 1000" does.
  return qxtest::MakeFixture("movie_writer", name, "sox -n -r 44100 -c 2 -b 16 -t wav \"$OUT\" " + effects);
}

inline MovieSoundFactory FileSound(const std::string& path) {
  // The path is captured by value, so the factory can outlive the argument, and each call opens
  // the sound afresh, as a two-pass job needs.
  return [path] { return OpenMovieSound(path); };
}

inline MovieJob Job(MovieFormat format, const std::string& path, int32_t w, int32_t h, double fps, bool sound) {
  MovieJob j;
  j.format = format;
  j.path = path;
  j.width = w;
  j.height = h;
  j.fps = fps;
  j.sound = sound;
  return j;
}

inline MovieWriteResult Write(const MovieJob& job, MovieFrameSource& frames, MovieSoundFactory sound,
                              TestProgress* progress = nullptr) {
  // Declared before the writer, which refers to it when the caller passes no progress, so it is
  // destroyed after it.
  TestProgress own;
  MovieWriter w(job, frames, std::move(sound), progress ? *progress : own);
  return w.Run();
}

inline bool HaveTools() {
  return qxtest::HaveProgram("ffprobe") && qxtest::HaveProgram("ffmpeg") && qxtest::HaveProgram("sox");
}

#define NEED_TOOLS() \
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, ffprobe or sox")

inline const char* Extension(MovieFormat f) {
  switch (f) {
    case MovieFormat::kQxv: return ".qxv";
    case MovieFormat::kWmv: return ".wmv";
    case MovieFormat::kAvi: return ".avi";
    case MovieFormat::kMp4: return ".mp4";
  }
  // Reached by a value outside the four cases.
  return "";
}

}  // namespace qx::picture::movietest
