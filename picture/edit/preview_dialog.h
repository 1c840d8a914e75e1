// The filters' parameter dialogs with a live preview share this base: their
// values come from sliders (each with a label showing its value as "%d"),
// the preview flag is bound to check box 1021 "プレビュー(&P)" and carries
// over from one opening to the next, and the dialog never touches pixels:
// it posts its values as a preview message to the main window, which the
// document's preview function answers.
//
// A slider notification reads every slider into the values and rewrites the
// labels; only at the end of a drag or of any tracking (kTbThumbPosition,
// kTbEndTrack), with the preview flag set and values that differ from the
// tuple posted last in this opening, does it post, so a drag ends in one
// preview. Clicking the check box posts the values (set) or the off tuple
// (clear). At each opening the values take their opening positions and the
// last posted tuple is forgotten (it becomes the off tuple); a dialog that
// posts at opening does so then when the flag is set. OK and Cancel post
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIdcPreview = 1021;

// A preview message's two parameters.
struct PreviewTuple {
  intptr_t wParam = 0;
  intptr_t lParam = 0;
  bool operator==(const PreviewTuple&) const = default;
};

class CPreviewDialog : public qxui::Dialog {
 public:
  struct Slider {
    int id, labelId;
    int32_t lo, hi;
    int32_t page;     // 0: the slider's default, a fifth of its range
    int32_t opening;  // the value at every opening
  };
  struct Spec {
    uint32_t message;  // WM_APP + n
    std::vector<Slider> sliders;
    PreviewTuple off;  // asks for the unchanged picture
    bool postsAtOpening = false;
    // The box's click reads the sliders again before it posts the values.
    bool rereadOnClick = false;
    // The labels are bound fields: the data exchange rewrites them after
    // each slider notification.
    bool boundLabels = false;
  };
  // Where previews go: by default posted to the program's main window.
  using PostTarget = std::function<void(uint32_t message, intptr_t wParam, intptr_t lParam)>;

  CPreviewDialog(const qxui::DialogTemplate& resource, Spec spec, qxui::Window* parent = nullptr);
  void SetPostTarget(PostTarget target) { post_ = std::move(target); }

  // One value per slider, in the order of the dialog's Spec.sliders.
  std::vector<int32_t> values;
  int32_t preview = 1;
  PreviewTuple lastPosted;

  uint32_t Message() const { return spec_.message; }
  const PreviewTuple& Off() const { return spec_.off; }
  // The tuple the values post: the first value and the second (or 0).
  virtual PreviewTuple Packed() const;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void ReadSliders();
  // The end of a tracking: the values posted when the flag is set and they
  // differ from the tuple posted last.
  void PostIfChanged();

 private:
  void Post(const PreviewTuple& t);
  Spec spec_;
  PostTarget post_;
};

}  // namespace qx::picture
