/*
 * Measures finished recordings with outside tools, so that tests can check streams, lengths and
 * sound without decoding code of their own. ffprobe supplies the stream fields and packet times,
 * while sound figures go through ffmpeg into a temporary WAV file that sox reads. Each helper runs
 * its command, picks values out of the printed text and keeps nothing between calls. Failures show
 * up in the results: an empty map, a span of 0 or a sound figure of -1.
 */
#include "tests/recorder/core/recorder_probe.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tests/support/test_support.h"

namespace qxrectest {

// Fields are gathered by stream index first and regrouped by codec type at the end, since the type
// is itself one of the printed fields. With two streams of one type only the later index in text
// order is kept.
std::map<std::string, std::map<std::string, std::string>> Probe(const std::string& path) {
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -count_packets -show_entries "
      "stream=codec_type,codec_name,codec_tag_string,profile,width,height,avg_frame_rate,sample_rate,channels,bit_rate,"
      "duration,"
      "nb_read_packets -of flat '" +
          path + "'",
      &out);
  std::map<std::string, std::map<std::string, std::string>> byIndex, byType;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // streams.stream.0.codec_name="h264"
    const size_t eq = line.find('=');
    // Searching backwards from the equals sign keeps dots inside the value out of it. For
    // "streams.stream.0.codec_name" the index is "0" and the field "codec_name".
    const size_t dot = line.rfind('.', eq);
    if (eq == std::string::npos || dot == std::string::npos || line.compare(0, 15, "streams.stream.") != 0) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    byIndex[line.substr(15, dot - 15)][line.substr(dot + 1, eq - dot - 1)] = value;
  }
  for (auto& [index, fields] : byIndex) byType[fields["codec_type"]] = fields;
  return byType;
}

namespace {

// First start and last end (pts + duration, or pts + step when the packet
// has no duration) of a stream's packets.
double Span(const std::string& path, const char* stream, double step) {
  std::string out;
  qxtest::RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                         " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "'",
                     &out);
  std::istringstream in(out);
  std::string line;
  double first = -1, last = -1;
  while (std::getline(in, line)) {
    if (line.empty() || line.compare(0, 3, "N/A") == 0) continue;
    const double t = std::atof(line.c_str());
    const size_t comma = line.find(',');
    // A positive step replaces the packet's own duration; only with a step of 0 is the printed
    // duration used.
    double d = step;
    if (step <= 0 && comma != std::string::npos && line.compare(comma + 1, 3, "N/A") != 0)
      d = std::atof(line.c_str() + comma + 1);
    if (first < 0) first = t;
    // Packets may come in decoding order, so the last one read need not end last.
    last = std::max(last, t + d);
  }
  return first < 0 ? 0 : last - first;
}

}  // namespace

double VideoSpan(const std::string& path, double fps) {
  // One frame is added to the last start: 30 frames at 30 fps start within 0.967 s but span 1 s.
  return Span(path, "v", 1 / fps);
}

double AudioSpan(const std::string& path) {
  return Span(path, "a", 0);
}

// Takes ffprobe's fractions, so "30000/1001" gives about 29.97. "0/0" gives 0 instead of a
// division by zero, and a text without a slash is read as a plain number.
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  if (slash == std::string::npos) return std::atof(fraction.c_str());
  const double d = std::atof(fraction.c_str() + slash + 1);
  return d > 0 ? std::atof(fraction.c_str()) / d : 0;
}

namespace {

// A figure of sox's "stat" of the first sound stream (its label with the
// colon), decoded by ffmpeg.
double SoxStat(const std::string& path, int channel, const std::string& label) {
  // One channel: sox counts the crossings of interleaved channels as one
  // signal.
  const std::string wav = path + ".probe.wav";
  // Channel 0 mixes everything down to one; a positive number leaves the channels as they are and
  // lets sox pick that one, counting from 1.
  const std::string mix = channel > 0 ? "" : " -ac 1";
  if (qxtest::RunCommand("ffmpeg -v error -y -i '" + path + "' -vn" + mix + " -c:a pcm_s16le '" + wav + "'") != 0)
    return -1;
  std::string out;
  const std::string remix = channel > 0 ? " remix " + std::to_string(channel) : "";
  // sox prints these figures to its error output, hence the redirection.
  qxtest::RunCommand("sox '" + wav + "' -n" + remix + " stat 2>&1", &out);
  ::unlink(wav.c_str());
  const size_t at = out.find(label);
  if (at == std::string::npos) return -1;
  return std::atof(out.c_str() + at + label.size());
}

}  // namespace

double RoughFrequency(const std::string& path, int channel) {
  // The run of spaces is part of sox's own layout; the search is exact, so changing it would give
  // -1.
  return SoxStat(path, channel, "Rough   frequency:");
}

double RmsAmplitude(const std::string& path, int channel) {
  return SoxStat(path, channel, "RMS     amplitude:");
}

}  // namespace qxrectest
