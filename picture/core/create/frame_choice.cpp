/*
 * Walks the picture list by the chosen rule and appends one item and page pair per frame, in
 * order; an unknown choice gives an empty list.
 */
#include "picture/core/create/frame_choice.h"

namespace qx::picture {

namespace {

void AddPages(const CreatorSource& source, int32_t item, std::vector<ChoiceFrame>* out) {
  // The shown item or a selected one may lie outside the list; it adds nothing and the walk goes
  // on.
  if (item < 0 || item >= source.ItemCount()) return;
  const int32_t pages = source.PageCount(item);
  for (int32_t p = 0; p < pages; ++p) out->push_back({item, p});
}

}  // namespace

std::vector<ChoiceFrame> ListChoiceFrames(int32_t choice, const CreatorSource& source) {
  std::vector<ChoiceFrame> frames;
  switch (choice) {
    case kChoiceAllFiles:
      for (int32_t i = 0; i < source.ItemCount(); ++i) AddPages(source, i, &frames);
      break;
    case kChoiceShownFile: AddPages(source, source.ShownItem(), &frames); break;
    case kChoiceShownPicture: {
      const int32_t item = source.ShownItem();
      if (item >= 0 && item < source.ItemCount()) frames.push_back({item, source.ShownPage()});
      break;
    }
    case kChoiceSelection:
      for (int32_t item : source.Selection()) AddPages(source, item, &frames);
      break;
    default: break;
  }
  return frames;
}

}  // namespace qx::picture
