// The slide show's effect dialogs: 179 "スライドショーの効果設定" edits one
// effect set (its name, its sequences and each sequence's step), 184
// "効果のカスタマイズ" gives the files of the list steps of their own, with a
// preview of the file shown. Both show a step with the same controls: times
// in seconds, the other values as stored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/core/codec/picture_load.h"
#include "picture/core/list/slide_effects.h"
#include "picture/core/settings.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddSlideDef = 179;
inline constexpr int kIddSlideBas = 184;
inline constexpr int kIddSlideAvi = 181;

// 181's controls.
inline constexpr int kIdcSlideAviLength = 1209, kIdcSlideAviNoSlideLoop = 1179, kIdcSlideAviNoMusicLoop = 1210;

// The step controls of both dialogs.
enum SlideStepControlIds : int {
  kIdcSlideDisplay = 1007,
  kIdcSlideReload = 1341,
  kIdcSlideKeep = 1342,
  kIdcSlideZoom = 1201,
  kIdcSlideCenterX = 1187,
  kIdcSlideCenterY = 1188,
  kIdcSlideZoomStart = 1189,
  kIdcSlideZoomEnd = 1190,
  kIdcSlidePan = 1179,
  kIdcSlidePanStartX = 1191,
  kIdcSlidePanStartY = 1192,
  kIdcSlidePanEndX = 1193,
  kIdcSlidePanEndY = 1194,
  kIdcSlideTransition = 1008,
  kIdcSlideType = 1180,
  kIdcSlideSingle = 1203,
  kIdcSlideMask = 1181,
  // the spins of 1187 to 1194, in that order
  kIdcSlideCenterXSpin = 1140,
  kIdcSlideCenterYSpin = 1141,
  kIdcSlideZoomStartSpin = 1142,
  kIdcSlideZoomEndSpin = 1143,
  kIdcSlidePanStartXSpin = 1144,
  kIdcSlidePanStartYSpin = 1145,
  kIdcSlidePanEndXSpin = 1146,
  kIdcSlidePanEndYSpin = 1147,
  // both dialogs' hidden default button: Enter
  kIdcSlideInput = 1042,
  // 179
  kIdcSlideSetName = 1234,
  kIdcSlideCount = 1334,
  kIdcSlideCountSpin = 1148,
  kIdcSlideSequence = 1340,
  kIdcSlideRandom = 1339,
  // 184
  kIdcSlideFile = 1080,
  kIdcSlideFileSpin = 1081,
  kIdcSlideFollowSet = 1121,
  kIdcSlideOwnStep = 1122,
  kIdcSlideUndoAll = 1327,
};

// The values the step controls show, as exchanged.
struct SlideStepFields {
  double display = 0, transition = 0;
  int reload = 0, keep = 0, zoom = 0, centerX = 0, centerY = 0, zoomStart = 0, zoomEnd = 0;
  int pan = 0, panStartX = 0, panStartY = 0, panEndX = 0, panEndY = 0;
  int type = 0, single = 0, mask = 0;
};

// 179: works in place on the caller's draft; OK writes its name, count and
// random flag, every sequence shown is stored into its buffer step when the
// dialog leaves it (also on the way to Cancel).
class CDlgSlideDef : public qxui::Dialog {
 public:
  CDlgSlideDef(SlideSetDraft* set, const std::vector<std::string>& masks, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int ShownSequence() const { return shown_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ShowStep(int index);
  bool StoreStep(int index);
  void UpdateControls();
  void FillSequenceList(int count);
  void ShowFirstSequence();

  SlideSetDraft* set_;
  const std::vector<std::string>& masks_;
  std::string name_;
  int count_ = 1;
  int random_ = 0;
  int shown_ = 0;
  SlideStepFields fields_;
};

// 184: the working entries of every file (OwnStepEntry) edited in place;
// OK stores the entry shown. pagePixels fetches page 0 of a file for the
// preview; nearest: the preview is resized by nearest neighbour.
class CDlgSlideBas : public qxui::Dialog {
 public:
  using PagePixels = std::function<bool(int32_t index, PictureRecord* out)>;
  CDlgSlideBas(std::vector<SlideEffectStep>* entries, int32_t currentFile, const std::vector<std::string>& masks,
               PagePixels pagePixels, int32_t nearest, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int ShownFile() const { return shown_; }
  // The preview as last built (white where the picture leaves room).
  const qxui::Canvas& Preview() const { return preview_; }
  // Where the preview sits in the client area.
  qxui::Point PreviewOrigin() const;

  // Messages the dialog posts to itself: a click on the file spin.
  static constexpr uint32_t kWmFileSpin = qxui::kWmApp + 31;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void ChangeFile(bool clamp);
  void ShowEntry(int index);
  bool StoreEntry(int index);
  void EnableStepControls(int flag);
  void BuildPreview();

  std::vector<SlideEffectStep>* entries_;
  const std::vector<std::string>& masks_;
  PagePixels pagePixels_;
  int32_t nearest_;
  int shown_ = 0;
  int previous_ = 0;
  int file_ = 0;
  int own_ = 0;  // 0 follows the set, 1 its own step
  bool changing_ = false;
  bool rebuild_ = false;
  double scale_ = 1.0;
  qxui::Canvas preview_;
  SlideStepFields fields_;
};

// What the view keeps of 181 for the program's run: whether the music was
// found for the movie being made, and the movie length chosen last.
struct SlideAviState {
  bool musicAvailable = false;
  int32_t lengthRule = 0;
};

// 181 "スライドショーの動画ファイル化": the length of a slide-show movie with
// background music (the slides, the music, the shorter or the longer) and
// the two loop prohibitions, shown from and (OK) stored into the settings;
// enabled only when the music was found.
class CDlgSlideAVI : public qxui::Dialog {
 public:
  CDlgSlideAVI(ConfigBlock* config, SlideAviState* state, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  ConfigBlock* config_;
  SlideAviState* state_;
  int length_ = 0, noSlideLoop_ = 0, noMusicLoop_ = 0;
};

}  // namespace qx::picture
