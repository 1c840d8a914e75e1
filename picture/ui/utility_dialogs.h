// The picture program's small dialogs through which the document's commands
// ask for a value: a file or page number (139), a marking operation (227), a
// mark to jump to with its preview (229), an extended tool bar slot (192). Each holds its values in public
// members that the command sets before and reads after the modal run.
#pragma once

#include <cstdint>
#include <string>

#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::picture {

class PictureDocument;

inline constexpr int kIdcPageNumber = 1015;
inline constexpr int kIdcPageSpin = 1016;
inline constexpr int kIdcMarkingOperation = 1345;
inline constexpr int kIdcMarkNumber = 1346;
inline constexpr int kIdcMarkSpin = 1347;
inline constexpr int kIdcMarkFileNumber = 1355;
inline constexpr int kIdcMarkPreview = 1356;
inline constexpr int kIdcMarkInput = 1042;  // the hidden default button: Enter in the number

inline constexpr int kIdcExBarSlot = 1206;
inline constexpr int kIdcExBarNew = 2345;
inline constexpr int kIdcExBarCurrent = 2346;

inline constexpr int kIdcRatio = 1052;
inline constexpr int kIdcSizeWidth = 1005;
inline constexpr int kIdcSizeWidthGiven = 1006;
inline constexpr int kIdcSizeHeightGiven = 1007;
inline constexpr int kIdcSizeHeight = 1008;

inline constexpr const char* kWrongValueText = "正しい値を入力して下さい";

// "移動 - 指定ファイルへ": a number from 0 to maximum.
class CDlgPage : public qxui::Dialog {
 public:
  explicit CDlgPage(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t number = 0;   // in and out
  int32_t maximum = 0;  // set by the caller

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "マーキング": 0 mark the current item, 1 remove its marks, 2 remove all.
class CDlgMarking : public qxui::Dialog {
 public:
  explicit CDlgMarking(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t operation = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "移動 - 指定マークへ": a mark number (kept below the document's mark
// count) with the list position it holds and a preview of that file.
class CDlgMarkJump : public qxui::Dialog {
 public:
  explicit CDlgMarkJump(PictureDocument* doc, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t mark = 0;  // out

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;

 private:
  // Reads the number, keeps it in range and draws the preview again.
  bool TakeNumber();
  void DrawPreview(int width, int height);

  PictureDocument* doc_;
  qxui::Canvas preview_;
  int32_t previewMark_ = -1;
};

// "拡張ツールバーに登録": the slot a command is bound to.
class CDlgSetExBar : public qxui::Dialog {
 public:
  explicit CDlgSetExBar(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t slotCount = 1;           // the buttons offered (1 .. 26)
  int32_t commandId = 0;           // the command to bind
  uint16_t slotCommands[26] = {};  // each slot's present command
  int32_t slot = 0;                // out: the chosen slot

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ShowCurrent();
};

// "その他の倍率": the view's other zoom ratio in percent (1 .. 10000).
class CDlgRatioInput : public qxui::Dialog {
 public:
  explicit CDlgRatioInput(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  double ratio = 100.0;

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "幅と高さで指定": the size the view shows the picture at; each side given
// or left to follow the other (1 .. 99999).
class CDlgSizeInput : public qxui::Dialog {
 public:
  explicit CDlgSizeInput(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t widthGiven = 1;
  int32_t heightGiven = 1;
  int32_t width = 640;
  int32_t height = 480;

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override;
};

}  // namespace qx::picture
