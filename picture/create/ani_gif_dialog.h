// Dialog 165 "アニメーションGIFの作成": the animated GIF creator's settings,
// frame fields, preview and play test over AniGifCreator
// (picture/core/create/ani_gif.h), with its long work on workers under the
// progress dialog.
#pragma once

#include <cstdint>
#include <string>

#include "picture/core/create/ani_gif.h"
#include "picture/create/creator_work.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddMakeAniGif = 165;
inline constexpr int kIdcGifWidth = 1104, kIdcGifWidthSpin = 1105;
inline constexpr int kIdcGifHeight = 1107, kIdcGifHeightSpin = 1108;
inline constexpr int kIdcGifLoop = 1111, kIdcGifLoopSpin = 1112;
inline constexpr int kIdcGifColours = 1116;
inline constexpr int kIdcGifDither = 1010;
inline constexpr int kIdcGifOptimize = 1011;
inline constexpr int kIdcGifIndependent = 1233;
inline constexpr int kIdcGifFrame = 1101, kIdcGifFrameSpin = 1102;
inline constexpr int kIdcGifItemLabel = 1167, kIdcGifPageLabel = 1017;
inline constexpr int kIdcGifLocal = 1014;
inline constexpr int kIdcGifDelay = 1109, kIdcGifDelaySpin = 1110;
inline constexpr int kIdcGifFrameCount = 1165;
inline constexpr int kIdcGifInput = 1042;
inline constexpr int kIdcGifLocalAll = 1120;
inline constexpr int kIdcGifDelayAll = 1119;
inline constexpr int kIdcGifPlayTest = 1061;
// After a spin change: the frame fields applied (wParam 1: the preview
// index was reset before).
inline constexpr uint32_t kWmApplyFrameFields = qxui::kWmApp + 21;
inline constexpr const char* kGifSaveFailedText = kCreatorSaveFailedText;

class CDlgMakeAniGif : public qxui::Dialog {
 public:
  // source outlives the dialog; nearest: resize with nearest neighbour.
  CDlgMakeAniGif(CreatorSource& source, int32_t choice, int32_t nearest, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  AniGifCreator& Creator() { return creator_; }
  bool PlayTestRunning() const { return playing_; }
  int32_t PlayPosition() const { return playPos_; }
  // The preview as last drawn (box size, composed over the hatch).
  const qxui::Canvas& PreviewPicture() const { return previewCanvas_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnTimer(int id) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void ShowFrameLabels();
  void ApplyFrameFields(bool resetIndex);
  void UpdatePalette();
  void RedrawPreview(bool resetIndex);
  void MakePreviewPicture();
  void TogglePlayTest();
  void EnableControls(bool on);
  bool RunWork(const std::string& text, const std::function<bool(CreatorProgress&)>& work);

  AniGifCreator creator_;
  double scale_ = 1.0;
  bool fullRedraw_ = true;
  bool initialised_ = false;
  bool playing_ = false;
  int32_t playPos_ = 0;
  int shownFrame_ = 0;
  qxui::Canvas previewCanvas_;
  // exchanged values
  int width_ = 1, height_ = 1, loop_ = 0, row_ = 0, dither_ = 0, optimize_ = 0, independent_ = 0;
  int frame_ = 0, local_ = 0, delay_ = 10;
};

// Runs the creator on the document's frame choice (command kCreateAniGif).
void RunAniGifCreator(class CDreampaintboxDoc& doc);

}  // namespace qx::picture
