// The frame writer of the animated GIF output and its two rules: the frame
// delay of an output rate and the loop value of -loop.
#pragma once

#include <cstdint>
#include <memory>

class CGifCodec;

struct GifFileWriter {
  std::unique_ptr<CGifCodec> gif;  // screen, global table, loop value, open file
  int32_t width = 0, height = 0;
  int32_t delay = 0;  // 1/100 s
  int32_t dither = 1;
  int32_t framesWritten = 0;
};

// The rate a GIF is written at: the output rate, at most 50 frames a second
// (browsers slow frames shorter than 2/100 s down to 1/10 s).
double GifRate(double fps);
// The delay of frame `frame` (from 0) at GifRate(fps), in 1/100 s: the
// rounded end time less the rounded start time, so the rounding is carried
// forward and the frames keep the rate on average (30 fps: 3, 4, 3, ...);
// never below 2, kept within the 16 bits of the format.
int32_t GifFrameDelay(double fps, int64_t frame);
// The module's loop value for -loop: 0 endless (also without -loop),
// otherwise one more than the repeats (at most 65535 repeats).
int32_t GifLoopValue(int32_t loop);
// Appends one width x height picture (alpha forced opaque in place) as a
// frame to the open file; false when the write fails.
bool WriteGifFrame(GifFileWriter* writer, uint32_t* picture);
