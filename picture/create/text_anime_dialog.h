// Dialog 267 "テキストアニメーションの作成": the text animation creator of
// command kCreateTextAnime. Pages of text, each with its font, outline, shadow,
// antialiasing, colours, durations and motion, become a QXV3-RGBA movie
// (straight alpha) written on a worker under the progress dialog; the pages
// are kept with the document for the program's run and in .qxta files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "picture/core/create/movie_writer.h"
#include "picture/core/create/text_anime.h"
#include "picture/create/anime_output.h"
#include "picture/ui/document.h"
#include "picture/ui/text_rasterizer.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddTextAnime = 267;
inline constexpr int kIdcAnimeWidth = 1391, kIdcAnimeHeight = 1355, kIdcAnimeRate = 1356;
inline constexpr int kIdcAnimePage = 1392, kIdcAnimeAdd = 1327, kIdcAnimeDelete = 1393;
inline constexpr int kIdcAnimePageSeconds = 1409, kIdcAnimeSeconds = 1359, kIdcAnimeType = 1404;
inline constexpr int kIdcAnimeCentre = 1405, kIdcAnimeWrap = 1407;
inline constexpr int kIdcAnimeFont = 1273, kIdcAnimeFaceLabel = 1282, kIdcAnimeStyleLabel = 1283,
                     kIdcAnimeSizeLabel = 1284;
inline constexpr int kIdcAnimeAntialias = 1274, kIdcAnimeOutline = 1353;
inline constexpr int kIdcAnimeThickness = 1382, kIdcAnimeThicknessSpin = 1383;
inline constexpr int kIdcAnimeDarkness = 1276, kIdcAnimeDarknessSpin = 1277;
inline constexpr int kIdcAnimeDistance = 1278, kIdcAnimeDistanceSpin = 1279;
inline constexpr int kIdcAnimeAngle = 1137, kIdcAnimeAngleSpin = 1281;
inline constexpr int kIdcAnimeTextColour = 1275, kIdcAnimeOutlineColour = 1280;
inline constexpr int kIdcAnimeTextSwatch = 1285, kIdcAnimeOutlineSwatch = 1286;
inline constexpr int kIdcAnimeText = 1272;
inline constexpr int kIdcAnimeReset = 1399, kIdcAnimeSave = 1326, kIdcAnimeLoad = 1334;
inline constexpr int kIdcAnimeInput = 1042;

inline constexpr const char* kAnimeSettingsFilter = "テキストアニメーション設定 (*.qxta)|*.qxta|";
inline constexpr const char* kAnimeReadFailedText = "読み込みに失敗しました\n設定を初期化します";

// The creator's pages and movie settings, kept with the document so they
// outlive the dialog.
class TextAnimeState : public DocumentExtension {
 public:
  TextAnimeSettings settings;
};

class CDlgTextAnime : public qxui::Dialog {
 public:
  // state outlives the dialog; output: the QXV writer's stored settings.
  CDlgTextAnime(TextAnimeState& state, const MovieOutputSettings& output, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  void ShowPage(int32_t index);
  bool StorePage(int32_t index);
  void UpdateControls();
  void ShowFontLabels();
  void ResetTextAnimeSettings();
  void SaveTextAnimeSettings();
  void LoadTextAnimeSettings();

  int32_t CurrentPage() const { return current_; }
  const TextAnimeFont& WorkingFont() const { return font_; }
  // The worker's result of the last output run: 0 written, -1 otherwise.
  int32_t Result() const { return result_; }
  const std::string& OutputPath() const { return output_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void LoadPageControls(const TextAnimePage& page);
  void PaintSwatches();
  // The movie written on the worker under the progress dialog.
  int32_t TextAnimeWorker(const std::string& path, CreatorProgress& progress, std::string* failure);

  TextAnimeState& state_;
  MovieOutputSettings output_settings_;
  int32_t current_ = 0;
  int32_t result_ = -1;
  std::string output_;
  TextAnimeFont font_;
  uint32_t textColour_ = 0xFFFFFF, outlineColour_ = 0;
  // exchanged values
  int width_ = 640, height_ = 200;
  double fps_ = 30.0;
  double pageSeconds_ = 10.0, animeSeconds_ = 8.0;
  int type_ = 0, centred_ = 0, wrap_ = 0, antialias_ = 0, outline_ = 0;
  int thickness_ = 1, darkness_ = 0, distance_ = 4, angle_ = 45;
  std::string text_;
};

// Runs the creator on the document's pages (command kCreateTextAnime).
void RunTextAnimeCreator(CDreampaintboxDoc& doc);

}  // namespace qx::picture
