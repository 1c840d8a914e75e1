// The output run the animation creators share: after a creator has taken its
// controls, the save chooser, the extension rule and the overwrite question,
// the probe of the folder, and the QXV3-RGBA movie written from the
// creator's frames on a worker under the progress dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "picture/core/create/movie_writer.h"

namespace qxui {
class Window;
}

namespace qx::picture {

inline constexpr const char* kAnimeOutputFilter = "QXVファイル (*.qxv)|*.qxv|";
inline constexpr const char* kAnimeProgressText = "QXVファイル作成中";
// The settings files' texts.
inline constexpr const char* kAnimeResetQuestion = "現在の設定を破棄して初期化します";
inline constexpr const char* kAnimeWriteFailedText = "書き込みに失敗しました";

// The movie's size and rate and the stored QXV settings.
struct AnimeMovie {
  int32_t width = 1, height = 1;
  double fps = 30.0;
  MovieOutputSettings settings;
};

// Writes the movie (coding 8, the stored quality, key-frame interval and
// synchronous setting, no sound) to path on the calling thread: under a
// temporary name, the target replaced only when complete. 0 written, -1
// stopped or failed (*failure the message for a failure).
int32_t WriteAnimeMovie(const std::string& path, const AnimeMovie& movie, MovieFrameSource& frames,
                        CreatorProgress& progress, std::string* failure);

// What the output run ended in.
enum class AnimeOutputEnd {
  kStay,       // No to the overwrite question, or the folder takes no file
  kCancelled,  // the save chooser was cancelled: the creator closes
  kRan,        // the worker ran (written, stopped or failed): the creator closes
};

// The run from the save chooser (defaultName proposed) on: worker(path,
// progress, failure) writes the movie on the worker and returns 0 or -1;
// a failure's message is shown after the progress dialog closes. *path and
// *result take the output path and the worker's result.
AnimeOutputEnd RunAnimeOutput(qxui::Window* parent, const char* defaultName,
                              const std::function<int32_t(const std::string&, CreatorProgress&, std::string*)>& worker,
                              std::string* path, int32_t* result);

}  // namespace qx::picture
