/*
 * Runs the modal manager for the tracks of an audio mix: it edits them, previews the result and
 * writes it to a sound file. The track list lives in the document's mixer, so edits there last
 * after the dialog closes, and the dialog lends that mixer its own ring while it is open. A
 * preview pulls sound from the ring through PreviewCallback, while an output pulls it on a thread.
 * Both share the one mixer and ring, so state_ admits only one of them at a time and also gates
 * the editing. Two timers carry progress back to the controls and notice when a run has ended.
 */
#include "cutter/ui/audio_mix_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ui/file_info_dlg.h"
#include "cutter/core/audio_mix_list.h"
#include "cutter/core/command_rules.h"
#include "cutter/core/settings.h"
#include "cutter/export/audio_file_source.h"
#include "cutter/export/audio_track_mixer.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/file_info_command.h"
#include "cutter/ui/sound_dialog_parts.h"
#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "platform/file.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::cutter {

namespace {

constexpr int kPlayTimer = 0, kOutputTimer = 1;
// One second of sound in the format OnInitDialog sets on the mixer: 44100 samples x 2 channels x 2
// bytes = 176400.
constexpr int32_t kPrivateRingBytes = 176400;
// Play and output are toggle buttons whose caption follows state_. Both captions of a pair keep
// the same access key, so the key that starts a run also stops it.
constexpr const char* kPlayText = "再生(&P)";
constexpr const char* kStopText = "停止(&P)";
constexpr const char* kOutputText = "出力(&O)";
constexpr const char* kAbortText = "中止(&O)";
// Lists are small; anything beyond this is no list.
constexpr size_t kMaxMixListBytes = size_t{64} << 20;

}  // namespace

// The constructor hands this record to the base class by reference, so it is a static that is
// built once and stays valid.
const qxui::DialogTemplate& CDlgAudioMix::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{
      kIddAudioMix,
      "音声トラックの管理",
      "MS UI Gothic",
      9,
      301,
      113,
      0,
      {
          {Ctl::GroupBox, -1, "ミキシング音声", 7, 4, 287, 86},
          {Ctl::Static, -1, "ファイル(&F)", 14, 18, 38, 10},
          {Ctl::ComboBox, kIdcMixTracks, "", 54, 16, 100, 100},
          {Ctl::PushButton, kIdcMixInfo, "情報(&I)", 157, 15, 32, 14},
          {Ctl::PushButton, kIdcMixRemove, "削除(&D)", 191, 15, 32, 14},
          {Ctl::PushButton, kIdcMixAdd, "追加(&A)", 225, 15, 32, 14},
          {Ctl::Static, -1, "ミキシング開始位置(&M)", 14, 36, 82, 10},
          {Ctl::Edit, kIdcMixStart, "", 98, 34, 46, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "秒", 147, 36, 10, 10},
          {Ctl::Static, -1, "音量(&V)", 162, 36, 32, 10},
          {Ctl::Edit, kIdcMixVolume, "", 196, 34, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "%", 239, 36, 10, 10},
          {Ctl::Slider, kIdcMixPosition, "現在の再生位置", 12, 52, 150, 15},
          {Ctl::Static, kIdcMixTime, "(23:59:59 / 23:59.59)", 164, 55, 93, 10},
          {Ctl::PushButton, kIdcMixSave, "設定保存(&S)", 14, 71, 52, 14},
          {Ctl::PushButton, kIdcMixLoad, "設定読込(&L)", 69, 71, 52, 14},
          {Ctl::DefPushButton, kIdcMixPlay, kPlayText, 151, 71, 50, 14},
          {Ctl::PushButton, kIdcMixOutput, kOutputText, 206, 71, 50, 14},
          {Ctl::OwnerDraw, kIdcMixLevelLeft, "", 262, 16, 11, 58},
          {Ctl::OwnerDraw, kIdcMixLevelRight, "", 276, 16, 11, 58},
          {Ctl::Static, -1, "L", 265, 76, 6, 10},
          {Ctl::Static, -1, "R", 279, 76, 6, 10},
          {Ctl::CheckBox, kIdcMixUse, "音声トラックにミキシング音声を使用する(&U)", 7, 96, 200, 10},
          {Ctl::PushButton, qxui::kIdCancel, "閉じる", 244, 94, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgAudioMix::Template);

// mixer must not be null, as it is used unchecked, and it has to outlive the dialog because the
// destructor still talks to it. outputFilter may be null: the choice of output filter is then kept
// in the dialog's own ownFilter_.
CDlgAudioMix::CDlgAudioMix(CAudioTrackMixer* mixer, const CutterSettings* settings, CSound::SinkFactory sink,
                           int* outputFilter, qxui::Window* parent)
    : Dialog(Template(), parent),
      mixer_(mixer),
      settings_(settings),
      outputFilter_(outputFilter ? outputFilter : &ownFilter_),
      sound_(std::move(sink)) {
  ring_.Allocate(kPrivateRingBytes);
  OnCommand(kIdcMixAdd, [this] { OnAdd(); });
  OnCommand(kIdcMixRemove, [this] { OnRemove(); });
  OnCommand(kIdcMixInfo, [this] { OnInfo(); });
  OnCommand(kIdcMixPlay, [this] { OnPlay(); });
  OnCommand(kIdcMixOutput, [this] { OnOutput(); });
  OnCommand(kIdcMixSave, [this] { OnSave(); });
  OnCommand(kIdcMixLoad, [this] { OnLoad(); });
  OnNotify(kIdcMixTracks, qxui::kNotifySelChange, [this] { OnSelect(); });
  OnNotify(kIdcMixStart, qxui::kNotifyKillFocus, [this] { OnStartEdited(); });
  OnNotify(kIdcMixVolume, qxui::kNotifyKillFocus, [this] { OnVolumeEdited(); });
  OnNotify(kIdcMixPosition, qxui::kNotifyScroll, [this] { OnScroll(); });
}

CDlgAudioMix::~CDlgAudioMix() {
  // Nothing of the dialog may run on once it is gone.
  outputStop_ = 1;
  // Going idle before the waits matters: the predicate ReadMix passes on reports idle, so a read
  // in progress is told to give up before sound_.Stop() is called.
  state_ = kMixIdle;
  if (outputThread_.Started()) outputThread_.Wait(qx::kInfinite);
  sound_.Stop();
  // The ring goes with the dialog: the mixer is left without one.
  if (mixer_->OutputRing() == &ring_) {
    mixer_->Stop();
    mixer_->SetOutputRing(nullptr);
  }
}

// Start is limited to 0 to 99999 seconds and volume to 0 to 1000 percent. The two numbers belong
// to the selected track and are copied into the mixer by the edit handlers, not here.
void CDlgAudioMix::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcMixUse, useMix);
  dx.Real(kIdcMixStart, start_, 0, 99999);
  dx.Int(kIdcMixVolume, volume_, 0, 1000);
}

// The mixer is stopped before it gets the dialog's ring, so it is not running while its output is
// exchanged.
bool CDlgAudioMix::OnInitDialog() {
  left_ = right_ = 0;
  ring_.Reset();
  mixer_->Stop();
  mixer_->SetOutputRing(&ring_);
  mixer_->SetOutputFormat(44100, 2, 16);
  dragging_ = false;
  // Must come before the fields are first shown, so that an empty list never opens with the switch
  // ticked.
  if (mixer_->TrackCount() == 0) useMix = 0;
  Dialog::OnInitDialog();
  RefreshTrackList(0);
  UpdateControls();
  state_ = kMixIdle;
  position_ = 0;
  return true;
}

// The base handler comes last because OnPlay and EndOutput still change controls. Once the ring is
// detached here, the destructor finds nothing left to detach.
void CDlgAudioMix::OnDestroy() {
  // Closed some other way than by the close button: everything stops.
  if (state_ == kMixPlaying) OnPlay();
  // The stop flag has to be set first: EndOutput waits without a time limit for the thread to
  // finish.
  if (state_ == kMixWriting) {
    outputStop_ = 1;
    EndOutput();
  }
  mixer_->Stop();
  mixer_->SetOutputRing(nullptr);
  Dialog::OnDestroy();
}

// Returns -1 for no selection and also for a list index the mixer has no track for, so callers can
// index the mixer with any result that is not negative.
int32_t CDlgAudioMix::Selected() {
  const int32_t sel = Item(kIdcMixTracks).CurSel();
  return sel >= 0 && sel < mixer_->TrackCount() ? sel : -1;
}

// Rebuilds the list and the slider from the mixer and selects the given track. An index past the
// end falls back to the last track: removing index 2 of three tracks selects index 1. With no
// tracks the fields show 0.
void CDlgAudioMix::RefreshTrackList(int32_t index) {
  const int32_t count = mixer_->TrackCount();
  index = std::min(index, count - 1);
  qxui::Control list = Item(kIdcMixTracks);
  list.ResetContent();
  for (int32_t i = 0; i < count; ++i) list.AddString(mixer_->Track(i).displayName);
  list.SetCurSel(std::max(index, 0));
  const double total = mixer_->TotalLength();
  // The slider counts tenths of a second, so a mix of 12.34 s gets range 123. The upper clamp
  // keeps the cast inside int32_t.
  range_ = static_cast<int32_t>(std::clamp(total * 10, 0.0, 2e9));
  qxui::Control bar = Item(kIdcMixPosition);
  if (range_ == 0) bar.SetPos(0);
  bar.SetRange(0, range_);
  bar.SetPageSize(100);
  if (total != 0) bar.SetPos(static_cast<int>(range_ * mixer_->Position() / total));
  // A total under 0.1 s has no range to divide by.
  position_ = range_ != 0 ? bar.Pos() * total / range_ : 0;
  ShowTime(position_);
  const int32_t sel = Selected();
  start_ = sel >= 0 ? mixer_->Track(sel).start : 0;
  volume_ = sel >= 0 ? mixer_->Track(sel).volume : 0;
  UpdateData(false);
}

void CDlgAudioMix::ShowTime(double seconds) {
  Item(kIdcMixTime).SetText(PlayTimeText(seconds, mixer_->TotalLength()));
}

// Editing needs at least one track and an idle dialog. Play stays enabled during a preview and
// output during a write, because the same buttons stop them.
void CDlgAudioMix::UpdateControls() {
  const bool tracks = mixer_->TrackCount() > 0;
  const int32_t s = state_;
  const bool idle = tracks && s == kMixIdle;
  for (int id : {kIdcMixTracks, kIdcMixRemove, kIdcMixInfo, kIdcMixStart, kIdcMixVolume, kIdcMixSave, kIdcMixUse})
    Item(id).Enable(idle);
  // With an empty list the add button is left as it is, so the first track can still be added.
  if (tracks) Item(kIdcMixAdd).Enable(s == kMixIdle);
  Item(kIdcMixPosition).Enable(tracks && s != kMixWriting);
  Item(kIdcMixPlay).Enable(tracks && s != kMixWriting);
  Item(kIdcMixOutput).Enable(tracks && s != kMixPlaying);
  Item(kIdcMixLoad).Enable(!tracks || s == kMixIdle);
}

// Only stores the peaks for OnDrawItem. The bars are repainted when FollowMixer or OnPlay
// invalidates them.
void CDlgAudioMix::PaintLevels(double left, double right) {
  left_ = left;
  right_ = right;
}

void CDlgAudioMix::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id == kIdcMixLevelLeft) PaintLevelBar(canvas, left_);
  if (id == kIdcMixLevelRight) PaintLevelBar(canvas, right_);
}

// Fills the whole buffer whatever the mixer delivers. A short read is padded with zeros, which is
// silence in the 16-bit format used here: 1000 bytes read of 4096 leave 3096 to clear. A negative
// result counts as nothing read.
void CDlgAudioMix::ReadMix(uint8_t* buffer, int32_t length) {
  const int32_t n = ReadMixerOutput(*mixer_, ring_, buffer, length, [this] { return state_.load() == kMixIdle; });
  if (n < length) std::memset(buffer + std::max(n, 0), 0, static_cast<size_t>(length - std::max(n, 0)));
}

int CDlgAudioMix::PreviewCallback(void* user, uint8_t* buffer, int* length) {
  auto* d = static_cast<CDlgAudioMix*>(user);
  d->ReadMix(buffer, *length);
  d->played_ += *length;
  double left = 0, right = 0;
  PeakLevels(buffer, *length, &left, &right);
  d->PaintLevels(left, right);
  return 0;
}

// Shared by preview and output, called from the timer so that the controls are touched there and
// not by the sound callback or the output thread.
void CDlgAudioMix::FollowMixer() {
  const double p = mixer_->Position(), total = mixer_->TotalLength();
  if (total != 0) Item(kIdcMixPosition).SetPos(static_cast<int>(range_ * p / total));
  ShowTime(p);
  Item(kIdcMixLevelLeft).Invalidate();
  Item(kIdcMixLevelRight).Invalidate();
}

void CDlgAudioMix::OnTimer(int id) {
  // While the user drags, the timer keeps off, otherwise it would pull the slider back to the
  // mixer's position.
  if (id == kPlayTimer && state_ == kMixPlaying && !dragging_) {
    FollowMixer();
    if (mixer_->Position() >= mixer_->TotalLength() - kMixTailSeconds) {
      // The state is playing here, so this call takes the stop branch. position_ is then rewound
      // so that the next preview starts from the beginning.
      OnPlay();
      position_ = 0;
      Item(kIdcMixPosition).SetPos(0);
      ShowTime(0);
    }
  } else if (id == kOutputTimer && state_ == kMixWriting) {
    FollowMixer();
    // The output thread ends by itself once it has written the whole mix
    // (or when a write failed).
    if (!outputRunning_) EndOutput();
  }
}

void CDlgAudioMix::OnAdd() {
  const std::string path = qxui::ChooseOpenFile(std::string(), kAudioMixAddFilter);
  if (path.empty()) return;
  double duration = 0;
  {
    // The file is opened only to measure it, and the reader is gone before the mixer gets the
    // path. A file that does not open leaves the track list unchanged.
    CAudioFileSource measure;
    if (!measure.Open(path, nullptr)) {
      ShowWarning(kUnusableFileText);
      return;
    }
    duration = measure.GetDuration();
  }
  mixer_->AddTrack(path, duration);
  RefreshTrackList(mixer_->TrackCount() - 1);
  UpdateControls();
}

// The refresh reuses the removed index, which selects the track that moved up into its place.
void CDlgAudioMix::OnRemove() {
  const int32_t sel = Selected();
  if (sel < 0 || state_ != kMixIdle) return;
  mixer_->RemoveTrack(sel);
  RefreshTrackList(sel);
  UpdateControls();
  if (mixer_->TrackCount() == 0) {
    // An empty mix cannot serve as the sound track, so the switch is cleared along with the last
    // track.
    useMix = 0;
    UpdateData(false);
    UpdateControls();
  }
}

void CDlgAudioMix::OnSelect() {
  const int32_t sel = Selected();
  start_ = sel >= 0 ? mixer_->Track(sel).start : 0;
  volume_ = sel >= 0 ? mixer_->Track(sel).volume : 0;
  UpdateData(false);
}

// Runs when the field loses the focus. A value that does not validate leaves the track as it was.
void CDlgAudioMix::OnStartEdited() {
  const int32_t sel = Selected();
  if (sel < 0 || state_ != kMixIdle || !UpdateData(true)) return;
  mixer_->Track(sel).start = start_;
  // Moving a track can move the end of the mix, so the total is worked out again before ShowTime
  // prints it.
  mixer_->UpdateTotalLength();
  ShowTime(mixer_->Position());
}

void CDlgAudioMix::OnVolumeEdited() {
  const int32_t sel = Selected();
  if (sel < 0 || state_ != kMixIdle || !UpdateData(true)) return;
  mixer_->Track(sel).volume = volume_;
}

void CDlgAudioMix::OnInfo() {
  const int32_t sel = Selected();
  if (sel < 0) return;
  const MixTrack& track = mixer_->Track(sel);
  // Opened and closed at once, just to learn whether the file can still be read before the readers
  // are tried on it.
  if (std::FILE* f = qx::OpenRegularFileStream(track.path)) {
    std::fclose(f);
  } else {
    ShowWarning(kNoAccessText, track.path);
    return;
  }
  CDShowReader system;
  CMfReader media;
  CDlgFileInfo dlg(this);
  qx::FileInfoInput& in = dlg.input;
  in.path = track.path;
  in.kind = TrackFileKind(track.path, &system, &media);
  in.duration = track.duration;
  FillReaderFormats(in, system, media);
  dlg.DoModal();
}

// Toggles the preview. Starting does nothing while an output runs, with no tracks or with a field
// that does not validate.
void CDlgAudioMix::OnPlay() {
  if (state_ == kMixPlaying) {
    KillTimer(kPlayTimer);
    // Set before sound_.Stop(), so that a callback still reading from the mixer sees the idle
    // state and can end.
    state_ = kMixIdle;
    sound_.Stop();
    mixer_->Stop();
    Item(kIdcMixPlay).SetText(kPlayText);
    PaintLevels(0, 0);
    Item(kIdcMixLevelLeft).Invalidate();
    Item(kIdcMixLevelRight).Invalidate();
    UpdateControls();
    return;
  }
  if (state_ != kMixIdle || mixer_->TrackCount() == 0 || !UpdateData(true)) return;
  // Has to be set before the sound starts: ReadMix treats the idle state as the signal to stop
  // reading.
  state_ = kMixPlaying;
  UpdateControls();
  mixer_->Seek(position_);
  played_ = 0;
  mixer_->Start(44100, 2, 16);
  // Follows mixer_->Start because the device is opened with the format the mixer reports.
  sound_.Start(mixer_->OutputChannels(), mixer_->OutputRate(), mixer_->OutputBits(), this, &PreviewCallback);
  SetTimer(kPlayTimer, 100);
  Item(kIdcMixPlay).SetText(kStopText);
  Item(kIdcMixPlay).SetFocus();
}

// When idle this only remembers the position, which OnPlay seeks to later. During a preview the
// mixer stops while the slider moves and starts again at the new place on release, with state_
// left at playing throughout.
void CDlgAudioMix::OnScroll() {
  const int code = LastScrollCode();
  const double total = mixer_->TotalLength();
  // The inverse of the scaling in RefreshTrackList: with 12.34 s and range 123, slider position 61
  // gives about 6.12 s.
  position_ = range_ != 0 ? Item(kIdcMixPosition).Pos() * total / range_ : 0;
  ShowTime(position_);
  if (code == qxui::kTbThumbTrack || code == qxui::kTbPageUp || code == qxui::kTbPageDown) {
    dragging_ = true;
    if (state_ == kMixPlaying) mixer_->Stop();
  } else if (code == qxui::kTbEndTrack) {
    dragging_ = false;
    if (state_ == kMixPlaying) {
      // A step by a key leaves the mixer running: it is stopped before it
      // moves.
      mixer_->Stop();
      mixer_->Seek(position_);
      mixer_->Start(-1, -1, -1);
      played_ = 0;
    }
  }
}

// Starts writing the mix to a file, or aborts a running write when pressed again. A cancelled file
// choice changes nothing.
void CDlgAudioMix::OnOutput() {
  if (state_ == kMixWriting) {
    outputStop_ = 1;
    EndOutput();
    return;
  }
  if (state_ != kMixIdle || mixer_->TrackCount() == 0 || !UpdateData(true)) return;
  const AudioOutputChoice choice = ChooseAudioOutput(kNewAudioFileTitle, outputFilter_, std::string());
  if (choice.path.empty()) return;
  outputPath_ = choice.path;
  outputKind_ = choice.kind;
  state_ = kMixWriting;
  UpdateControls();
  // Both flags are set before the thread starts. Set afterwards, they could overwrite the 0 a
  // quickly finished thread has already stored in outputRunning_.
  outputRunning_ = 1;
  outputStop_ = 0;
  firstPass_ = 0;
  // The output covers the mix from its start, wherever the slider stands.
  mixer_->Seek(0);
  // If the thread does not start, the cleared flag makes the next timer tick call EndOutput, which
  // puts the dialog back to idle.
  if (!outputThread_.Start(&OutputThread, this)) outputRunning_ = 0;
  Item(kIdcMixOutput).SetText(kAbortText);
  SetTimer(kOutputTimer, 100);
  Item(kIdcMixOutput).SetFocus();
}

// Works on the dialog's members without touching a control; the timer does the display.
uint32_t CDlgAudioMix::OutputThread(void* dialog) {
  auto* d = static_cast<CDlgAudioMix*>(dialog);
  const AudioOutputFormat format = AudioOutputFormatOf(*d->settings_, d->outputKind_);
  MixerBlockSource source(*d->mixer_, d->ring_, format, d->outputStop_);
  AudioOutputFile file(&d->wmv_);
  d->outputResult_ = RunAudioOutput(file, d->outputPath_, format, source, d->outputStop_, &d->firstPass_);
  // Cleared last, after the result is stored, because OnTimer takes 0 as the sign that the output
  // can be wound up.
  d->outputRunning_ = 0;
  return 0;
}

// Called with the thread finished or outputStop_ set, since the wait has no time limit.
void CDlgAudioMix::EndOutput() {
  KillTimer(kOutputTimer);
  if (outputThread_.Started()) qxui::WaitForThread(outputThread_, qx::kInfinite);
  outputRunning_ = 0;
  // Only after the wait, as the thread reads from the mixer until it ends.
  mixer_->Stop();
  Item(kIdcMixOutput).SetText(kOutputText);
  UpdateData(false);
  state_ = kMixIdle;
  UpdateControls();
  if (outputResult_.writeFailed) ShowWarning(kAudioOutputFailedText);
}

void CDlgAudioMix::OnSave() {
  std::string path = qxui::ChooseSaveFile(kAudioMixListSaveTitle, kAudioMixListSaveFilter, {}, kAudioMixListExtension);
  if (path.empty()) return;
  path = WithExtension(path, kAudioMixListExtension);
  std::vector<AudioTrackLine> tracks;
  // Durations are not saved; OnLoad measures each file again.
  for (const MixTrackSpec& t : mixer_->Specs()) tracks.push_back({t.path, t.start, t.volume});
  const std::string text = WriteAudioMixList(tracks);
  if (!qx::ReplaceFile(path, text.data(), text.size())) ShowWarning(kListWriteFailedText);
}

// Replaces the track list with a saved one. A list that cannot be read is turned down before the
// current tracks are removed.
void CDlgAudioMix::OnLoad() {
  const std::string path = qxui::ChooseOpenFile(std::string(), kAudioMixListOpenFilter);
  if (path.empty()) return;
  std::string bytes;
  std::vector<AudioTrackLine> lines;
  // Asking for one byte more than the limit tells a file of exactly 64 MiB, which is accepted,
  // from a larger one, which is refused.
  if (!qx::ReadFileHead(path, kMaxMixListBytes + 1, &bytes) || bytes.size() > kMaxMixListBytes ||
      ReadAudioMixList(bytes, &lines) == MixListRead::kRefused) {
    ShowWarning(kListReadFailedText);
    return;
  }
  // A list that is neither refused nor complete still loads the tracks it yielded, and the warning
  // follows at the end.
  const bool whole = ReadAudioMixList(bytes, &lines) == MixListRead::kComplete;
  mixer_->Stop();
  while (mixer_->TrackCount() > 0) mixer_->RemoveTrack(0);
  bool missing = false;
  for (const AudioTrackLine& line : lines) {
    double duration = 0;
    {
      CAudioFileSource measure;
      if (!measure.Open(line.path, nullptr)) {
        ShowWarning(kFileReadFailedText, line.path);
        missing = true;
        // The first file that does not open ends the loading. The tracks added before it stay.
        break;
      }
      duration = measure.GetDuration();
    }
    mixer_->AddTrack(line.path, duration);
    RefreshTrackList(mixer_->TrackCount() - 1);
    MixTrack& added = mixer_->Track(mixer_->TrackCount() - 1);
    added.start = line.start;
    // AddTrack was not given the start, so the total has to be renewed once the start is set.
    mixer_->UpdateTotalLength();
    added.volume = line.volume;
  }
  // A missing file has already been reported, so a second warning is held back.
  if (!whole && !missing) ShowWarning(kListReadFailedText);
  RefreshTrackList(0);
  UpdateControls();
}

// Refuses to close during a preview or an output; the user has to stop it first.
void CDlgAudioMix::OnCancel() {
  if (state_ != kMixIdle) {
    ShowWarning(kCloseBusyText);
    return;
  }
  // Fetches the final state of the switch for RunAudioTrackManager. The result is ignored, so a
  // bad number in a field does not keep the dialog open.
  UpdateData(true);
  EndDialog(qxui::kIdCancel);
}

// Opens the manager and then applies its switch to the document. It does nothing without a view or
// application, or while a job is running.
void RunAudioTrackManager(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  CQXVEditApp* app = TheCutterApp();
  if (!view || !app || view->JobRunning()) return;
  // The mixer plays into the dialog's ring while it is open.
  if (view->PlayState() == kPlaying) view->StopPlayback(0);
  doc.mixer.Stop();
  CDlgAudioMix dlg(&doc.mixer, &app->settings, app->soundSink, doc.ChooserFilter(kCmdAudioTracks), view);
  dlg.useMix = view->Session().AudioTrackMode() ? 1 : 0;
  dlg.DoModal();
  // The switch is applied however the dialog was closed, because track edits have already gone
  // into the document's mixer. A single track lends its own name as the title, several share the
  // general one.
  if (dlg.useMix) {
    const int32_t count = doc.mixer.TrackCount();
    doc.UseAudioTracks(count == 1 ? doc.mixer.Track(0).displayName : std::string(kMixedSoundTitle));
  } else {
    doc.UseMovieSound();
  }
}

// The handlers hold a plain pointer to the document, so they must not be called after it is gone.
void RegisterAudioMixCommand(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  d->OnCommand(kCmdAudioTracks, [d] { RunAudioTrackManager(*d); });
  d->OnUpdate(kCmdAudioTracks, [d](qxui::CmdUI& ui) {
    CommandLook look;
    // When DocumentCommandLook returns false, the enabled state of the command is left alone.
    if (DocumentCommandLook(ui.id, CommandStateOf(*d), &look)) ui.Enable(look.enabled);
  });
}

}  // namespace qx::cutter
