/*
 * Builds the settings pages for QXV, AVI, MP4 and WMV output and for extracted audio, and moves
 * values between their controls and the two configuration blocks. A page fills its combos when it
 * opens, then Load turns stored values into list positions and control states, and OnOK turns them
 * back and writes the blocks. Combo positions are the link in both directions, so a list must be
 * filled before a position is selected in it. A defaults button writes the blocks at once, without
 * waiting for OnOK, and then runs Load again. The WMV and audio pages share one base for the WMA
 * controls, which reaches its settings through pointers so that the same code serves two sets of
 * fields.
 */
#include "picture/ui/env_output_pages.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "picture/core/view/output_page_rules.h"
#include "picture/ui/env_pages.h"

namespace qx::picture {

namespace {

using Ctl = qxui::Ctl;
constexpr uint32_t kNumber = qxui::kCsBorder | qxui::kCsNumber;
// The blocks hold bit rates in bits per second while the edits show kbps. The division on loading
// drops the remainder: 128500 is shown as 128 and is written back as 128000.
constexpr int kKbps = 1000;

// The array's order becomes the combo's order, and the functions that turn a position into a value
// depend on that. Clearing first keeps a second fill from doubling the entries.
template <size_t N>
void Fill(qxui::Control combo, const char* const (&items)[N]) {
  combo.ResetContent();
  for (const char* text : items) combo.AddString(text);
}

// A plain number edit with its label before it and its unit after it.
void EditRow(std::vector<qxui::ControlTemplate>* c, const char* label, int id, const char* unit, int x, int y,
             int labelWidth) {
  c->push_back({Ctl::Static, -1, label, x, y + 2, labelWidth, 10});
  c->push_back({Ctl::Edit, id, "", x + labelWidth + 2, y, 40, 13, kNumber});
  // An empty unit string adds no control. The unit starts 4 units after the edit's right edge: the
  // edit covers labelWidth + 2 to labelWidth + 42, and the unit begins at labelWidth + 46.
  if (*unit) c->push_back({Ctl::Static, -1, unit, x + labelWidth + 46, y + 2, 30, 10});
}

// A sound row: its label and the rate, channel and third combos.
void SoundRow(std::vector<qxui::ControlTemplate>* c, const char* label, int rate, int channels, int third, int x,
              int y) {
  c->push_back({Ctl::Static, -1, label, x, y + 2, 40, 10});
  c->push_back({Ctl::ComboBox, rate, "", x + 42, y, 64, 100});
  c->push_back({Ctl::ComboBox, channels, "", x + 110, y, 44, 60});
  c->push_back({Ctl::ComboBox, third, "", x + 158, y, 60, 80});
}

// The page's defaults button at the bottom right.
void DefaultsButton(std::vector<qxui::ControlTemplate>* c, const char* label, int y) {
  // The button ends at 168 + 94 = 262, which leaves a margin of 8 on the pages' width of 270.
  c->push_back({Ctl::PushButton, kIdcOutDefaults, label, 168, y, 94, 14});
}

// The WMA part's controls, from (x, y) downwards.
void WmaPartControls(std::vector<qxui::ControlTemplate>* c, int x, int y, const char* twoPassLabel,
                     const char* bitRateLabel, const char* windowLabel) {
  // Both pages that use this part share these control ids, but some labels are passed in because
  // their access keys must not clash with the rest of the page. The WMV page already uses B for
  // its video bit rate, for example, so it passes a label with the key 3.
  c->push_back({Ctl::CheckBox, kIdcWmaVbr, "可変ビットレート(&V)", x, y, 100, 10});
  c->push_back({Ctl::CheckBox, kIdcWmaTwoPass, twoPassLabel, x + 110, y, 80, 10});
  c->push_back({Ctl::Static, -1, "フォーマット(&O)", x, y + 18, 64, 10});
  c->push_back({Ctl::ComboBox, kIdcWmaFormat, "", x + 66, y + 16, 180, 120});
  c->push_back({Ctl::CheckBox, kIdcWmaLimit, "制限(&D)", x, y + 36, 50, 10});
  EditRow(c, bitRateLabel, kIdcWmaLimitBitRate, "kbps", x + 54, y + 34, 62);
  EditRow(c, windowLabel, kIdcWmaLimitWindow, "m秒", x + 54, y + 52, 62);
}

void StoreText(char (&field)[256], const std::string& text) {
  // At most 255 bytes are passed on, which leaves one byte of the 256 for a terminator.
  SetFieldText(field, text.substr(0, 255));
}

}  // namespace

// ---- defaults --------------------------------------------------------------------

namespace {

// The program's defaults of both blocks.
struct DefaultBlocks {
  // A fresh set is computed for each reset, so nothing done to an earlier copy can leak into the
  // defaults. The blocks are zeroed before they are filled, and the tail bytes are not used.
  ConfigBlock c{};
  ConfigBlock1 c1{};
  DefaultBlocks() {
    std::vector<uint8_t> tail;
    SetDefaultSettings(SettingsEnvironment{}, &c, &c1, &tail);
  }
};

// The fields [first, end) of a block (byte offsets) from the defaults.
template <class Block>
void CopyFields(Block* to, const Block& from, size_t first, size_t end) {
  // This is a raw byte copy, so the blocks must stay trivially copyable, and which fields are
  // reset depends on their declaration order. A field inserted between the two named ends is reset
  // too. The end must not lie before first, since the unsigned difference would wrap to a huge
  // length.
  std::memcpy(reinterpret_cast<char*>(to) + first, reinterpret_cast<const char*>(&from) + first, end - first);
}

}  // namespace

void SetQxvPageDefaults(ConfigBlock* c, ConfigBlock1* c1) {
  const DefaultBlocks d;
  // The end offset names the first field that is not copied, so the AVI settings starting at
  // aviVideoCodec keep their values.
  CopyFields(c1, d.c1, offsetof(ConfigBlock1, qxvCodec), offsetof(ConfigBlock1, aviVideoCodec));
  // The page's one setting in the other block is a negative flag: 0 means that parallel encoding
  // is on.
  c->qxvNoParallel = 0;
}

void SetAviPageDefaults(ConfigBlock1* c1, std::vector<uint8_t>* codecState) {
  const DefaultBlocks d;
  CopyFields(c1, d.c1, offsetof(ConfigBlock1, aviVideoCodec), offsetof(ConfigBlock1, reserved1512));
  // The length and the bytes are cleared together, because Load uses the smaller of the two as the
  // size of the codec state.
  c1->aviCodecStateLength = 0;
  codecState->clear();
}

void SetMp4PageDefaults(ConfigBlock* c) {
  const DefaultBlocks d;
  // Here the last field belongs to the range, so its size is added to its offset. The sum is right
  // only while that field is four bytes wide.
  CopyFields(c, d.c, offsetof(ConfigBlock, mp4Profile), offsetof(ConfigBlock, mp4AudioBitRate) + sizeof(int32_t));
}

void SetWmvPageDefaults(ConfigBlock1* c1) {
  const DefaultBlocks d;
  // Everything declared from wmvMode up to, but not including, fullScreenWhole is reset in one
  // copy.
  CopyFields(c1, d.c1, offsetof(ConfigBlock1, wmvMode), offsetof(ConfigBlock1, fullScreenWhole));
}

void SetWmaPageDefaults(ConfigBlock* c, ConfigBlock1* c1) {
  const DefaultBlocks d;
  CopyFields(c1, d.c1, offsetof(ConfigBlock1, wmaFormat), offsetof(ConfigBlock1, config1Marker));
  // The M4A settings live in the other block. Their range stops at mp4Profile, exactly where the
  // MP4 page's reset begins, so neither button touches the other page's values.
  CopyFields(c, d.c, offsetof(ConfigBlock, m4aRate), offsetof(ConfigBlock, mp4Profile));
}

// ---- 106 QXV形式出力 ---------------------------------------------------------------

const qxui::DialogTemplate& CEnvPageQxv::Template() {
  // The template is built on the first call and kept for the rest of the run, so the returned
  // reference stays valid for the pages constructed from it.
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::Static, -1, "圧縮タイプ(&C)", 8, 10, 60, 10});
    c.push_back({Ctl::ComboBox, kIdcQxvType, "", 70, 8, 110, 100});
    c.push_back({Ctl::CheckBox, kIdcQxvHigh, "高圧縮エンコード(&H)", 70, 26, 120, 10});
    NumberRow(&c, "キー周期(&K)", kIdcQxvKeyInterval, kIdcQxvKeyIntervalSpin, 8, 42, 60);
    NumberRow(&c, "画質(&Q)", kIdcQxvQuality, kIdcQxvQualitySpin, 8, 60, 60);
    c.push_back({Ctl::CheckBox, kIdcQxvParallel, "高並列エンコード(&P)", 8, 80, 120, 10});
    SoundRow(&c, "音質(&S)", kIdcQxvRate, kIdcQxvChannels, kIdcQxvBits, 8, 98);
    DefaultsButton(&c, "デフォルトに戻す(&D)", 124);
    return PageTemplate(106, "QXV形式出力", 270, 146, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPageQxv::Template);

CEnvPageQxv::CEnvPageQxv(ConfigBlock* config, ConfigBlock1* config1)
    : PropertyPage(Template()), config_(config), config1_(config1) {
  OnNotify(kIdcQxvType, qxui::kNotifySelChange, [this] { TypeChosen(); });
  OnCommand(kIdcOutDefaults, [this] {
    // The stored values are replaced first, and Load then overwrites whatever was edited on the
    // page but not yet stored.
    SetQxvPageDefaults(config_, config1_);
    Load();
  });
}

bool CEnvPageQxv::OnInitDialog() {
  Fill(Item(kIdcQxvType), kQxvTypeItems);
  Fill(Item(kIdcQxvRate), kSampleRateItems);
  Fill(Item(kIdcQxvChannels), kChannelItems);
  Fill(Item(kIdcQxvBits), kQxvBitsItems);
  Item(kIdcQxvKeyIntervalSpin).SetRange(1, 9999);
  Item(kIdcQxvQualitySpin).SetRange(0, 100);
  // Load comes last because it selects list positions, which exist only once the four combos are
  // filled.
  Load();
  return true;
}

void CEnvPageQxv::Load() {
  const QxvTypeView view = QxvTypeToView(config1_->qxvCodec);
  keyInterval_ = config1_->qxvKeyInterval;
  quality_ = config1_->qxvQuality;
  // The stored flag means "not parallel" and the check box means "parallel", so the value is
  // inverted here and again in OnOK.
  parallel_ = config_->qxvNoParallel ? 0 : 1;
  high_ = view.highCompression;
  Item(kIdcQxvRate).SetCurSel(SampleRateItem(config1_->qxvAudioRate));
  Item(kIdcQxvChannels).SetCurSel(ChannelsItem(config1_->qxvAudioChannels));
  Item(kIdcQxvBits).SetCurSel(QxvBitsItem(config1_->qxvAudioBits, config1_->qxvAudioAdpcm));
  // The combos were set directly above since they take no part in the data exchange; this call
  // sends only the numbers and checks. ShowType follows to select the type and to set what is
  // enabled.
  UpdateData(false);
  ShowType(view.item, view.highCompression, view.highEnabled);
}

void CEnvPageQxv::ShowType(int item, int high, bool highEnabled) {
  Item(kIdcQxvType).SetCurSel(item);
  Item(kIdcQxvHigh).SetCheck(high);
  Item(kIdcQxvHigh).Enable(highEnabled);
  // The quality edit and its spin are switched together, so that a greyed number cannot still be
  // changed through the arrows.
  const bool quality = QxvQualityEnabled(item);
  Item(kIdcQxvQuality).Enable(quality);
  Item(kIdcQxvQualitySpin).Enable(quality);
}

void CEnvPageQxv::TypeChosen() {
  const int item = Item(kIdcQxvType).CurSel();
  if (item < 0) return;
  // Choosing a type replaces the key interval with the preset's. A negative preset quality means
  // that the type suggests none, and the number already shown stays.
  const QxvCodingPreset preset = QxvPresetOf(item);
  Item(kIdcQxvKeyInterval).SetInt(preset.keyInterval);
  if (preset.quality >= 0) Item(kIdcQxvQuality).SetInt(preset.quality);
  // The RGBA type forces high compression: the box is checked and greyed. On a change to another
  // type the box is enabled again but keeps its check, because the current state is read back from
  // the control.
  const bool rgba = item == kQxvRgbaItem;
  ShowType(item, rgba ? 1 : Item(kIdcQxvHigh).Check(), !rgba);
}

void CEnvPageQxv::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcQxvHigh, high_);
  dx.Int(kIdcQxvKeyInterval, keyInterval_, 1, 9999);
  dx.Int(kIdcQxvQuality, quality_, 0, 100);
  dx.Check(kIdcQxvParallel, parallel_);
}

void CEnvPageQxv::OnOK() {
  const int item = Item(kIdcQxvType).CurSel();
  // The type and the high compression check are stored as one codec number. The combo is read
  // directly, whereas high_, quality_, keyInterval_ and parallel_ hold what the last data exchange
  // took from the controls, so that exchange has to come before OnOK.
  if (item >= 0) config1_->qxvCodec = static_cast<uint16_t>(QxvViewToType(item, high_));
  config1_->qxvQuality = static_cast<uint16_t>(quality_);
  config1_->qxvKeyInterval = keyInterval_;
  if (const int rate = Item(kIdcQxvRate).CurSel(); rate >= 0) config1_->qxvAudioRate = SampleRateOf(rate);
  if (const int ch = Item(kIdcQxvChannels).CurSel(); ch >= 0) config1_->qxvAudioChannels = ChannelsOf(ch);
  if (const int bits = Item(kIdcQxvBits).CurSel(); bits >= 0) {
    // One list entry stands for two stored fields, the sample size and the ADPCM flag. As with the
    // other combos here, no selection leaves the stored values alone.
    int32_t b = 16, adpcm = 0;
    QxvBitsOf(bits, &b, &adpcm);
    config1_->qxvAudioBits = static_cast<uint16_t>(b);
    config1_->qxvAudioAdpcm = static_cast<uint16_t>(adpcm);
  }
  config_->qxvNoParallel = parallel_ ? 0 : 1;
}

// ---- 210 AVI形式出力 ---------------------------------------------------------------

const qxui::DialogTemplate& CEnvPageAvi::Template() {
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::GroupBox, -1, "ビデオ", 4, 4, 262, 78});
    c.push_back({Ctl::Static, -1, "コーデック(&V)", 12, 20, 56, 10});
    c.push_back({Ctl::ComboBox, kIdcAviVideo, "", 70, 18, 140, 120});
    c.push_back({Ctl::PushButton, kIdcAviConfigure, "設定(&U)", 214, 17, 44, 14});
    c.push_back({Ctl::Static, -1, "品質(&Q)", 12, 40, 56, 10});
    c.push_back({Ctl::Slider, kIdcAviQuality, "", 70, 37, 140, 15});
    c.push_back({Ctl::Static, kIdcAviQualityText, "", 214, 40, 44, 10});
    NumberRow(&c, "キーフレーム(&K)", kIdcAviKeyFrame, kIdcAviKeyFrameSpin, 12, 60, 56);
    c.push_back({Ctl::GroupBox, -1, "オーディオ", 4, 88, 262, 50});
    c.push_back({Ctl::Static, -1, "コーデック(&A)", 12, 104, 56, 10});
    c.push_back({Ctl::ComboBox, kIdcAviAudio, "", 70, 102, 188, 120});
    c.push_back({Ctl::Static, -1, "音質(&R)", 12, 122, 56, 10});
    c.push_back({Ctl::ComboBox, kIdcAviFormat, "", 70, 120, 188, 120});
    DefaultsButton(&c, "デフォルトに戻す(&D)", 146);
    return PageTemplate(210, "AVI形式出力", 270, 168, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPageAvi::Template);

// The codec state is edited as a copy in state_, and storedState_ points to the caller's vector,
// which must outlive the page. Choosing another codec clears only the copy; the caller's bytes
// change in OnOK or through the defaults button.
CEnvPageAvi::CEnvPageAvi(ConfigBlock1* config1, std::vector<uint8_t>* codecState, HiddenCodecTest hidden)
    : PropertyPage(Template()), config1_(config1), storedState_(codecState), hidden_(std::move(hidden)) {
  OnNotify(kIdcAviVideo, qxui::kNotifySelChange, [this] {
    // Another codec: its own defaults, and the state of the last one is not
    // its own.
    state_.clear();
    ReadCapabilities();
  });
  OnNotify(kIdcAviAudio, qxui::kNotifySelChange, [this] { FillFormats(); });
  OnNotify(kIdcAviQuality, qxui::kNotifyScroll, [this] { ShowQualityText(); });
  OnCommand(kIdcOutDefaults, [this] {
    SetAviPageDefaults(config1_, storedState_);
    Load();
  });
}

bool CEnvPageAvi::OnInitDialog() {
  qxui::Control quality = Item(kIdcAviQuality);
  // The slider counts hundredths, so its range of 0 to 100 stands for a stored quality of 0.0 to
  // 1.0.
  quality.SetRange(0, 100);
  quality.SetPageSize(10);
  Item(kIdcAviKeyFrameSpin).SetRange(1, 9999);
  // No FFmpeg encoder has a configuration dialog of its own.
  Item(kIdcAviConfigure).Enable(false);
  // The names are fetched once and kept, because a combo position is later used as an index into
  // these vectors. Both must be there before Load fills the combos from them.
  video_ = AviVideoChoices(hidden_);
  audio_ = AviAudioChoices(hidden_);
  Load();
  return true;
}

void CEnvPageAvi::Load() {
  ShowQuality(config1_->aviQuality);
  keyFrame_ = config1_->aviKeyFrame;
  UpdateData(false);
  auto fill = [this](int id, const std::vector<std::string>& list, const std::string& stored) {
    qxui::Control combo = Item(id);
    combo.ResetContent();
    for (const std::string& name : list) combo.AddString(name);
    const auto it = std::find(list.begin(), list.end(), stored);
    // An empty list selects nothing, and a stored name that is not listed falls back to the first
    // entry. A name found third gives position 2.
    combo.SetCurSel(list.empty() ? -1 : it == list.end() ? 0 : static_cast<int>(it - list.begin()));
  };
  fill(kIdcAviVideo, video_, FieldText(config1_->aviVideoCodec));
  fill(kIdcAviAudio, audio_, FieldText(config1_->aviAudioCodec));
  // The format list depends on the selected audio codec, so it can be filled only after that combo
  // has its selection.
  FillFormats();
  // A stored text that no listed format has leaves none selected.
  Item(kIdcAviFormat).SetCurSel(Item(kIdcAviFormat).FindStringExact(FieldText(config1_->aviAudioFormatName)));
  // A negative stored length is raised to 0 before the cast, which would otherwise make it
  // enormous. The result never exceeds the bytes present: with 100 bytes, a length of 40 takes 40
  // and a length of 200 takes 100.
  const size_t stateBytes =
      std::min(storedState_->size(), static_cast<size_t>(std::max(config1_->aviCodecStateLength, 0)));
  state_.assign(storedState_->begin(), storedState_->begin() + static_cast<std::ptrdiff_t>(stateBytes));
  // This is called for what the codec allows to be edited, but it also puts the codec's default
  // quality and key frame rate into the controls. That is why both are written a second time
  // below.
  ReadCapabilities();
  // The stored values win over the codec's defaults.
  ShowQuality(config1_->aviQuality);
  keyFrame_ = config1_->aviKeyFrame;
  UpdateData(false);
}

void CEnvPageAvi::FillFormats() {
  formats_.clear();
  const int sel = Item(kIdcAviAudio).CurSel();
  // formats_ and the combo are filled in the same order, so OnOK can use the selected position as
  // an index. Without a valid codec the list stays empty and the combo is greyed.
  if (sel >= 0 && static_cast<size_t>(sel) < audio_.size()) formats_ = AviAudioFormats(audio_[sel]);
  qxui::Control combo = Item(kIdcAviFormat);
  combo.ResetContent();
  for (const AviMediaType& t : formats_) combo.AddString(AviAudioFormatText(t));
  combo.SetCurSel(formats_.empty() ? -1 : 0);
  combo.Enable(!formats_.empty());
}

void CEnvPageAvi::ReadCapabilities() {
  const int sel = Item(kIdcAviVideo).CurSel();
  // With no codec selected the controls keep their values and their enabled state.
  if (sel < 0 || static_cast<size_t>(sel) >= video_.size()) return;
  const AviVideoCapabilities caps = QueryAviVideoCapabilities(video_[sel]);
  Item(kIdcAviQuality).Enable(caps.quality);
  Item(kIdcAviQualityText).Enable(caps.quality);
  // A codec's default is shown only if the codec supports the setting; otherwise the old value
  // stays visible in the greyed control.
  if (caps.quality) ShowQuality(caps.defaultQuality);
  Item(kIdcAviKeyFrame).Enable(caps.keyFrames);
  Item(kIdcAviKeyFrameSpin).Enable(caps.keyFrames);
  if (caps.keyFrames) Item(kIdcAviKeyFrame).SetInt(caps.defaultKeyFrameRate);
}

void CEnvPageAvi::ShowQuality(double quality) {
  // Out-of-range values are clamped, and rounding is needed because the product can fall just
  // short of a whole number: 0.29 * 100 gives 28.999..., which truncation would turn into 28.
  Item(kIdcAviQuality).SetPos(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
  ShowQualityText();
}

void CEnvPageAvi::ShowQualityText() {
  char text[16];
  // The label shows the quality on its stored scale, so slider position 75 reads 0.75.
  std::snprintf(text, sizeof text, "%.2f", Item(kIdcAviQuality).Pos() / 100.0);
  Item(kIdcAviQualityText).SetText(text);
}

void CEnvPageAvi::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcAviKeyFrame, keyFrame_, 1, 999);
}

void CEnvPageAvi::OnOK() {
  // The quality comes straight from the slider and is therefore stored in steps of 0.01: a stored
  // 0.756 is shown at 76 and written back as 0.76.
  config1_->aviQuality = Item(kIdcAviQuality).Pos() / 100.0;
  config1_->aviKeyFrame = keyFrame_;
  StoreText(config1_->aviVideoCodec, Item(kIdcAviVideo).Text());
  StoreText(config1_->aviAudioCodec, Item(kIdcAviAudio).Text());
  const int format = Item(kIdcAviFormat).CurSel();
  // A codec that lists no formats gets an empty name and plain 16-bit stereo figures. The fourth
  // number is bytes per second: 44100 samples * 2 channels * 2 bytes = 176400.
  if (formats_.empty()) {
    StoreText(config1_->aviAudioFormatName, "");
    const int32_t plain[4] = {44100, 2, 16, 176400};
    std::memcpy(config1_->aviAudioFormat, plain, sizeof plain);
  } else if (format >= 0 && static_cast<size_t>(format) < formats_.size()) {
    // Formats listed but none chosen: the stored format stays.
    const AviMediaType& t = formats_[static_cast<size_t>(format)];
    // Load finds the format again by an exact match of this text, so the name has to be the
    // combo's text and describe the same entry as the four numbers below.
    StoreText(config1_->aviAudioFormatName, Item(kIdcAviFormat).Text());
    config1_->aviAudioFormat[0] = static_cast<int32_t>(t.samplesPerSec);
    config1_->aviAudioFormat[1] = t.channels;
    config1_->aviAudioFormat[2] = t.bitsPerSample;
    config1_->aviAudioFormat[3] = static_cast<int32_t>(t.avgBytesPerSec);
  }
  *storedState_ = state_;
  // The length is written together with the bytes, so that the next Load takes the whole state.
  config1_->aviCodecStateLength = static_cast<int32_t>(state_.size());
}

// ---- 234 MP4形式出力 ---------------------------------------------------------------

const qxui::DialogTemplate& CEnvPageMp4::Template() {
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::Static, -1, "プロファイル(&P)", 8, 10, 64, 10});
    c.push_back({Ctl::ComboBox, kIdcMp4Profile, "", 74, 8, 80, 80});
    NumberRow(&c, "画質(&Q)", kIdcMp4Quality, kIdcMp4QualitySpin, 8, 28, 64);
    c.push_back({Ctl::CheckBox, kIdcMp4Hardware, "ハードウェアエンコードを許可(&H)", 8, 48, 170, 10});
    SoundRow(&c, "音質", kIdcMp4Rate, kIdcMp4Channels, kIdcMp4BitRate, 8, 66);
    DefaultsButton(&c, "デフォルトに戻す(&D)", 92);
    return PageTemplate(234, "MP4形式出力", 270, 114, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPageMp4::Template);

CEnvPageMp4::CEnvPageMp4(ConfigBlock* config) : PropertyPage(Template()), config_(config) {
  OnCommand(kIdcOutDefaults, [this] {
    SetMp4PageDefaults(config_);
    Load();
  });
}

bool CEnvPageMp4::OnInitDialog() {
  // Every profile is offered and the hardware switch shown: no system here
  // lacks them.
  static constexpr const char* kProfiles[] = {"Baseline", "Main", "High"};
  // The position in this list is itself the stored profile number, 0 to 2, so the order of the
  // names must not change.
  Fill(Item(kIdcMp4Profile), kProfiles);
  Fill(Item(kIdcMp4Rate), kAacRateItems);
  Fill(Item(kIdcMp4Channels), kChannelItems);
  Fill(Item(kIdcMp4BitRate), kAacBitRateItems);
  Item(kIdcMp4QualitySpin).SetRange(0, 100);
  Load();
  return true;
}

void CEnvPageMp4::Load() {
  // A stored number outside the list is moved to its nearest end, for example 7 to 2, "High", so
  // that the combo has a valid position to select.
  profile_ = std::clamp(config_->mp4Profile, 0, 2);
  quality_ = config_->mp4Quality;
  hardware_ = config_->mp4HardwareEncode ? 1 : 0;
  rate_ = AacRateItem(config_->mp4AudioRate);
  channels_ = ChannelsItem(config_->mp4AudioChannels);
  bitRate_ = AacBitRateItem(config_->mp4AudioBitRate);
  // Unlike on the QXV page, the combo positions are members of the data exchange here, so this one
  // call selects them along with the number and the check.
  UpdateData(false);
}

void CEnvPageMp4::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcMp4Profile, profile_);
  dx.Int(kIdcMp4Quality, quality_, 0, 100);
  dx.Check(kIdcMp4Hardware, hardware_);
  dx.ComboIndex(kIdcMp4Rate, rate_);
  dx.ComboIndex(kIdcMp4Channels, channels_);
  dx.ComboIndex(kIdcMp4BitRate, bitRate_);
}

void CEnvPageMp4::OnOK() {
  // The profile is clamped once more, so an index below 0 is stored as 0, "Baseline".
  config_->mp4Profile = std::clamp(profile_, 0, 2);
  config_->mp4Quality = quality_;
  config_->mp4HardwareEncode = hardware_;
  // The members hold list positions, and these functions turn them back into the stored rates and
  // channel counts.
  config_->mp4AudioRate = AacRateOf(rate_);
  config_->mp4AudioChannels = ChannelsOf(channels_);
  config_->mp4AudioBitRate = AacBitRateOf(bitRate_);
}

// ---- the WMA part --------------------------------------------------------------------

CEnvPageWmaPart::CEnvPageWmaPart(const qxui::DialogTemplate& resource, WmaPartSettings settings)
    : PropertyPage(resource), wma_(settings) {
  // The format list depends on both the variable bit rate and the two-pass check, so a click on
  // either replaces it. Taking the controls into the members first keeps vbr_ and twoPass_ in step
  // with the list that StoreWma later indexes.
  auto rebuild = [this] {
    UpdateData(true);
    RebuildFormats();
    UpdateEnabling();
  };
  OnCommand(kIdcWmaVbr, rebuild);
  OnCommand(kIdcWmaTwoPass, rebuild);
  // The limit does not affect which formats exist, so the list and the user's selection are left
  // alone.
  OnCommand(kIdcWmaLimit, [this] {
    UpdateData(true);
    UpdateEnabling();
  });
}

void CEnvPageWmaPart::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcWmaVbr, vbr_);
  dx.Check(kIdcWmaTwoPass, twoPass_);
  dx.Check(kIdcWmaLimit, limit_);
  dx.Int(kIdcWmaLimitBitRate, limitKbps_, 1, 999999);
  dx.Int(kIdcWmaLimitWindow, limitWindow_, 1, 999999);
}

// Only the format combo is changed here. The checks and numbers go into members, so the calling
// page must run UpdateData(false) afterwards and then UpdateEnabling, which reads the controls.
void CEnvPageWmaPart::LoadWma() {
  vbr_ = *wma_.vbr ? 1 : 0;
  twoPass_ = *wma_.twoPass ? 1 : 0;
  limit_ = *wma_.limit ? 1 : 0;
  limitKbps_ = *wma_.limitBitRate / kKbps;
  limitWindow_ = *wma_.limitWindowMs;
  // The list is made from the members, as the check boxes do not show the stored values yet.
  formats_ = WmaFormatList(vbr_, twoPass_);
  qxui::Control combo = Item(kIdcWmaFormat);
  combo.ResetContent();
  for (const WmaFormatInfo& f : formats_) combo.AddString(WmaDescription(f));
  // The stored format is looked up by name under the same two flags that built the list; with
  // other flags the position would not belong to it.
  combo.SetCurSel(WmaFormatChoice(vbr_, twoPass_, ReadTextField(wma_.formatName, 256)));
}

void CEnvPageWmaPart::RebuildFormats() {
  // The flags come from the check boxes as they are now. The earlier choice is not carried over:
  // the first entry of the new list is selected, or none if the list is empty.
  formats_ = WmaFormatList(Item(kIdcWmaVbr).Check(), Item(kIdcWmaTwoPass).Check());
  qxui::Control combo = Item(kIdcWmaFormat);
  combo.ResetContent();
  for (const WmaFormatInfo& f : formats_) combo.AddString(WmaDescription(f));
  combo.SetCurSel(formats_.empty() ? -1 : 0);
}

void CEnvPageWmaPart::UpdateEnabling() {
  const WmaLimitEnabling e =
      WmaLimitEnablingOf(Item(kIdcWmaVbr).Check(), Item(kIdcWmaTwoPass).Check(), Item(kIdcWmaLimit).Check());
  Item(kIdcWmaLimit).Enable(e.limit);
  Item(kIdcWmaLimitBitRate).Enable(e.limitValues);
  Item(kIdcWmaLimitWindow).Enable(e.limitValues);
}

void CEnvPageWmaPart::StoreWma() {
  *wma_.vbr = vbr_;
  *wma_.twoPass = twoPass_;
  *wma_.limit = limit_;
  *wma_.limitBitRate = limitKbps_ * kKbps;
  *wma_.limitWindowMs = limitWindow_;
  // An empty list (or none chosen) keeps the stored format.
  const int sel = Item(kIdcWmaFormat).CurSel();
  // The flags and limits above are already stored when this returns; only the format numbers and
  // their name keep their old values.
  if (sel < 0 || static_cast<size_t>(sel) >= formats_.size()) return;
  const WmaFormatInfo& f = formats_[static_cast<size_t>(sel)];
  // The order of these four numbers is the stored layout. The last one is a bit rate, whereas the
  // AVI page's format array ends with bytes per second.
  const int32_t format[4] = {f.sampleRate, f.channels, f.bitsPerSample, f.bitRate};
  std::memcpy(wma_.format, format, sizeof format);
  // A stored text that names this entry in another form (the movie
  // programs' "(A/V)" text) stays as it is.
  const std::u16string stored = Utf8ToUtf16(ReadTextField(wma_.formatName, 256));
  // The name is rewritten only if the stored text does not lead to the selected entry under the
  // current flags.
  if (FindWmaFormat(vbr_, twoPass_, stored.c_str()) != sel) WriteTextField(wma_.formatName, 256, WmaDescription(f));
}

// ---- 211 WMV形式出力 ---------------------------------------------------------------

const qxui::DialogTemplate& CEnvPageWmv::Template() {
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::GroupBox, -1, "ビデオ", 4, 4, 262, 122});
    c.push_back({Ctl::Static, -1, "方式(&Y)", 12, 20, 50, 10});
    c.push_back({Ctl::ComboBox, kIdcWmvMode, "", 64, 18, 120, 80});
    NumberRow(&c, "キーフレーム(&K)", kIdcWmvKeyFrame, kIdcWmvKeyFrameSpin, 12, 36, 50);
    c.push_back({Ctl::Static, -1, "m秒毎", 114, 38, 30, 10});
    c.push_back({Ctl::Static, -1, "品質(&Q)", 12, 56, 50, 10});
    c.push_back({Ctl::Slider, kIdcWmvQuality, "", 64, 53, 140, 15});
    c.push_back({Ctl::Static, kIdcWmvQualityText, "", 208, 56, 30, 10});
    EditRow(&c, "ビットレート(&B)", kIdcWmvBitRate, "kbps", 12, 72, 50);
    c.push_back({Ctl::CheckBox, kIdcWmvLimit, "制限(&C)", 12, 92, 50, 10});
    EditRow(&c, "ビットレート(&1)", kIdcWmvLimitBitRate, "kbps", 66, 90, 62);
    EditRow(&c, "ウインドウ(&2)", kIdcWmvLimitWindow, "m秒", 66, 108, 62);
    c.push_back({Ctl::CheckBox, kIdcWmvAdvanced, "Advanced Profileを使用(&P)", 146, 38, 116, 10});
    c.push_back({Ctl::GroupBox, -1, "オーディオ", 4, 130, 262, 88});
    WmaPartControls(&c, 12, 144, "2PASS(&A)", "ビットレート(&3)", "ウインドウ(&4)");
    // The access key is F here, since D already belongs to the limit check of the WMA part.
    DefaultsButton(&c, "デフォルトに戻す(&F)", 224);
    return PageTemplate(211, "WMV形式出力", 270, 246, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPageWmv::Template);

// The base receives pointers to the audio fields inside the block, not copies, so the block must
// outlive the page. The defaults button can therefore overwrite the block and the base sees the
// new values at the next Load.
CEnvPageWmv::CEnvPageWmv(ConfigBlock1* c1)
    : CEnvPageWmaPart(Template(), {c1->wmvAudioFormat, c1->wmvAudioFormatName, &c1->wmvAudioVbr, &c1->wmvAudioTwoPass,
                                   &c1->wmvAudioLimit, &c1->wmvAudioLimitBitRate, &c1->wmvAudioLimitWindowMs}),
      config1_(c1) {
  auto changed = [this] {
    UpdateData(true);
    UpdateEnabling();
  };
  OnNotify(kIdcWmvMode, qxui::kNotifySelChange, changed);
  OnCommand(kIdcWmvLimit, changed);
  // Moving the slider refreshes only the number beside it; quality_ follows at the next data
  // exchange.
  OnNotify(kIdcWmvQuality, qxui::kNotifyScroll,
           [this] { Item(kIdcWmvQualityText).SetText(std::to_string(Item(kIdcWmvQuality).Pos())); });
  OnCommand(kIdcOutDefaults, [this] {
    SetWmvPageDefaults(config1_);
    Load();
  });
}

bool CEnvPageWmv::OnInitDialog() {
  Fill(Item(kIdcWmvMode), kWmvModeItems);
  Item(kIdcWmvKeyFrameSpin).SetRange(1, 99999);
  Item(kIdcWmvQuality).SetRange(1, 100);
  Load();
  return true;
}

void CEnvPageWmv::Load() {
  // The mode and the quality are brought into their controls' ranges first. A stored quality of 0,
  // for instance, becomes 1, the slider's lowest position.
  mode_ = std::clamp(config1_->wmvMode, 0, 3);
  keyFrameMs_ = config1_->wmvKeyFrameMs;
  quality_ = std::clamp(config1_->wmvQuality, 1, 100);
  bitRateKbps_ = config1_->wmvBitRate / kKbps;
  limit_ = config1_->wmvLimit ? 1 : 0;
  limitKbps_ = config1_->wmvLimitBitRate / kKbps;
  limitWindow_ = config1_->wmvLimitWindowMs;
  advanced_ = config1_->wmvAdvancedProfile ? 1 : 0;
  // The order matters: LoadWma sets members that UpdateData then shows, and UpdateEnabling comes
  // last because it reads the checks and the mode back from the controls.
  LoadWma();
  UpdateData(false);
  Item(kIdcWmvQualityText).SetText(std::to_string(quality_));
  UpdateEnabling();
}

void CEnvPageWmv::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcWmvMode, mode_);
  dx.Int(kIdcWmvKeyFrame, keyFrameMs_, 1, 999999);
  dx.SliderPos(kIdcWmvQuality, quality_);
  dx.Int(kIdcWmvBitRate, bitRateKbps_, 1, 999999);
  dx.Check(kIdcWmvLimit, limit_);
  dx.Int(kIdcWmvLimitBitRate, limitKbps_, 1, 999999);
  dx.Int(kIdcWmvLimitWindow, limitWindow_, 1, 999999);
  dx.Check(kIdcWmvAdvanced, advanced_);
  // The base adds the WMA controls to the same exchange, so one UpdateData call covers the whole
  // page.
  CEnvPageWmaPart::DoDataExchange(dx);
}

void CEnvPageWmv::UpdateEnabling() {
  // The mode and the limit check decide together which video controls can be used. The base call
  // at the end does the same for the audio controls, which depend on their own checks.
  const WmvVideoEnabling e = WmvVideoEnablingOf(Item(kIdcWmvMode).CurSel(), Item(kIdcWmvLimit).Check() != 0);
  Item(kIdcWmvQuality).Enable(e.quality);
  Item(kIdcWmvQualityText).Enable(e.quality);
  Item(kIdcWmvBitRate).Enable(e.bitRate);
  Item(kIdcWmvLimit).Enable(e.limit);
  Item(kIdcWmvLimitBitRate).Enable(e.limitValues);
  Item(kIdcWmvLimitWindow).Enable(e.limitValues);
  CEnvPageWmaPart::UpdateEnabling();
}

void CEnvPageWmv::OnOK() {
  config1_->wmvMode = mode_;
  config1_->wmvQuality = quality_;
  // The kbps figures become bits per second again, so 1500 is stored as 1500000. The other values
  // are stored as the members hold them.
  config1_->wmvBitRate = bitRateKbps_ * kKbps;
  config1_->wmvKeyFrameMs = keyFrameMs_;
  config1_->wmvLimit = limit_;
  config1_->wmvLimitBitRate = limitKbps_ * kKbps;
  config1_->wmvLimitWindowMs = limitWindow_;
  config1_->wmvAdvancedProfile = advanced_;
  StoreWma();
}

// ---- 213 音声の切り出し ----------------------------------------------------------------

const qxui::DialogTemplate& CEnvPageWma::Template() {
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::GroupBox, -1, "WMA", 4, 4, 262, 88});
    WmaPartControls(&c, 12, 18, "2PASS(&P)", "ビットレート(&B)", "ウインドウ(&W)");
    c.push_back({Ctl::GroupBox, -1, "WAV", 4, 96, 262, 32});
    SoundRow(&c, "音質(&Q)", kIdcWavRate, kIdcWavChannels, kIdcWavBits, 12, 108);
    c.push_back({Ctl::GroupBox, -1, "M4A", 4, 132, 262, 32});
    SoundRow(&c, "音質(&U)", kIdcM4aRate, kIdcM4aChannels, kIdcM4aBitRate, 12, 144);
    DefaultsButton(&c, "デフォルトに戻す(&F)", 172);
    return PageTemplate(213, "音声の切り出し", 270, 194, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPageWma::Template);

// The same base as on the WMV page is bound to the wma fields here. The page also needs both
// blocks itself: the WAV settings are in config1 and the M4A settings in config.
CEnvPageWma::CEnvPageWma(ConfigBlock* config, ConfigBlock1* c1)
    : CEnvPageWmaPart(Template(), {c1->wmaFormat, c1->wmaFormatName, &c1->wmaVbr, &c1->wmaTwoPass, &c1->wmaLimit,
                                   &c1->wmaLimitBitRate, &c1->wmaLimitWindowMs}),
      config_(config),
      config1_(c1) {
  OnCommand(kIdcOutDefaults, [this] {
    SetWmaPageDefaults(config_, config1_);
    Load();
  });
}

bool CEnvPageWma::OnInitDialog() {
  // The WAV and M4A rates come from different lists. Each list has its own pair of conversion
  // functions in Load and OnOK, and mixing them up would store another rate than the one shown.
  Fill(Item(kIdcWavRate), kSampleRateItems);
  Fill(Item(kIdcWavChannels), kChannelItems);
  Fill(Item(kIdcWavBits), kWavBitsItems);
  Fill(Item(kIdcM4aRate), kAacRateItems);
  Fill(Item(kIdcM4aChannels), kChannelItems);
  Fill(Item(kIdcM4aBitRate), kAacBitRateItems);
  Load();
  return true;
}

void CEnvPageWma::Load() {
  wavRate_ = SampleRateItem(config1_->wavRate);
  wavChannels_ = ChannelsItem(config1_->wavChannels);
  wavBits_ = WavBitsItem(config1_->wavBits);
  m4aRate_ = AacRateItem(config_->m4aRate);
  m4aChannels_ = ChannelsItem(config_->m4aChannels);
  m4aBitRate_ = AacBitRateItem(config_->m4aBitRate);
  // The base's members must be set before the shared UpdateData call, and the enabling is worked
  // out after it, from the controls.
  LoadWma();
  UpdateData(false);
  UpdateEnabling();
}

void CEnvPageWma::DoDataExchange(qxui::DataExchange& dx) {
  CEnvPageWmaPart::DoDataExchange(dx);
  dx.ComboIndex(kIdcWavRate, wavRate_);
  dx.ComboIndex(kIdcWavChannels, wavChannels_);
  dx.ComboIndex(kIdcWavBits, wavBits_);
  dx.ComboIndex(kIdcM4aRate, m4aRate_);
  dx.ComboIndex(kIdcM4aChannels, m4aChannels_);
  dx.ComboIndex(kIdcM4aBitRate, m4aBitRate_);
}

void CEnvPageWma::OnOK() {
  // The early return inside StoreWma ends only that function, so the WAV and M4A settings below
  // are stored even if no WMA format is selected.
  StoreWma();
  config1_->wavRate = SampleRateOf(wavRate_);
  config1_->wavChannels = ChannelsOf(wavChannels_);
  config1_->wavBits = WavBitsOf(wavBits_);
  config_->m4aRate = AacRateOf(m4aRate_);
  config_->m4aChannels = ChannelsOf(m4aChannels_);
  config_->m4aBitRate = AacBitRateOf(m4aBitRate_);
}

}  // namespace qx::picture
