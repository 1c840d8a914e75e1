// The player's sound output is CSoundEx (engine/media/sound); here the
// player's own pieces beside it: the device id of a chosen device, and the
// speed resampler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/sound/sound_ex.h"

namespace qx::player {

using ::CSoundEx;

// The player's sound outputs as the device choice lists them and CSoundEx
// opens them: the primary device ("default") first, then the endpoint
// layer's outputs by the names the desktop shows (its sinks' descriptions;
// ALSA's names where no sound server runs), at most kMaxOutputDevices.
std::vector<std::string> PlayerOutputDevices();
// The device for an entry of that list (the primary device for "default"
// or a name no longer listed): CSoundEx's sink factory.
std::unique_ptr<AudioSink> OpenPlayerOutput(const std::string& name);

// The device id for CSoundEx::Start from the chosen device's index and name
// over a device list (PlayerOutputDevices; entry 0 is the primary device and
// no choice): -1 for index -1; index when entry index + 1 is the name; else
// the first entry from 1 on with the name, less one; else -1.
int32_t FindSoundDevice(int32_t index, const std::string& name, const std::vector<std::string>& devices);

// Changes the duration of 16-bit stereo PCM by factor (above 1 faster) at
// the same rate, reading the source at factor-spaced positions with linear
// interpolation. n source bytes (whole frames used); the output is
// n / factor bytes (single precision, truncated, whole frames), of which at
// most dstCapacity bytes (whole frames) are written. Returns the bytes
// written.
int32_t ResampleSpeedStereo16(const void* src, int32_t n, float factor, void* dst, int32_t dstCapacity);

}  // namespace qx::player
