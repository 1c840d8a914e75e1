// Movies for the capture tests: 64 x 48 at 10 frames per second for 2 s,
// frame n one solid colour computed from n, with a 48 kHz stereo tone, in
// the codings each reader kind opens; and their frames as ffmpeg decodes
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capturetest {

inline constexpr int32_t kWidth = 64, kHeight = 48, kFrames = 20;

// The colour of frame n, bytes B, G, R.
void FrameColour(int32_t n, uint8_t* bgr);

// "mkv" (FFV1), "mp4" (H.264), "avi" (MJPEG), "ts" (H.264 that grows from
// 64 x 48 to 80 x 60 part way), "turned" (H.264 with a quarter-turn display
// rotation and 4:3 pixels): made once by ffmpeg. Empty without ffmpeg.
std::string Movie(const std::string& kind);
// Movies for the sound extraction, 64 x 48 at 10 frames per second for 2 s,
// made once by ffmpeg: "pcm44" (MJPEG AVI, 44.1 kHz 16-bit stereo 1 kHz
// tone), "split48" (FFV1 MKV, 48 kHz stereo: 1 kHz left, 20 kHz right, half
// scale), "tone16k" (FFV1 MKV, 16 kHz stereo 1 kHz tone), "badsound" (the
// "pcm44" movie with its sound's format tag made one no decoder knows).
// Empty without ffmpeg.
std::string SoundMovie(const std::string& kind);
// QXV movies written by the engine: codec 1 (RGB) or 8 (RGB with an alpha
// that changes with the frame), video only.
std::string QxvMovie(int32_t codec);
// Alpha of frame n in the codec 8 movie.
uint8_t FrameAlpha(int32_t n);

// Every frame of a movie as ffmpeg decodes it (bgra, top-down, frames in
// order, turned upright and scaled to width x height); empty on failure.
std::vector<uint8_t> FfmpegFrames(const std::string& path, int32_t width, int32_t height);

}  // namespace capturetest
