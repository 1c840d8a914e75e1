// The window-free halves of the player's settings dialogs: what the
// environment dialog (310) stores at OK, what the video dialog (316) stores
// at each change, and the deletion of a library's folder info files.
#pragma once

#include <cstdint>
#include <string>

#include "player/sources/player_settings.h"

namespace qx::player {

class CLibItem;

inline constexpr int32_t kMinThreadLimit = 1;
inline constexpr int32_t kMaxThreadLimit = 16;

// EncodeFlags with a new thread limit in bits 0-5; bits 6 and 7 kept.
uint8_t EncodeFlagsWithThreadLimit(uint8_t encodeFlags, int32_t threadLimit);

// The environment dialog's choices: list selections, check boxes, the thread
// limit (already checked to be 1..16) and the library path the item gave.
struct EnvDialogValues {
  std::string libraryPath;
  int32_t startView = 0, resumeMode = 0, softwareDrawing = 0, preferredDecoder = 0;
  int32_t seekPreviewLocal = 0, seekPreviewNet = 0;  // selections, 0..3
  int32_t overlayButtons = 0;
  int32_t threadLimit = kMaxThreadLimit;
  int32_t gpuPlayback = 0, perFileSettings = 0, libraryContinuousPlay = 0;
};
// The dialog filled from the record.
EnvDialogValues EnvValuesOf(const PlayerSettings& s);
// The OK step: seek previews as selection + 1, the thread limit into the
// low six bits of EncodeFlags.
void StoreEnvValues(const EnvDialogValues& v, PlayerSettings* s);

// The video dialog's controls.
struct VideoDialogValues {
  int32_t zoomMode = 0, aspectMode = 0;
  int32_t on[4] = {0, 0, 0, 0};   // brightness, contrast, saturation, colour temperature
  int32_t pos[4] = {0, 0, 0, 0};  // slider positions, -100..100
};
VideoDialogValues VideoValuesOf(const PlayerSettings& s);
// Stores the controls into the record and the live values the presenter
// reads: each adjustment takes its slider's position while its switch is on,
// else 0.
void ApplyVideoValues(const VideoDialogValues& v, PlayerSettings* s, PlayerLiveSettings* live);

// The record's zoom, aspect and colour adjustments into the values the
// presenter reads (each value before its switch).
void CopyVideoToLive(const PlayerSettings& s, PlayerLiveSettings* live);

// A folder path as the library keeps it: with a "/" at its end.
std::string WithTrailingSlash(const std::string& path);

// Deletes every file named infoName below root (its folders walked through
// CLibItem::ListChildren); a symbolic link to a folder is not entered, so the
// walk stays inside the library. The number of files deleted.
int32_t DeleteInfoFiles(const CLibItem& root, const std::string& infoName);

}  // namespace qx::player
