// The speech creator's WAV of a 2,000-word text (44,100 Hz, 16 bits,
// stereo) beside the engine's own command line writing its WAV and sox
// converting it to the same format, in the same run. Prints both times and
// their ratio (ours / anchor), and the seconds of sound each wrote.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "picture/core/speech/tts_ex.h"
#include "platform/text.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

std::string TwoThousandWords() {
  const char* const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog", "today"};
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += words[i % 10];
    text += (i % 20 == 19) ? ". " : " ";
  }
  return text;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_SpeechFile2000Words(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qx_speech_bench";
  fs::create_directories(dir);
  const std::string text = TwoThousandWords();
  std::ofstream(dir / "text.txt") << text;
  CTtsEx tts;
  if (!tts.Create() || tts.GetCount() == 0) {
    state.SkipWithError("no speech engine");
    return;
  }
  // Both speak with the engine's default voice at its default rate.
  tts.SelectVoice(tts.FindVoice("English (Great Britain)"));
  double ours = 0, anchor = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CWave wave;
    wave.SetFormat(kTtsOutputChannels, kTtsOutputRate, kTtsOutputBits);
    if (wave.OpenWrite((dir / "ours.wav").c_str()) != 0 ||
        !(tts.SetOutput(&wave), tts.Speak(false, Utf8ToUtf16(text)))) {
      state.SkipWithError("not written");
      return;
    }
    tts.SynthesisThread().Wait(qx::kInfinite);
    const bool written = tts.FinishOutput();
    tts.SetOutput(nullptr);
    if (wave.Close() != 0 || !written) state.SkipWithError("write failed");
    ours = Seconds(std::chrono::steady_clock::now() - start);

    const std::string cmd = "espeak-ng -w '" + (dir / "engine.wav").string() + "' -f '" + (dir / "text.txt").string() +
                            "' && sox '" + (dir / "engine.wav").string() + "' -r 44100 -c 2 -b 16 '" +
                            (dir / "anchor.wav").string() + "'";
    const auto astart = std::chrono::steady_clock::now();
    anchor = std::system(cmd.c_str()) == 0 ? Seconds(std::chrono::steady_clock::now() - astart) : -1;
    state.SetIterationTime(ours);
  }
  state.counters["ours_s"] = ours;
  state.counters["anchor_s"] = anchor;
  state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
  // The same speech: both files hold about the same number of seconds.
  std::error_code ec;
  state.counters["ours_sound_s"] = double(fs::file_size(dir / "ours.wav", ec)) / 176400.0;
  state.counters["anchor_sound_s"] = double(fs::file_size(dir / "anchor.wav", ec)) / 176400.0;
  fs::remove_all(dir);
}
BENCHMARK(BM_SpeechFile2000Words)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx::picture
