/*
 * Runs the recording dialog: it fills the device and format lists, keeps a live preview of the
 * selected device and turns the choices into a RecordingSettings on OK. The choices are public
 * members that the controls are loaded from and read back into, so a later opening starts from
 * them. The preview is started on opening and restarted on a device change; its sound reaches the
 * meters through ring_, which the timer empties before asking for a repaint. OK, Cancel and
 * destruction each stop the timer before releasing the preview.
 */
#include "player/ui/capture/rec_audio_dialog.h"

#include "common/ui/mixer_launcher.h"
#include "engine/media/capture/capture_formats.h"
#include "engine/media/capture/devices.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "player/sources/capture/audio_capture.h"

namespace qx::player {

using qxui::Ctl;

namespace {

constexpr int kIdcRecMeterL = 1201, kIdcRecMeterR = 1202;
// The preview's sound and the buffers proposed to its source.
constexpr int32_t kPreviewRate = 44100, kPreviewChannels = 2, kPreviewBits = 16;
constexpr int32_t kPreviewBufferMs = 20;
// Each tick finds about 17,640 bytes of new sound: 44100 frames of 4 bytes a second, for a tenth
// of a second.
constexpr uint32_t kMeterPeriodMs = 100;
constexpr qxui::Color kBarGreen = qxui::Rgb(0, 255, 0);

}  // namespace

const qxui::DialogTemplate& RecAudioTemplate() {
  // 310 x 158 units: about 464 x 237 pixels, whose right part (from 405
  // pixels) holds the meters.
  static const qxui::DialogTemplate t{
      kIddRecAudio,
      "録音ダイアログ",
      "MS UI Gothic",
      9,
      310,
      158,
      0,
      {
          {Ctl::Static, -1, "以下の条件で録音処理を開始します", 7, 7, 250, 9},
          {Ctl::Static, -1, "対象デバイス(&D)", 7, 25, 60, 9},
          {Ctl::ComboBox, kIdcRecDevice, "", 70, 23, 190, 120},
          {Ctl::Static, -1, "出力形式(&O)", 7, 43, 60, 9},
          {Ctl::ComboBox, kIdcRecFormat, "", 70, 41, 80, 60},
          {Ctl::CheckBox, kIdcRecStereo, "ステレオ(&S)", 160, 42, 70, 10},
          {Ctl::Static, -1, "倍率(&R)", 7, 61, 60, 9},
          {Ctl::Edit, kIdcRecGain, "", 70, 59, 40, 13},
          {Ctl::Static, -1, "周波数(&F)", 7, 79, 60, 9},
          {Ctl::ComboBox, kIdcRecRate, "", 70, 77, 80, 80},
          {Ctl::Static, kIdcRecBitsLabel, "ビット数(&B)", 7, 97, 60, 9},
          {Ctl::ComboBox, kIdcRecBits, "", 70, 95, 80, 60},
          {Ctl::PushButton, kIdcRecSoundSettings, "サウンド設定", 160, 58, 90, 14},
          {Ctl::PushButton, kIdcRecVolumeMixer, "音量ミキサー", 160, 76, 90, 14},
          {Ctl::PushButton, kIdcRecAudioMixer, "QXVオーディオミキサー", 160, 94, 100, 14, qxui::kCsHidden},
          {Ctl::Static, kIdcRecMeterL, "L", 270, 102, 12, 9, qxui::kCsCenter},
          {Ctl::Static, kIdcRecMeterR, "R", 283, 102, 12, 9, qxui::kCsCenter},
          {Ctl::Static, -1, "録音ファイルはライブラリのルートフォルダーに保存されます。", 7, 116, 296, 9},
          {Ctl::Static, -1, "ファイル名は「録音開始日時.拡張子」になります。(例:20181231_235959.m4a)", 7, 127, 296, 9},
          {Ctl::PushButton, qxui::kIdOk, "OK", 190, 139, 55, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 250, 139, 55, 14},
          {Ctl::DefPushButton, kIdcRecEnter, "Enter", 120, 139, 50, 14, qxui::kCsHidden},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(RecAudioTemplate);

std::unique_ptr<SoundSource> CreateAudioSourceFilter(const std::string& name) {
  return OpenSoundSource(name);
}

CDlgRecAudio::CDlgRecAudio(qxui::Window* parent) : Dialog(RecAudioTemplate(), parent) {
  // The ring is allocated once for the dialog object; later previews only reset it.
  ring_.Allocate(RecordingMeter::kRingBytes);
  ring_.Reset();
  grabber_.blocking.store(0);
  grabber_.timeOffset.store(-1);
  grabber_.skipRemaining.store(-1);
  OnNotify(kIdcRecFormat, qxui::kNotifySelChange, [this] { OnFormatChange(); });
  OnNotify(kIdcRecDevice, qxui::kNotifySelChange, [this] { OnDeviceChange(); });
  // Leaving the gain field takes its value at once, so the meters follow the new gain from the
  // next tick.
  OnNotify(kIdcRecGain, qxui::kNotifyKillFocus, [this] { TakeValues(); });
  // The hidden default button catches the Enter key, so Enter takes the typed values instead of
  // closing the dialog with OK.
  OnCommand(kIdcRecEnter, [this] { TakeValues(); });
  OnCommand(kIdcRecSoundSettings, [] { OpenSoundSettings(); });
  OnCommand(kIdcRecVolumeMixer, [] { OpenVolumeMixer(); });
  OnCommand(kIdcRecAudioMixer, [this] { LaunchMixer(); });
}

CDlgRecAudio::~CDlgRecAudio() {
  // Members are destroyed in reverse order, ring_ and grabber_ before sound_. The source has to
  // stop here, while the objects it delivers into still exist.
  ReleaseGraph();
}

bool CDlgRecAudio::OnInitDialog() {
  const qxui::Size client = ClientSize();
  layout_ = RecordingMeterLayout::For(client.cx, client.cy);
  FillDeviceList();
  // An index kept from an earlier opening may no longer fit the list. With two inputs and a
  // loopback entry, -1 becomes 2; without the loopback entry it becomes 0, and with an empty list
  // the next line turns it back into -1.
  if (deviceIndex < 0 || deviceIndex >= deviceCount_) deviceIndex = loopbackIndex_ >= 0 ? loopbackIndex_ : 0;
  if (deviceIndex >= deviceCount_) deviceIndex = -1;
  Item(kIdcRecDevice).SetCurSel(deviceIndex);
  ShowMixerButton();
  qxui::Control format = Item(kIdcRecFormat);
  format.ResetContent();
  format.AddString("WAVファイル");
  format.AddString("M4Aファイル");
  // Uses the kept rateIndex and bitsIndex, so a reopened dialog shows the earlier choice.
  FillFormatLists(formatIndex == 1);
  meter.Clear();
  // Comes after all lists are filled, because the exchange selects by index; it is also what
  // selects the format.
  UpdateData(false);
  // The desktop's sound panel stands in for the system's settings and mixer.
  const bool panel = HaveSoundPanel();
  Item(kIdcRecSoundSettings).Enable(panel);
  Item(kIdcRecVolumeMixer).Enable(panel);
  SetTimer(kMeterTimer, kMeterPeriodMs);
  timerRunning_ = true;
  StartPreview(SelectedDevice());
  return true;
}

void CDlgRecAudio::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcRecDevice, deviceIndex);
  dx.ComboIndex(kIdcRecFormat, formatIndex);
  dx.Check(kIdcRecStereo, stereo);
  dx.Real(kIdcRecGain, gain, kMinRecordingGain, kMaxRecordingGain);
  dx.ComboIndex(kIdcRecRate, rateIndex);
  dx.ComboIndex(kIdcRecBits, bitsIndex);
}

// List positions follow the order of adding: inputs, the loopback entry, then the render
// endpoints. With two inputs and three endpoints, loopbackIndex_ is 2, the endpoints take 3 to 5
// and deviceCount_ is 6.
void CDlgRecAudio::FillDeviceList() {
  qxui::Control list = Item(kIdcRecDevice);
  list.ResetContent();
  deviceCount_ = 0;
  loopbackIndex_ = -1;
  for (const std::string& name : GetDeviceNames(DeviceCategory::kAudioInput)) {
    list.AddString(name);
    ++deviceCount_;
  }
  // What the machine plays: only where an endpoint enumerator exists.
  if (CWasapiCapture().CountEndpoints(1) < 0) return;
  loopbackIndex_ = deviceCount_;
  list.AddString(kLoopbackSourceName);
  ++deviceCount_;
  std::string name;
  // The number of endpoints is not asked for; the first negative result ends the list.
  for (int32_t i = 0; GetRenderDeviceName(i, &name) >= 0; ++i) {
    list.AddString(name);
    ++deviceCount_;
  }
}

void CDlgRecAudio::FillFormatLists(bool m4a) {
  for (const auto& [id, items] :
       {std::pair{kIdcRecRate, RecordingRateItems(m4a)}, std::pair{kIdcRecBits, RecordingBitsItems(m4a)}}) {
    qxui::Control list = Item(id);
    list.ResetContent();
    for (const std::string& text : items) list.AddString(text);
  }
  Item(kIdcRecBitsLabel).SetText(RecordingBitsLabel(m4a));
  // Callers set rateIndex and bitsIndex to suit the new lists before calling.
  Item(kIdcRecRate).SetCurSel(rateIndex);
  Item(kIdcRecBits).SetCurSel(bitsIndex);
}

void CDlgRecAudio::TakeValues() {
  // The result is ignored, as the dialog stays open; OnOK makes the exchange again and does heed a
  // failure.
  UpdateData(true);
}

void CDlgRecAudio::OnFormatChange() {
  TakeValues();
  // Read straight from the list, so the switch of format does not depend on the exchange having
  // succeeded.
  formatIndex = Item(kIdcRecFormat).CurSel();
  // The rate and bits lists differ between WAV and M4A, so an old index could mean another value
  // or none; both start again at the first item.
  rateIndex = 0;
  bitsIndex = 0;
  FillFormatLists(formatIndex == 1);
}

std::string CDlgRecAudio::SelectedDevice() {
  const int sel = Item(kIdcRecDevice).CurSel();
  return sel >= 0 ? Item(kIdcRecDevice).ItemText(sel) : std::string();
}

void CDlgRecAudio::ShowMixerButton() {
  Item(kIdcRecAudioMixer).Show(SelectedDevice() == kAudioMixerDeviceName);
}

void CDlgRecAudio::OnDeviceChange() {
  ShowMixerButton();
  // Also clears previewName_, so choosing the same name again reopens the device instead of
  // returning early in StartPreview.
  StopPreview();
  StartPreview(SelectedDevice());
}

// ---- the preview ----

void CDlgRecAudio::StartPreview(const std::string& name) {
  // The name is recorded before the source is opened, so a device that failed is not tried again
  // under the same name until StopPreview clears it.
  if (!previewName_.empty() && name == previewName_) return;
  if (!previewName_.empty()) StopPreview();
  previewName_ = name;
  previewChannels_ = 0;
  ring_.Reset();
  // The source by its name (one listing of the devices), then a probe open
  // for the device's own format.
  const std::unique_ptr<SoundSource> source = CreateAudioSourceFilter(name);
  if (!source) return;
  int32_t rate = 0, channels = 0, bits = 0;
  {
    // The block ends the probe's life before sound_ opens the same source.
    SoundCapture probe;
    if (probe.Open(*source)) {
      rate = probe.Rate();
      channels = probe.Channels();
      bits = probe.Bits();
    }
  }
  // A failed probe leaves channels at 0. The preview then stays silent, with previewChannels_ at 0
  // to show it.
  if (channels <= 0 || !sound_.Open(*source)) return;
  // 20 ms buffers of its own sound (a loopback source takes them).
  sound_.ProposeBuffer(static_cast<int32_t>(ProposedAudioBufferBytes(channels, bits, rate, kPreviewBufferMs)));
  // The ring is emptied and handed to the grabber before Start, since delivery on the other thread
  // may begin at once.
  ring_.Reset();
  grabber_.audioRing.store(&ring_);
  if (!sound_.Start(&grabber_, kPreviewRate, kPreviewChannels, kPreviewBits)) {
    // Detaches the ring but keeps previewName_, unlike StopPreview.
    StopSource();
    return;
  }
  // Set last, so a non-zero count means that the preview did start.
  previewChannels_ = channels;
}

void CDlgRecAudio::StopSource() {
  // The source stops before the ring is taken from the grabber, the reverse of the order in
  // StartPreview.
  sound_.Stop();
  grabber_.audioRing.store(nullptr);
}

void CDlgRecAudio::StopPreview() {
  StopSource();
  previewName_.clear();
  previewChannels_ = 0;
  // Without this the bars would stay at the last level of the stopped device.
  meter.Clear();
}

void CDlgRecAudio::ReleaseGraph() {
  StopPreview();
  ring_.Reset();
}

void CDlgRecAudio::OnTimer(int id) {
  if (id != kMeterTimer) {
    Dialog::OnTimer(id);
    return;
  }
  // Takes the sound gathered since the last tick with the current gain; the repaint then draws the
  // levels left in meter.
  meter.Take(ring_, gain);
  Invalidate();
}

void CDlgRecAudio::OnPaint(qxui::Canvas& canvas) {
  DrawMeters(canvas, meter.left, meter.right);
}

void CDlgRecAudio::DrawMeters(qxui::Canvas& canvas, double left, double right) {
  // The bitmaps are made again when the scale changes.
  const RecordingMeterLayout g = RecordingMeterLayout::For(canvas.Width(), canvas.Height());
  layout_ = g;
  if (g.width <= 0 || g.height <= 0) return;
  const double levels[2] = {left, right};
  const int32_t xs[2] = {g.leftX, g.rightX};
  for (int i = 0; i < 2; ++i) {
    qxui::Canvas& bar = bars_[i];
    // A bitmap is made only when its size differs. If that fails, this bar is skipped and the
    // other is still drawn.
    if ((bar.Width() != g.width || bar.Height() != g.height) && !bar.Create(g.width, g.height)) continue;
    // The whole bar is blacked first, as the green covers only the part up to the level and would
    // otherwise leave an older, higher level visible.
    bar.FillRect(0, 0, g.width, g.height, qxui::Rgb(0, 0, 0));
    const RecordingMeterLayout::Fill f = g.BarFill(levels[i]);
    if (f.width > 0 && f.height > 0) bar.FillRect(f.x, f.y, f.width, f.height, kBarGreen);
    bar.MakeOpaque();
    canvas.DrawCanvas(bar, xs[i], g.top);
  }
}

// ---- closing ----

void CDlgRecAudio::OnOK() {
  // A rejected value keeps the dialog open, with the timer and preview still running.
  if (!UpdateData(true)) return;
  if (timerRunning_) KillTimer(kMeterTimer);
  timerRunning_ = false;
  // Read while the list still exists; the name is kept because an index alone loses its meaning
  // when the devices change.
  deviceText = SelectedDevice();
  result = MapRecordingChoice(formatIndex, rateIndex, bitsIndex, stereo, gain);
  // Set after the mapping, which replaces the whole of result.
  result.deviceName = deviceText;
  // The preview lets go of the device before the opener sees kIdOk and can start recording from
  // it.
  ReleaseGraph();
  EndDialog(qxui::kIdOk);
}

// Leaves result and deviceText as the last OK made them. Choices already taken by TakeValues, such
// as a changed format, stay in the members.
void CDlgRecAudio::OnCancel() {
  if (timerRunning_) KillTimer(kMeterTimer);
  timerRunning_ = false;
  ReleaseGraph();
  EndDialog(qxui::kIdCancel);
}

// Covers a window destroyed without OK or Cancel. After either of them the timer is already off
// and ReleaseGraph runs once more, so it must tolerate having nothing to stop.
void CDlgRecAudio::OnDestroy() {
  if (timerRunning_) KillTimer(kMeterTimer);
  timerRunning_ = false;
  ReleaseGraph();
  Dialog::OnDestroy();
}

void CDlgRecAudio::LaunchMixer() {
  // Without a path variable from the opener the button does nothing.
  if (!mixerProgram) return;
  // A cancelled chooser keeps the stored path.
  LaunchMixerProgram(mixerProgram, mixerPathFile, {kMixerMissingMessage, kMixerChooserKind}, this);
}

}  // namespace qx::player
