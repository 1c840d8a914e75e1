/*
 * Carries values between the player's settings and the environment and video dialogs, and deletes
 * a library's info files. The dialog structs are plain copies: one function fills them from the
 * settings and another writes them back, converting where the stored form differs. Video values
 * can also go on to the live settings, taken from the stored ones after they have been limited.
 */
#include "player/core/rules/settings_dialogs.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "player/sources/library/lib_item.h"
#include "player/sources/library/lib_path.h"

namespace qx::player {

// Replaces only the thread bits and keeps the other flags. kMaxThreadLimit has to fit inside
// kEncodeThreadMask, or the OR would change the kept bits.
uint8_t EncodeFlagsWithThreadLimit(uint8_t encodeFlags, int32_t threadLimit) {
  const int32_t limit = std::clamp(threadLimit, kMinThreadLimit, kMaxThreadLimit);
  return static_cast<uint8_t>((encodeFlags & ~kEncodeThreadMask) | limit);
}

EnvDialogValues EnvValuesOf(const PlayerSettings& s) {
  EnvDialogValues v;
  v.libraryPath = s.LibraryPath;
  v.startView = s.StartView;
  v.resumeMode = s.ResumeMode;
  v.softwareDrawing = s.SoftwareDrawing;
  v.preferredDecoder = s.PreferredDecoder;
  // The settings store this choice one higher than the dialog counts it: a stored 1 is 0 in the
  // dialog, and StoreEnvValues adds the one back.
  v.seekPreviewLocal = s.SeekPreviewLocal - 1;
  v.seekPreviewNet = s.SeekPreviewNet - 1;
  v.overlayButtons = s.OverlayButtons;
  v.threadLimit = s.EncodeFlags & kEncodeThreadMask;
  v.gpuPlayback = s.GpuPlayback;
  v.perFileSettings = s.PerFileSettings;
  v.libraryContinuousPlay = s.LibraryContinuousPlay;
  return v;
}

void StoreEnvValues(const EnvDialogValues& v, PlayerSettings* s) {
  s->LibraryPath = v.libraryPath;
  s->StartView = v.startView;
  s->ResumeMode = v.resumeMode;
  s->SoftwareDrawing = v.softwareDrawing;
  s->PreferredDecoder = v.preferredDecoder;
  s->SeekPreviewLocal = static_cast<uint8_t>(v.seekPreviewLocal + 1);
  s->SeekPreviewNet = static_cast<uint8_t>(v.seekPreviewNet + 1);
  s->OverlayButtons = static_cast<uint8_t>(v.overlayButtons);
  s->PerFileSettings = v.perFileSettings;
  s->LibraryContinuousPlay = v.libraryContinuousPlay;
  s->GpuPlayback = v.gpuPlayback;
  // Merged and not assigned, since the dialog knows only the thread part of these flags.
  s->EncodeFlags = EncodeFlagsWithThreadLimit(s->EncodeFlags, v.threadLimit);
}

VideoDialogValues VideoValuesOf(const PlayerSettings& s) {
  VideoDialogValues v;
  v.zoomMode = s.ZoomMode;
  v.aspectMode = s.AspectMode;
  // The order brightness, contrast, saturation, colour temperature must be the same here and in
  // ApplyVideoValues, which match by index.
  const int32_t on[4] = {s.BrightnessOn, s.ContrastOn, s.SaturationOn, s.ColourTempOn};
  const int32_t pos[4] = {s.Brightness, s.Contrast, s.Saturation, s.ColourTemp};
  std::copy(std::begin(on), std::end(on), v.on);
  std::copy(std::begin(pos), std::end(pos), v.pos);
  return v;
}

// A value whose switch is off is stored as 0, so its slider position is not kept: 40 switched off
// becomes 0, while 130 switched on becomes 100. live may be null; then only the settings change.
void ApplyVideoValues(const VideoDialogValues& v, PlayerSettings* s, PlayerLiveSettings* live) {
  s->ZoomMode = v.zoomMode;
  s->AspectMode = v.aspectMode;
  int32_t* on[4] = {&s->BrightnessOn, &s->ContrastOn, &s->SaturationOn, &s->ColourTempOn};
  int32_t* value[4] = {&s->Brightness, &s->Contrast, &s->Saturation, &s->ColourTemp};
  for (int i = 0; i < 4; ++i) {
    *on[i] = v.on[i] ? 1 : 0;
    *value[i] = v.on[i] ? std::clamp(v.pos[i], -100, 100) : 0;
  }
  if (live) CopyVideoToLive(*s, live);
}

void CopyVideoToLive(const PlayerSettings& s, PlayerLiveSettings* live) {
  live->ZoomMode = s.ZoomMode;
  live->AspectMode = s.AspectMode;
  // Each value before its switch, so the presenter never sees a switch on
  // with the value of before.
  live->Brightness = s.Brightness;
  live->BrightnessOn = s.BrightnessOn;
  live->Contrast = s.Contrast;
  live->ContrastOn = s.ContrastOn;
  live->Saturation = s.Saturation;
  live->SaturationOn = s.SaturationOn;
  live->ColourTemp = s.ColourTemp;
  live->ColourTempOn = s.ColourTempOn;
}

// An empty path becomes "/".
std::string WithTrailingSlash(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

namespace {

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and report the target. A path that
  // cannot be read counts as no link.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes depth first and returns the sum of what the Delete calls return. The children are listed in
// full before the first of them is deleted.
int32_t WalkDeleting(const CLibItem& folder, const std::string& infoName, int32_t depth) {
  // Deeper than any library: a folder tree made to never end is left there.
  constexpr int32_t kMaxDepth = 256;
  if (depth > kMaxDepth) return 0;
  std::vector<std::unique_ptr<CLibItem>> children;
  folder.ListChildren(&children);
  int32_t deleted = 0;
  for (const auto& child : children) {
    // A child with a local path is judged by that path, another by its isFolder flag and name.
    if (child->localPath) {
      const std::string& own = child->localPath->path;
      if (child->localPath->IsFolder()) {
        // Linked folders are not entered, so the walk neither leaves the library through a link
        // nor circles in one that points back up.
        if (!IsSymbolicLink(own)) deleted += WalkDeleting(*child, infoName, depth + 1);
      } else if (LastComponent(own) == infoName) {
        deleted += child->Delete();
      }
    } else if (child->isFolder) {
      deleted += WalkDeleting(*child, infoName, depth + 1);
    } else if (child->name == infoName) {
      deleted += child->Delete();
    }
  }
  return deleted;
}

}  // namespace

int32_t DeleteInfoFiles(const CLibItem& root, const std::string& infoName) {
  // An empty name would match a child without a local path whose own name is empty, so nothing is
  // walked.
  if (infoName.empty()) return 0;
  return WalkDeleting(root, infoName, 0);
}

}  // namespace qx::player
