/*
 * Lets the user change one sound file's volume, filter, speed, pitch and effects, hear the result
 * with a level meter, and write it to a new file. The interface thread holds the settings in
 * params_ and moves state_ between idle, preview and output; a preview and an output run each
 * start only from idle, because both work on the same stream_ and source_. During a preview the
 * sound device calls back for blocks, which are pulled from source_ through stream_ under
 * streamLock_. An output run does its work on outputThread_, and a timer polls for its end.
 */
#include "cutter/ui/audio_process_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cutter/core/command_rules.h"
#include "cutter/core/settings.h"
#include "cutter/ui/audio_mix_dialog.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/sound_dialog_parts.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::cutter {

namespace {

// Two timer ids, one per running state: OnTimer checks the id together with state_, so a late tick
// of one kind does nothing in the other state.
constexpr int kChangePreviewTimer = 0, kChangeOutputTimer = 1;
// Handed to stream_.Fill, which Preview calls with streamLock_ held. A longer wait could also hold
// up StopPreview and OnScroll, which take the same lock on the interface thread.
constexpr uint32_t kChangeSourceWaitMs = 100;
constexpr const char* kChangePlayText = "再生(&P)";
constexpr const char* kChangeStopText = "停止(&P)";
constexpr const char* kChangeOutputText = "出力(&O)";
constexpr const char* kChangeAbortText = "中止(&O)";
constexpr const char* kChangeAudioFileFilter = "音声ファイル|*.wma;*.wav;*.m4a|全てのファイル|*.*|";
// The document keeps the dialog's output chooser's filter index beside the
// command's own open chooser's.
constexpr int kChangeOutputChooserKey = -kCmdChangeAudio;

void WarnChange(const char* text) {
  qxui::MessageBox(text, qxui::kMbOk | qxui::kMbIconWarning);
}

// The place of a text in the list is the value stored in params_, so the order of the text arrays
// must match the constants used as selections.
void FillChoiceList(qxui::Control list, const char* const* texts, int count, int sel) {
  list.ResetContent();
  for (int i = 0; i < count; ++i) list.AddString(texts[i]);
  list.SetCurSel(sel);
}

}  // namespace

// Built once and shared by later calls. The two button texts come from the constants that OnPlay,
// StopPreview, OnOutput and EndOutput swap in, and each edit's id must reappear in DoDataExchange
// for its value to reach params_.
const qxui::DialogTemplate& CDlgChangeAudio::Template() {
  using qxui::Ctl;
  // Shorthand for the border style that the edit fields pass as their last value.
  constexpr uint32_t kB = qxui::kCsBorder;
  // clang-format off
  static const qxui::DialogTemplate t{
      kIddChangeAudio,
      "音声ファイルの加工",
      "MS UI Gothic",
      9,
      330,
      306,
      0,
      {
          {Ctl::GroupBox, -1, "音量変更(&V)", 7, 4, 268, 64},
          {Ctl::Static, -1, "左/モノラル音量", 14, 19, 62, 10},
          {Ctl::Edit, kIdcChangeLeft, "", 78, 17, 36, 13, kB},
          {Ctl::Static, -1, "%", 116, 19, 10, 10},
          {Ctl::Static, -1, "右音量", 140, 19, 32, 10},
          {Ctl::Edit, kIdcChangeRight, "", 174, 17, 36, 13, kB},
          {Ctl::Static, -1, "%", 212, 19, 10, 10},
          {Ctl::CheckBox, kIdcChangeFadeIn, "フェードイン", 14, 35, 62, 10},
          {Ctl::Edit, kIdcChangeFadeInLevel, "", 78, 33, 30, 13, kB},
          {Ctl::Static, -1, "% から", 110, 35, 28, 10},
          {Ctl::Edit, kIdcChangeFadeInLength, "", 140, 33, 34, 13, kB},
          {Ctl::Static, -1, "秒", 176, 35, 12, 10},
          {Ctl::CheckBox, kIdcChangeFadeOut, "フェードアウト", 14, 51, 62, 10},
          {Ctl::Edit, kIdcChangeFadeOutLevel, "", 78, 49, 30, 13, kB},
          {Ctl::Static, -1, "% へ", 110, 51, 28, 10},
          {Ctl::Edit, kIdcChangeFadeOutLength, "", 140, 49, 34, 13, kB},
          {Ctl::Static, -1, "秒", 176, 51, 12, 10},
          {Ctl::OwnerDraw, kIdcChangeLevelLeft, "", 286, 17, 11, 45},
          {Ctl::OwnerDraw, kIdcChangeLevelRight, "", 300, 17, 11, 45},
          {Ctl::Static, -1, "L", 289, 64, 6, 10},
          {Ctl::Static, -1, "R", 303, 64, 6, 10},

          {Ctl::GroupBox, -1, "デジタルフィルタ(&F)", 7, 78, 316, 34},
          {Ctl::Static, -1, "タイプ", 14, 94, 26, 10},
          {Ctl::ComboBox, kIdcChangeFilter, "", 42, 92, 88, 100},
          {Ctl::Static, -1, "ローパス", 136, 94, 34, 10},
          {Ctl::Edit, kIdcChangeLowPass, "", 172, 92, 38, 13, kB},
          {Ctl::Static, -1, "Hz", 212, 94, 12, 10},
          {Ctl::Static, -1, "ハイパス", 230, 94, 34, 10},
          {Ctl::Edit, kIdcChangeHighPass, "", 266, 92, 38, 13, kB},
          {Ctl::Static, -1, "Hz", 306, 94, 12, 10},

          {Ctl::GroupBox, -1, "速度変更(&S)", 7, 116, 154, 34},
          {Ctl::Static, -1, "倍率", 14, 132, 20, 10},
          {Ctl::Edit, kIdcChangeSpeed, "", 36, 130, 36, 13, kB},
          {Ctl::CheckBox, kIdcChangeCorrection, "ピッチ補正", 80, 132, 60, 10},

          {Ctl::GroupBox, -1, "ピッチ変更(&T)", 169, 116, 154, 34},
          {Ctl::ComboBox, kIdcChangePitch, "", 176, 130, 76, 100},
          {Ctl::Edit, kIdcChangeCents, "", 256, 130, 34, 13, kB},
          {Ctl::Static, -1, "セント", 292, 132, 26, 10},

          {Ctl::GroupBox, -1, "エフェクタ(&E)", 7, 154, 316, 104},
          {Ctl::Static, -1, "タイプ", 14, 170, 26, 10},
          {Ctl::ComboBox, kIdcChangeEffect, "", 42, 168, 88, 100},
          {Ctl::GroupBox, -1, "遅延(&D)", 14, 186, 96, 66},
          {Ctl::Static, -1, "基本遅延", 20, 200, 36, 10},
          {Ctl::Edit, kIdcChangeDelay, "", 58, 198, 30, 13, kB},
          {Ctl::Static, -1, "msec", 90, 200, 18, 10},
          {Ctl::Static, -1, "右音声への追加遅延", 20, 216, 86, 10},
          {Ctl::Edit, kIdcChangeExtraDelay, "", 58, 230, 30, 13, kB},
          {Ctl::Static, -1, "msec", 90, 232, 18, 10},
          {Ctl::GroupBox, -1, "変調(&M)", 114, 186, 104, 66},
          {Ctl::Static, -1, "振幅", 120, 200, 26, 10},
          {Ctl::Edit, kIdcChangeDepth, "", 148, 198, 34, 13, kB},
          {Ctl::Static, -1, "msec", 184, 200, 18, 10},
          {Ctl::Static, -1, "周波数", 120, 216, 26, 10},
          {Ctl::Edit, kIdcChangeFrequency, "", 148, 214, 34, 13, kB},
          {Ctl::Static, -1, "Hz", 184, 216, 12, 10},
          {Ctl::Static, -1, "波形", 120, 232, 26, 10},
          {Ctl::ComboBox, kIdcChangeWaveform, "", 148, 230, 64, 100},
          {Ctl::GroupBox, -1, "出力(&X)", 222, 186, 96, 66},
          {Ctl::Static, -1, "音声への混合率", 228, 198, 86, 10},
          {Ctl::Edit, kIdcChangeWet, "", 228, 209, 34, 13, kB},
          {Ctl::Static, -1, "%", 264, 211, 10, 10},
          {Ctl::Static, -1, "入力へのフィードバック率", 228, 225, 88, 10},
          {Ctl::Edit, kIdcChangeFeedback, "", 228, 236, 34, 13, kB},
          {Ctl::Static, -1, "%", 264, 238, 10, 10},

          {Ctl::Slider, kIdcChangePosition, "現在の再生位置", 7, 264, 218, 15},
          {Ctl::Static, kIdcChangeTime, "(23:59:59 / 23:59:59)", 228, 267, 95, 10},
          {Ctl::DefPushButton, kIdcChangePlay, kChangePlayText, 163, 286, 50, 14},
          {Ctl::PushButton, kIdcChangeOutput, kChangeOutputText, 218, 286, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "閉じる", 273, 286, 50, 14},
      }};
  // clang-format on
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgChangeAudio::Template);

// A null outputFilter falls back to ownFilter_, so the chooser has an index to work with, though
// one that lasts only as long as the dialog. Otherwise the caller's index is used in place and
// must outlive the dialog, as must settings, which the output thread reads.
CDlgChangeAudio::CDlgChangeAudio(const CutterSettings* settings, CSound::SinkFactory sink, int* outputFilter,
                                 qxui::Window* parent)
    : Dialog(Template(), parent),
      settings_(settings),
      outputFilter_(outputFilter ? outputFilter : &ownFilter_),
      sound_(std::move(sink)) {
  OnCommand(kIdcChangePlay, [this] { OnPlay(); });
  OnCommand(kIdcChangeOutput, [this] { OnOutput(); });
  OnCommand(kIdcChangeFadeIn, [this] { OnChecked(); });
  OnCommand(kIdcChangeFadeOut, [this] { OnChecked(); });
  OnNotify(kIdcChangePitch, qxui::kNotifySelChange, [this] { OnPitchChosen(); });
  OnNotify(kIdcChangeFilter, qxui::kNotifySelChange, [this] { OnFilterChosen(); });
  OnNotify(kIdcChangeEffect, qxui::kNotifySelChange, [this] { OnEffectChosen(); });
  OnNotify(kIdcChangePosition, qxui::kNotifyScroll, [this] { OnScroll(); });
}

CDlgChangeAudio::~CDlgChangeAudio() {
  // Nothing of the dialog may run on once it is gone.
  outputStop_ = 1;
  // Idle makes any further Preview call give silence instead of reading the source. The output
  // thread is waited for before source_ and stream_ are shut down, since it uses both.
  state_ = kProcessIdle;
  if (outputThread_.Started()) outputThread_.Wait(qx::kInfinite);
  sound_.Stop();
  source_.Stop();
  source_.Close();
  stream_.End();
}

// Moves values both ways between the fields and params_, with the permitted range beside each
// number. The speed's lower limit of 0.1 keeps it from reaching zero, and cents run from an octave
// down to an octave up, 1200 cents being one octave. OnPlay and OnOutput go no further when
// reading the fields fails.
void CDlgChangeAudio::DoDataExchange(qxui::DataExchange& dx) {
  AudioProcessParams& p = params_;
  dx.Int(kIdcChangeLeft, p.leftVolume, 0, 1000);
  dx.Int(kIdcChangeRight, p.rightVolume, 0, 1000);
  dx.Check(kIdcChangeFadeIn, p.fadeIn);
  dx.Int(kIdcChangeFadeInLevel, p.fadeInLevel, 0, 100);
  dx.Real(kIdcChangeFadeInLength, p.fadeInLength, 0, 100);
  dx.Check(kIdcChangeFadeOut, p.fadeOut);
  dx.Int(kIdcChangeFadeOutLevel, p.fadeOutLevel, 0, 100);
  dx.Real(kIdcChangeFadeOutLength, p.fadeOutLength, 0, 100);
  dx.ComboIndex(kIdcChangeFilter, p.filter);
  dx.Int(kIdcChangeLowPass, p.lowPass, 1, 100000);
  dx.Int(kIdcChangeHighPass, p.highPass, 1, 100000);
  dx.Real(kIdcChangeSpeed, p.speed, 0.1, 10);
  dx.Check(kIdcChangeCorrection, p.pitchCorrection);
  dx.ComboIndex(kIdcChangePitch, p.pitch);
  dx.Int(kIdcChangeCents, p.cents, -1200, 1200);
  dx.ComboIndex(kIdcChangeEffect, p.effect);
  dx.Real(kIdcChangeDelay, p.baseDelay, 0, 1000);
  dx.Real(kIdcChangeExtraDelay, p.extraDelay, 0, 1000);
  dx.Real(kIdcChangeDepth, p.depth, 0, 1000);
  dx.Real(kIdcChangeFrequency, p.frequency, 0.001, 1000);
  dx.ComboIndex(kIdcChangeWaveform, p.waveform);
  dx.Real(kIdcChangeWet, p.wet, 0, 100);
  dx.Real(kIdcChangeFeedback, p.feedback, 0, 100);
}

bool CDlgChangeAudio::OnInitDialog() {
  left_ = right_ = 0;
  params_ = AudioProcessParams{};
  // The counts must equal the lengths of the text arrays, as FillChoiceList reads exactly that
  // many. The lists are filled before UpdateData(false), which selects entries by index.
  FillChoiceList(Item(kIdcChangePitch), kPitchChoiceTexts, 6, kPitchUnchanged);
  FillChoiceList(Item(kIdcChangeEffect), kEffectChoiceTexts, 6, kEffectNone);
  FillChoiceList(Item(kIdcChangeWaveform), kWaveformTexts, 4, 0);
  FillChoiceList(Item(kIdcChangeFilter), kFilterChoiceTexts, 5, kFilterNone);
  Dialog::OnInitDialog();
  UpdateData(false);
  // The length from the source, whose reader is closed again: a file that
  // does not open has none, and the trackbar no range.
  duration_ = 0;
  // path must have been set before DoModal. The source is opened here just to learn the length;
  // OnPlay opens it again for itself.
  if (source_.Open(path, &stream_.SourceRing()) == 1) {
    const double d = source_.GetDuration();
    // An infinite, NaN or negative length counts as 0, the value the rest of the dialog takes for
    // an unknown length.
    duration_ = std::isfinite(d) && d > 0 ? d : 0;
  }
  source_.Close();
  // One trackbar step is a tenth of a second, cut down to a whole number: 12.34 s gives 123 steps,
  // and 0.05 s gives 0. The upper limit keeps the value within 32 bits.
  range_ = static_cast<int32_t>(std::clamp(duration_ * 10, 0.0, 2e9));
  qxui::Control bar = Item(kIdcChangePosition);
  bar.SetRange(0, range_);
  // A page is 100 steps, about ten seconds.
  bar.SetPageSize(100);
  bar.SetPos(0);
  state_ = kProcessIdle;
  dragging_ = false;
  outputStop_ = 0;
  ShowTime(0);
  UpdateControls();
  return true;
}

// OnCancel refuses to close while something runs, so the branches here serve the other ways of
// closing. The stop flag goes up before EndOutput, which would otherwise wait for the whole file
// to be written.
void CDlgChangeAudio::OnDestroy() {
  // Closed some other way than by the close button: everything stops.
  if (state_ == kProcessPreview) StopPreview();
  if (state_ == kProcessOutput) {
    outputStop_ = 1;
    EndOutput();
  }
  Dialog::OnDestroy();
}

// Sets position_ as well as the text, and position_ is where the next preview starts. The trackbar
// is left alone, so OnScroll can call this while the user is holding the thumb.
void CDlgChangeAudio::ShowTime(double seconds) {
  Item(kIdcChangeTime).SetText(PlayTimeText(seconds, duration_));
  position_ = seconds;
}

// The counterpart for moves that do not come from the user: it places the thumb too. With 12.34 s
// and a range of 123, 6.17 s gives 61.5 and so position 61.
void CDlgChangeAudio::ShowPosition(double seconds) {
  // A file under 0.1 s has no range to divide by.
  const int pos = duration_ > 0 ? static_cast<int>(std::clamp(range_ * seconds / duration_, 0.0, 2e9)) : 0;
  Item(kIdcChangePosition).SetPos(pos);
  ShowTime(seconds);
}

// Enables the controls from state_ and params_ alone, so it has to be called again after either
// changes. The callers that change a choice update params_ first.
void CDlgChangeAudio::UpdateControls() {
  const AudioProcessEnables e = AudioProcessControls(state_, params_);
  for (int id : {kIdcChangeLeft, kIdcChangeRight}) Item(id).Enable(e.volumes);
  for (int id : {kIdcChangeFadeIn, kIdcChangeFadeOut}) Item(id).Enable(e.fadeChecks);
  for (int id : {kIdcChangeFadeInLevel, kIdcChangeFadeInLength}) Item(id).Enable(e.fadeIn);
  for (int id : {kIdcChangeFadeOutLevel, kIdcChangeFadeOutLength}) Item(id).Enable(e.fadeOut);
  Item(kIdcChangeSpeed).Enable(e.speed);
  Item(kIdcChangeCorrection).Enable(e.pitchCorrection);
  Item(kIdcChangePitch).Enable(e.pitchList);
  Item(kIdcChangeCents).Enable(e.cents);
  Item(kIdcChangeEffect).Enable(e.effectList);
  for (int id : {kIdcChangeDelay, kIdcChangeExtraDelay, kIdcChangeDepth, kIdcChangeFrequency, kIdcChangeWaveform,
                 kIdcChangeWet, kIdcChangeFeedback})
    Item(id).Enable(e.effectFields);
  Item(kIdcChangeFilter).Enable(e.filterList);
  Item(kIdcChangeLowPass).Enable(e.lowPass);
  Item(kIdcChangeHighPass).Enable(e.highPass);
  // No length, nothing to move along.
  Item(kIdcChangePosition).Enable(e.trackbar && range_ > 0);
  Item(kIdcChangePlay).Enable(e.play);
  Item(kIdcChangeOutput).Enable(e.output);
}

// Reads all the fields, not just the box, because UpdateControls looks at params_ to decide on the
// fade fields.
void CDlgChangeAudio::OnChecked() {
  UpdateData(true);
  UpdateControls();
}

// Takes the choice straight from the list and lets the preset fill in the cents. The other fields
// are not read here, so params_ may lag behind what has been typed until OnChecked, OnPlay or
// OnOutput reads them.
void CDlgChangeAudio::OnPitchChosen() {
  params_.pitch = Item(kIdcChangePitch).CurSel();
  ApplyPitchPreset(params_, params_.pitch);
  // Only the preset's fields are written: what was typed elsewhere stays.
  qxui::DataExchange dx(*this, false);
  dx.Int(kIdcChangeCents, params_.cents);
  UpdateControls();
}

void CDlgChangeAudio::OnFilterChosen() {
  params_.filter = Item(kIdcChangeFilter).CurSel();
  ApplyFilterPreset(params_, params_.filter);
  // As with the pitch, a full UpdateData(false) would overwrite edits not yet read into params_;
  // only the two cutoff fields are written.
  qxui::DataExchange dx(*this, false);
  dx.Int(kIdcChangeLowPass, params_.lowPass);
  dx.Int(kIdcChangeHighPass, params_.highPass);
  UpdateControls();
}

void CDlgChangeAudio::OnEffectChosen() {
  params_.effect = Item(kIdcChangeEffect).CurSel();
  ApplyEffectPreset(params_, params_.effect);
  // The preset may change any of these seven values, so all of them go back to their fields, while
  // the fields outside the effect group keep what was typed.
  qxui::DataExchange dx(*this, false);
  dx.Real(kIdcChangeDelay, params_.baseDelay);
  dx.Real(kIdcChangeExtraDelay, params_.extraDelay);
  dx.Real(kIdcChangeDepth, params_.depth);
  dx.Real(kIdcChangeFrequency, params_.frequency);
  dx.ComboIndex(kIdcChangeWaveform, params_.waveform);
  dx.Real(kIdcChangeWet, params_.wet);
  dx.Real(kIdcChangeFeedback, params_.feedback);
  UpdateControls();
}

// Only stores the values, because Preview calls it from the sound device's side. The drawing
// follows on the interface thread, through RepaintMeter and OnDrawItem.
void CDlgChangeAudio::PaintLevels(double left, double right) {
  left_ = left;
  right_ = right;
}

void CDlgChangeAudio::RepaintMeter() {
  Item(kIdcChangeLevelLeft).Invalidate();
  Item(kIdcChangeLevelRight).Invalidate();
}

void CDlgChangeAudio::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id == kIdcChangeLevelLeft) PaintLevelBar(canvas, left_);
  if (id == kIdcChangeLevelRight) PaintLevelBar(canvas, right_);
}

// Leaves *length as it came: Preview fills the whole buffer in every case, padding with silence
// where there is no sound.
int CDlgChangeAudio::PreviewCallback(void* user, uint8_t* buffer, int* length) {
  static_cast<CDlgChangeAudio*>(user)->Preview(buffer, *length);
  return 0;
}

// Produces one block for the device: source_ fills the stream's ring, stream_ processes it, and
// whatever lies past the end is blanked. It also tells the timer, through previewAtTail_, when the
// preview is over.
void CDlgChangeAudio::Preview(uint8_t* buffer, int32_t length) {
  bool made = false;
  double left = 0, right = 0;
  // While the trackbar is dragged the source stands: silence, without
  // waiting for it.
  if (state_ == kProcessPreview && !dragging_) {
    // Keeps OnPlay, OnScroll and StopPreview from moving or closing the source in the middle of a
    // block.
    qx::MutexLock lock(streamLock_);
    stream_.UpdateTime();
    bool starved = false;
    int32_t got = 0;
    if (!stream_.PastTail()) {
      // Three outcomes follow. A full block is used as it is; if the source has drained, the
      // shorter remainder is used; if it is merely late, got stays 0 and this block is silent
      // without ending the preview.
      stream_.Fill(length, source_, kChangeSourceWaitMs);
      if (stream_.Produce(buffer, length)) {
        got = length;
      } else if (stream_.SourceDrained(source_)) {
        // The rest in a short block, as the output ends.
        got = stream_.ProduceRest(buffer, length);
        // Drained with nothing left to give also counts as the end. Without this, a file whose
        // sound stops before its stated length would leave the preview running in silence.
        starved = got <= 0;
      }
    }
    // The frames past the end are silence, as the output has none.
    const int32_t keep = got > 0 ? stream_.BeforeTail(got) : 0;
    made = keep > 0;
    // With a length of 4096 and 1000 bytes to keep, the last 3096 bytes are cleared, so the device
    // never gets leftovers of the buffer.
    if (made) std::memset(buffer + keep, 0, static_cast<size_t>(length - keep));
    previewAtTail_ = stream_.PastTail() || starved;
    // The time shown: where the stream now stands.
    stream_.UpdateTime();
  }
  if (made) {
    PeakLevels(buffer, length, &left, &right);
  } else {
    // The source stalled (or the preview is ending): a silent buffer.
    std::memset(buffer, 0, static_cast<size_t>(length));
  }
  PaintLevels(left, right);
}

void CDlgChangeAudio::OnTimer(int id) {
  // Skipped while dragging, so the time and thumb set by the user are not pulled back to the
  // stream's position.
  if (id == kChangePreviewTimer && state_ == kProcessPreview && !dragging_) {
    const double t = stream_.CurrentTime();
    ShowPosition(t);
    RepaintMeter();
    // A known length ends once the stream has played to its end.
    if (duration_ > 0 ? previewAtTail_.load() : t >= duration_ - kProcessTailSeconds) {
      // Stopping comes first, then the return to 0, so the next preview starts from the beginning.
      // A stop by the button leaves position_ where it was, and playing resumes there.
      StopPreview();
      ShowPosition(0);
    }
  } else if (id == kChangeOutputTimer && state_ == kProcessOutput) {
    const double t = stream_.CurrentTime();
    ShowPosition(t);
    // The output thread ends each pass by itself 0.2 s before the end of
    // the file (or where its sound ends, or when a write failed); the dialog
    // follows once the last pass is over.
    if (!outputRunning_) {
      EndOutput();
      ShowPosition(0);
    }
  }
}

// The button both starts and stops. The source is opened, sought and started completely before the
// sound device starts, so the first callback finds a stream ready to read.
void CDlgChangeAudio::OnPlay() {
  if (state_ == kProcessPreview) {
    StopPreview();
    return;
  }
  if (state_ != kProcessIdle || !UpdateData(true)) return;
  state_ = kProcessPreview;
  UpdateControls();
  {
    qx::MutexLock lock(streamLock_);
    const bool opened = source_.Open(path, &stream_.SourceRing()) == 1;
    // The preview plays 44.1 kHz stereo 16-bit, converted without a filter.
    if (!opened || !stream_.Begin(params_, source_.Format(), 2, 44100, false, duration_, position_)) {
      // Undoes the start: with state_ idle again the controls come back, and neither the device
      // nor the timer has been started yet.
      source_.Close();
      state_ = kProcessIdle;
      UpdateControls();
      WarnChange(kUnusableFileText);
      return;
    }
    // What the seek put into the ring goes with the rest: the stream
    // starts empty at P.
    source_.Seek(position_);
    source_.ClearSyncSource();
    stream_.Restart(position_);
    previewAtTail_ = false;
    source_.Start(params_.speed);
  }
  sound_.Start(2, 44100, 16, this, &PreviewCallback);
  SetTimer(kChangePreviewTimer, 100);
  Item(kIdcChangePlay).SetText(kChangeStopText);
  Item(kIdcChangePlay).SetFocus();
}

// Goes idle before stopping the device, so a callback arriving meanwhile returns silence.
void CDlgChangeAudio::StopPreview() {
  KillTimer(kChangePreviewTimer);
  state_ = kProcessIdle;
  // Done before the lock is taken: Preview needs that lock, so a stop that waits for a running
  // callback would never return if it were held here.
  sound_.Stop();
  {
    qx::MutexLock lock(streamLock_);
    source_.Stop();
    source_.Close();
    stream_.End();
  }
  Item(kIdcChangePlay).SetText(kChangePlayText);
  UpdateControls();
  // Clears the stored levels, which would otherwise leave the bars at the height of the last
  // block.
  PaintLevels(0, 0);
  RepaintMeter();
}

// Thumb and page moves halt the source and set dragging_; the end of the move seeks and starts it
// again. When idle, only position_ changes, and OnPlay uses it later.
void CDlgChangeAudio::OnScroll() {
  const int code = LastScrollCode();
  // The reverse of ShowPosition: position 61 of 123 in a file of 12.34 s gives about 6.12 s.
  ShowTime(range_ > 0 ? Item(kIdcChangePosition).Pos() * duration_ / range_ : 0);
  if (code == qxui::kTbThumbTrack || code == qxui::kTbPageUp || code == qxui::kTbPageDown) {
    dragging_ = true;
    if (state_ == kProcessPreview) {
      qx::MutexLock lock(streamLock_);
      // The source is not sought at every step of the drag, only once at its end. The stream is
      // emptied and moved to the new time at once.
      source_.Stop();
      stream_.Restart(position_);
      previewAtTail_ = false;
    }
  } else if (code == qxui::kTbEndTrack) {
    if (state_ == kProcessPreview) {
      // A step by a key leaves the source running: it is stopped before it
      // moves.
      qx::MutexLock lock(streamLock_);
      source_.Stop();
      source_.Seek(position_);
      stream_.Restart(position_);
      previewAtTail_ = false;
      source_.Start(params_.speed);
    }
    // Cleared last, after the source runs again; until then Preview gives silence and the timer
    // leaves the position alone.
    dragging_ = false;
  }
}

// The button both starts and aborts. An abort raises the stop flag and then waits in EndOutput for
// the thread to finish.
void CDlgChangeAudio::OnOutput() {
  if (state_ == kProcessOutput) {
    outputStop_ = 1;
    EndOutput();
    return;
  }
  if (state_ != kProcessIdle || !UpdateData(true)) return;
  const AudioOutputChoice choice = ChooseAudioOutput(kNewAudioFileTitle, outputFilter_, std::string());
  // An empty path means no file was chosen; nothing has changed yet, so the dialog simply stays
  // idle.
  if (choice.path.empty()) return;
  outputPath_ = choice.path;
  outputKind_ = choice.kind;
  state_ = kProcessOutput;
  UpdateControls();
  // Set before the thread starts, because the thread clears it when done. Set afterwards, it could
  // overwrite the end of a very short run, and the timer would wait forever.
  outputRunning_ = 1;
  // Must be reset, as an earlier abort leaves it at 1 and the new run would see it.
  outputStop_ = 0;
  firstPass_ = 0;
  outputSourceFailed_ = false;
  outputResult_ = AudioOutputResult{};
  // If the thread does not start, the flag drops at once and the first timer tick goes through
  // EndOutput back to idle.
  if (!outputThread_.Start(&OutputThread, this)) outputRunning_ = 0;
  Item(kIdcChangeOutput).SetText(kChangeAbortText);
  SetTimer(kChangeOutputTimer, 100);
  Item(kIdcChangeOutput).SetFocus();
}

// Runs the whole export on its own thread, touching no controls. The result is stored before
// outputRunning_ is cleared, so the timer sees the end only once the result is complete.
uint32_t CDlgChangeAudio::OutputThread(void* dialog) {
  auto* d = static_cast<CDlgChangeAudio*>(dialog);
  const AudioOutputFormat format = AudioOutputFormatOf(*d->settings_, d->outputKind_);
  d->outputResult_ = WriteProcessedFile(d->stream_, d->source_, d->path, d->params_, d->duration_, d->outputPath_,
                                        format, &d->wmv_, d->outputStop_, &d->firstPass_, &d->outputSourceFailed_);
  d->outputRunning_ = 0;
  return 0;
}

// Shared ending for a finished, aborted or closed run. It waits for the thread before reading
// outputResult_ and before going idle, since idle would let a preview take over source_ and
// stream_.
void CDlgChangeAudio::EndOutput() {
  KillTimer(kChangeOutputTimer);
  if (outputThread_.Started()) qxui::WaitForThread(outputThread_, qx::kInfinite);
  outputRunning_ = 0;
  Item(kIdcChangeOutput).SetText(kChangeOutputText);
  UpdateData(false);
  state_ = kProcessIdle;
  UpdateControls();
  // Shown last, when the controls are already back to normal. A failure to read the source and a
  // failure to write share one message.
  if (outputResult_.writeFailed || outputSourceFailed_) WarnChange(kAudioOutputFailedText);
}

void CDlgChangeAudio::OnCancel() {
  if (state_ != kProcessIdle) {
    WarnChange(kCloseBusyText);
    return;
  }
  EndDialog(qxui::kIdCancel);
}

// Runs the command from choosing the file to closing the dialog. It does nothing without a view or
// application, or while the view has a job running.
void RunAudioProcessing(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  CQXVEditApp* app = TheCutterApp();
  if (!view || !app || view->JobRunning()) return;
  const std::string path =
      qxui::ChooseOpenFile(std::string(), kChangeAudioFileFilter, std::string(), doc.ChooserFilter(kCmdChangeAudio));
  if (path.empty()) return;
  {
    // A trial open, so an unusable file is reported before any dialog appears. The block ends the
    // trial source's life before the dialog opens the same path.
    CAudioFileSource test;
    if (!test.Open(path, nullptr)) {
      WarnChange(kUnusableFileText);
      return;
    }
  }
  // Gets its own filter index from the document, under a separate key, so choosing an output type
  // does not disturb the filter of the open chooser above.
  CDlgChangeAudio dlg(&app->settings, app->soundSink, doc.ChooserFilter(kChangeOutputChooserKey), view);
  dlg.path = path;
  dlg.DoModal();
}

void RegisterAudioProcessCommand(CQXVEditDoc& doc) {
  // The handlers keep this pointer, so the document must outlive its registered commands. The
  // update handler leaves the menu item as it is when DocumentCommandLook has no answer for it.
  CQXVEditDoc* d = &doc;
  d->OnCommand(kCmdChangeAudio, [d] { RunAudioProcessing(*d); });
  d->OnUpdate(kCmdChangeAudio, [d](qxui::CmdUI& ui) {
    CommandLook look;
    if (DocumentCommandLook(ui.id, CommandStateOf(*d), &look)) ui.Enable(look.enabled);
  });
}

}  // namespace qx::cutter
