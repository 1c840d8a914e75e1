// Dialog 156 "アイコンの作成": an icon of up to ten images, each from its own
// file and page of the document, with a live preview of every image.
#pragma once

#include <array>
#include <cstdint>

#include "picture/core/create/icon_creator.h"
#include "picture/core/icon/icon_file.h"
#include "picture/create/creator_work.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::picture {

class CDreampaintboxDoc;

inline constexpr int kIddMakeIcon = 156;
inline constexpr int kIdcIconKind = 1079;
inline constexpr int kIdcSourceFile = 1080, kIdcSourceFileSpin = 1081;
inline constexpr int kIdcSourcePage = 1083, kIdcSourcePageSpin = 1084;
inline constexpr int kIdcCreatorInput = 1042;
// Posted by the source spins when they change: the boxes are applied.
inline constexpr uint32_t kWmApplySource = qxui::kWmApp + 0x15;

class CDlgMakeIcon : public qxui::Dialog {
 public:
  // source outlives the dialog; nearest: resize pages with nearest neighbour.
  CDlgMakeIcon(CreatorSource& source, int32_t nearest, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  const std::array<IconKindRecord, kIconKindCount>& Records() const { return records_; }
  const qxui::Canvas& Preview(int kind) const { return previews_[size_t(kind)]; }
  // Renderings since the dialog opened (previews made again).
  int32_t RenderCount() const { return renders_; }
  double Scale() const { return scale_; }
  CIconFile& Icon() { return icon_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void ShowSelected();
  void ApplyInput();
  void RenderPreviews();
  void EnableSources();

  CreatorSource& source_;
  int32_t nearest_;
  std::array<IconKindRecord, kIconKindCount> records_{};
  std::array<IconKindRecord, kIconKindCount> rendered_{};
  std::array<qxui::Canvas, kIconKindCount> previews_;
  bool force_ = true;
  double scale_ = 1.0;
  int32_t renders_ = 0;
  CIconFile icon_;
  // exchanged values
  int kind_ = 0, file_ = 0, page_ = 0;
};

// Command kCreateIcon: the icon creator on the document.
void RunIconCreator(CDreampaintboxDoc& doc);

}  // namespace qx::picture
