#include "picture/ui/color_dialog.h"

#include "ui/prompt.h"
#include "ui/window.h"

namespace qx::picture {

int CMyColorDialog::DoModal() {
  return qxui::ChooseColor(&colour_, caption) ? qxui::kIdOk : qxui::kIdCancel;
}

}  // namespace qx::picture
