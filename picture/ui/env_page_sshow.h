// The settings sheet's page 217 "スライドショー": the slide show's output,
// background, music and frame, and its effect sets, edited on a working copy
// that the sheet's OK hands to the application and its Cancel drops. From
// the page the user also edits a set (dialog 179), saves the working copy to
// a ".qxs" file, reads one, or goes back to the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/list/slide_effects.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddEnvPageSShow = 217;

enum EnvPageSShowIds : int {
  kIdcShowWidth = 1005,
  kIdcShowWidthSpin = 1135,
  kIdcShowHeight = 1008,
  kIdcShowHeightSpin = 1136,
  kIdcShowRate = 1062,
  kIdcShowBackground = 1199,
  kIdcShowBackgroundPath = 1183,
  kIdcShowBackgroundBrowse = 1185,
  kIdcShowMusic = 1200,
  kIdcShowMusicPath = 1184,
  kIdcShowMusicBrowse = 1186,
  kIdcShowNoSmoothing = 1202,
  kIdcShowFrame = 1203,
  kIdcShowFrameWidth = 1006,
  kIdcShowFrameWidthSpin = 1137,
  kIdcShowFrameSwatch = 1342,
  kIdcShowFrameColor = 1343,
  kIdcShowSetList = 1332,
  kIdcShowSetChange = 1327,
  kIdcShowSetDelete = 1328,
  kIdcShowSetNew = 1329,
  kIdcShowSave = 1326,
  kIdcShowLoad = 1334,
  kIdcShowDefaults = 1330,
};

inline constexpr const char* kSlideShowFileFilter = "スライドショー設定形式|*.qxs|";
inline constexpr const char* kSlideShowWriteFailedText = "書き込みに失敗しました";
inline constexpr const char* kSlideShowReadFailedText = "読み込みに失敗しました";

class CEnvPageSShow : public qxui::PropertyPage {
 public:
  // state: the application's slide-show state, replaced by the sheet's OK;
  // masks: the transition masks; slideResFolder: where Default.bin lies.
  CEnvPageSShow(SlideShowConfig* state, const std::vector<std::string>& masks, std::string slideResFolder);
  static const qxui::DialogTemplate& Template();

  // The working copy: the sets, the current set and the frame colour.
  const SlideShowConfig& Working() const { return work_; }
  uint32_t FrameColor() const { return frameColor_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void UpdateControls();
  void FillSetList();
  void AppendSet(const SlideSetDraft& set);
  void RemoveSet(int32_t n);
  void ShowSettings(const SlideShowSettings& settings);
  void TakeConfig(SlideShowConfig config);
  SlideShowSettings SettingsOfControls() const;
  void Browse(int pathId, const char* filter);
  void ChangeSet();
  void NewSet();
  void DeleteSet();
  void Save();
  void Load();
  void Defaults();

  SlideShowConfig* state_;
  const std::vector<std::string>& masks_;
  std::string slideResFolder_;
  SlideShowConfig work_;
  uint32_t frameColor_ = 0xFFFFFFFF;
  // exchanged values
  int width_ = 640, height_ = 480;
  double rate_ = 29.97;
  int background_ = 0, music_ = 0, noSmoothing_ = 0, frame_ = 0, frameWidth_ = 1;
  std::string backgroundPath_, musicPath_;
};

}  // namespace qx::picture
