// What the movie creator's tests read of a written movie: ffprobe's stream
// facts, the sound as ffmpeg decodes it, and the frames as ffmpeg decodes
// them (QXV movies through our own reader, which ffmpeg does not have).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/io/media_source.h"
#include "engine/queue/grabbed_frame.h"
#include "tests/support/test_support.h"

namespace qxtest::movie {

inline std::string RunTool(const std::string& command) {
  std::string out;
  qxtest::RunCommand(command, &out);
  return out;
}

inline std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ffprobe's facts of each stream of a file, in file order (one call).
using StreamFacts = std::map<std::string, std::string>;
inline std::vector<StreamFacts> ProbeStreams(const std::string& path, bool countFrames = false) {
  const std::string out = RunTool("ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
                                  "-show_entries stream=codec_type,codec_name,codec_tag_string,sample_rate,channels,"
                                  "width,height,avg_frame_rate,r_frame_rate,start_time,nb_read_frames"
                                  " -of compact=p=0 " +
                                  Quote(path) + " 2>/dev/null");
  std::vector<StreamFacts> streams;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    StreamFacts f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) f[field.substr(0, eq)] = field.substr(eq + 1);
    }
    if (!f.empty()) streams.push_back(f);
  }
  return streams;
}

// The first stream of a type ("video", "audio"); empty facts without one.
inline StreamFacts FirstStream(const std::vector<StreamFacts>& streams, const std::string& type) {
  for (const StreamFacts& f : streams)
    if (f.count("codec_type") && f.at("codec_type") == type) return f;
  return {};
}

inline int CountStreams(const std::vector<StreamFacts>& streams, const std::string& type) {
  return int(std::count_if(streams.begin(), streams.end(),
                           [&](const StreamFacts& f) { return f.count("codec_type") && f.at("codec_type") == type; }));
}

inline std::string Fact(const StreamFacts& f, const std::string& key) {
  const auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

// A rate as ffprobe writes it ("30000/1001").
inline double Rate(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::atof(text.c_str());
  const double d = std::atof(text.c_str() + slash + 1);
  return d != 0 ? std::atof(text.substr(0, slash).c_str()) / d : 0;
}

// The sound track as ffmpeg decodes it: 16-bit samples of the file's own
// channels and rate.
inline std::vector<int16_t> DecodeSound(const std::string& path) {
  const std::string out =
      RunTool("ffmpeg -v error -i " + Quote(path) + " -map 0:a:0 -f s16le -acodec pcm_s16le - 2>/dev/null");
  std::vector<int16_t> s(out.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), out.data(), s.size() * 2);
  return s;
}

inline double Seconds(const std::string& text) {
  return text.empty() || text == "N/A" ? -1 : std::atof(text.c_str());
}

// Root mean square of samples [from, to).
inline double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  to = std::min(to, s.size());
  if (from >= to) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

// One decoded frame: its centre pixel and the mean of its green bytes.
struct FrameLook {
  uint8_t r = 0, g = 0, b = 0;
  double meanLuma = 0;
};

inline FrameLook LookAt(const uint8_t* rgb, int w, int h) {
  FrameLook f;
  const uint8_t* c = rgb + (size_t(h / 2) * w + w / 2) * 3;
  f.r = c[0];
  f.g = c[1];
  f.b = c[2];
  double sum = 0;
  for (size_t i = 0; i < size_t(w) * h; ++i)
    sum += 0.299 * rgb[i * 3] + 0.587 * rgb[i * 3 + 1] + 0.114 * rgb[i * 3 + 2];
  f.meanLuma = sum / (double(w) * h);
  return f;
}

// The frames as ffmpeg decodes them (full-range RGB of the file's own size).
inline std::vector<FrameLook> FfmpegFrames(const std::string& path, int w, int h) {
  const std::string out = RunTool("ffmpeg -v error -i " + Quote(path) +
                                  " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  std::vector<FrameLook> frames;
  const size_t size = size_t(w) * h * 3;
  for (size_t at = 0; size > 0 && at + size <= out.size(); at += size)
    frames.push_back(LookAt(reinterpret_cast<const uint8_t*>(out.data()) + at, w, h));
  return frames;
}

// The frames of a QXV movie as our reader decodes them.
inline std::vector<FrameLook> EngineFrames(const std::string& path) {
  std::vector<FrameLook> frames;
  std::unique_ptr<MediaSource> s = MediaSource::Open(path.c_str(), MediaOpen::kEngineOnly);
  MediaVideoFacts v;
  if (!s || !s->Video(&v) || !s->Start(FrameFormat::kRgb32TopDown, -1, -1, -1)) return frames;
  std::vector<uint8_t> rgb;
  for (;;) {
    GrabbedFrame* f = nullptr;
    if (s->FetchFrame(&f)) {
      rgb.resize(size_t(f->width) * f->height * 3);
      const uint8_t* p = static_cast<const uint8_t*>(f->Pixels());
      for (size_t i = 0; i < size_t(f->width) * f->height; ++i) {
        rgb[i * 3] = p[i * 4 + 2];
        rgb[i * 3 + 1] = p[i * 4 + 1];
        rgb[i * 3 + 2] = p[i * 4];
      }
      frames.push_back(LookAt(rgb.data(), f->width, f->height));
      continue;
    }
    MediaState st;
    s->State(&st);
    if (st.videoEnded) break;
    s->Wait(100);
  }
  return frames;
}

}  // namespace qxtest::movie
