/*
 * Runs two modal dialogs that fill their controls from public fields on opening and write the
 * answers back only on OK. In the first, choosing a list row joins that stream, whose frames
 * arrive on the client's thread, are shrunk into a shared picture and are painted later on the
 * interface thread. The picture, its size, the scale and the frame count are shared under one
 * mutex, which must be free whenever the client is disconnected. The second is plain data
 * exchange, with a quality proposed for each coding and checked before anything else is taken.
 */
#include "player/ui/capture/stream_dialogs.h"

#include <algorithm>
#include <cstdio>

#include "engine/pixel/scale.h"
#include "player/sources/playback/sound_ex.h"
#include "player/ui/library/prompt_dialogs.h"

namespace qx::player {

namespace {

using Ctl = qxui::Ctl;

// The dialog's window height at which the preview is drawn at scale 1.
constexpr double kScaleHeight = 462;

}  // namespace

// Works in doubles but cuts each derived side to a whole number, so the order of the steps affects
// the result. At scale 1, 1920x1080 becomes 320x180, then 300x168 by the width limit. 1080x1920
// becomes 180x320, then 112x200 by the height limit. A size or scale of zero or less gives the
// empty fit, which callers read as no picture.
PreviewFit FitStreamPreview(int32_t frameWidth, int32_t frameHeight, double scale) {
  PreviewFit f;
  if (frameWidth <= 0 || frameHeight <= 0 || scale <= 0) return f;
  const double box = 320 * scale;
  double w, h;
  if (frameWidth >= frameHeight) {
    w = box;
    h = double(int64_t(box * frameHeight / frameWidth));
  } else {
    h = box;
    w = double(int64_t(box * frameWidth / frameHeight));
  }
  const double maxW = 300 * scale, maxH = 200 * scale;
  if (w > maxW) {
    h = double(int64_t(h * maxW / w));
    w = maxW;
  }
  // Tested after the width limit because that step may leave the height too large: a square frame
  // goes from 320x320 to 300x300 and only here to 200x200.
  if (h > maxH) {
    w = double(int64_t(w * maxH / h));
    h = maxH;
  }
  // A very flat frame can be cut to zero, as 1920x2 is at scale 1 (320 * 2 / 1920), so each side
  // is kept at one pixel or more.
  f.width = std::max<int32_t>(int32_t(w), 1);
  f.height = std::max<int32_t>(int32_t(h), 1);
  return f;
}

std::string StreamInfoText(int32_t width, int32_t height, double fps) {
  char text[128];
  std::snprintf(text, sizeof text, "解像度:%dx%d フレームレート:%.2fFPS", width, height, fps);
  return text;
}

// ---- 344 ----

const qxui::DialogTemplate& CDlgStreamSel::Template() {
  static const qxui::DialogTemplate t{kIddStreamSel,
                                      "ストリームの選択",
                                      "MS UI Gothic",
                                      9,
                                      170,
                                      206,
                                      0,
                                      {
                                          {Ctl::Static, -1, "ストリーム", 7, 9, 40, 8},
                                          {Ctl::ComboBox, kIdcStreamList, "", 50, 7, 113, 100},
                                          {Ctl::Static, kIdcStreamInfo, "", 7, 26, 156, 8, qxui::kCsCenter},
                                          {Ctl::OwnerDraw, kIdcStreamPreview, "", 0, 40, 170, 100},
                                          {Ctl::CheckBox, kIdcStreamSound, "音声を出力する", 7, 146, 100, 10},
                                          {Ctl::Static, -1, "出力先", 7, 164, 40, 8},
                                          {Ctl::ComboBox, kIdcStreamDevice, "", 50, 162, 113, 100},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 59, 185, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 113, 185, 50, 14},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgStreamSel::Template);

// The stream's sound starts unchecked, so the device list follows the check box and can be used
// only while the box is set.
CDlgStreamSel::CDlgStreamSel(qxui::Window* parent) : Dialog(Template(), parent), preview_(frameMutex_) {
  preview_.SetConsumer(this);
  OnNotify(kIdcStreamList, qxui::kNotifySelChange, [this] { OnStreamChange(); });
  OnCommand(kIdcStreamSound, [this] { Item(kIdcStreamDevice).Enable(Item(kIdcStreamSound).Check() != 0); });
}

// The client is declared before the preview mutex and picture, so those are destroyed first. Its
// video thread uses both and has to be stopped here, before any member goes.
CDlgStreamSel::~CDlgStreamSel() {
  DisconnectPreview();
}

// The scale is the window height over 462, so a window 693 high gives 1.5. A height of zero falls
// back to 1.0, since a zero scale would make every fit empty.
void CDlgStreamSel::TakeScale() {
  const int h = WindowRect().Height();
  qx::MutexLock lock(previewMutex_);
  scale_ = h > 0 ? h / kScaleHeight : 1.0;
}

double CDlgStreamSel::Scale() {
  qx::MutexLock lock(previewMutex_);
  return scale_;
}

uint64_t CDlgStreamSel::PreviewFrames() {
  qx::MutexLock lock(previewMutex_);
  return frames_;
}

PreviewFit CDlgStreamSel::PreviewSize() {
  qx::MutexLock lock(previewMutex_);
  return fit_;
}

bool CDlgStreamSel::OnInitDialog() {
  TakeScale();
  qxui::Control list = Item(kIdcStreamList);
  list.ResetContent();
  streams_.clear();
  for (int n : qx::StreamMemoryClient::ListActiveStreams()) {
    std::string name;
    // A stream whose name cannot be read is left out of both the list and streams_, which keeps
    // row numbers and streams_ indexes equal. OnStreamChange and OnOK depend on that.
    if (!qx::StreamMemoryClient::ReadServerName(n, &name)) continue;
    streams_.push_back(n);
    list.AddString(name);
  }
  if (streams_.empty()) {
    list.Enable(false);
  } else {
    list.SetCurSel(0);
    ConnectPreview(streams_[0]);
  }
  std::vector<std::string> outputs = listDevices ? listDevices() : PlayerOutputDevices();
  if (outputs.size() > size_t(kMaxOutputDevices)) outputs.resize(size_t(kMaxOutputDevices));
  qxui::Control devices = Item(kIdcStreamDevice);
  devices.ResetContent();
  devices.AddString(kDefaultPlaybackDevice);
  // Entry 0 of the outputs is replaced by the default device's row, so the loop starts at 1 and
  // row k still stands for outputs[k].
  for (size_t k = 1; k < outputs.size(); ++k) devices.AddString(outputs[k]);
  devices.SetCurSel(CDlgSoundSel::SelectionFor(outputs, deviceIndex, deviceName));
  Item(kIdcStreamSound).SetCheck(0);
  devices.Enable(false);
  return true;
}

// Disconnects even when no valid row is selected, and the repaint then finds an empty fit, so the
// old stream's picture is not drawn again.
void CDlgStreamSel::OnStreamChange() {
  DisconnectPreview();
  Item(kIdcStreamPreview).Invalidate();
  const int s = Item(kIdcStreamList).CurSel();
  if (s >= 0 && size_t(s) < streams_.size()) ConnectPreview(streams_[size_t(s)]);
}

bool CDlgStreamSel::ConnectPreview(int32_t n) {
  DisconnectPreview();
  // A stream that cannot be joined (gone, its mutex not obtained, every
  // slot taken) is not previewed: no client, no threads.
  if (!preview_.Connect(n)) {
    Item(kIdcStreamInfo).SetText("");
    return false;
  }
  Item(kIdcStreamInfo).SetText(StreamInfoText(preview_.Width(), preview_.Height(), preview_.FramesPerSecond()));
  return true;
}

// The client is disconnected before the mutex is taken: its video thread locks the same mutex in
// OnStreamVideo, and joining it with the lock held would deadlock. Clearing afterwards means no
// late frame can refill the picture. The frame count is left running across streams.
void CDlgStreamSel::DisconnectPreview() {
  preview_.Disconnect();
  qx::MutexLock lock(previewMutex_);
  fit_ = PreviewFit{};
  picture_.clear();
}

// Runs on the client's video thread. The lock covers sizing, scaling and publishing the fit, so a
// paint sees either the old picture or the new one whole. At 300x168 the buffer takes 201600
// bytes, four per pixel.
void CDlgStreamSel::OnStreamVideo(const uint8_t* frame, bool) {
  {
    qx::MutexLock lock(previewMutex_);
    const PreviewFit f = FitStreamPreview(preview_.Width(), preview_.Height(), scale_);
    if (f.width <= 0) return;
    picture_.resize(size_t(f.width) * size_t(f.height) * 4);
    // Both bottom-up: the rows keep their order.
    ResizeRgb32(frame, preview_.Width(), preview_.Height(), picture_.data(), f.width, f.height);
    fit_ = f;
    ++frames_;
  }
  // Posted, never waited for: the interface thread may be ending this
  // client (DisconnectPreview joins this thread).
  PostCall([this] { Item(kIdcStreamPreview).Invalidate(); });
}

void CDlgStreamSel::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id != kIdcStreamPreview) {
    Dialog::OnDrawItem(id, canvas);
    return;
  }
  // Held until the blit is done, because the video thread may resize the buffer and move its
  // memory.
  qx::MutexLock lock(previewMutex_);
  if (fit_.width <= 0 || picture_.empty()) return;
  // Centred across, and in the 200 x scale band down.
  const int x = (canvas.Width() - fit_.width) / 2;
  const int y = (canvas.Height() - fit_.height) / 2;
  canvas.Blit(picture_.data(), fit_.width, fit_.height, true, x, y);
  canvas.MakeOpaque();
}

// Only the scale is renewed; the picture already fitted keeps its size until the next frame
// arrives.
void CDlgStreamSel::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  TakeScale();
}

// The preview ends before the answers are read. With no stream selected the dialog still closes
// with OK, but streamNumber is -1, which OnPlayStream treats like a cancel.
void CDlgStreamSel::OnOK() {
  DisconnectPreview();
  const int s = Item(kIdcStreamList).CurSel();
  streamNumber = s >= 0 && size_t(s) < streams_.size() ? streams_[size_t(s)] : -1;
  soundOn = Item(kIdcStreamSound).Check() != 0;
  qxui::Control devices = Item(kIdcStreamDevice);
  const int d = devices.CurSel();
  // Row 0 is the default device and is stored as -1 with an empty name. Other rows are one above
  // their device index, so row 3 gives index 2.
  if (d > 0) {
    deviceIndex = d - 1;
    deviceName = devices.ItemText(d);
  } else {
    deviceIndex = -1;
    deviceName.clear();
  }
  EndDialog(qxui::kIdOk);
}

void CDlgStreamSel::OnCancel() {
  DisconnectPreview();
  Dialog::OnCancel();
}

// ---- 346 ----

const qxui::DialogTemplate& CDlgStreamRec::Template() {
  static const qxui::DialogTemplate t{
      kIddStreamRec,
      "録画の開始",
      "MS UI Gothic",
      9,
      260,
      170,
      0,
      {
          {Ctl::Static, -1, "ファイル名", 7, 9, 60, 8},
          {Ctl::Edit, kIdcRecName, "", 70, 7, 183, 12},
          {Ctl::Static, -1, "エンコード形式", 7, 27, 60, 8},
          {Ctl::ComboBox, kIdcRecCoding, "", 70, 25, 183, 100},
          {Ctl::CheckBox, kIdcRecHighCompression, "高圧縮モード", 70, 43, 90, 10},
          {Ctl::CheckBox, kIdcRecParallel, "高並列エンコード", 70, 57, 90, 10},
          {Ctl::CheckBox, kIdcRecAdpcm, "音声のADPCM圧縮", 70, 71, 90, 10},
          {Ctl::Static, -1, "品質値 (0~100) ", 7, 89, 60, 8},
          {Ctl::Edit, kIdcRecQuality, "", 70, 87, 40, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "(値が大きい程、高画質/低圧縮になります)", 114, 89, 139, 8},
          {Ctl::Static, -1, "ご注意:", 7, 107, 40, 8},
          {Ctl::Static, -1, "録画ファイルはライブラリのルートフォルダーに保存されます。", 20, 119, 233, 8},
          {Ctl::Static, -1, "録画を開始すると前回録画の追いかけ再生はできなくなります。", 20, 131, 233, 8},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 149, 149, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 203, 149, 50, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgStreamRec::Template);

// A change of coding overwrites whatever quality was typed: 90 for row 1, 50 for row 0.
CDlgStreamRec::CDlgStreamRec(qxui::Window* parent) : Dialog(Template(), parent) {
  // The coding proposes its quality.
  OnNotify(kIdcRecCoding, qxui::kNotifySelChange,
           [this] { Item(kIdcRecQuality).SetInt(Item(kIdcRecCoding).CurSel() == 1 ? 90 : 50); });
}

bool CDlgStreamRec::OnInitDialog() {
  Item(kIdcRecName).SetText(choice.fileName);
  static const char* const kCodings[] = {"QXV-DCT+ (圧縮率:高 / 処理負荷:高)", "QXV-DCT  (圧縮率:低 / 処理負荷:低)"};
  qxui::FillList(Item(kIdcRecCoding), kCodings, choice.coding == 1 ? 1 : 0);
  Item(kIdcRecHighCompression).SetCheck(choice.highCompression ? 1 : 0);
  Item(kIdcRecParallel).SetCheck(choice.parallel ? 1 : 0);
  Item(kIdcRecAdpcm).SetCheck(choice.adpcm ? 1 : 0);
  // Writes choice.quality into its field through DoDataExchange, after the coding list is filled,
  // so the caller's proposal is what the dialog opens with.
  UpdateData(false);
  return true;
}

// Serves both directions: UpdateData(false) shows the quality and UpdateData(true) reads it back,
// limited to 0 to 100.
void CDlgStreamRec::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcRecQuality, choice.quality, 0, 100);
}

void CDlgStreamRec::OnOK() {
  // The quality's range message keeps the dialog open.
  if (!UpdateData(true)) return;
  choice.fileName = Item(kIdcRecName).Text();
  choice.coding = Item(kIdcRecCoding).CurSel() == 1 ? 1 : 0;
  choice.highCompression = Item(kIdcRecHighCompression).Check() != 0;
  choice.parallel = Item(kIdcRecParallel).Check() != 0;
  choice.adpcm = Item(kIdcRecAdpcm).Check() != 0;
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::player
