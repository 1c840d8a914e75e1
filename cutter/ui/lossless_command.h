// "動画 [無劣化](&C)...": copies the marked range into a new movie without
// encoding it again. The save chooser goes by the kind of the range's first
// item (QXV, WMV or AVI), then the type's extension, the overwrite question
// and the write test; the view starts the lossless job.
#pragma once

namespace qx::cutter {

class CQXVEditDoc;

inline constexpr int kCmdLosslessCut = 32828;

inline constexpr const char* kNewQxvName = "新しいQXVファイル";
inline constexpr const char* kNewWmvName = "新しいWMVファイル";
inline constexpr const char* kNewAviName = "新しいAVIファイル";

// Adds the command to the document's tables.
void RegisterLosslessCommand(CQXVEditDoc& doc);

}  // namespace qx::cutter
