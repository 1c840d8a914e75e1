/*
 * Edits a list of animation periods and writes them as a movie. The list lives in the document's
 * PicAnimeState, while period_ and the size and rate members are working copies that UpdateData
 * exchanges with the boxes. ShowPeriod copies a list entry into period_ and the boxes, and
 * StorePeriod copies it back, so input must be taken and stored before another period is shown.
 * Period changes enter the stored list at once and outlive Cancel; size and rate are stored by OK,
 * a reset or a failed load. OK then runs the worker, which reads only the stored settings.
 */
#include "picture/create/pic_anime_dialog.h"

#include <algorithm>
#include <climits>

#include "picture/core/create/pic_anime_file.h"
#include "picture/create/creator_work.h"
#include "picture/create/document_source.h"
#include "picture/create/movie_dialog.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

CDlgPicAnime::CDlgPicAnime(PicAnimeState& state, CreatorSource& source, const MovieOutputSettings& output,
                           qxui::Window* parent)
    : Dialog(Template(), parent), state_(state), source_(source), output_settings_(output) {
  OnNotify(kIdcPicAnimePeriod, qxui::kNotifySelChange, [this] {
    // The new selection is read first, because a failed check puts the combo back to current_ and
    // ShowPeriod refills it.
    const int selected = Item(kIdcPicAnimePeriod).CurSel();
    if (!TakeForSwitch()) return;
    // Saves the period being left under its old index before ShowPeriod overwrites period_.
    StorePeriod(current_);
    ShowPeriod(selected);
  });
  OnCommand(kIdcPicAnimeAdd, [this] {
    if (!TakeForSwitch()) return;
    StorePeriod(current_);
    // The new period goes to the end and is shown: with two periods stored it gets index 2 and the
    // label number 3.
    state_.settings.periods.push_back(OneFramePeriod());
    ShowPeriod(int32_t(state_.settings.periods.size()) - 1);
  });
  // The boxes are not validated here, so an invalid entry does not prevent deleting its period.
  // The last remaining period cannot be deleted.
  OnCommand(kIdcPicAnimeDelete, [this] {
    std::vector<PicAnimePeriod>& periods = state_.settings.periods;
    const int selected = Item(kIdcPicAnimePeriod).CurSel();
    if (periods.size() < 2 || selected < 0 || size_t(selected) >= periods.size()) return;
    periods.erase(periods.begin() + selected);
    // Erasing shifts the later indices, so current_ and period_ are reloaded at once; a later
    // store would otherwise write the deleted period's values over another entry.
    ShowPeriod(0);
  });
  OnCommand(kIdcPicAnimeReset, [this] {
    if (qxui::MessageBox(kAnimeResetQuestion, qxui::kMbOkCancel) == qxui::kIdOk) SetAll(PicAnimeSettings{});
  });
  OnCommand(kIdcPicAnimeSave, [this] { SavePicAnimeSettings(); });
  OnCommand(kIdcPicAnimeLoad, [this] { LoadPicAnimeSettings(); });
  // Enter in any box, and leaving the frame count, commit the period.
  OnCommand(kIdcPicAnimeInput, [this] { CommitPeriod(); });
  // The frame count decides whether the end boxes are enabled, so leaving it has to commit for
  // them to follow.
  OnNotify(kIdcPicAnimeFrames, qxui::kNotifyKillFocus, [this] { CommitPeriod(); });
}

const qxui::DialogTemplate& CDlgPicAnime::Template() {
  static const qxui::DialogTemplate t{
      kIddPicAnime,
      "静止画アニメーションの作成",
      "MS UI Gothic",
      9,
      262,
      222,
      0,
      {
          {Ctl::Static, -1, "出力解像度(&R)", 7, 9, 60, 8},
          {Ctl::Edit, kIdcPicAnimeWidth, "", 70, 7, 36, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "x", 109, 9, 8, 8},
          {Ctl::Edit, kIdcPicAnimeHeight, "", 118, 7, 36, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "フレームレート(&F)", 7, 25, 60, 8},
          {Ctl::Edit, kIdcPicAnimeRate, "", 70, 23, 36, 12},
          {Ctl::Static, -1, "FPS", 109, 25, 20, 8},
          {Ctl::Static, -1, "期間(&P)", 7, 45, 60, 8},
          {Ctl::ComboBox, kIdcPicAnimePeriod, "", 70, 43, 60, 80},
          {Ctl::PushButton, kIdcPicAnimeAdd, "追加(&A)", 136, 42, 34, 14},
          {Ctl::PushButton, kIdcPicAnimeDelete, "削除(&D)", 174, 42, 34, 14},
          {Ctl::Static, -1, "フレーム数(&E)", 7, 65, 60, 8},
          {Ctl::Edit, kIdcPicAnimeFrames, "", 70, 63, 36, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "ファイル番号(&N)", 7, 81, 60, 8},
          {Ctl::Edit, kIdcPicAnimeFirstFile, "", 70, 79, 50, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "～", 124, 81, 10, 8},
          {Ctl::Edit, kIdcPicAnimeLastFile, "", 136, 79, 50, 12, qxui::kCsNumber},
          {Ctl::CheckBox, kIdcPicAnimeRepeat, "繰り返し(&O)", 192, 80, 64, 10},
          {Ctl::CheckBox, kIdcPicAnimeCentred, "中心座標(&C)", 7, 97, 80, 10},
          {Ctl::GroupBox, -1, "開始時のパラメータ", 7, 113, 121, 78},
          {Ctl::Static, -1, "X座標(&1)", 14, 128, 50, 8},
          {Ctl::Edit, kIdcPicAnimeStartX, "", 70, 126, 50, 12},
          {Ctl::Static, -1, "Y座標(&2)", 14, 143, 50, 8},
          {Ctl::Edit, kIdcPicAnimeStartY, "", 70, 141, 50, 12},
          {Ctl::Static, -1, "拡大率(&3)", 14, 158, 50, 8},
          {Ctl::Edit, kIdcPicAnimeStartScale, "", 70, 156, 50, 12},
          {Ctl::Static, -1, "透明度(&4)", 14, 173, 50, 8},
          {Ctl::Edit, kIdcPicAnimeStartTransparency, "", 70, 171, 50, 12},
          {Ctl::GroupBox, -1, "終了時のパラメータ", 134, 113, 121, 78},
          {Ctl::Static, -1, "X座標(&5)", 141, 128, 50, 8},
          {Ctl::Edit, kIdcPicAnimeEndX, "", 197, 126, 50, 12},
          {Ctl::Static, -1, "Y座標(&6)", 141, 143, 50, 8},
          {Ctl::Edit, kIdcPicAnimeEndY, "", 197, 141, 50, 12},
          {Ctl::Static, -1, "拡大率(&7)", 141, 158, 50, 8},
          {Ctl::Edit, kIdcPicAnimeEndScale, "", 197, 156, 50, 12},
          {Ctl::Static, -1, "透明度(&8)", 141, 173, 50, 8},
          {Ctl::Edit, kIdcPicAnimeEndTransparency, "", 197, 171, 50, 12},
          {Ctl::PushButton, kIdcPicAnimeReset, "初期化(&I)", 7, 200, 44, 14},
          {Ctl::PushButton, kIdcPicAnimeSave, "設定保存(&S)", 55, 200, 50, 14},
          {Ctl::PushButton, kIdcPicAnimeLoad, "設定読込(&L)", 109, 200, 50, 14},
          {Ctl::DefPushButton, kIdcPicAnimeInput, "Input", 163, 200, 10, 14, qxui::kCsHidden},
          {Ctl::PushButton, qxui::kIdOk, "OK", 171, 200, 40, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 215, 200, 40, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgPicAnime::Template);

bool CDlgPicAnime::OnInitDialog() {
  // The dialog relies on having at least one period; a fresh or emptied state gets a default one.
  if (state_.settings.periods.empty()) state_.settings.periods.push_back(PicAnimePeriod{});
  // The working size and rate are loaded before ShowPeriod, whose UpdateData(false) writes them
  // into the boxes along with the period.
  width_ = state_.settings.width;
  height_ = state_.settings.height;
  fps_ = state_.settings.fps;
  ShowPeriod(0);
  return true;
}

// Period values go to and from period_, not the stored list, so a successful UpdateData(true)
// changes the list only once StorePeriod follows. Transparency is a fraction from 0 to 1, and
// positions may be negative.
void CDlgPicAnime::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcPicAnimeWidth, width_, kPicAnimeMinSize, kPicAnimeMaxSize);
  dx.Int(kIdcPicAnimeHeight, height_, kPicAnimeMinSize, kPicAnimeMaxSize);
  dx.Real(kIdcPicAnimeRate, fps_, kPicAnimeMinFps, kPicAnimeMaxFps);
  PicAnimePeriod& p = period_;
  dx.Int(kIdcPicAnimeFrames, p.frameCount, 1, kPicAnimeMaxFrames);
  dx.Int(kIdcPicAnimeFirstFile, p.firstFile, 0, INT_MAX);
  dx.Int(kIdcPicAnimeLastFile, p.lastFile, 0, INT_MAX);
  dx.Check(kIdcPicAnimeRepeat, p.repeat);
  dx.Check(kIdcPicAnimeCentred, p.centred);
  dx.Int(kIdcPicAnimeStartX, p.startX, -kPicAnimeMaxPosition, kPicAnimeMaxPosition);
  dx.Int(kIdcPicAnimeStartY, p.startY, -kPicAnimeMaxPosition, kPicAnimeMaxPosition);
  dx.Real(kIdcPicAnimeStartScale, p.startScale, kPicAnimeMinScale, kPicAnimeMaxScale);
  dx.Real(kIdcPicAnimeStartTransparency, p.startTransparency, 0.0, 1.0);
  dx.Int(kIdcPicAnimeEndX, p.endX, -kPicAnimeMaxPosition, kPicAnimeMaxPosition);
  dx.Int(kIdcPicAnimeEndY, p.endY, -kPicAnimeMaxPosition, kPicAnimeMaxPosition);
  dx.Real(kIdcPicAnimeEndScale, p.endScale, kPicAnimeMinScale, kPicAnimeMaxScale);
  dx.Real(kIdcPicAnimeEndTransparency, p.endTransparency, 0.0, 1.0);
}

// Makes a stored period the current one, discarding whatever period_ held. The index is clamped:
// with three periods, 7 shows index 2. An empty list first gets a default period, so the clamp has
// a valid range.
void CDlgPicAnime::ShowPeriod(int32_t index) {
  std::vector<PicAnimePeriod>& periods = state_.settings.periods;
  if (periods.empty()) periods.push_back(PicAnimePeriod{});
  index = std::clamp(index, 0, int32_t(periods.size()) - 1);
  qxui::Control combo = Item(kIdcPicAnimePeriod);
  // The combo is rebuilt each time because the number of periods may have changed since it was
  // filled. Labels count from 1, indices from 0.
  combo.ResetContent();
  for (size_t k = 0; k < periods.size(); ++k) combo.AddString(FormatInt("期間%d", int(k + 1)));
  combo.SetCurSel(index);
  period_ = periods[size_t(index)];
  UpdateData(false);
  // Set before UpdateControls, which looks up the current period's frame count through it.
  current_ = index;
  UpdateControls();
}

void CDlgPicAnime::StorePeriod(int32_t index) {
  std::vector<PicAnimePeriod>& periods = state_.settings.periods;
  // An index outside the list is ignored, so a store never grows the list.
  if (index < 0 || size_t(index) >= periods.size()) return;
  periods[size_t(index)] = period_;
}

void CDlgPicAnime::UpdateControls() {
  const std::vector<PicAnimePeriod>& periods = state_.settings.periods;
  Item(kIdcPicAnimeDelete).Enable(periods.size() > 1);
  // Looks at the stored period, not period_, so a changed frame count takes effect only after
  // StorePeriod. A period of one frame has no movement, and its end boxes are disabled.
  const bool moving = size_t(current_) < periods.size() && periods[size_t(current_)].frameCount > 1;
  for (int id : {kIdcPicAnimeEndX, kIdcPicAnimeEndY, kIdcPicAnimeEndScale, kIdcPicAnimeEndTransparency})
    Item(id).Enable(moving);
}

bool CDlgPicAnime::CommitPeriod() {
  // A failure's message takes the focus from the frame count: no second
  // commit meanwhile.
  if (committing_) return false;
  committing_ = true;
  const bool taken = UpdateData(true);
  // Cleared before the failure return; left set, it would refuse every later commit.
  committing_ = false;
  if (!taken) return false;
  // Stored before UpdateControls, which reads the frame count from the list.
  StorePeriod(current_);
  UpdateControls();
  return true;
}

bool CDlgPicAnime::TakeForSwitch() {
  if (UpdateData(true)) return true;
  // After a selection change the combo already shows the new period while the boxes still hold the
  // old one; this brings them back together so the user can correct the input.
  Item(kIdcPicAnimePeriod).SetCurSel(current_);
  return false;
}

// Replaces stored and working values together, unlike a successful load, which leaves the stored
// size and rate alone. Settings without periods are filled up by ShowPeriod.
void CDlgPicAnime::SetAll(const PicAnimeSettings& settings) {
  state_.settings = settings;
  width_ = settings.width;
  height_ = settings.height;
  fps_ = settings.fps;
  ShowPeriod(0);
}

void CDlgPicAnime::SavePicAnimeSettings() {
  const std::string path = qxui::ChooseSaveFile(std::string(), kPicAnimeSaveFilter, "新しい静止画アニメ設定", "txt");
  if (path.empty()) return;
  // The working values and the periods as last stored; values typed since
  // the last commit are not taken.
  PicAnimeSettings s = state_.settings;
  // s is a copy, so saving to a file does not alter the size and rate stored with the document.
  s.width = width_;
  s.height = height_;
  s.fps = fps_;
  if (!SavePicAnimeFile(path, s)) qxui::MessageBox(kAnimeWriteFailedText, qxui::kMbOk | qxui::kMbIconError);
}

void CDlgPicAnime::LoadPicAnimeSettings() {
  const std::string path = qxui::ChooseOpenFile(std::string(), kPicAnimeOpenFilter);
  if (path.empty()) return;
  // Reads into a local, so a file that fails halfway leaves no partial data in the state; the
  // failure settings replace everything instead.
  PicAnimeSettings loaded;
  if (!LoadPicAnimeFile(path, &loaded)) {
    SetAll(PicAnimeFailureSettings());
    qxui::MessageBox(kPicAnimeReadFailedText, qxui::kMbOk | qxui::kMbIconError);
    return;
  }
  // The size and rate become the working values; the stored ones change
  // with OK.
  state_.settings.periods = std::move(loaded.periods);
  // With 1920 x 1080 stored and 1280 x 720 in the file, the boxes show 1280 x 720 while the stored
  // size stays 1920 x 1080. The periods, by contrast, are already replaced and remain so after
  // Cancel.
  width_ = loaded.width;
  height_ = loaded.height;
  fps_ = loaded.fps;
  ShowPeriod(0);
}

// Runs as the work of RunAnimeOutput and takes everything from state_.settings, so OnOK has to
// store the working values first. Its return value ends up in result_.
int32_t CDlgPicAnime::PicAnimeWorker(const std::string& path, CreatorProgress& progress, std::string* failure) {
  PicAnimeFrames frames(source_, state_.settings);
  const AnimeMovie movie{state_.settings.width, state_.settings.height, state_.settings.fps, output_settings_};
  return WriteAnimeMovie(path, movie, frames, progress, failure);
}

void CDlgPicAnime::OnOK() {
  if (!UpdateData(true)) return;
  // From here on the stored settings match the boxes, even if the output is then called off.
  state_.settings.width = width_;
  state_.settings.height = height_;
  state_.settings.fps = fps_;
  StorePeriod(current_);
  const AnimeOutputEnd end = RunAnimeOutput(
      this, "新しい静止画アニメ",
      [this](const std::string& path, CreatorProgress& progress, std::string* failure) {
        return PicAnimeWorker(path, progress, failure);
      },
      &output_, &result_);
  // kStay keeps the dialog open for another try. A run closes it with OK, and the remaining
  // outcome closes it as cancelled.
  if (end != AnimeOutputEnd::kStay) EndDialog(end == AnimeOutputEnd::kRan ? qxui::kIdOk : qxui::kIdCancel);
}

void RunPicAnimeCreator(CDreampaintboxDoc& doc) {
  // The state is created on first use and found again by later runs on the same document, which is
  // how the periods outlive the dialog.
  PicAnimeState* state = doc.Extensions().Find<PicAnimeState>();
  if (!state) {
    doc.Extensions().Adopt(std::make_unique<PicAnimeState>());
    // Adopt has taken over the unique_ptr, so the pointer to use is looked up again.
    state = doc.Extensions().Find<PicAnimeState>();
  }
  // Declared before the dialog, which holds a reference to it, so that it is destroyed later.
  DocumentCreatorSource source(doc.Core());
  CDlgPicAnime dialog(*state, source, DocumentMovieSettings(doc.Core()));
  dialog.DoModal();
}

}  // namespace qx::picture
