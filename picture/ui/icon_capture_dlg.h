// CDlgExeDllCap (dialog 274, "リソースアイコンのキャプチャー"): the icons of a
// program or library file into the picture list. The document keeps one for
// its whole life; the opener writes the file's path and the start index and
// runs it modally.
//
// The icons come from picture/capture's resource reader; the chosen one is
// shown at the chosen size, and "画像の取り込み(&I)" saves it as PNG data (in
// a temporary ".bmp", which the picture loader reads by its content) that
// joins the list after the item shown before, so several icons, or one at
// several sizes, follow one another.
#pragma once

#include <cstdint>
#include <string>

#include "picture/capture/resource_icons.h"
#include "ui/dialog.h"

namespace qx::picture {

class CDreampaintboxApp;

inline constexpr int kIddExeDllCap = 274;
inline constexpr int kIdcIconNumber = 1413;
inline constexpr int kIdcIconSize = 1414;
inline constexpr int kIdcIconShown = 1687;
inline constexpr int kIdcIconCapture = 1327;

inline constexpr char kNoIconsText[] = "取り込み可能なアイコンはありません";

// The sizes of the size list, in its order.
inline constexpr int32_t kIconSides[] = {256, 48, 32, 16};

class CDlgExeDllCap : public qxui::Dialog {
 public:
  explicit CDlgExeDllCap(CDreampaintboxApp* app);
  static const qxui::DialogTemplate& Template();

  // Sets the file and the start index, then runs modally.
  int Run(const std::string& path, int32_t start);

  std::string filePath;
  int32_t startIndex = -1;  // the item after which the next capture goes (-1: an empty list)
  int32_t iconNumber = 0;   // the number list's selection
  int32_t sizeChoice = 0;   // the size list's selection

  // The picture shown now (empty when none could be had).
  const IconPixels& Shown() const { return shown_; }

  // Saves the pixels as PNG data through the program's encoder table (the
  // PNG encoder; the first one when the table has none): true when the
  // whole file was written.
  static bool SaveIconPicture(const std::string& path, const IconPixels& icon);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ShowIcon();
  void Capture();

  CDreampaintboxApp* app_;
  ResourceIconSet icons_;
  IconPixels shown_;
};

}  // namespace qx::picture
