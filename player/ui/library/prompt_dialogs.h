// The player's small prompt dialogs: a one-line text input (315), a
// warning with a "don't warn again" tick (342), the four-answer question
// (341), the choice of how files enter the library (361) and the choice of
// the sound output device (345). Callers fill the fields, DoModal and read
// them back; any thread may show them (the interface layer runs them on the
// interface thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/dialog.h"

namespace qx::player {

inline constexpr int kIddAdrInput = 315;
inline constexpr int kIdcAdrLabel = 1082;
inline constexpr int kIdcAdrEdit = 1042;

inline constexpr int kIddButton2 = 342;
inline constexpr int kIdcButton2Icon = 1090;
inline constexpr int kIdcButton2Text = 1091;
inline constexpr int kIdcButton2Check = 1089;

inline constexpr int kIddButton4 = 341;
inline constexpr int kIdcButton4Icon = 1087;
inline constexpr int kIdcButton4Text = 1088;
inline constexpr int kIdcButton4Yes = 1083;
inline constexpr int kIdcButton4No = 1084;
inline constexpr int kIdcButton4YesAll = 1085;
inline constexpr int kIdcButton4NoAll = 1086;

inline constexpr int kIddSelect = 361;
inline constexpr int kIdcSelectList = 1112;

inline constexpr int kIddSoundSel = 345;
inline constexpr int kIdcSoundSelList = 1097;
inline constexpr const char* kDefaultPlaybackDevice = "規定の再生デバイス";

class CDlgAdrInput : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgAdrInput(qxui::Window* parent = nullptr);

  std::string caption = "接続先アドレスの追加";
  std::string input;
  std::string label = "アドレス";

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

class CDlgButton2 : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgButton2(qxui::Window* parent = nullptr);

  int check = 0;
  std::string message;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// Ends with 0 ("はい"), 1 ("いいえ"), 2 ("全てはい") or 3 ("全ていいえ"); Esc
// and the close box (and Enter, as OK) answer "いいえ", so that closing it
// never overwrites.
class CDlgButton4 : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgButton4(qxui::Window* parent = nullptr);

  std::string message;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// The choice (0 copy, 1 move, 2 link) is kept for the whole run.
class CDlgSelect : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgSelect(qxui::Window* parent = nullptr);

  static int32_t Choice() { return choice_.load(); }
  static void ResetChoice() { choice_ = 0; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  static std::atomic<int32_t> choice_;
};

// Item 0 is the default device; items 1.. the outputs after the list's
// first (the primary device, which the default stands for).
class CDlgSoundSel : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgSoundSel(qxui::Window* parent = nullptr);

  int32_t deviceNumber = -1;
  std::string deviceName;
  // The output list (null: PlayerOutputDevices).
  std::function<std::vector<std::string>()> listDevices;

  // The item a device number and name select among the outputs.
  static int32_t SelectionFor(const std::vector<std::string>& outputs, int32_t number, const std::string& name);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

}  // namespace qx::player
