// What outside tools say about a recording: ffprobe's stream facts, the
// span of its video, and sox's rough frequency of its sound.
#pragma once

#include <map>
#include <string>

namespace qxrectest {

// ffprobe's facts of each stream by codec_type ("video", "audio"): codec,
// tag, size, rates, channels, duration and the packet count
// (nb_read_packets), the profile and the bit rate.
std::map<std::string, std::map<std::string, std::string>> Probe(const std::string& path);
// The span of the video from its first picture to the end of its last:
// last pts - first pts + one frame of fps.
double VideoSpan(const std::string& path, double fps);
// The end of the last sound packet (pts + duration), from the first
// sound packet's start.
double AudioSpan(const std::string& path);
// "30000/1001" as a number; 0 when the denominator is 0.
double Rate(const std::string& fraction);
// sox's "Rough frequency" of the first sound stream, decoded by ffmpeg: of
// its channels mixed to one, or of one channel (1 = the first; sox's
// remix); negative when it cannot be measured.
double RoughFrequency(const std::string& path, int channel = 0);
// sox's "RMS amplitude" of the first sound stream (full scale 1), as above;
// negative when it cannot be measured.
double RmsAmplitude(const std::string& path, int channel = 0);

}  // namespace qxrectest
