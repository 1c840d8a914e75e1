/*
 * Shows the icons of one file in a modal dialog, one icon number and size at a time, and turns the
 * icon on view into a temporary picture file that the application then displays. Run stores the
 * path, and initialisation reads the icons and fills the two combo boxes. A change in either box
 * redraws the icon and replaces shown_, the pixel copy that the capture button saves. Capturing
 * leaves the dialog open, so several icons can be taken in one session.
 */
#include "picture/ui/icon_capture_dlg.h"

#include <cstring>

#include "common/picture_io/picture_io.h"
#include "picture/capture/capture_texts.h"
#include "picture/core/codec/picture_save.h"
#include "picture/core/util/image_encoders.h"
#include "picture/ui/app.h"
#include "platform/file.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/window.h"

namespace qx::picture {

const qxui::DialogTemplate& CDlgExeDllCap::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{kIddExeDllCap,
                                      "リソースアイコンのキャプチャー",
                                      "MS UI Gothic",
                                      9,
                                      219,
                                      247,
                                      0,
                                      {
                                          {Ctl::Static, -1, "アイコンNo(&N)", 7, 9, 52, 10},
                                          {Ctl::ComboBox, kIdcIconNumber, "", 60, 7, 70, 120},
                                          {Ctl::Static, -1, "サイズ(&P)", 7, 26, 52, 10},
                                          {Ctl::ComboBox, kIdcIconSize, "", 60, 24, 70, 80},
                                          {Ctl::PushButton, kIdcIconCapture, "画像の取り込み(&I)", 138, 7, 74, 14},
                                          {Ctl::DefPushButton, qxui::kIdOk, "閉じる", 138, 24, 74, 14},
                                          {Ctl::GroupBox, -1, "画像", 7, 44, 205, 196},
                                          {Ctl::Icon, kIdcIconShown, "", 16, 56, 187, 178},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgExeDllCap::Template);

CDlgExeDllCap::CDlgExeDllCap(CDreampaintboxApp* app) : Dialog(Template()), app_(app) {
  OnNotify(kIdcIconNumber, qxui::kNotifySelChange, [this] { ShowIcon(); });
  OnNotify(kIdcIconSize, qxui::kNotifySelChange, [this] { ShowIcon(); });
  OnCommand(kIdcIconCapture, [this] { Capture(); });
}

// Both fields are set before DoModal because OnInitDialog reads filePath while the dialog is
// starting. startIndex then moves on by one with each successful capture.
int CDlgExeDllCap::Run(const std::string& path, int32_t start) {
  filePath = path;
  startIndex = start;
  return DoModal();
}

bool CDlgExeDllCap::OnInitDialog() {
  shown_ = IconPixels{};
  Item(kIdcIconShown).SetImage(qxui::Canvas());
  qxui::Control number = Item(kIdcIconNumber);
  number.ResetContent();
  qxui::Control size = Item(kIdcIconSize);
  size.ResetContent();
  for (int32_t side : kIconSides) size.AddString(std::to_string(side) + "x" + std::to_string(side));
  icons_.ReadFile(filePath);
  // With no icons the dialog is closed by a posted message, handled after initialisation has
  // returned, and the capture button has nothing to take because shown_ was emptied above.
  if (icons_.Count() == 0) {
    qxui::MessageBox(kNoIconsText);
    PostMessage(qxui::kWmClose);
    return true;
  }
  // The labels count from 1 but iconNumber is the zero-based combo index, so "No. 1" is icon 0.
  for (int32_t i = 1; i <= icons_.Count(); ++i) number.AddString("No. " + std::to_string(i));
  iconNumber = 0;
  sizeChoice = 0;
  // The zeros must reach the combo boxes first, since ShowIcon begins by reading both selections
  // back into the members.
  UpdateData(false);
  ShowIcon();
  return true;
}

void CDlgExeDllCap::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcIconNumber, iconNumber);
  dx.ComboIndex(kIdcIconSize, sizeChoice);
}

void CDlgExeDllCap::ShowIcon() {
  UpdateData(true);
  // What was shown is let go first: an icon that cannot be had at this size
  // leaves the control as it was, with nothing to capture.
  shown_ = IconPixels{};
  if (sizeChoice < 0 || sizeChoice >= int32_t(std::size(kIconSides))) return;
  IconPixels icon;
  if (!icons_.IconToPixels(iconNumber, kIconSides[sizeChoice], &icon)) return;
  qxui::Canvas canvas;
  if (!canvas.Create(icon.width, icon.height)) return;
  // Copied row by row because the canvas rows lie Stride() apart, while the icon's rows are packed
  // at width pixels of 4 bytes.
  for (int32_t y = 0; y < icon.height; ++y)
    std::memcpy(canvas.Bits() + size_t(y) * canvas.Stride(), icon.pixels.data() + size_t(y) * icon.width,
                size_t(icon.width) * 4);
  Item(kIdcIconShown).SetImage(canvas);
  // Set last, once the control has its image, so that Capture saves the icon on view; the move
  // empties the local copy.
  shown_ = std::move(icon);
}

bool CDlgExeDllCap::SaveIconPicture(const std::string& path, const IconPixels& icon) {
  uint32_t count = 0;
  const ImageCodecInfo* encoders = ImageEncoders(&count);
  if (!encoders || count == 0 || icon.width < 1 || icon.height < 1) return false;
  // The first encoder is the fallback when the list has no PNG entry.
  const ImageCodecInfo* encoder = &encoders[0];
  for (uint32_t i = 0; i < count; ++i)
    if (encoders[i].formatId == kImageFormatPNG) encoder = &encoders[i];
  bool ok;
  if (encoder->formatId == kImageFormatPNG) {
    // 32-bit with its alpha, as a picture of that format saves it.
    const PixelsView view{reinterpret_cast<const uint8_t*>(icon.pixels.data()), icon.width, icon.height, false, 0};
    ok = SavePng(path, view, PngColor::kRgba) == kPictureOk;
  } else {
    ok = SaveImageFile(path, encoder->formatId, icon.pixels.data(), icon.width, icon.height, 0xFFFFFF, 90) == 1;
  }
  // A failed save leaves no partial file behind; Capture registers the path only after success.
  if (!ok) qx::RemoveRegularFile(path);
  return ok;
}

void CDlgExeDllCap::Capture() {
  // Nothing shown (no image at this size): there is nothing to take.
  if (shown_.pixels.empty() || !app_) return;
  const std::string path = app_->NewTempFilePath() + ".bmp";
  if (!SaveIconPicture(path, shown_)) {
    qxui::MessageBox(kCaptureWriteFailedText);
    return;
  }
  app_->AddTempFile(path);
  // Advanced before showing: a dialog run with start 4 shows its first capture as item 5 and the
  // next as item 6.
  ++startIndex;
  app_->ShowItem(startIndex);
}

}  // namespace qx::picture
