// Dialog 264 "静止画アニメーションの作成": the still-picture animation
// creator of command kCreatePictureAnime. Periods show pictures of the document's list
// moving, scaling and fading from a start to an end state on a transparent
// frame; OK writes them as a QXV3-RGBA movie (straight alpha) on a worker
// under the progress dialog. The periods are kept with the document for the
// program's run and in .qxpa files.
#pragma once

#include <cstdint>
#include <string>

#include "picture/core/create/pic_anime.h"
#include "picture/create/anime_output.h"
#include "picture/ui/document.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddPicAnime = 264;
inline constexpr int kIdcPicAnimeWidth = 1391, kIdcPicAnimeHeight = 1355, kIdcPicAnimeRate = 1356;
inline constexpr int kIdcPicAnimePeriod = 1392, kIdcPicAnimeAdd = 1327, kIdcPicAnimeDelete = 1393;
inline constexpr int kIdcPicAnimeFrames = 1357, kIdcPicAnimeFirstFile = 1396, kIdcPicAnimeLastFile = 1397;
inline constexpr int kIdcPicAnimeRepeat = 1353, kIdcPicAnimeCentred = 1132;
inline constexpr int kIdcPicAnimeStartX = 1358, kIdcPicAnimeStartY = 1359, kIdcPicAnimeStartScale = 1360,
                     kIdcPicAnimeStartTransparency = 1361;
inline constexpr int kIdcPicAnimeEndX = 1366, kIdcPicAnimeEndY = 1367, kIdcPicAnimeEndScale = 1368,
                     kIdcPicAnimeEndTransparency = 1369;
inline constexpr int kIdcPicAnimeReset = 1399, kIdcPicAnimeSave = 1326, kIdcPicAnimeLoad = 1334;
inline constexpr int kIdcPicAnimeInput = 1042;

inline constexpr const char* kPicAnimeSaveFilter = "静止画アニメ設定 (*.qxpa)|*.qxpa|";
inline constexpr const char* kPicAnimeOpenFilter = "静止画アニメ設定(*.qxpa)|*.qxpa|";
inline constexpr const char* kPicAnimeReadFailedText = "読み込みに失敗しました";

// The creator's stored settings and periods, kept with the document so they
// outlive the dialog.
class PicAnimeState : public DocumentExtension {
 public:
  PicAnimeSettings settings;
};

class CDlgPicAnime : public qxui::Dialog {
 public:
  // state and source outlive the dialog; output: the QXV writer's stored
  // settings.
  CDlgPicAnime(PicAnimeState& state, CreatorSource& source, const MovieOutputSettings& output,
               qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  void ShowPeriod(int32_t index);
  void StorePeriod(int32_t index);
  void UpdateControls();
  // Validates and takes the controls into the current period.
  bool CommitPeriod();
  void SavePicAnimeSettings();
  void LoadPicAnimeSettings();

  int32_t CurrentPeriod() const { return current_; }
  // The worker's result of the last output run: 0 written, -1 otherwise.
  int32_t Result() const { return result_; }
  const std::string& OutputPath() const { return output_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  // The settings a file that does not read, or the reset, leaves: stored,
  // working and shown.
  void SetAll(const PicAnimeSettings& settings);
  // Validation before a period change or an add; false re-selects the
  // current period.
  bool TakeForSwitch();
  int32_t PicAnimeWorker(const std::string& path, CreatorProgress& progress, std::string* failure);

  PicAnimeState& state_;
  CreatorSource& source_;
  MovieOutputSettings output_settings_;
  int32_t current_ = 0;
  int32_t result_ = -1;
  std::string output_;
  bool committing_ = false;
  // working values
  int width_ = 1920, height_ = 1080;
  double fps_ = 30.0;
  // exchanged period values
  PicAnimePeriod period_;
};

// Runs the creator on the document's list (command kCreatePictureAnime).
void RunPicAnimeCreator(CDreampaintboxDoc& doc);

}  // namespace qx::picture
