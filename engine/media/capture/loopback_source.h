// The sound sources by name: a capture device, or what a render endpoint
// plays (loopback). OpenSoundSource is the one routine every program's
// sound input goes through; a loopback source is described by the 524-byte
// QXCAOPENMEM record, handed to the source in process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/capture/devices.h"

// The entry that captures the default render endpoint.
inline constexpr const char* kLoopbackSourceName = "ループバック音源";

// Which render endpoint a loopback source captures (little-endian).
struct QXCAOPENMEM {
  int32_t useDefaultLoopback;  // 1: the default render endpoint; 0: the one named
  uint8_t endpointName[520];   // 260 UTF-16LE units, NUL-terminated; zero with flag 1
};
static_assert(offsetof(QXCAOPENMEM, useDefaultLoopback) == 0);
static_assert(offsetof(QXCAOPENMEM, endpointName) == 4);
static_assert(sizeof(QXCAOPENMEM) == 524);

// The record for the default render endpoint (flag 1, the name left zero)
// or for a named one (flag 0, at most 259 units of the name and a NUL).
QXCAOPENMEM LoopbackRecord(bool useDefault, const std::string& endpointName);
// The name in a record (UTF-8); empty for flag 1.
std::string LoopbackEndpointName(const QXCAOPENMEM& record);

// A sound source as OpenSoundSource found it.
struct SoundSource {
  bool loopback = false;
  QXCAOPENMEM record{};  // loopback
  MediaDevice device;    // a capture device
};

// The source of a sound input entry: "ループバック音源" gives the default
// render endpoint's loopback (flag 1); a render endpoint's name (tested
// first) its loopback (flag 0 and the name); else the capture device of
// exactly that name; else null.
std::unique_ptr<SoundSource> OpenSoundSource(const std::string& name);
