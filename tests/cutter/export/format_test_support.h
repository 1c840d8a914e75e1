// What the WMV, AVI and MP4 export tests measure in a written movie, as
// ffprobe and ffmpeg read it: codecs, size, decoded picture count, duration,
// stream start times, whether each stream's packet times rise, what ffmpeg
// reports while decoding it whole; and the 320 x 240 FFV1 / PCM AVI fixture.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cutter/export/export_test_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter::exporttest {

// 2 s of 320 x 240 at 25 fps in FFV1 (BGR pixels) with 44.1 kHz stereo PCM.
inline std::string Ffv1Fixture() {
  return qxtest::MakeFixture("cutter-export", "e-bgra.avi",
                             "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                             "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=2 -ac 2 "
                             "-c:v ffv1 -pix_fmt bgra -c:a pcm_s16le -shortest -f avi \"$OUT\"");
}

struct MovieFacts {
  std::string videoCodec, audioCodec, profile;
  int width = 0, height = 0, frames = 0;
  int audioRate = 0, audioChannels = 0;
  double duration = 0, videoStart = 0, audioStart = 0;
  bool videoTimesRise = true, audioTimesRise = true;
  std::string decodeErrors;
};

inline MovieFacts MeasureMovie(const std::string& path) {
  MovieFacts m;
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,codec_name,profile,width,height,nb_read_frames,sample_rate,channels,"
      "start_time:format=duration -of default=nw=1 '" +
          path + "'",
      &out);
  std::istringstream lines(out);
  // A stream's block names its codec before its type: both kept aside.
  std::string line, type, name, profile;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") {
      type.clear();
      name = value;
    }
    if (key == "codec_type") type = value;
    if (key == "profile") profile = value;
    if (key == "codec_type" && value == "video") {
      m.videoCodec = name;
      m.profile = profile;
    }
    if (key == "codec_type" && value == "audio") m.audioCodec = name;
    if (type == "video") {
      if (key == "width") m.width = std::atoi(value.c_str());
      if (key == "height") m.height = std::atoi(value.c_str());
      if (key == "nb_read_frames") m.frames = std::atoi(value.c_str());
      if (key == "start_time") m.videoStart = std::atof(value.c_str());
    } else if (type == "audio") {
      if (key == "sample_rate") m.audioRate = std::atoi(value.c_str());
      if (key == "channels") m.audioChannels = std::atoi(value.c_str());
      if (key == "start_time") m.audioStart = std::atof(value.c_str());
    }
    if (key == "duration" && value != "N/A") m.duration = std::atof(value.c_str());
  }
  // Packet decoding times, per stream, in file order.
  out.clear();
  qxtest::RunCommand("ffprobe -v error -show_entries packet=codec_type,dts_time -of csv=p=0 '" + path + "'", &out);
  std::istringstream packets(out);
  double lastVideo = -1e9, lastAudio = -1e9;
  while (std::getline(packets, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.compare(comma + 1, 3, "N/A") == 0) continue;
    const double t = std::atof(line.c_str() + comma + 1);
    if (line.rfind("video", 0) == 0) {
      if (t <= lastVideo) m.videoTimesRise = false;
      lastVideo = t;
    } else if (line.rfind("audio", 0) == 0) {
      if (t < lastAudio) m.audioTimesRise = false;
      lastAudio = t;
    }
  }
  qxtest::RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -f null - 2>&1", &m.decodeErrors);
  return m;
}

// What ffmpeg's own WMV of the same codecs shows for a 1 s clip: the start
// of its pictures after its sound (the sound encoder's priming) and the
// time its file's duration adds to the clip's. Measured once.
struct WmvConvention {
  double pictureLead = 0, extraDuration = 0;
};
inline WmvConvention FfmpegWmvConvention() {
  static const WmvConvention c = [] {
    const std::string ref =
        qxtest::MakeFixture("cutter-export", "ref.wmv",
                            "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 "
                            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 "
                            "-c:v wmv2 -c:a wmav2 -b:a 160k -shortest -f asf \"$OUT\"");
    const MovieFacts m = MeasureMovie(ref);
    return WmvConvention{m.videoStart - m.audioStart, m.duration - 1.0};
  }();
  return c;
}

}  // namespace qx::cutter::exporttest
