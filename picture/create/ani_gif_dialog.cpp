/*
 * Lets the user set up an animated GIF frame by frame, watch it play and save it, with creator_
 * holding the frames, palettes and settings that get written. UpdateData(true) carries the
 * picture-wide settings from the controls into creator_, while ApplyFrameFields and the button
 * handlers store the delay and local palette of frames. The handlers then remake the palette where
 * needed and call RedrawPreview, which composes into previewCanvas_ for OnPaint to show. A timer
 * armed anew on each tick drives the play test, during which playPos_ instead of shownFrame_ picks
 * the frame composed.
 */
#include "picture/create/ani_gif_dialog.h"

#include <algorithm>
#include <cmath>

#include "picture/create/creator_work.h"
#include "picture/create/document_source.h"
#include "picture/create/frame_type_dialog.h"
#include "picture/ui/document.h"
#include "ui/prompt.h"
#include "ui/wait_cursor.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

// A text's position here is the row number exchanged with the combo box and kept as
// creator_.colourRow, so the order cannot change on its own.
constexpr const char* kRowTexts[kColourRows] = {"256色", "128色", "64色", "32色", "16色", "8色"};
constexpr uint32_t kHatchPixel = 0xFFFF0000u;  // red, B G R A bytes
constexpr uint32_t kFacePixel = 0xFFF0F0F0u;

}  // namespace

// Only wires up the controls; OnInitDialog opens the creator and fills in the first values.
// Handlers that need control values exchange them first and return if that fails, so a failed
// exchange changes no frame.
CDlgMakeAniGif::CDlgMakeAniGif(CreatorSource& source, int32_t choice, int32_t nearest, qxui::Window* parent)
    : Dialog(Template(), parent), creator_(source, choice, nearest) {
  OnCommand(kIdcGifInput, [this] { ApplyFrameFields(true); });
  // Posted rather than called, so the fields are read after the spin's notification has returned
  // and not in the middle of it.
  OnNotify(kIdcGifFrameSpin, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmApplyFrameFields, 0); });
  OnNotify(kIdcGifDelaySpin, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmApplyFrameFields, 0); });
  // A size change sends 1, which makes OnMessage redraw from a reset preview index before it
  // applies the fields.
  for (int spin : {kIdcGifWidthSpin, kIdcGifHeightSpin})
    OnNotify(spin, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmApplyFrameFields, 1); });
  OnCommand(kIdcGifDelayAll, [this] {
    // Exchanged before the question, so the number asked about is the one now in the field; Cancel
    // leaves the frames' delays alone.
    if (!UpdateData(true)) return;
    if (qxui::MessageBox(FormatInt("全フレームの表示時間を%dに設定します", delay_), qxui::kMbOkCancel) != qxui::kIdOk)
      return;
    for (AniGifFrame& f : creator_.frames) f.delay = delay_;
  });
  OnCommand(kIdcGifLocal, [this] {
    if (!UpdateData(true) || creator_.frames.empty()) return;
    AniGifFrame& f = creator_.frames[size_t(shownFrame_)];
    // local_ was just exchanged and so holds the state after the click. The palette belongs to
    // shownFrame_, even if another number was typed in the frame field and not applied yet.
    if (local_) {
      qxui::WaitCursor wait;
      creator_.MakeLocalPalette(shownFrame_);
    } else {
      f.localPalette.reset();
    }
    UpdatePalette();
    RedrawPreview(true);
  });
  OnCommand(kIdcGifLocalAll, [this] {
    if (!UpdateData(true)) return;
    // Making the palettes runs on the worker under the progress dialog; dropping them is immediate
    // and needs none.
    if (local_)
      RunWork("ローカルカラーパレットの作成中", [this](CreatorProgress& p) { return creator_.MakeLocalPalettes(p); });
    else
      for (AniGifFrame& f : creator_.frames) f.localPalette.reset();
    UpdatePalette();
    RedrawPreview(true);
  });
  for (int id : {kIdcGifDither, kIdcGifIndependent})
    OnCommand(id, [this] {
      if (!UpdateData(true)) return;
      creator_.dither = dither_;
      creator_.independent = independent_;
      RedrawPreview(true);
    });
  OnCommand(kIdcGifOptimize, [this] {
    if (!UpdateData(true)) return;
    UpdatePalette();
    RedrawPreview(true);
  });
  OnNotify(kIdcGifColours, qxui::kNotifySelChange, [this] {
    if (!UpdateData(true)) return;
    UpdatePalette();
    RedrawPreview(true);
  });
  OnCommand(kIdcGifPlayTest, [this] { TogglePlayTest(); });
}

// Built once and kept, since EnableControls walks the same control list again later. The hidden
// Input button, not OK, is the default button, so Enter applies the typed fields instead of
// starting the save.
const qxui::DialogTemplate& CDlgMakeAniGif::Template() {
  static const qxui::DialogTemplate t{
      kIddMakeAniGif,
      "アニメーションGIFの作成",
      "MS UI Gothic",
      9,
      288,
      290,
      0,
      {
          {Ctl::Static, -1, "幅(&W):", 7, 7, 30, 8},
          {Ctl::Edit, kIdcGifWidth, "", 40, 5, 40, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcGifWidthSpin, "", 80, 5, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "高さ(&H):", 96, 7, 30, 8},
          {Ctl::Edit, kIdcGifHeight, "", 128, 5, 40, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcGifHeightSpin, "", 168, 5, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "再生回数(&L):", 7, 21, 50, 8},
          {Ctl::Edit, kIdcGifLoop, "", 60, 19, 46, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcGifLoopSpin, "", 106, 19, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "(0:無限ループ)", 120, 21, 60, 8},
          {Ctl::Static, -1, "色数(&C):", 7, 35, 34, 8},
          {Ctl::ComboBox, kIdcGifColours, "", 44, 33, 50, 80},
          {Ctl::CheckBox, kIdcGifDither, "ディザリング(&D)", 104, 34, 70, 10},
          {Ctl::CheckBox, kIdcGifOptimize, "パレットの最適化(&O)", 180, 34, 100, 10},
          {Ctl::CheckBox, kIdcGifIndependent, "全フレームを独立画像として出力(&I)", 7, 48, 180, 10},
          {Ctl::Static, -1, "フレーム(&F):", 7, 63, 44, 8},
          {Ctl::Edit, kIdcGifFrame, "", 54, 61, 46, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcGifFrameSpin, "", 100, 61, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "ファイル:", 116, 63, 34, 8},
          {Ctl::Static, kIdcGifItemLabel, "0", 150, 63, 30, 8},
          {Ctl::Static, -1, "ページ:", 182, 63, 28, 8},
          {Ctl::Static, kIdcGifPageLabel, "0", 212, 63, 30, 8},
          {Ctl::Static, kIdcGifFrameCount, "(全フレーム数: 0)", 116, 49, 100, 8},
          {Ctl::CheckBox, kIdcGifLocal, "ローカルパレット(&P)", 7, 77, 84, 10},
          {Ctl::PushButton, kIdcGifLocalAll, "全フレームに適用(&1)", 92, 75, 80, 14},
          {Ctl::Static, -1, "表示時間(&S):", 7, 91, 50, 8},
          {Ctl::Edit, kIdcGifDelay, "", 60, 89, 46, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcGifDelaySpin, "", 106, 89, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "x 1/100秒", 120, 91, 40, 8},
          {Ctl::PushButton, kIdcGifDelayAll, "全フレームに適用(&2)", 170, 88, 80, 14},
          {Ctl::DefPushButton, kIdcGifInput, "Input", 250, 5, 30, 14, qxui::kCsHidden},
          {Ctl::PushButton, kIdcGifPlayTest, "再生テスト(&T)", 7, 270, 80, 14},
          {Ctl::PushButton, qxui::kIdOk, "OK", 176, 270, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 231, 270, 50, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgMakeAniGif::Template);

bool CDlgMakeAniGif::OnInitDialog() {
  // Layout factor against a client width of 432 pixels: a client 648 wide gives 1.5. The floor of
  // 0.1 keeps the preview sizes positive.
  scale_ = std::max(0.1, ClientRect().Width() / 432.0);
  creator_.Open();
  // The rows must be in the list before UpdateData(false) selects one of them.
  for (const char* text : kRowTexts) Item(kIdcGifColours).AddString(text);
  row_ = creator_.colourRow;
  optimize_ = creator_.optimize;
  width_ = creator_.width;
  height_ = creator_.height;
  loop_ = 0;
  dither_ = 0;
  independent_ = 0;
  frame_ = 0;
  shownFrame_ = 0;
  const int count = int(creator_.frames.size());
  Item(kIdcGifWidthSpin).SetRange(1, 9999);
  Item(kIdcGifHeightSpin).SetRange(1, 9999);
  Item(kIdcGifLoopSpin).SetRange(0, 999999);
  // With no frames count - 1 would be -1, so the range collapses to 0..0.
  Item(kIdcGifFrameSpin).SetRange(0, std::max(count - 1, 0));
  Item(kIdcGifDelaySpin).SetRange(0, 999999);
  Item(kIdcGifFrameCount).SetText(FormatInt("(全フレーム数: %d)", count));
  delay_ = count > 0 ? creator_.frames[0].delay : 10;
  local_ = count > 0 && creator_.frames[0].localPalette ? 1 : 0;
  ShowFrameLabels();
  UpdateData(false);
  // MakePreviewPicture returns at once until this is set, so it has to come before the first
  // RedrawPreview.
  initialised_ = true;
  RedrawPreview(true);
  EnableControls(true);
  return true;
}

// Besides moving values between controls and members, a successful save copies the picture-wide
// settings to creator_, so UpdateData(true) alone is enough to bring it up to date. frame_, local_
// and delay_ stay in the dialog, because the handlers decide which frame they belong to.
void CDlgMakeAniGif::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcGifWidth, width_, 1, 9999);
  dx.Int(kIdcGifHeight, height_, 1, 9999);
  dx.Int(kIdcGifLoop, loop_, 0, 999999);
  dx.ComboIndex(kIdcGifColours, row_);
  dx.Check(kIdcGifDither, dither_);
  dx.Check(kIdcGifOptimize, optimize_);
  dx.Check(kIdcGifIndependent, independent_);
  dx.Int(kIdcGifFrame, frame_, 0, 99999999);
  dx.Check(kIdcGifLocal, local_);
  dx.Int(kIdcGifDelay, delay_, 0, 999999);
  if (dx.saving && !dx.failed) {
    creator_.width = width_;
    creator_.height = height_;
    creator_.loopCount = loop_;
    // Keeps the row within 0..5, also when the list reports no valid selection.
    creator_.colourRow = std::clamp(row_, 0, kColourRows - 1);
    creator_.dither = dither_;
    creator_.optimize = optimize_;
    creator_.independent = independent_;
  }
}

void CDlgMakeAniGif::ShowFrameLabels() {
  if (creator_.frames.empty()) return;
  const AniGifFrame& f = creator_.frames[size_t(shownFrame_)];
  Item(kIdcGifItemLabel).SetText(std::to_string(f.file));
  Item(kIdcGifPageLabel).SetText(std::to_string(f.page));
}

// Decides whether the fields edit the shown frame or move to another. If the frame number is
// unchanged, the delay is stored in that frame; if it changed, the new frame's delay replaces the
// field and the typed one is dropped. Going from frame 2 to 5 therefore loads frame 5's delay and
// leaves both frames as they were.
void CDlgMakeAniGif::ApplyFrameFields(bool resetIndex) {
  if (!UpdateData(true) || creator_.frames.empty()) return;
  const int count = int(creator_.frames.size());
  // The exchange accepts numbers far beyond the list: with 8 frames a typed 20 becomes 7.
  frame_ = std::clamp(frame_, 0, count - 1);
  if (frame_ == shownFrame_) {
    creator_.frames[size_t(frame_)].delay = delay_;
  } else {
    shownFrame_ = frame_;
    delay_ = creator_.frames[size_t(frame_)].delay;
  }
  local_ = creator_.frames[size_t(frame_)].localPalette ? 1 : 0;
  ShowFrameLabels();
  UpdateData(false);
  RedrawPreview(resetIndex);
}

intptr_t CDlgMakeAniGif::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmApplyFrameFields) {
    if (wParam) RedrawPreview(true);
    ApplyFrameFields(false);
    return 0;
  }
  return Dialog::OnMessage(msg, wParam, lParam);
}

bool CDlgMakeAniGif::RunWork(const std::string& text, const std::function<bool(CreatorProgress&)>& work) {
  return RunCreatorWork(this, text, work);
}

// Chooses by creator_.optimize, not optimize_, so callers must have done UpdateData(true) first.
// The optimizing pass runs under the progress dialog.
void CDlgMakeAniGif::UpdatePalette() {
  if (creator_.optimize)
    RunWork("カラーパレットの最適化中", [this](CreatorProgress& p) { return creator_.OptimizePalette(p); });
  else
    creator_.SetFixedPalette();
}

// Composes the current frame to the scaled box and flattens it over the hatch into previewCanvas_.
// It only prepares the picture; RedrawPreview invalidates the window afterwards.
void CDlgMakeAniGif::MakePreviewPicture() {
  if (!initialised_) return;
  const BoxSize box0 = PreviewBox(creator_.width, creator_.height);
  const BoxSize box{std::max(1, int32_t(box0.width * scale_)), std::max(1, int32_t(box0.height * scale_))};
  const int32_t current = playing_ ? playPos_ : shownFrame_;
  // fullRedraw_ counts for one composition only and is cleared right after being read.
  const bool alone = creator_.independent || fullRedraw_;
  fullRedraw_ = false;
  std::unique_ptr<qxui::WaitCursor> wait;
  // No wait cursor during the play test, where it would flicker with each frame.
  if (!playing_) wait = std::make_unique<qxui::WaitCursor>();
  const CreatorPicture& p = creator_.ComposePreview(current, box, alone, false);
  // Over the red backward-diagonal hatch on the button face.
  std::vector<uint32_t> shown(size_t(box.width) * box.height);
  for (int32_t y = 0; y < box.height; ++y)
    for (int32_t x = 0; x < box.width; ++x) {
      // One pixel in eight along each row is red, moving one to the left per row: x = 7 at y = 0,
      // x = 6 at y = 1.
      const uint32_t back = (x + y) % 8 == 7 ? kHatchPixel : kFacePixel;
      // If the composed picture does not have the box's pixel count, each pixel counts as
      // transparent and just the hatch shows, with no read past the end.
      const uint32_t v = p.pixels.size() == shown.size() ? p.pixels[size_t(y) * box.width + x] : 0;
      // Alpha is cut at 128 with no blending: 127 shows the hatch, 128 the colour made fully
      // opaque.
      shown[size_t(y) * box.width + x] = (v >> 24) >= 128 ? (v | 0xFF000000u) : back;
    }
  previewCanvas_.Create(box.width, box.height);
  previewCanvas_.Blit(reinterpret_cast<const uint8_t*>(shown.data()), box.width, box.height, false, 0, 0);
}

void CDlgMakeAniGif::RedrawPreview(bool resetIndex) {
  // Called for its reset of the preview index; the picture it returns is dropped.
  if (resetIndex) creator_.ComposePreview(-1, {1, 1}, true, true);
  MakePreviewPicture();
  Invalidate();
}

void CDlgMakeAniGif::OnPaint(qxui::Canvas& canvas) {
  Dialog::OnPaint(canvas);
  if (previewCanvas_.IsNull()) return;
  const int areaX = int(60 * scale_), areaY = int(155 * scale_);
  const int areaW = int(320 * scale_), areaH = int(240 * scale_);
  const int w = previewCanvas_.Width(), h = previewCanvas_.Height();
  // A preview smaller than the area leaves a margin, which is cleared so that a larger earlier
  // picture does not remain around it.
  if (w < areaW || h < areaH) canvas.FillRect(areaX, areaY, areaW, areaH, qxui::kButtonFace);
  // Centred: at scale 1 a preview 200 wide starts at 60 + (320 - 200) / 2 = 120.
  canvas.DrawCanvas(previewCanvas_, areaX + (areaW - w) / 2, areaY + (areaH - h) / 2);
}

void CDlgMakeAniGif::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  // Takes effect at the next composition; nothing is composed here.
  fullRedraw_ = true;
}

void CDlgMakeAniGif::EnableControls(bool on) {
  // Labels with id -1 cannot be addressed and are passed over. The play test button stays usable
  // because it also ends the test.
  for (const qxui::ControlTemplate& c : Template().controls)
    if (c.id > 0 && c.id != kIdcGifPlayTest && c.id != kIdcGifInput) Item(c.id).Enable(on);
}

// playing_ is switched before RedrawPreview in both branches, since it decides whether playPos_ or
// shownFrame_ is composed.
void CDlgMakeAniGif::TogglePlayTest() {
  if (!playing_) {
    if (!UpdateData(true) || creator_.frames.empty()) return;
    playing_ = true;
    playPos_ = 0;
    Item(kIdcGifPlayTest).SetText("テストの終了(&T)");
    EnableControls(false);
    // Delays are in 1/100 s and the timer in milliseconds: 5 gives 50, and 0 is raised to 10.
    SetTimer(0, uint32_t(std::max(creator_.frames[0].delay * 10, 10)));
    RedrawPreview(true);
  } else {
    playing_ = false;
    Item(kIdcGifPlayTest).SetText("再生テスト(&T)");
    KillTimer(0);
    RedrawPreview(true);
    EnableControls(true);
  }
}

// Advances the play test by one frame and wraps from the last to the first until the button ends
// it; the loop count plays no part. The frame list is not empty here, as TogglePlayTest refuses to
// start without frames. Values go straight to the controls, so shownFrame_ keeps its place for the
// return from the test.
void CDlgMakeAniGif::OnTimer(int id) {
  if (id != 0 || !playing_) return Dialog::OnTimer(id);
  KillTimer(0);
  playPos_ = (playPos_ + 1) % int32_t(creator_.frames.size());
  const AniGifFrame& f = creator_.frames[size_t(playPos_)];
  Item(kIdcGifFrame).SetInt(playPos_);
  Item(kIdcGifDelay).SetInt(f.delay);
  Item(kIdcGifItemLabel).SetText(std::to_string(f.file));
  Item(kIdcGifPageLabel).SetText(std::to_string(f.page));
  Item(kIdcGifLocal).SetCheck(f.localPalette ? 1 : 0);
  // Each frame has its own delay, hence a fresh timer per tick. It is armed before the drawing, so
  // composing time falls within the delay.
  SetTimer(0, uint32_t(std::max(f.delay * 10, 10)));
  RedrawPreview(false);
}

void CDlgMakeAniGif::OnOK() {
  if (playing_ || !UpdateData(true) || creator_.frames.empty()) return;
  const std::string path = qxui::ChooseSaveFile(std::string(), "Gif形式|*.gif|", "新しいアニメーションGif", "gif");
  if (path.empty()) return;
  // Stays so if the work ends without a result, and then no error is shown. Written, stopped or
  // failed, the dialog closes; only a cancelled file chooser keeps it open.
  AniGifCreator::WriteResult result = AniGifCreator::kStopped;
  RunWork("GIFファイルの作成中", [&](CreatorProgress& p) {
    result = creator_.Write(path, p);
    return result == AniGifCreator::kWritten;
  });
  if (result == AniGifCreator::kWriteFailed) qxui::MessageBox(kGifSaveFailedText, qxui::kMbOk | qxui::kMbIconError);
  EndDialog(qxui::kIdOk);
}

void RunAniGifCreator(CDreampaintboxDoc& doc) {
  RunSeriesCreator(doc, [&doc](int32_t choice) {
    // Declared before the dialog, whose creator refers to it, so it is destroyed after it.
    DocumentCreatorSource source(doc.Core());
    CDlgMakeAniGif dialog(source, choice, doc.Core().Environment().Config().noSmoothing);
    dialog.DoModal();
  });
}

}  // namespace qx::picture
