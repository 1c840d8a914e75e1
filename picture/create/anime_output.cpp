/*
 * Takes an animation from the save chooser to a finished QXV file. RunAnimeOutput settles the path
 * on the calling thread and then hands it to a worker callback, for which WriteAnimeMovie does the
 * writing through MovieWriter. Errors travel back as text in a string and are shown once the
 * worker has ended.
 */
#include "picture/create/anime_output.h"

#include <sys/stat.h>

#include "picture/create/creator_work.h"
#include "picture/create/movie_dialog.h"
#include "platform/file.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

// The QXV coding with a straight alpha channel.
constexpr int32_t kQxvRgbaCodec = 8;

// A folder of that name counts as existing too.
bool OutputExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Looks only behind the last slash and wants at least one character after the dot: "/a.b/clip" and
// "clip." have no extension, "clip.qxv" has one.
bool HasNameExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < path.size();
}

}  // namespace

int32_t WriteAnimeMovie(const std::string& path, const AnimeMovie& movie, MovieFrameSource& frames,
                        CreatorProgress& progress, std::string* failure) {
  MovieJob job;
  job.format = MovieFormat::kQxv;
  job.path = path;
  job.width = movie.width;
  job.height = movie.height;
  job.fps = movie.fps;
  job.sound = false;
  job.settings = movie.settings;
  // Must follow the copy of the settings, which would otherwise bring back the stored coding.
  job.settings.qxvCodec = kQxvRgbaCodec;
  MovieWriter writer(job, frames, nullptr, progress);
  const MovieWriteResult r = writer.Run();
  if (r == MovieWriteResult::kOpenFailed)
    *failure = kMovieCannotWriteText;
  else
    *failure = writer.FailureText();
  return r == MovieWriteResult::kWritten ? 0 : -1;
}

AnimeOutputEnd RunAnimeOutput(qxui::Window* parent, const char* defaultName,
                              const std::function<int32_t(const std::string&, CreatorProgress&, std::string*)>& worker,
                              std::string* outPath, int32_t* result) {
  std::string path = qxui::ChooseSaveFile(std::string(), kAnimeOutputFilter, defaultName);
  if (path.empty()) return AnimeOutputEnd::kCancelled;
  // Done before the overwrite check, so the question concerns the final name. "clip" and "clip."
  // both become "clip.qxv"; another extension is kept.
  if (!HasNameExtension(path)) {
    if (path.back() == '.') path.pop_back();
    path += ".qxv";
  }
  if (OutputExists(path) &&
      qxui::MessageBox(kMovieOverwriteText, qxui::kMbYesNo | qxui::kMbIconWarning) != qxui::kIdYes)
    return AnimeOutputEnd::kStay;
  // Whether the folder takes the file, without touching an existing one.
  qx::FileReplacer probe;
  if (!probe.Open(path)) {
    qxui::MessageBox(kMovieCannotWriteText, qxui::kMbOk | qxui::kMbIconError);
    return AnimeOutputEnd::kStay;
  }
  // Given up before the worker writes to the same path.
  probe.Abort();
  *outPath = path;
  *result = -1;
  std::string failure;
  // The callback writes to locals by reference, which holds because the call returns only after
  // the work is over.
  RunCreatorWork(parent, kAnimeProgressText, [&](CreatorProgress& progress) {
    *result = worker(path, progress, &failure);
    return *result == 0;
  });
  if (!failure.empty()) qxui::MessageBox(failure, qxui::kMbOk | qxui::kMbIconError);
  return AnimeOutputEnd::kRan;
}

}  // namespace qx::picture
