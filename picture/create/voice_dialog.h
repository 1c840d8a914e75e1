// Dialog 246 "音声合成ファイルの作成": the speech file creator of command
// kCreateVoice. A voice, its rate and volume and a text (with the creator's tags
// when allowed) are read aloud, each word selected in the text as its sound
// reaches the player, or written as a 44,100 Hz 16-bit stereo WAV file. The
// voice and the accepted state live with the document.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "picture/core/speech/tts_ex.h"
#include "picture/ui/document.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddMakeVoice = 246;
inline constexpr int kIdcVoiceEngine = 1365, kIdcVoiceRate = 1366, kIdcVoiceVolume = 1368;
inline constexpr int kIdcVoiceRateLabel = 1370, kIdcVoiceVolumeLabel = 1371;
inline constexpr int kIdcVoiceText = 1272, kIdcVoiceXml = 1372, kIdcVoiceTag = 1374, kIdcVoiceInsert = 1373;
inline constexpr int kIdcVoicePlay = 1327, kIdcVoiceWrite = 1364, kIdcVoiceReset = 1399;

inline constexpr const char* kVoiceTextProblem =
    "テキスト内容に問題があります。\n\nXMLタグの使い方等を確認して下さい。";
inline constexpr const char* kVoiceResetQuestion = "現在の設定を破棄して初期化します";
inline constexpr const char* kVoiceWriteFailed = "書き込みに失敗しました";
inline constexpr const char* kVoiceFileFilter = "WAV形式 (*.wav)|*.wav|";
inline constexpr const char* kVoiceFileName = "音声合成ファイル";

// The voice and the dialog's accepted state, kept with the document.
class SpeechCreatorState : public DocumentExtension {
 public:
  SpeechCreatorState() { tts.Create(); }
  CTtsEx tts;
  int voice = 0;
  std::string text;
  int ratePosition = 10;  // rate = position - 10
  int volume = 100;
  int xml = 1;
  int tag = 0;
};

class CDlgMakeVoice : public qxui::Dialog {
 public:
  explicit CDlgMakeVoice(SpeechCreatorState& state, qxui::Window* parent = nullptr);
  ~CDlgMakeVoice() override;
  static const qxui::DialogTemplate& Template();

  void OnPlay();
  // Speaks the selection (or the whole text) with the chosen voice; false
  // when the voice refused it (after the message).
  bool Speak();
  void StopSpeaking(bool purge);
  void EnableControls(bool on);
  void OnInsertTag();
  void OnReset();
  void OnWriteFile();
  void OnSpeechEvent();

  bool Speaking() const { return speaking_; }
  bool Writing() const { return writing_; }
  // The selections the spoken words made, in order (start, end).
  const std::vector<std::pair<int, int>>& WordSelections() const { return wordSelections_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnTimer(int id) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ShowLabels();
  // Every control, Play, OK and Cancel included, while a file is written.
  void EnableWriting(bool on);
  void Close();

  SpeechCreatorState& state_;
  CTtsEx& tts_;
  int base_ = 0;
  bool speaking_ = false;
  bool writing_ = false;
  std::vector<std::pair<int, int>> wordSelections_;
  // exchanged values
  int voice_ = 0;
  std::string text_;
  int ratePosition_ = 10;
  int volume_ = 100;
  int xml_ = 1;
  int tag_ = 0;
};

// Runs the creator modally (command kCreateVoice).
void RunSpeechCreator(CDreampaintboxDoc& doc);

}  // namespace qx::picture
