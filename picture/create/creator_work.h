// A creator's long work on a worker under the progress dialog (dialog 177),
// with the dialog seen by the worker as a CreatorProgress.
#pragma once

#include <functional>
#include <string>

#include "picture/core/create/ani_gif.h"

namespace qxui {
class Window;
}

namespace qx::picture {

inline constexpr const char* kCreatorSaveFailedText = "保存処理に失敗しました";

// A text with one %d filled in.
std::string FormatInt(const char* format, int value);

// Runs work(progress) on a worker while the progress dialog shows text;
// returns what work returned (false when the worker could not start).
bool RunCreatorWork(qxui::Window* parent, const std::string& text, const std::function<bool(CreatorProgress&)>& work);

}  // namespace qx::picture
