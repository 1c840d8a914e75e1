#include "tests/engine/media/av/av_fixtures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

namespace avtest {
namespace {

// The fixtures come in groups that one ffmpeg run makes together (starting
// ffmpeg costs more than coding these tiny files).
struct Output {
  const char* name;
  const char* options;  // maps and codecs of this output
};

// 0: one flat grey per frame (luma 16 + 4 n), 1: the stereo tone.
const char* const kCounterInputs =
    "-f lavfi -i \"color=c=black:s=64x48:r=30:d=1.5,format=yuv420p,geq=lum='16+4*N':cb=128:cr=128\" "
    "-f lavfi -i \"aevalsrc=exprs='0.125*sin(440*2*PI*t)|0.125*sin(440*2*PI*t)':c=stereo:s=44100:d=1.5\"";

struct Group {
  const char* inputs;
  std::vector<Output> outputs;
};

const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      // Counter pictures with stereo 440 Hz at 1/8 of full scale (16-bit peak 4096). The
      // file most tests use comes alone; the other containers together.
      {kCounterInputs,
       {{"counter.mp4", "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -qp 0 -g 15 -c:a aac -b:a 96k -shortest"}}},
      {kCounterInputs,
       {{"counter.mkv", "-map 0:v -map 1:a -c:v mpeg4 -q:v 1 -g 15 -c:a libmp3lame -shortest"},
        {"counter.avi", "-map 0:v -map 1:a -c:v mjpeg -q:v 1 -c:a pcm_s16le -shortest"},
        {"counter.wmv", "-map 0:v -map 1:a -c:v wmv2 -q:v 1 -g 15 -c:a wmav2 -b:a 128k -shortest"},
        {"ffv1.mkv", "-map 0:v -map 1:a -c:v ffv1 -c:a pcm_s16le -shortest"},
        {"yuy2.avi", "-map 0:v -c:v rawvideo -pix_fmt yuyv422"}}},
      {kCounterInputs, {{"counter.webm", "-map 0:v -map 1:a -c:v libvpx -deadline realtime -c:a libopus -shortest"}}},
      // 5.1 AC-3 with a different tone in each channel but the low-frequency one.
      {"-f lavfi -i \"color=c=black:s=64x48:r=30:d=1\" "
       "-f lavfi -i \"aevalsrc=exprs='0.3*sin(1000*2*PI*t)|0.2*sin(500*2*PI*t)|0.25*sin(700*2*PI*t)|0|"
       "0.1*sin(300*2*PI*t)|0.1*sin(900*2*PI*t)':c=5.1:s=48000:d=1\"",
       {{"surround.mkv", "-map 0:v -map 1:a -c:v mpeg4 -c:a ac3 -shortest"}}},
      {kCounterInputs,
       {{"offset.ts", "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -qp 0 -g 15 -c:a mp2 -shortest"}}},
      // Sound only: 0 stereo tone, 1 mono 8000 Hz, 2 mono 0.5 s, 3 and 4 5.1 with one channel sounding.
      {"-f lavfi -i \"aevalsrc=exprs='0.125*sin(440*2*PI*t)|0.125*sin(440*2*PI*t)':c=stereo:s=44100:d=1\" "
       "-f lavfi -i \"sine=frequency=440:sample_rate=8000:duration=1\" "
       "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=0.5\" "
       "-f lavfi -i \"aevalsrc=exprs='0.5*sin(440*2*PI*t)|0|0|0|0|0':c=5.1:s=44100:d=0.5\" "
       "-f lavfi -i \"aevalsrc=exprs='0|0|0.5*sin(440*2*PI*t)|0|0|0':c=5.1:s=44100:d=0.5\"",
       {{"tone.mp3", "-map 0:a -c:a libmp3lame"},
        {"tone.wav", "-map 0:a -c:a pcm_s16le"},
        {"tone_u8.wav", "-map 0:a -c:a pcm_u8"},
        {"tone8k.wav", "-map 1:a -c:a pcm_s16le"},
        {"mono24.wav", "-map 2:a -c:a pcm_s24le"},
        {"surround.wav", "-map 3:a -c:a pcm_s16le"},
        {"centre.wav", "-map 4:a -c:a pcm_s16le"}}},
      // 8-bit stereo ramps lifted off the centre: a sample's place in the
      // sound shows in its value, and silence (128) shows in neither channel.
      {"-f lavfi -i \"aevalsrc=exprs='0.3+0.6*mod(t*50,1)|-0.6+0.4*mod(t*30,1)':c=stereo:s=22050:d=1\"",
       {{"ramp_u8.wav", "-c:a pcm_u8"}}},
      {"-f lavfi -i \"testsrc2=s=64x48:r=30:d=0.5\"",
       {{"odd.mkv", "-vf format=rgb24,crop=63:47:0:0 -c:v libx264 -preset ultrafast -pix_fmt yuv444p"}}},
      {"-f lavfi -i \"color=c=red:s=32x24:r=10:d=0.3\"", {{"stream.mjpeg", "-c:v mjpeg -f mjpeg"}}},
      // One flat colour in pictures of small and odd sizes.
      {"-f lavfi -i \"color=c=0x4080C0:s=3x5:r=10:d=0.2\" -f lavfi -i \"color=c=0x4080C0:s=5x3:r=10:d=0.2\" "
       "-f lavfi -i \"color=c=0x4080C0:s=33x17:r=10:d=0.2\"",
       {{"flat3x5.mkv", "-map 0:v -c:v ffv1 -pix_fmt yuv444p"},
        {"flat5x3.mkv", "-map 1:v -c:v ffv1 -pix_fmt yuv444p"},
        {"flat33x17.mkv", "-map 2:v -c:v ffv1 -pix_fmt yuv444p"}}},
      // Moving pictures coded with B-frames that no other picture refers to.
      {"-f lavfi -i \"testsrc2=s=160x120:r=30:d=3\" -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=3\"",
       {{"bframes.mp4",
         "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 3 -g 60 -pix_fmt yuv420p -c:a aac "
         "-ac 2 -shortest"}}},
  };
  return groups;
}

const Group* GroupOf(const std::string& name) {
  for (const Group& g : Groups())
    for (const Output& o : g.outputs)
      if (name == o.name) return &g;
  return nullptr;
}

}  // namespace

int CounterGrey(int n) {
  const int y = 16 + 4 * n;
  return std::clamp(static_cast<int>(std::lround((y - 16) * 255.0 / 219.0)), 0, 255);
}

int CounterFrameOf(uint8_t grey) {
  const double y = grey * 219.0 / 255.0 + 16.0;
  return static_cast<int>(std::lround((y - 16.0) / 4.0));
}

Fixtures::Fixtures() : dir_("av") {}

std::string Fixtures::Get(const std::string& name) {
  auto it = made_.find(name);
  if (it != made_.end()) return it->second;
  const std::string path = dir_.File(name);
  if (name == "junk.mp4") {
    std::ofstream f(path, std::ios::binary);
    for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 7919) & 0xFF));
    made_[name] = f ? path : std::string();
    return made_[name];
  }
  const Group* g = GroupOf(name);
  if (!g) return made_[name] = std::string();
  std::string command = std::string("ffmpeg -nostdin -v error -y ") + g->inputs;
  for (const Output& o : g->outputs) command += std::string(" ") + o.options + " '" + dir_.File(o.name) + "'";
  const bool ok = qxtest::RunCommand(command + " </dev/null") == 0;
  for (const Output& o : g->outputs) made_[o.name] = ok ? dir_.File(o.name) : std::string();
  return made_[name];
}

Fixtures& Shared() {
  static Fixtures fixtures;
  return fixtures;
}

bool HaveFfmpeg() {
  static const bool have = qxtest::HaveProgram("ffmpeg");
  return have;
}

}  // namespace avtest
