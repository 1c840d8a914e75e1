/*
 * Edits slide-show settings through three layers: the controls, the members they exchange with,
 * and the working copy work_. UpdateData moves values between controls and members, ShowSettings
 * and SettingsOfControls move them between members and a header, and the effect sets are changed
 * directly in work_.sets. The set list mirrors that vector index for index, so changing, adding,
 * deleting or replacing sets ends in FillSetList. OnInitDialog must run first, since it fills the
 * working copy; state_ is written in OnOK only.
 */
#include "picture/ui/env_page_sshow.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "picture/ui/color_dialog.h"
#include "picture/ui/slide_dialogs.h"
#include "platform/text.h"
#include "ui/canvas.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

using Ctl = qxui::Ctl;
constexpr uint32_t kShowEdit = qxui::kCsBorder;

// Pairs of shown text and patterns, separated by bars. The first pair gathers the extensions of
// the pairs after it, so a new format has to be entered twice.
constexpr const char* kPictureFilter =
    "画像形式|*.bmp;*.jpg;*.jpeg;*.jpe;*.jfif;*.gif;*.tif;*.tiff;*.png|BMP|*.bmp|JPEG "
    "(*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;*.jfif|GIF|*.gif|TIFF (*.tif;*.tiff)|*.tif;*.tiff|PNG "
    "(*.png)|*.png|";
constexpr const char* kMusicFilter =
    "サウンド形式|*.wav;*.wma;*.mp3;*.m4a|WAV形式 (*.wav)|*.wav|WMA形式 (*.wma)|*.wma|MP3形式 (*.mp3)|*.mp3|M4A形式 "
    "(*.m4a)|*.m4a|";
constexpr const char* kDefaultsQuestion =
    "現在の設定は破棄されます。\n\nスライドショーの効果設定をデフォルトに戻しますか？";

// A path whose stored form does not fit its field is refused with the
// settings sheet's message for a text too long, never cut.
void ExchangePath(qxui::DataExchange& dx, int id, std::string& path, size_t fieldBytes, const char* name) {
  // The limit is one byte below the field's size, which leaves room for the closing zero: a field
  // of 256 bytes would take 255 bytes of text.
  dx.FieldText(id, path, fieldBytes - 1, name);
}

}  // namespace

const qxui::DialogTemplate& CEnvPageSShow::Template() {
  // Built once, on the first call, and shared afterwards; callers get a reference to the same
  // template. The access keys after & are all different on this page, so a new control needs a
  // letter or digit not yet used.
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::Static, -1, "幅(&W)", 7, 9, 28, 9});
    c.push_back({Ctl::Edit, kIdcShowWidth, "", 36, 7, 40, 12, kShowEdit});
    c.push_back({Ctl::Spin, kIdcShowWidthSpin, "", 76, 7, 10, 12, qxui::kCsBuddySpin});
    c.push_back({Ctl::Static, -1, "高さ(&H)", 86, 9, 34, 9});
    c.push_back({Ctl::Edit, kIdcShowHeight, "", 122, 7, 40, 12, kShowEdit});
    c.push_back({Ctl::Spin, kIdcShowHeightSpin, "", 162, 7, 10, 12, qxui::kCsBuddySpin});
    c.push_back({Ctl::Static, -1, "レート(&R)", 172, 9, 44, 9});
    c.push_back({Ctl::Edit, kIdcShowRate, "", 218, 7, 40, 12, kShowEdit});
    c.push_back({Ctl::Static, -1, "FPS", 261, 9, 18, 9});
    c.push_back({Ctl::CheckBox, kIdcShowBackground, "背景画像(&G)", 7, 27, 64, 10});
    c.push_back({Ctl::Edit, kIdcShowBackgroundPath, "", 74, 26, 150, 12, kShowEdit});
    c.push_back({Ctl::PushButton, kIdcShowBackgroundBrowse, "参照(&1)", 228, 25, 50, 14});
    c.push_back({Ctl::CheckBox, kIdcShowMusic, "BGM(&M)", 7, 45, 64, 10});
    c.push_back({Ctl::Edit, kIdcShowMusicPath, "", 74, 44, 150, 12, kShowEdit});
    c.push_back({Ctl::PushButton, kIdcShowMusicBrowse, "参照(&2)", 228, 43, 50, 14});
    c.push_back({Ctl::CheckBox, kIdcShowNoSmoothing, "移動補正の禁止(&B)", 7, 63, 120, 10});
    c.push_back({Ctl::CheckBox, kIdcShowFrame, "フレーム(&F)", 7, 81, 64, 10});
    c.push_back({Ctl::Edit, kIdcShowFrameWidth, "", 74, 80, 32, 12, kShowEdit});
    c.push_back({Ctl::Spin, kIdcShowFrameWidthSpin, "", 106, 80, 10, 12, qxui::kCsBuddySpin});
    c.push_back({Ctl::OwnerDraw, kIdcShowFrameSwatch, "", 114, 80, 24, 12});
    c.push_back({Ctl::PushButton, kIdcShowFrameColor, "変更(&3)", 142, 79, 50, 14});
    c.push_back({Ctl::GroupBox, -1, "効果設定", 4, 100, 276, 58});
    c.push_back({Ctl::Static, -1, "名称(&U)", 12, 116, 36, 9});
    c.push_back({Ctl::ComboBox, kIdcShowSetList, "", 50, 114, 222, 160});
    c.push_back({Ctl::PushButton, kIdcShowSetChange, "変更(&C)", 50, 135, 56, 14});
    c.push_back({Ctl::PushButton, kIdcShowSetDelete, "削除(&K)", 110, 135, 56, 14});
    c.push_back({Ctl::PushButton, kIdcShowSetNew, "新規(&N)", 170, 135, 56, 14});
    c.push_back({Ctl::PushButton, kIdcShowSave, "設定をファイルに保存(&S)", 4, 166, 106, 14});
    c.push_back({Ctl::PushButton, kIdcShowLoad, "ファイルから読込(&L)", 114, 166, 86, 14});
    c.push_back({Ctl::PushButton, kIdcShowDefaults, "デフォルトに戻す(&D)", 204, 166, 76, 14});
    return qxui::DialogTemplate{kIddEnvPageSShow, "スライドショー", "MS UI Gothic", 9, 284, 188, 0, std::move(c)};
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPageSShow::Template);

// The page keeps the state pointer and a reference to masks, not copies, so both must outlive it.
// The slide resource folder is its own string.
CEnvPageSShow::CEnvPageSShow(SlideShowConfig* state, const std::vector<std::string>& masks, std::string slideResFolder)
    : PropertyPage(Template()), state_(state), masks_(masks), slideResFolder_(std::move(slideResFolder)) {
  for (int id : {kIdcShowBackground, kIdcShowMusic, kIdcShowFrame}) OnCommand(id, [this] { UpdateControls(); });
  OnCommand(kIdcShowBackgroundBrowse, [this] { Browse(kIdcShowBackgroundPath, kPictureFilter); });
  OnCommand(kIdcShowMusicBrowse, [this] { Browse(kIdcShowMusicPath, kMusicFilter); });
  // The colour has no part in DoDataExchange: the dialog's result goes straight into frameColor_,
  // and the swatch has to be invalidated so that OnDrawItem paints it anew.
  OnCommand(kIdcShowFrameColor, [this] {
    CMyColorDialog dialog(frameColor_);
    dialog.caption = "フレーム色の変更";
    if (dialog.DoModal() != qxui::kIdOk) return;
    frameColor_ = dialog.GetColor();
    Item(kIdcShowFrameSwatch).Invalidate();
  });
  OnNotify(kIdcShowSetList, qxui::kNotifySelChange, [this] {
    const int selected = Item(kIdcShowSetList).CurSel();
    // An index outside the sets, such as a negative one for no selection, leaves the current set
    // as it was.
    if (selected >= 0 && selected < static_cast<int>(work_.sets.size())) work_.currentSet = selected;
  });
  OnCommand(kIdcShowSetChange, [this] { ChangeSet(); });
  OnCommand(kIdcShowSetNew, [this] { NewSet(); });
  OnCommand(kIdcShowSetDelete, [this] { DeleteSet(); });
  OnCommand(kIdcShowSave, [this] { Save(); });
  OnCommand(kIdcShowLoad, [this] { Load(); });
  OnCommand(kIdcShowDefaults, [this] { Defaults(); });
}

bool CEnvPageSShow::OnInitDialog() {
  work_ = *state_;
  if (work_.sets.empty()) work_ = BuiltInSlideShow(slideResFolder_);
  // With three sets a stored index of 7 becomes 2. At least one set must exist here: with none the
  // upper bound would be -1, below the lower bound, which std::clamp does not allow.
  work_.currentSet = std::clamp(work_.currentSet, 0, static_cast<int32_t>(work_.sets.size()) - 1);
  ShowSettings(work_.header);
  FillSetList();
  Item(kIdcShowWidthSpin).SetRange(1, 9999);
  Item(kIdcShowHeightSpin).SetRange(1, 9999);
  Item(kIdcShowFrameWidthSpin).SetRange(1, 99);
  // Must come before UpdateControls, which reads the controls back into the members and would
  // otherwise replace the loaded values with what the unfilled controls hold.
  UpdateData(false);
  UpdateControls();
  return true;
}

// The controls take a header's values; a frame width outside 1..99 shows
// as 1 with a white frame.
void CEnvPageSShow::ShowSettings(const SlideShowSettings& s) {
  work_.header = s;
  width_ = s.outputWidth;
  height_ = s.outputHeight;
  rate_ = s.frameRate;
  background_ = s.useBackground ? 1 : 0;
  music_ = s.useMusic ? 1 : 0;
  noSmoothing_ = s.noMotionSmoothing ? 1 : 0;
  frame_ = s.useFrame ? 1 : 0;
  frameWidth_ = s.frameWidth;
  frameColor_ = s.frameColor;
  if (frameWidth_ < 1 || frameWidth_ > 99) {
    frameWidth_ = 1;
    frameColor_ = 0xFFFFFFFF;
  }
  backgroundPath_ = ReadTextField(s.backgroundPath, sizeof s.backgroundPath);
  musicPath_ = ReadTextField(s.musicPath, sizeof s.musicPath);
}

// Works from the members, not the controls, so callers run UpdateData(true) first. It starts from
// the working header, so whatever that holds beyond the values set here is carried over unchanged,
// and work_ itself is not altered.
SlideShowSettings CEnvPageSShow::SettingsOfControls() const {
  SlideShowSettings s = work_.header;
  s.outputWidth = width_;
  s.outputHeight = height_;
  s.frameRate = rate_;
  s.useBackground = background_ ? 1 : 0;
  s.useMusic = music_ ? 1 : 0;
  s.noMotionSmoothing = noSmoothing_ ? 1 : 0;
  s.useFrame = frame_ ? 1 : 0;
  // The exchange already keeps the width within 1..99; the clamp makes the narrowing to one byte
  // hold for other values too, so 300 would give 255 and not 44.
  s.frameWidth = static_cast<uint8_t>(std::clamp(frameWidth_, 0, 255));
  s.frameColor = frameColor_;
  WriteTextField(s.backgroundPath, sizeof s.backgroundPath, backgroundPath_);
  WriteTextField(s.musicPath, sizeof s.musicPath, musicPath_);
  return s;
}

// Serves both directions of UpdateData. The limits for width, height and frame width repeat the
// spin ranges set in OnInitDialog, so the two places have to change together.
void CEnvPageSShow::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcShowWidth, width_, 1, 9999);
  dx.Int(kIdcShowHeight, height_, 1, 9999);
  dx.Real(kIdcShowRate, rate_, 1, 999);
  dx.Check(kIdcShowBackground, background_);
  ExchangePath(dx, kIdcShowBackgroundPath, backgroundPath_, sizeof(SlideShowSettings::backgroundPath), "背景画像");
  dx.Check(kIdcShowMusic, music_);
  ExchangePath(dx, kIdcShowMusicPath, musicPath_, sizeof(SlideShowSettings::musicPath), "BGM");
  dx.Check(kIdcShowNoSmoothing, noSmoothing_);
  dx.Check(kIdcShowFrame, frame_);
  dx.Int(kIdcShowFrameWidth, frameWidth_, 1, 99);
}

void CEnvPageSShow::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id != kIdcShowFrameSwatch) return;
  // The mask drops the top byte and keeps the three colour bytes: the initial 0xFFFFFFFF is
  // painted as 0x00FFFFFF, white.
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), frameColor_ & 0x00FFFFFFu);
}

// Reads the controls first, because the enabling below depends on the check boxes as they are
// ticked now. If the exchange fails, the enabling stays as it was.
void CEnvPageSShow::UpdateControls() {
  if (!UpdateData(true)) return;
  // The last set cannot be deleted; NewSet relies on this when it takes the first set as its
  // model.
  Item(kIdcShowSetDelete).Enable(work_.sets.size() >= 2);
  // A file holds at most kMaxSlideEffectSets sets; one more would make the
  // settings written at the end unreadable.
  Item(kIdcShowSetNew).Enable(CanAddSlideSet(work_));
  for (int id : {kIdcShowBackgroundPath, kIdcShowBackgroundBrowse}) Item(id).Enable(background_ == 1);
  for (int id : {kIdcShowMusicPath, kIdcShowMusicBrowse}) Item(id).Enable(music_ == 1);
  for (int id : {kIdcShowFrameWidth, kIdcShowFrameWidthSpin, kIdcShowFrameColor, kIdcShowFrameSwatch})
    Item(id).Enable(frame_ == 1);
}

// Entries are added in the order of work_.sets, which lets the selection handler use the list
// index directly as the set index.
void CEnvPageSShow::FillSetList() {
  qxui::Control list = Item(kIdcShowSetList);
  list.ResetContent();
  for (const SlideEffectSet& set : work_.sets) list.AddString(ReadTextField(set.name, sizeof set.name));
  list.SetCurSel(work_.currentSet);
}

// Leaves currentSet, the list and the buttons alone; NewSet brings them up to date.
void CEnvPageSShow::AppendSet(const SlideSetDraft& set) {
  work_.sets.push_back(SetOfDraft(set));
}

void CEnvPageSShow::RemoveSet(int32_t n) {
  RemoveSlideSet(&work_, n);
}

void CEnvPageSShow::Browse(int pathId, const char* filter) {
  if (!UpdateData(true)) return;
  const std::string path = qxui::ChooseOpenFile("ファイルを開く", filter);
  if (path.empty()) return;
  // The chosen path goes into the edit control only. The member receives it at the next
  // UpdateData(true), where its length is checked like that of a typed path.
  Item(pathId).SetText(path);
}

void CEnvPageSShow::ChangeSet() {
  const int32_t n = work_.currentSet;
  if (n < 0 || n >= static_cast<int32_t>(work_.sets.size())) return;
  // The dialog edits a draft, so leaving it without OK keeps the set in work_ untouched.
  auto draft = std::make_unique<SlideSetDraft>(DraftOfSet(work_.sets[static_cast<size_t>(n)]));
  CDlgSlideDef dialog(draft.get(), masks_, this);
  if (dialog.DoModal() == qxui::kIdOk) work_.sets[static_cast<size_t>(n)] = SetOfDraft(*draft);
  draft.reset();
  // The set may have been renamed, so the list is filled again.
  FillSetList();
}

void CEnvPageSShow::NewSet() {
  if (!CanAddSlideSet(work_)) return;
  // The new draft is made from the first step of the first set, so there must be a set and it must
  // have a step.
  auto draft = std::make_unique<SlideSetDraft>(NewSlideSetDraft(work_.sets.front().steps.front()));
  CDlgSlideDef dialog(draft.get(), masks_, this);
  if (dialog.DoModal() == qxui::kIdOk) AppendSet(*draft);
  draft.reset();
  work_.currentSet = static_cast<int32_t>(work_.sets.size()) - 1;
  FillSetList();
  UpdateControls();
}

void CEnvPageSShow::DeleteSet() {
  const int32_t n = work_.currentSet;
  if (work_.sets.size() < 2 || n < 0 || n >= static_cast<int32_t>(work_.sets.size())) return;
  // The name is read before the removal because the question shows it. The sizeof operand is not
  // evaluated, so it only supplies the size of the name field.
  const std::string name = ReadTextField(work_.sets[static_cast<size_t>(n)].name, sizeof work_.sets[0].name);
  if (qxui::MessageBox(name + "を削除します", qxui::kMbOkCancel | qxui::kMbIconQuestion) != qxui::kIdOk) return;
  RemoveSet(n);
  FillSetList();
  UpdateControls();
}

void CEnvPageSShow::Save() {
  if (!UpdateData(true)) return;
  const std::string path =
      qxui::ChooseSaveFile("名前を付けて保存", kSlideShowFileFilter, "新しいスライドショー設定", "qxs");
  if (path.empty()) return;
  // The file gets its own copy of the controls' values and the working sets; neither work_ nor
  // state_ changes, so saving does not apply the settings.
  SlideShowConfig file;
  file.header = SettingsOfControls();
  file.sets = work_.sets;
  file.currentSet = work_.currentSet;
  if (!WriteSlideShowFile(file, path)) qxui::MessageBox(kSlideShowWriteFailedText, qxui::kMbOk | qxui::kMbIconError);
}

void CEnvPageSShow::Load() {
  const std::string path = qxui::ChooseOpenFile("ファイルを開く", kSlideShowFileFilter);
  if (path.empty()) return;
  // Read into a local configuration first, so a file that fails to read leaves the working copy
  // and the controls as they were.
  SlideShowConfig read;
  if (!ReadSlideShowFile(path, &read)) {
    qxui::MessageBox(kSlideShowReadFailedText, qxui::kMbOk | qxui::kMbIconError);
    return;
  }
  TakeConfig(std::move(read));
}

// A configuration read or made becomes the working copy and the controls show it.
void CEnvPageSShow::TakeConfig(SlideShowConfig config) {
  work_ = std::move(config);
  ShowSettings(work_.header);
  // The controls must show the new values before UpdateControls reads them back.
  UpdateData(false);
  FillSetList();
  UpdateControls();
}

// After a yes the whole working copy is replaced, header as well as sets, so values typed but not
// yet exchanged need no reading first.
void CEnvPageSShow::Defaults() {
  if (qxui::MessageBox(kDefaultsQuestion, qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes) return;
  SlideShowConfig defaults;
  LoadDefaultSlideShow(slideResFolder_, &defaults);
  TakeConfig(std::move(defaults));
}

void CEnvPageSShow::OnOK() {
  // If the exchange fails, nothing has been written and state_ keeps its former contents.
  if (!UpdateData(true)) return;
  state_->header = SettingsOfControls();
  UpdateData(false);
  // The sets are moved, not copied, so the page holds none afterwards until OnInitDialog copies
  // the state again.
  state_->sets = std::move(work_.sets);
  state_->currentSet = work_.currentSet;
  work_.sets.clear();
}

// There is nothing to undo in state_, since edits reach it only through OnOK. Files written by
// Save remain.
void CEnvPageSShow::OnCancel() {
  work_.sets.clear();
}

}  // namespace qx::picture
