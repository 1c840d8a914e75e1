// The audio pipeline: the sound of the inputs, one after the other in -i
// order, into a PCM WAV file or an AAC M4A file.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "converter/console.h"
#include "converter/convert_options.h"
#include "converter/input_list.h"
#include "engine/media/audio/wave.h"
#include "engine/media/avout/mf_writer.h"
#include "platform/sync.h"

namespace {

constexpr int32_t kBlockBytes = 4096;

// The two writers behind one face.
struct AudioWriter {
  std::unique_ptr<CMfWriter> m4a;
  std::unique_ptr<CWave> wav;

  bool Write(const uint8_t* pcm, int32_t bytes) {
    if (m4a) return m4a->WriteAudio(pcm, bytes) != 0;
    return wav->WriteData(pcm, bytes) == bytes;
  }
  bool Finish() {
    if (m4a) return m4a->Finish() != 0;
    return wav->Close() == 0;
  }
};

}  // namespace

int ConvertAudio(ConvertOptions* options, int m4a) {
  const ConvertOptions& o = *options;
  InputList inputs;
  inputs.entries.resize(static_cast<size_t>(o.inputCount));
  for (int32_t i = 0; i < o.inputCount; ++i)
    if (!ReadInputFacts(o.inputPaths[i], MediaOpen::kSound, "Open Fail (%s)\n", &inputs.entries[i])) return -1;
  if (!inputs.entries[0].hasAudio) {
    ConsolePrint("No Audio Track (%s)\n", inputs.Path(0).c_str());
    return -1;
  }
  const MediaAudioFacts in = inputs.entries[0].audio;
  int32_t rate = o.audioRate > 0 ? o.audioRate : in.rate;
  int32_t channels = o.audioChannels > 0 ? o.audioChannels : in.channels;
  int32_t bits = o.audioBits > 0 ? o.audioBits : in.bits;
  if (bits == 4) bits = 16;
  if (!CheckOutputPath(o)) return -1;
  RemoveOutput(o.outputPath);

  AudioWriter writer;
  bool opened;
  if (m4a) {
    bits = 16;
    rate = rate == 44100 ? 44100 : 48000;
    channels = channels == 1 ? 1 : 2;
    writer.m4a = std::make_unique<CMfWriter>();
    opened = writer.m4a->OpenAudio(o.outputPath.c_str(), rate, channels, o.audioBitRate) != 0;
  } else {
    writer.wav = std::make_unique<CWave>();
    writer.wav->SetFormat(channels, rate, bits);
    opened = writer.wav->OpenWrite(o.outputPath.c_str()) == 0;
  }
  auto fail = [&]() {
    writer.Finish();
    RemoveOutput(o.outputPath);
    return -1;
  };
  if (!opened) {
    ConsolePrint("Output File Open Error (%s)", o.outputPath.c_str());
    return fail();
  }

  int32_t index = 0;
  double offset = 0;
  SourcePtr source = OpenAtStart(inputs, o, MediaOpen::kSound, true, &index, &offset);
  if (!source) return fail();
  qx::Event wake;  // set by the source when sound arrives and at its end
  source->SetWakeEvent(&wake);
  StartSourceOutput(source.get(), kPictureNone, channels, bits, kBlockBytes, rate);

  const double length = OutputLength(o, inputs.Total());
  const double limit = o.duration >= 0 ? o.duration : 1e300;
  int64_t writtenFrames = 0;
  const int32_t frameBytes = channels * bits / 8;
  ProgressLine progress;
  VerboseLine("Function Start\n");
  MediaState st;
  GetSourceState(source.get(), &st);
  TimeReached elapsed;  // E: sound time written since the start point
  elapsed.Restart(st.audioPosition);
  std::vector<uint8_t> block(kBlockBytes);

  for (;;) {
    if (Interrupted()) break;
    GetSourceState(source.get(), &st);
    elapsed.Follow(st.audioPosition);
    if (ReachedLimit(elapsed.total, limit, 1000.0)) break;
    if (st.audioEnded) {
      source.reset();
      if (++index >= static_cast<int32_t>(inputs.Size())) break;
      source = OpenInputSource(inputs.Path(index), MediaOpen::kSound, "Open Fail (%s)\n");
      if (!source) return fail();
      source->SetWakeEvent(&wake);
      StartSourceOutput(source.get(), kPictureNone, channels, bits, kBlockBytes, rate);
      GetSourceState(source.get(), &st);
      elapsed.Restart(st.audioPosition);
      continue;
    }
    progress.Update(elapsed.total, length);
    int32_t n = FetchSourceAudio(source.get(), block.data(), kBlockBytes);
    if (n <= 0) {
      wake.Wait(kSourceWaitMs);
      continue;
    }
    // The block that reaches -t is cut at it, on the sample frame nearest it
    // (counted whole: the times summed block by block fall a hair short).
    if (limit < 1e299) {
      const int64_t left = std::llround(limit * rate) - writtenFrames;
      if (left * frameBytes < n) n = static_cast<int32_t>(std::max<int64_t>(0, left)) * frameBytes;
    }
    writtenFrames += n / frameBytes;
    if (n > 0 && !writer.Write(block.data(), n)) {
      ConsolePrint("Audio Write Error\n");
      return fail();
    }
  }
  source.reset();
  // Inputs that promised sound and gave none make no file.
  if (writtenFrames == 0 && o.duration != 0 && !Interrupted()) {
    ConsolePrint("No Audio Track (%s)\n", inputs.Path(0).c_str());
    return fail();
  }
  if (!writer.Finish()) {
    ConsolePrint("Audio Write Error\n");
    RemoveOutput(o.outputPath);
    return -1;
  }
  if (Interrupted()) return -1;  // the output is shorter, but whole
  progress.Finish();
  VerboseLine("Function End\n");
  return 0;
}
