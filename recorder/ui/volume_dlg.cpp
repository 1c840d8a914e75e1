/*
 * Shows the level of a sound input as two bars and lets the user set the gain used for recording.
 * SetInput starts a capture that fills a ring through the grabber; the meter timer takes blocks
 * from the ring into the meter, and painting draws the bars from the meter's levels. The factor
 * list and the slider change the meter's factor and volume, which PublishGain passes to the
 * owner's flags. With the automatic gain on, the same controls display that gain instead, and the
 * manual values wait in the meter. Closing only stops the capture and hides the window, so it can
 * be shown and fed again.
 */
#include "recorder/ui/volume_dlg.h"

#include <algorithm>

#include "common/ui/mixer_launcher.h"
#include "recorder/core/capture_session.h"
#include "recorder/ui/resource.h"
#include "recorder/ui/video_wnd.h"
#include "recorder/ui/vidlog_app.h"
#include "recorder/ui/vidlog_dlg.h"
#include "ui/prompt.h"

namespace qx::recorder {

using qxui::Ctl;

namespace {

constexpr qxui::Color kMeterBackground = qxui::Rgb(50, 50, 50);
constexpr qxui::Color kMeterText = qxui::Rgb(255, 255, 255);
constexpr qxui::Color kBarGreen = qxui::Rgb(0, 255, 0);
constexpr qxui::Color kBarMagenta = qxui::Rgb(255, 0, 255);
// The labels, addressed only for their colours.
constexpr int kIdcFactorLabel = 1201, kIdcLeftLabel = 1202, kIdcRightLabel = 1203;
constexpr int kMeterBufferMs = 20;

}  // namespace

const qxui::DialogTemplate& VolumeTemplate() {
  // The meter (bars at (15, 55)..(55, 200) of a 119 x 239 client) takes the
  // left half; the slider stands beside it.
  static const qxui::DialogTemplate t{kIddVolume,
                                      "音量",
                                      "MS UI Gothic",
                                      9,
                                      60,
                                      120,
                                      0,
                                      {
                                          {Ctl::Static, kIdcFactorLabel, "増幅率", 4, 3, 52, 9},
                                          {Ctl::ComboBox, kIdcVolumeFactor, "", 4, 13, 52, 60},
                                          {Ctl::Slider, kIdcVolumeSlider, "", 34, 29, 18, 72, qxui::kCsVertical},
                                          {Ctl::Static, kIdcLeftLabel, "L", 9, 104, 8, 9, qxui::kCsCenter},
                                          {Ctl::Static, kIdcRightLabel, "R", 19, 104, 8, 9, qxui::kCsCenter},
                                          {Ctl::Static, kIdcVolumeGain, "", 30, 104, 28, 9, qxui::kCsCenter},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(VolumeTemplate);

qxui::MenuItem BuildVolumeMenu(bool audioIsMixer, bool haveSoundPanel) {
  qxui::Menu menu = PreviewMenu();
  // A copy of the popup is changed and returned, so it outlives the local menu. PreviewMenu must
  // have a popup at index 2, because the result is dereferenced unchecked.
  qxui::MenuItem popup = *menu.SubMenu(2);
  for (int id : {kCmdSoundSettings, kCmdVolumeMixer})
    if (qxui::MenuItem* m = popup.Find(id)) m->enabled = haveSoundPanel;
  // Drops the last two entries, the separator and the mixer command, so these must stay last in
  // the popup. A popup with fewer than two entries is left whole.
  if (!audioIsMixer && popup.items.size() >= 2) popup.items.resize(popup.items.size() - 2);
  return popup;
}

std::unique_ptr<SoundSource> CreateAudioInputFilter(const std::string& name) {
  return OpenAudioSource(name);
}

CDlgVolume::CDlgVolume(CVidlogDlg& owner, int32_t* shown)
    : Dialog(VolumeTemplate(), &owner), owner_(owner), shown_(shown) {
  ring_.Allocate(kMeterRingBytes);
  ring_.Reset();
  // Sized once here; OnTimer reads up to kMeterBlockBytes into it, so both must use the same
  // constant.
  block_.resize(kMeterBlockBytes);
  grabber_.blocking.store(0);
  grabber_.timeOffset.store(-1);
  grabber_.skipRemaining.store(-1);
  OnNotify(kIdcVolumeFactor, qxui::kNotifySelChange, [this] { OnFactorChange(); });
  OnNotify(kIdcVolumeSlider, qxui::kNotifyScroll, [this] { OnSlider(); });
  for (int id : {kCmdSoundSettings, kCmdVolumeMixer, kCmdAudioMixer}) OnCommand(id, [this, id] { OnMenuCommand(id); });
}

CDlgVolume::~CDlgVolume() {
  CloseSource();
}

bool CDlgVolume::OnInitDialog() {
  SetBackground(kMeterBackground);
  AcceptTouches(true);
  for (int id : {kIdcFactorLabel, kIdcLeftLabel, kIdcRightLabel, kIdcVolumeGain})
    Item(id).SetColors(kMeterText, kMeterBackground);
  geometry_ = MeterGeometry::For(ClientSize().cx, ClientSize().cy);
  FillFactorItems();
  Item(kIdcVolumeFactor).SetCurSel(0);
  // These starting values are not published from here; LoadGain sets and publishes the stored
  // ones.
  meter.factor = 1;
  meter.volume = 1;
  Item(kIdcVolumeSlider).SetRange(0, kVolumeSliderMax);
  Item(kIdcVolumeSlider).SetPos(SliderOfVolume(meter.volume));
  Item(kIdcVolumeGain).SetText(GainPercentText(meter.ShownGain()));
  meter.ClearLevels();
  return true;
}

void CDlgVolume::FillFactorItems() {
  qxui::Control combo = Item(kIdcVolumeFactor);
  combo.ResetContent();
  for (int32_t i = 0; i < kFactorItemCount; ++i) combo.AddString(FactorItemText(i));
}

// An index outside the factor list falls back to item 0. While the automatic gain runs, the
// controls are left alone because they display that gain; the loaded values are kept in the meter,
// and SetAgc(false) puts them into the controls.
void CDlgVolume::LoadGain(int32_t gainIndex, int32_t storedLevel) {
  meter.factor = FactorOfItem(gainIndex >= 0 && gainIndex < kFactorItemCount ? gainIndex : 0);
  meter.volume = VolumeOfStoredLevel(storedLevel);
  if (!meter.autoGainOn) {
    Item(kIdcVolumeFactor).SetCurSel(ItemOfFactor(meter.factor));
    Item(kIdcVolumeSlider).SetPos(SliderOfVolume(meter.volume));
  }
  ShowGain();
  PublishGain();
}

// Sends the manual factor and volume even while the automatic gain is on; meter.autoGain is not
// sent from here.
void CDlgVolume::PublishGain() {
  owner_.flags.volumeMultiplier.store(static_cast<int32_t>(meter.factor));
  owner_.flags.volumeLevel.store(meter.volume);
}

void CDlgVolume::SetAgc(bool on) {
  meter.autoGainOn = on;
  if (on) {
    meter.autoGain = kMaxAutoGain;
    Item(kIdcVolumeFactor).ResetContent();
    Item(kIdcVolumeFactor).AddString(kAutoGainItem);
    Item(kIdcVolumeFactor).SetCurSel(0);
  } else {
    FillFactorItems();
    Item(kIdcVolumeFactor).SetCurSel(ItemOfFactor(meter.factor));
    Item(kIdcVolumeSlider).SetPos(SliderOfVolume(meter.volume));
  }
  ShowGain();
}

void CDlgVolume::ShowGain() {
  Item(kIdcVolumeSlider).Enable(!meter.autoGainOn);
  Item(kIdcVolumeGain).SetText(GainPercentText(meter.ShownGain()));
  Invalidate();
}

void CDlgVolume::OnFactorChange() {
  // While the automatic gain runs the list holds "10倍" alone: picking it
  // keeps the factor the recording has when the automatic gain is off.
  if (meter.autoGainOn) return;
  meter.factor = FactorOfItem(Item(kIdcVolumeFactor).CurSel());
  PublishGain();
  ShowGain();
}

void CDlgVolume::OnSlider() {
  // Unlike OnFactorChange this has no check for the automatic gain; it relies on ShowGain having
  // disabled the slider in that mode.
  meter.volume = VolumeOfSlider(Item(kIdcVolumeSlider).Pos());
  PublishGain();
  Item(kIdcVolumeGain).SetText(GainPercentText(meter.ShownGain()));
}

// ---- metering ------------------------------------------------------------------

void CDlgVolume::SetInput(const std::string& name) {
  // The name counts as the same only while metering runs, so an input that failed to open is tried
  // again on the next call.
  if (metering_ && name == inputName_) return;
  if (metering_) StopInput();
  inputName_ = name;
  SetCursor(qxui::CursorShape::Wait);
  // A probe open for the input's own format.
  int32_t rate = 0, channels = 0, bits = 0;
  // The probe and its capture exist only inside this block, so both are destroyed before the input
  // is opened a second time.
  if (std::unique_ptr<SoundSource> probe = CreateAudioInputFilter(name)) {
    SoundCapture capture;
    if (capture.Open(*probe)) {
      rate = capture.Rate();
      channels = capture.Channels();
      bits = capture.Bits();
    }
  }
  SetCursor(qxui::CursorShape::Arrow);
  // channels is still 0 when there was no source or the open failed. The name stays set, but
  // metering_ is false.
  if (channels <= 0) return;
  // The real open, with 20 ms buffers proposed as a recording's capture
  // does (loopback inputs take them, devices keep their own).
  std::unique_ptr<SoundSource> source = CreateAudioInputFilter(name);
  if (!source || !sound_.Open(*source)) return;
  ++sourceOpens_;
  SetAudioBufferMs(sound_, channels, bits, rate, kMeterBufferMs);
  // The ring is emptied and given to the grabber before Start, so the first samples have a place
  // to go and nothing from an earlier input is metered.
  ring_.Reset();
  grabber_.audioRing.store(&ring_);
  if (!sound_.Start(&grabber_, kMeterRate, kMeterChannels, kMeterBits)) {
    CloseSource();
    return;
  }
  metering_ = true;
  SetTimer(kTimerMeter, 10);
}

// Does not stop the meter timer. Callers that may have it running must kill it first, because
// their test of metering_ fails once this has cleared it. It also runs when nothing was started,
// so sound_.Stop must bear repeated calls.
void CDlgVolume::CloseSource() {
  sound_.Stop();
  grabber_.audioRing.store(nullptr);
  metering_ = false;
}

void CDlgVolume::StopInput() {
  if (metering_) KillTimer(kTimerMeter);
  CloseSource();
  inputName_.clear();
  meter.ClearLevels();
  Invalidate();
}

void CDlgVolume::OnTimer(int id) {
  if (id == kTimerTap) {
    // Killed before the menu opens, so one tap gives one menu.
    KillTimer(kTimerTap);
    ShowContextMenu(tapPoint.x, tapPoint.y);
    return;
  }
  if (id != kTimerMeter) {
    Dialog::OnTimer(id);
    return;
  }
  // Reads only when more than a whole block is waiting, so the interface thread need not wait for
  // sound. At most one block is taken per tick.
  if (ring_.GetUsed() > kMeterBlockBytes) {
    const int32_t got = ring_.Read(block_.data(), kMeterBlockBytes, 1000);
    // Four bytes make one stereo frame of two 16-bit samples: 17640 bytes would be 4410 frames, a
    // tenth of a second at 44100 Hz.
    meter.OnBlock(reinterpret_cast<const int16_t*>(block_.data()), got / 4);
    if (meter.autoGainOn) {
      Item(kIdcVolumeGain).SetText(GainPercentText(meter.autoGain));
      Item(kIdcVolumeSlider).SetPos(SliderOfAutoGain(meter.autoGain));
    }
  }
  Invalidate();
}

// ---- painting ------------------------------------------------------------------

void CDlgVolume::OnPaint(qxui::Canvas& canvas) {
  const MeterGeometry g = MeterGeometry::For(canvas.Width(), canvas.Height());
  geometry_ = g;
  const qxui::Color colour = meter.autoGainOn ? kBarMagenta : kBarGreen;
  const double levels[2] = {meter.left, meter.right};
  const int32_t xs[2] = {g.leftX, g.rightX};
  for (int i = 0; i < 2; ++i) {
    qxui::Canvas& bar = bars_[i];
    // The bar canvases are kept between paints and remade only when the size changes. If one
    // cannot be made, that bar is left out and tried again at the next paint.
    if (bar.Width() != g.barWidth || bar.Height() != g.barHeight) {
      if (!bar.Create(g.barWidth, g.barHeight)) continue;
    }
    bar.FillRect(0, 0, g.barWidth, g.barHeight, qxui::Rgb(0, 0, 0));
    const MeterGeometry::Fill f = g.BarFill(levels[i]);
    if (f.height > 0 && f.width > 0) bar.FillRect(f.x, f.y, f.width, f.height, colour);
    bar.MakeOpaque();
    canvas.DrawCanvas(bar, xs[i], g.top);
  }
}

// ---- tip and menu --------------------------------------------------------------

void CDlgVolume::OnMouseMove(int x, int y, uint32_t) {
  const qxui::Size c = ClientSize();
  // Recomputed here so that the hit test fits the current client size even if no paint has
  // followed a resize.
  geometry_ = MeterGeometry::For(c.cx, c.cy);
  if (!geometry_.InMeter(x, y)) {
    tip_.reset();
    return;
  }
  if (!tip_) {
    std::string text;
    // The text is fetched once, when the pointer enters the meter, and stays until the tip is
    // dropped. The owner is called directly, not by a posted message, because it receives the
    // address of a local string.
    owner_.OnAppMessage(14, reinterpret_cast<intptr_t>(&text));
    tip_ = std::make_unique<qxui::AreaToolTip>(*this, text);
  }
  tip_->MouseMoved(qxui::Point{x, y});
}

void CDlgVolume::OnMouseLeave() {
  tip_.reset();
}

std::string CDlgVolume::TipText() const {
  return tip_ ? tip_->Text() : std::string();
}

void CDlgVolume::OnRButtonUp(int x, int y, uint32_t) {
  const qxui::Point p = ClientToScreen(qxui::Point{x, y});
  ShowContextMenu(p.x, p.y);
}

// The right button's release shows the menu; the layer's context-menu event
// of the same click does nothing more.
void CDlgVolume::OnContextMenu(int, int) {}

void CDlgVolume::OnGestureTwoFingerTap(qxui::Point centre) {
  // Only the screen position is kept here; the menu opens from the timer, after the gesture's
  // handler has returned.
  tapPoint = ClientToScreen(centre);
  SetTimer(kTimerTap, 1);
}

void CDlgVolume::ShowContextMenu(int screenX, int screenY) {
  // Rebuilt each time, so it follows the current input and whether the sound panel is present.
  lastMenu = BuildVolumeMenu(owner_.audioIsMixer != 0, HaveSoundPanel());
  const int cmd = qxui::ShowPopupMenu(lastMenu, this, screenX, screenY);
  if (cmd) OnMenuCommand(cmd);
}

void CDlgVolume::OnMenuCommand(int cmd) {
  switch (cmd) {
    case kCmdSoundSettings: OpenSoundSettings(); break;
    case kCmdVolumeMixer: OpenVolumeMixer(); break;
    case kCmdAudioMixer:
      LaunchMixerProgram(
          &owner_.app.audioMixerProgram, owner_.app.audioMixerPathFile,
          {"QXVオーディオミキサーの設定プログラムが見つかりません。\nQXVAMixer.exeのパスを指定して下さい。", "exe形式"},
          this);
      break;
    default: break;
  }
}

// ---- close ---------------------------------------------------------------------

void CDlgVolume::OnCancel() {
  Close();
}

void CDlgVolume::Close() {
  // StopInput also clears the name, so metering resumes only through a new SetInput.
  if (shown_) *shown_ = 0;
  StopInput();
  Show(qxui::kSwHide);
}

void CDlgVolume::OnDestroy() {
  // The timer goes first, while metering_ still tells that it runs, and the tip is released before
  // the base class finishes the window.
  if (metering_) KillTimer(kTimerMeter);
  CloseSource();
  tip_.reset();
  Dialog::OnDestroy();
}

}  // namespace qx::recorder
