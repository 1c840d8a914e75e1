// What every movie writer of the picture program asks before it writes:
// the writers' stored settings, and the output file by the save chooser of
// the four movie formats (the filter chosen last kept by the caller, the
// filter's extension for a name without one, ".mp4" for MP4, the question
// before an appended name replaces a file).
#pragma once

#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/core/create/movie_writer.h"
#include "picture/core/settings.h"

namespace qx::picture {

inline constexpr const char* kMovieMp4ExtensionText = "mp4ファイルの拡張子はmp4にして下さい";
inline constexpr const char* kMovieOverwriteText = "指定ファイルは既に存在します。\n上書きしますか？";
inline constexpr const char* kMovieSaveFilter =
    "QXVファイル (*.qxv)|*.qxv|WMVファイル (*.wmv)|*.wmv|AVIファイル (*.avi)|*.avi|MP4ファイル (*.mp4)|*.mp4|";

// The progress dialog as a writer on its worker sees it.
class DialogCreatorProgress : public CreatorProgress {
 public:
  explicit DialogCreatorProgress(CDlgProgress1& d) : d_(d) {}
  bool Stopped() const override { return d_.StopRequested(); }
  void SetRange(int32_t count) override { d_.SetRange(0, count); }
  void SetPos(int32_t pos) override { d_.SetPos(pos); }
  void SetText(const std::string& text) override {
    d_.SetMessage(text);
    d_.PostMessage(qxui::kWmApp);
  }

 private:
  CDlgProgress1& d_;
};

// The writers' settings as the settings blocks store them (c1 null: the
// defaults of its fields; tail: the bytes after QXConfig1.bin's block).
MovieOutputSettings MovieSettingsOf(const ConfigBlock& c, const ConfigBlock1* c1, const std::vector<uint8_t>* tail);

// Runs the save chooser with the name offered and *filterIndex (1..4, kept
// there when the user chose); false when the user cancelled or refused,
// else the path and the format of the filter.
bool ChooseMovieFile(const std::string& name, int* filterIndex, std::string* path, MovieFormat* format);

}  // namespace qx::picture
