// The sound extraction of 10 minutes of 48 kHz stereo AAC from an MP4 (with
// a small picture, so the tool reads it with its pictures-and-sound reader)
// to a WAV at 48 kHz (no conversion), beside `ffmpeg -i in.mp4 -vn -c:a
// pcm_s16le out.wav`; and to 22.05 kHz mono beside `-ar 22050 -ac 1`. The
// movie is made once by ffmpeg.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/media/av/mf_reader.h"
#include "picture/capture/audio_extract.h"
#include "picture/capture/movie_reader.h"

namespace {

namespace fs = std::filesystem;

// Makes the shared input movie on first use and returns its path, or an empty string when ffmpeg
// failed. The lambda fills a static, so it runs once in a process: a failure is remembered too,
// and later callers skip their benchmark without trying again.
std::string SoundMovie() {
  static const std::string path = [] {
    const fs::path p = fs::temp_directory_path() / "qx_bench_sound_10min.mp4";
    if (!fs::exists(p)) {
      // ffmpeg writes under a temporary name and mv renames it only after success, so an
      // interrupted run leaves nothing under the name that the exists() test accepts. The
      // temporary name still ends in .mp4 because ffmpeg picks the container from the extension.
      const std::string tmp = p.string() + ".part.mp4";
      const std::string cmd =
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=blue:s=64x48:r=1:d=600 "
          "-f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=600\" -ac 2 "
          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 192k -shortest \"" +
          tmp + "\" && mv \"" + tmp + "\" \"" + p.string() + "\"";
      if (std::system(cmd.c_str()) != 0) return std::string();
    }
    return p.string();
  }();
  return path;
}

// Progress sink without a window: it drops what it is told, and StopRequested stays false so that
// no run is cut short.
class NoProgress : public qx::picture::AudioExtractProgress {
 public:
  void WaitReady() override {}
  void SetRange(int32_t, int32_t) override {}
  void SetPos(int32_t) override {}
  void ShowText(const std::string&) override {}
  bool StopRequested() override { return false; }
  void Close() override {}
};

// Times ExtractAudioThread, called directly on the benchmark's thread. The movie and the choice of
// reader are settled before the loop, so neither counts in the result.
void Extract(benchmark::State& state, qx::picture::AudioTarget target) {
  const std::string movie = SoundMovie();
  if (movie.empty()) {
    state.SkipWithError("no ffmpeg to make the movie");
    return;
  }
  CMfReader probe;
  const int32_t kind = qx::picture::ChooseMovieKind(probe, movie.c_str());
  const std::string out = (fs::temp_directory_path() / "qx_bench_sound_out.wav").string();
  for (auto _ : state) {
    // The job carries its result back as well as its settings, so each iteration starts from a new
    // one.
    qx::picture::AudioExtractJob job;
    job.readerKind = kind;
    job.moviePath = movie;
    job.span = qx::picture::kAudioSpanWhole;
    job.format = qx::picture::kAudioFormatWav;
    job.outputPath = out;
    // Equals the 600 seconds that SoundMovie asks of ffmpeg; change both together.
    job.durationSeconds = 600;
    job.wav = target;
    NoProgress progress;
    qx::picture::ExtractAudioThread(&job, &progress);
    if (job.result != qx::picture::AudioExtractResult::kDone) state.SkipWithError("the extraction failed");
  }
  fs::remove(out);
}

// The outside half of each pair. The options stand after the input and before the output name, so
// ffmpeg applies them to the WAV. The time includes starting a shell and ffmpeg.
void RunFfmpeg(benchmark::State& state, const char* options) {
  const std::string movie = SoundMovie();
  if (movie.empty()) {
    state.SkipWithError("no ffmpeg");
    return;
  }
  const std::string out = (fs::temp_directory_path() / "qx_bench_sound_ffmpeg.wav").string();
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -i \"" + movie + "\" -vn -c:a pcm_s16le " + options + " \"" + out + "\"";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  fs::remove(out);
}

void ExtractWav48k(benchmark::State& state) {
  Extract(state, {2, 48000, 16});
}
void FfmpegWav48k(benchmark::State& state) {
  RunFfmpeg(state, "");
}
void ExtractWav22kMono(benchmark::State& state) {
  Extract(state, {1, 22050, 16});
}
void FfmpegWav22kMono(benchmark::State& state) {
  RunFfmpeg(state, "-ar 22050 -ac 1");
}

// Real time is needed for a fair pair: ffmpeg works in a child process, whose CPU time the
// benchmark's own CPU clock would miss.
BENCHMARK(ExtractWav48k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FfmpegWav48k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ExtractWav22kMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FfmpegWav22kMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
