// Frame-numbered movies with beeps and flashes, and what an export of them
// holds as outside tools read it: the number every decoded picture carries,
// the pictures that flash, and where each beep starts in the decoded sound.
// A source picture carries its frame number in ten stripes across its top
// half (stripe b white when bit b is set); its bottom half is white on the
// frames where a 1 kHz beep sounds (from frame 12m + 3, two frames long),
// so the sound and the picture of any stretch can be checked against each
// other.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_audio.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/media_format.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter::exporttest {

inline constexpr int kSyncW = 320, kSyncH = 240;
inline constexpr double kSyncFps = 25;
inline constexpr double kSyncSeconds = 10;

// The beeping, numbered movie: H.264 and AAC, 10 s at 25 fps, 48 kHz stereo,
// under name, with the picture coded by the given x264 options and in the
// given container format.
inline std::string BeepFixture(const std::string& name, const std::string& video, const std::string& format) {
  return qxtest::MakeFixture(
      "cutter-sync", name,
      "ffmpeg -v error -nostdin -y "
      "-f lavfi -i \"color=c=black:s=320x240:r=25:d=10,"
      "geq=lum='if(lt(Y\\,120)\\,255*mod(floor(N/pow(2\\,floor(X/32)))\\,2)\\,"
      "255*between(mod(N\\,12)\\,3\\,4))':cb=128:cr=128\" "
      "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)*between(mod(t\\,0.48)\\,0.12\\,0.1999)':s=48000:d=10\" "
      "-ac 2 -c:v libx264 -qp 10 -pix_fmt yuv420p " +
          video + " -c:a aac -b:a 192k -shortest -f " + format + " \"$OUT\"");
}
// In MP4 with a closed key frame every 25 frames.
inline std::string BeepFixture() {
  return BeepFixture("beeps.mp4", "-g 25", "mp4");
}
// In MKV with open groups of 30 frames and three B-frames: each key frame
// after the first is followed in the file by pictures that come before it,
// and the pictures start 21 ms after the sound (its encoder's delay).
inline std::string OpenGopBeepFixture() {
  return BeepFixture("beeps-open-gop.mkv", "-bf 3 -x264-params open-gop=1:keyint=30:min-keyint=30:scenecut=0",
                     "matroska");
}

inline CutItemInfo BeepItem(const std::string& path, int kind = kKindDirectShow) {
  CutItemInfo i = Item(path, kind);
  i.sourceEnd = i.sourceLength = kSyncSeconds;
  i.frameDuration = 1.0 / kSyncFps;
  i.width = kSyncW;
  i.height = kSyncH;
  return i;
}

// The same movie as QXV, written by the engine: PCM sound at 44.1 kHz in
// chunks of 4096 sample frames (as the cutter's own QXV exports hold it),
// so that chunks and frames meet only every few frames.
inline std::string BeepQxvFixture() {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-sync-beeps.qxv";
  if (std::filesystem::exists(path)) return path;
  const std::string source = BeepFixture();
  const std::string raw = qxtest::MakeFixture(
      "cutter-sync", "beeps.raw",
      "ffmpeg -v error -nostdin -y -i '" + source + "' -vf vflip -pix_fmt bgra -f rawvideo \"$OUT\"");
  const std::string pcm = qxtest::MakeFixture(
      "cutter-sync", "beeps.pcm", "ffmpeg -v error -nostdin -y -i '" + source + "' -ac 2 -ar 44100 -f s16le \"$OUT\"");
  std::ifstream pictures(raw, std::ios::binary), sound(pcm, std::ios::binary);
  if (!pictures || !sound) return {};
  const std::string temp = path + ".part" + std::to_string(::getpid());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  CMovieFile mf;
  if (!mf.Writer().CreateQxv(temp.c_str(), kSyncW, kSyncH, 6, 90, 44100, 2, 16, 0, 0, 1, kSyncFps)) return {};
  std::vector<char> frame(static_cast<size_t>(kSyncW) * kSyncH * 4), chunk(4096 * 4);
  int64_t soundFrames = 0;
  for (int i = 0; pictures.read(frame.data(), frame.size()); ++i) {
    mf.Writer().WriteVideoFrame(frame.data(), i % 25 == 0);
    while (soundFrames < (i + 1) * 44100 / 25 && sound.read(chunk.data(), chunk.size())) {
      mf.Writer().WriteAudio(chunk.data(), static_cast<int32_t>(chunk.size()));
      soundFrames += 4096;
    }
  }
  const bool ok = mf.Close() == 1;
  mf.Writer().FreeEncoder(1);
  if (!ok) return {};
  std::filesystem::rename(temp, path);
  return path;
}

// What a movie shows and sounds.
struct SyncFacts {
  std::vector<int> numbers;     // the number of every picture, in order
  std::vector<double> flashes;  // the times of the pictures where a flash starts
  std::vector<double> beeps;    // the times where a beep starts
  double soundSeconds = 0;
};

// The number and flash of a grey top-down picture of kSyncW x kSyncH.
inline int SyncNumber(const uint8_t* grey) {
  const uint8_t* row = grey + static_cast<size_t>(kSyncH / 4) * kSyncW;
  int n = 0;
  for (int b = 0; b < 10; ++b)
    if (row[b * 32 + 16] > 128) n |= 1 << b;
  return n;
}
inline bool SyncFlash(const uint8_t* grey) {
  return grey[static_cast<size_t>(kSyncH * 3 / 4) * kSyncW + kSyncW / 2] > 128;
}

// The beep onsets of 48 kHz mono 16-bit PCM: a loud sample after at least
// 0.1 s of quiet.
inline std::vector<double> BeepOnsets(const std::string& pcm) {
  std::vector<double> onsets;
  int64_t lastLoud = -48000;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | static_cast<uint8_t>(pcm[i + 1]) << 8);
    if (std::abs(v) <= 3000) continue;
    const int64_t at = static_cast<int64_t>(i / 2);
    if (at - lastLoud > 4800) onsets.push_back(static_cast<double>(at) / 48000.0);
    lastLoud = at;
  }
  return onsets;
}

// The facts of a movie as ffmpeg decodes it, each picture at its place in
// the output's frame sequence (a picture i shows from i / fps on).
inline SyncFacts MeasureSync(const std::string& path, const std::string& scratch, double fps = kSyncFps) {
  SyncFacts f;
  const std::string raw = scratch + "/sync-frames.raw", sound = scratch + "/sync-sound.raw";
  std::string pcm;
  // The pictures and the sound in one ffmpeg run (its start costs far more
  // than the decoding); a file without sound is decoded in two.
  const std::string in = "ffmpeg -v error -nostdin -y -i '" + path + "'";
  const std::string pictureOut = " -fps_mode passthrough -pix_fmt gray -f rawvideo '" + raw + "'";
  if (qxtest::RunCommand(in + " -map 0:v:0" + pictureOut + " -map 0:a:0 -ac 1 -ar 48000 -f s16le '" + sound + "'") ==
      0) {
    qxtest::RunCommand("cat '" + sound + "'", &pcm);
  } else {
    qxtest::RunCommand(in + " -an" + pictureOut);
    qxtest::RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -vn -ac 1 -ar 48000 -f s16le -", &pcm);
  }
  std::string pictures;
  qxtest::RunCommand("cat '" + raw + "'", &pictures);
  const size_t size = static_cast<size_t>(kSyncW) * kSyncH;
  bool lit = false;
  for (size_t at = 0; at + size <= pictures.size(); at += size) {
    const auto* p = reinterpret_cast<const uint8_t*>(pictures.data() + at);
    f.numbers.push_back(SyncNumber(p));
    const bool on = SyncFlash(p);
    if (on && !lit) f.flashes.push_back(static_cast<double>(f.numbers.size() - 1) / fps);
    lit = on;
  }
  f.beeps = BeepOnsets(pcm);
  f.soundSeconds = static_cast<double>(pcm.size()) / 2 / 48000.0;
  return f;
}

// The sound of a QXV movie as the movie engine reads it: each chunk's
// sample frames and the whole sound as 16-bit PCM of its rate and channels
// (ffmpeg has no QX-ADPCM decoder).
struct QxvSound {
  int rate = 0, channels = 0;
  bool adpcm = false;
  std::vector<int64_t> chunkFrames;
  std::string pcm;
  int64_t Frames() const {
    int64_t n = 0;
    for (int64_t f : chunkFrames) n += f;
    return n;
  }
};
inline QxvSound ReadQxvSound(const std::string& path) {
  QxvSound s;
  CMovieFile m;
  if (m.OpenRead(path.c_str(), 0) != kMovieOpenOk) return s;
  const int a = m.FindAudioStream();
  const WaveFormatEx* format = m.AudioFormat();
  if (a < 0 || !format) return s;
  s.rate = static_cast<int>(format->nSamplesPerSec);
  s.channels = format->nChannels;
  s.adpcm = m.IsQxAdpcm();
  std::vector<uint8_t> chunk, pcm;
  for (int n = 0; n < m.GetChunkCount(a); ++n) {
    int64_t offset = 0;
    uint32_t size = 0;
    if (!m.GetChunkLocation(a, n, &offset, &size)) break;
    size &= 0x7FFFFFFFu;
    chunk.resize(size);
    const int64_t bytes = AudioChunkPcmBytes(size, s.adpcm, s.channels);
    if (bytes < 0 || (size && !m.ReadAt(offset, static_cast<int32_t>(size), chunk.data()))) break;
    pcm.resize(static_cast<size_t>(bytes));
    if (AudioChunkToPcm(chunk.data(), size, s.adpcm, s.channels, pcm.data()) != bytes) break;
    s.chunkFrames.push_back(bytes / 2 / s.channels);
    s.pcm.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
  }
  m.Close();
  return s;
}

// The same of a QXV movie: its pictures through the movie engine (every
// chunk a frame; an empty one repeats the last), its sound through ffmpeg,
// or QX-ADPCM through the engine.
inline SyncFacts MeasureQxvSync(const std::string& path) {
  SyncFacts f;
  CMovieFile m;
  if (m.OpenRead(path.c_str(), 3) != kMovieOpenOk) return f;
  const int frames = m.GetChunkCount(m.FindVideoStream());
  const double fps = m.MicroSecPerFrame() > 0 ? 1e6 / m.MicroSecPerFrame() : kSyncFps;
  std::vector<uint8_t> bgra(static_cast<size_t>(kSyncW) * kSyncH * 4), grey(static_cast<size_t>(kSyncW) * kSyncH);
  bool lit = false;
  for (int i = 0; i < frames; ++i) {
    if (!m.Seek((i + 0.5) / fps) || m.GetFrame(bgra.data()) != 1) break;
    // Top-down BGRA (output format 3) to grey: the green channel is enough here.
    for (int y = 0; y < kSyncH; ++y)
      for (int x = 0; x < kSyncW; ++x)
        grey[static_cast<size_t>(y) * kSyncW + x] = bgra[(static_cast<size_t>(y) * kSyncW + x) * 4 + 1];
    f.numbers.push_back(SyncNumber(grey.data()));
    const bool on = SyncFlash(grey.data());
    if (on && !lit) f.flashes.push_back(i / fps);
    lit = on;
  }
  const bool adpcm = m.IsQxAdpcm();
  m.Close();
  std::string pcm;
  if (adpcm) {
    const QxvSound s = ReadQxvSound(path);
    const std::string raw = path + ".pcm";
    std::ofstream(raw, std::ios::binary).write(s.pcm.data(), static_cast<std::streamsize>(s.pcm.size()));
    qxtest::RunCommand("ffmpeg -v error -nostdin -f s16le -ar " + std::to_string(s.rate) + " -ac " +
                           std::to_string(s.channels) + " -i '" + raw + "' -ac 1 -ar 48000 -f s16le -",
                       &pcm);
  } else {
    qxtest::RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -vn -ac 1 -ar 48000 -f s16le -", &pcm);
  }
  f.beeps = BeepOnsets(pcm);
  f.soundSeconds = static_cast<double>(pcm.size()) / 2 / 48000.0;
  return f;
}

// Each flash's beep offset (beep start less flash start, seconds), the
// beep nearest the flash; NAN where no beep lies within 0.2 s.
inline std::vector<double> BeepOffsets(const SyncFacts& f) {
  std::vector<double> offsets;
  for (double flash : f.flashes) {
    double best = NAN;
    for (double beep : f.beeps)
      if (std::fabs(beep - flash) < 0.2 && (std::isnan(best) || std::fabs(beep - flash) < std::fabs(best)))
        best = beep - flash;
    offsets.push_back(best);
  }
  return offsets;
}

inline std::string Describe(const std::vector<double>& v) {
  std::ostringstream s;
  for (double x : v) s << static_cast<int>(std::lround(x * 1000)) << " ";
  return s.str();
}

}  // namespace qx::cutter::exporttest
