/*
 * Speaks a text aloud or writes the same speech to a WAV file. Both go through Speak, which reads
 * voice, volume, rate and selection from the controls. During playback the engine's notifications
 * lead to OnSpeechEvent, which marks the words in the text, and a timer notices the end;
 * OnWriteFile instead waits for the synthesis thread. speaking_ and writing_ tell the handlers
 * which run is active. The constructor loads the values from the state, and Close and OnReset
 * write them back.
 */
#include "picture/create/voice_dialog.h"

#include <algorithm>
#include <cstdio>

#include "platform/file.h"
#include "platform/text.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"
#include "ui/wait_cursor.h"
#include "ui/window.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

constexpr int kPlayTimer = 0;
constexpr uint32_t kPlayTickMs = 100;

// entry is the line in the list, inserted the text put at the caret. OnInitDialog adds the entries
// in array order, so the selected position doubles as the array index in OnInsertTag.
struct VoiceTag {
  const char* entry;
  const char* inserted;
};

// clang-format off
const VoiceTag kVoiceTags[] = {
    {"音量 (level=0～100)", "<volume level=\"100\"/>"},
    {"速度 (absspeed=-10～10)", "<rate absspeed=\"0\"/>"},
    {"相対速度 (speed=-10～10)", "<rate speed=\"0\"/>"},
    {"ピッチ (absmiddle=-10～10)", "<pitch absmiddle=\"0\"/>"},
    {"相対ピッチ (middle=-10～10)", "<pitch middle=\"0\"/>"},
    {"無音時間 (msec=xxx)", "<silence msec=\"0\"/>"},
    {"領域-音量 (level=0～100)", "<volume level=\"100\"></volume>"},
    {"領域-速度 (absspeed=-10～10)", "<rate absspeed=\"0\"></rate>"},
    {"領域-相対速度 (speed=-10～10)", "<rate speed=\"0\"></rate>"},
    {"領域-ピッチ (absmiddle=-10～10)", "<pitch absmiddle=\"0\"></pitch>"},
    {"領域-相対ピッチ (middle=-10～10)", "<pitch middle=\"0\"></pitch>"},
    {"領域-強調", "<emph></emph>"},
    {"領域-スペル", "<spell></spell>"},
};
// clang-format on

}  // namespace

CDlgMakeVoice::CDlgMakeVoice(SpeechCreatorState& state, qxui::Window* parent)
    : Dialog(Template(), parent), state_(state), tts_(state.tts) {
  voice_ = state.voice;
  text_ = state.text;
  ratePosition_ = state.ratePosition;
  volume_ = state.volume;
  xml_ = state.xml;
  tag_ = state.tag;
  OnCommand(kIdcVoicePlay, [this] { OnPlay(); });
  OnCommand(kIdcVoiceWrite, [this] { OnWriteFile(); });
  OnCommand(kIdcVoiceReset, [this] { OnReset(); });
  OnCommand(kIdcVoiceInsert, [this] { OnInsertTag(); });
  OnCommand(kIdcVoiceXml, [this] {
    UpdateData(true);
    Item(kIdcVoiceTag).Enable(xml_ != 0);
    Item(kIdcVoiceInsert).Enable(xml_ != 0);
  });
  // One handler serves both sliders and refreshes both members, because ShowLabels prints from the
  // members, not from the sliders.
  for (int slider : {kIdcVoiceRate, kIdcVoiceVolume})
    OnNotify(slider, qxui::kNotifyScroll, [this] {
      ratePosition_ = Item(kIdcVoiceRate).Pos();
      volume_ = Item(kIdcVoiceVolume).Pos();
      ShowLabels();
    });
}

// Removes the callback set in OnInitDialog, which would otherwise go on posting to the handle of a
// window that is gone.
CDlgMakeVoice::~CDlgMakeVoice() {
  if (speaking_) tts_.Stop();
  tts_.SetWordNotify(nullptr);
}

const qxui::DialogTemplate& CDlgMakeVoice::Template() {
  static const qxui::DialogTemplate t{
      kIddMakeVoice,
      "音声合成ファイルの作成",
      "MS UI Gothic",
      9,
      300,
      222,
      0,
      {
          {Ctl::Static, -1, "音声合成エンジン(&E)", 7, 9, 76, 8},
          {Ctl::ComboBox, kIdcVoiceEngine, "", 86, 7, 207, 120},
          {Ctl::Static, -1, "速度[-10～10](&S)", 7, 27, 76, 8},
          {Ctl::Slider, kIdcVoiceRate, "", 86, 25, 176, 14},
          {Ctl::Static, kIdcVoiceRateLabel, "", 266, 27, 27, 8},
          {Ctl::Static, -1, "音量[0～100](&V)", 7, 45, 76, 8},
          {Ctl::Slider, kIdcVoiceVolume, "", 86, 43, 176, 14},
          {Ctl::Static, kIdcVoiceVolumeLabel, "", 266, 45, 27, 8},
          {Ctl::Static, -1, "(範囲選択して再生/出力すると、その範囲のみが対象になります)", 7, 63, 286, 8},
          {Ctl::Edit, kIdcVoiceText, "", 7, 74, 286, 98, qxui::kCsMultiline},
          {Ctl::CheckBox, kIdcVoiceXml, "XMLタグを許可(&X)", 7, 180, 84, 10},
          {Ctl::Static, -1, "タグ(&G)", 96, 181, 26, 8},
          {Ctl::ComboBox, kIdcVoiceTag, "", 124, 179, 126, 160},
          {Ctl::PushButton, kIdcVoiceInsert, "挿入(&I)", 254, 178, 39, 14},
          {Ctl::PushButton, kIdcVoicePlay, "再生(&P)", 7, 201, 50, 14},
          {Ctl::PushButton, kIdcVoiceWrite, "出力(&O)", 61, 201, 50, 14},
          {Ctl::PushButton, kIdcVoiceReset, "初期化(&Z)", 115, 201, 50, 14},
          {Ctl::DefPushButton, qxui::kIdOk, "閉じる", 243, 201, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgMakeVoice::Template);

bool CDlgMakeVoice::OnInitDialog() {
  // The words come back as a message to this window once their sound has
  // been handed to the player.
  const qxui::WindowHandle self = Handle();
  // The callback holds only the window handle and only posts, so the words are handled later, in
  // OnMessage, and not inside the engine's call.
  tts_.SetWordNotify([self] { qxui::PostMessageTo(self, qxui::kWmApp, 0, 0); });
  std::vector<std::string> names;
  for (int i = 0; i < tts_.GetCount(); ++i) names.push_back(tts_.GetName(i));
  qxui::FillList(Item(kIdcVoiceEngine), names, -1);
  qxui::FillList(Item(kIdcVoiceTag), std::vector<std::string>(), -1);
  for (const VoiceTag& tag : kVoiceTags) Item(kIdcVoiceTag).AddString(tag.entry);
  // Positions 0 to 20 stand for rates -10 to 10: Speak and ShowLabels subtract 10, so position 10
  // is rate 0.
  Item(kIdcVoiceRate).SetRange(0, 20);
  Item(kIdcVoiceVolume).SetRange(0, 100);
  UpdateData(false);
  ShowLabels();
  EnableControls(true);
  return true;
}

void CDlgMakeVoice::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcVoiceEngine, voice_);
  dx.Text(kIdcVoiceText, text_);
  dx.SliderPos(kIdcVoiceRate, ratePosition_);
  dx.SliderPos(kIdcVoiceVolume, volume_);
  dx.Check(kIdcVoiceXml, xml_);
  dx.ComboIndex(kIdcVoiceTag, tag_);
}

void CDlgMakeVoice::ShowLabels() {
  Item(kIdcVoiceRateLabel).SetText(std::to_string(ratePosition_ - 10));
  Item(kIdcVoiceVolumeLabel).SetText(std::to_string(volume_));
}

bool CDlgMakeVoice::Speak() {
  tts_.SelectVoice(tts_.FindVoice(Item(kIdcVoiceEngine).Text()));
  tts_.SetVolume(Item(kIdcVoiceVolume).Pos());
  tts_.SetRate(Item(kIdcVoiceRate).Pos() - 10);
  int start = -1, end = -1;
  Item(kIdcVoiceText).GetSel(&start, &end);
  // The selection offsets below index this UTF-16 string; they would not fit the UTF-8 bytes of a
  // Japanese text.
  const std::u16string text = Utf8ToUtf16(Item(kIdcVoiceText).Text());
  std::u16string spoken = text;
  base_ = 0;
  if (start >= 0 && start != end) {
    // In a text of 10 units, a selection from 3 to 7 sets base_ to 3 and speaks four units; an end
    // past the text is cut to its length. base_ later shifts word positions back into the full
    // text.
    const size_t from = size_t(std::min(start, end)), to = size_t(std::max(start, end));
    if (from < text.size()) {
      base_ = int(from);
      spoken = text.substr(from, std::min(to, text.size()) - from);
    }
  }
  wordSelections_.clear();
  const bool accepted = tts_.Speak(Item(kIdcVoiceXml).Check() == 1, spoken);
  if (!accepted) qxui::MessageBox(kVoiceTextProblem, qxui::kMbOk);
  // Set even if the engine refused the text. OnPlay then still starts the timer, and the first
  // tick that finds the engine idle restores the controls.
  speaking_ = true;
  return accepted;
}

void CDlgMakeVoice::OnPlay() {
  if (writing_) return;
  if (speaking_) {
    StopSpeaking(true);
    return;
  }
  Speak();
  EnableControls(false);
  SetTimer(kPlayTimer, kPlayTickMs);
}

void CDlgMakeVoice::OnTimer(int id) {
  if (id != kPlayTimer || !speaking_ || tts_.IsSpeaking()) return;
  OnSpeechEvent();  // the last words, should their message still be on its way
  // Must follow OnSpeechEvent, which discards words once speaking_ is false. Nothing needs
  // purging, as the speech ended by itself.
  StopSpeaking(false);
}

intptr_t CDlgMakeVoice::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg != qxui::kWmApp) return Dialog::OnMessage(msg, wParam, lParam);
  OnSpeechEvent();
  return 0;
}

// Empties the queue, so one message may handle several words and a later one find none. Words of a
// stopped speech are taken off too, which keeps them out of the next one.
void CDlgMakeVoice::OnSpeechEvent() {
  TtsWordEvent word;
  while (tts_.TakeWord(&word)) {
    if (!speaking_) continue;  // words of a speech already stopped
    const int start = base_ + word.position;
    const int end = start + word.length;
    Item(kIdcVoiceText).SetSel(start, end);
    Item(kIdcVoiceText).ScrollCaret();
    wordSelections_.emplace_back(start, end);
  }
}

void CDlgMakeVoice::StopSpeaking(bool purge) {
  if (purge) tts_.Stop();
  KillTimer(kPlayTimer);
  speaking_ = false;
  int start = -1, end = -1;
  Item(kIdcVoiceText).GetSel(&start, &end);
  // A last word left selected would make the next Speak read that word alone, so the selection
  // collapses to a caret.
  Item(kIdcVoiceText).SetSel(end, end);
  Item(kIdcVoiceText).ScrollCaret();
  EnableControls(true);
}

// Play stays enabled either way because it also stops a speech. Its label follows speaking_, so
// callers must set that flag first.
void CDlgMakeVoice::EnableControls(bool on) {
  for (int id : {kIdcVoiceEngine, kIdcVoiceRate, kIdcVoiceVolume, kIdcVoiceXml, kIdcVoiceTag, kIdcVoiceInsert,
                 kIdcVoiceReset, kIdcVoiceWrite})
    Item(id).Enable(on);
  Item(kIdcVoiceText).SetReadOnly(!on);
  if (on) {
    // The loop above has enabled the tag controls too; they are switched off again if the XML box
    // is not ticked.
    UpdateData(true);
    Item(kIdcVoiceTag).Enable(xml_ != 0);
    Item(kIdcVoiceInsert).Enable(xml_ != 0);
  }
  Item(kIdcVoicePlay).Enable(true);
  Item(kIdcVoicePlay).SetText(speaking_ ? "停止(&P)" : "再生(&P)");
}

void CDlgMakeVoice::OnInsertTag() {
  int start = -1, end = -1;
  Item(kIdcVoiceText).GetSel(&start, &end);
  // Works only at a plain caret, so ReplaceSel never overwrites selected text.
  if (start < 0 || start != end) return;
  const int index = Item(kIdcVoiceTag).CurSel();
  if (index < 0 || size_t(index) >= std::size(kVoiceTags)) return;
  Item(kIdcVoiceText).ReplaceSel(kVoiceTags[index].inserted);
}

void CDlgMakeVoice::OnReset() {
  if (qxui::MessageBox(kVoiceResetQuestion, qxui::kMbOkCancel) != qxui::kIdOk) return;
  // The defaults go to the state as well, so the reset holds without waiting for Close.
  state_.voice = voice_ = 0;
  state_.text = text_ = std::string();
  state_.ratePosition = ratePosition_ = 10;
  state_.volume = volume_ = 100;
  state_.xml = xml_ = 1;
  Item(kIdcVoiceRate).SetPos(ratePosition_);
  Item(kIdcVoiceVolume).SetPos(volume_);
  ShowLabels();
  Item(kIdcVoiceText).SetText(text_);
  Item(kIdcVoiceXml).SetCheck(xml_);
  Item(kIdcVoiceEngine).SetCurSel(tts_.GetCount() > 0 ? 0 : -1);
  EnableControls(true);
}

void CDlgMakeVoice::OnWriteFile() {
  if (writing_) return;
  const std::string path = qxui::ChooseSaveFile(std::string(), kVoiceFileFilter, kVoiceFileName, "wav");
  if (path.empty()) return;
  qxui::WaitCursor wait;
  // The speech goes to a temporary file beside the target, renamed over it
  // only once complete: a failure leaves an existing file as it was.
  qx::FileReplacer replacer;
  CWave wave;
  wave.SetFormat(kTtsOutputChannels, kTtsOutputRate, kTtsOutputBits);
  if (!replacer.Open(path) || wave.OpenWrite(replacer.TempPath().c_str()) != 0) {
    wave.Close();
    replacer.Abort();
    qxui::MessageBox(kVoiceWriteFailed, qxui::kMbOk);
    return;
  }
  tts_.SetOutput(&wave);
  // The wait below runs the window's messages: nothing in the dialog may
  // stop or restart the run before the file is complete.
  writing_ = true;
  EnableWriting(false);
  const bool spoken = Speak();
  if (spoken) qxui::WaitForThread(tts_.SynthesisThread(), qx::kInfinite);
  const bool written = tts_.FinishOutput();
  // wave is local to this method, so the engine is detached from it before it is closed and
  // destroyed.
  tts_.SetOutput(nullptr);
  speaking_ = false;
  writing_ = false;
  EnableWriting(true);
  // Closing comes before Commit so that a finished file replaces the target, and a failed close
  // counts as a failed write.
  const bool closed = wave.Close() == 0;
  // Speak has already shown its message for a refused text.
  if (!spoken) {
    replacer.Abort();
    return;
  }
  if (!written || !closed || !replacer.Commit()) {
    replacer.Abort();
    qxui::MessageBox(kVoiceWriteFailed, qxui::kMbOk);
  }
}

// The loop must follow EnableControls, which enables Play in either case. The template has no
// Cancel button, hence the Exists test.
void CDlgMakeVoice::EnableWriting(bool on) {
  EnableControls(on);
  for (int id : {kIdcVoicePlay, int(qxui::kIdOk), int(qxui::kIdCancel)})
    if (Item(id).Exists()) Item(id).Enable(on);
}

// OnOK and OnCancel both end here, so either way out keeps the settings. It does nothing during a
// write, while OnWriteFile is still waiting.
void CDlgMakeVoice::Close() {
  if (writing_) return;
  if (speaking_) StopSpeaking(true);
  if (!UpdateData(true)) return;
  state_.voice = voice_;
  state_.text = text_;
  state_.ratePosition = ratePosition_;
  state_.volume = volume_;
  state_.xml = xml_;
  state_.tag = tag_;
  EndDialog(qxui::kIdOk);
}

void CDlgMakeVoice::OnOK() {
  Close();
}

void CDlgMakeVoice::OnCancel() {
  Close();
}

// The first call creates the state and gives it to the document; later calls find it with the last
// text and settings.
void RunSpeechCreator(CDreampaintboxDoc& doc) {
  SpeechCreatorState* state = doc.Extensions().Find<SpeechCreatorState>();
  if (!state) {
    doc.Extensions().Adopt(std::make_unique<SpeechCreatorState>());
    state = doc.Extensions().Find<SpeechCreatorState>();
  }
  CDlgMakeVoice dialog(*state);
  dialog.DoModal();
}

}  // namespace qx::picture
