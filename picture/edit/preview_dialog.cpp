/*
 * Turns slider movement into preview messages. Slider notifications refresh the values and labels,
 * and the end of a tracking goes through PostIfChanged, while the check box and the opening call
 * Post directly. Both routes meet in Post, which records the tuple in lastPosted, the state that
 * filters out repeats.
 */
#include "picture/edit/preview_dialog.h"

#include <algorithm>
#include <string>

#include "ui/app.h"
#include "ui/window.h"

namespace qx::picture {

CPreviewDialog::CPreviewDialog(const qxui::DialogTemplate& resource, Spec spec, qxui::Window* parent)
    : Dialog(resource, parent), spec_(std::move(spec)) {
  for (const Slider& s : spec_.sliders) values.push_back(s.opening);
  lastPosted = spec_.off;
  for (const Slider& s : spec_.sliders) {
    OnNotify(s.id, qxui::kNotifyScroll, [this] {
      ReadSliders();
      if (spec_.boundLabels) UpdateData(false);
      const int code = LastScrollCode();
      if (code == qxui::kTbThumbPosition || code == qxui::kTbEndTrack) PostIfChanged();
    });
  }
  OnCommand(kIdcPreview, [this] {
    if (!UpdateData(true)) return;
    if (preview && spec_.rereadOnClick) ReadSliders();
    // Not compared with lastPosted: setting the box again with the sliders unmoved has to post,
    // since clearing it posted the off tuple.
    Post(preview ? Packed() : spec_.off);
  });
}

void CPreviewDialog::PostIfChanged() {
  if (!preview) return;
  const PreviewTuple t = Packed();
  if (t != lastPosted) Post(t);
}

PreviewTuple CPreviewDialog::Packed() const {
  return PreviewTuple{values.empty() ? 0 : values[0], values.size() > 1 ? values[1] : 0};
}

void CPreviewDialog::ReadSliders() {
  for (size_t i = 0; i < spec_.sliders.size(); ++i) {
    values[i] = Item(spec_.sliders[i].id).Pos();
    Item(spec_.sliders[i].labelId).SetText(std::to_string(values[i]));
  }
}

bool CPreviewDialog::OnInitDialog() {
  for (size_t i = 0; i < spec_.sliders.size(); ++i) {
    const Slider& s = spec_.sliders[i];
    values[i] = s.opening;
    qxui::Control c = Item(s.id);
    c.SetRange(s.lo, s.hi);
    // A range of -100 to 100 gives a page of 40; 0 to 3 would give 0, so the page is held to at
    // least 1.
    c.SetPageSize(s.page > 0 ? s.page : std::max(1, (s.hi - s.lo) / 5));
    c.SetPos(s.opening);
    Item(s.labelId).SetText(std::to_string(s.opening));
  }
  Dialog::OnInitDialog();
  // Without a post at opening, a first tracking that ends on values equal to the off tuple posts
  // nothing.
  lastPosted = spec_.off;
  if (spec_.postsAtOpening && preview) Post(Packed());
  return true;
}

void CPreviewDialog::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcPreview, preview);
}

void CPreviewDialog::Post(const PreviewTuple& t) {
  lastPosted = t;
  if (post_) {
    post_(spec_.message, t.wParam, t.lParam);
    return;
  }
  qxui::Application* app = qxui::Application::Instance();
  if (qxui::Window* main = app ? app->MainWindow() : nullptr) main->PostMessage(spec_.message, t.wParam, t.lParam);
}

}  // namespace qx::picture
