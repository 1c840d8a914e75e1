#include "cutter/ui/cutter_doc.h"

#include "cutter/ui/cutter_view.h"

namespace qx::cutter {

CQXVEditDoc::CQXVEditDoc() = default;

bool CQXVEditDoc::OnNewDocument() {
  return true;
}

CQXVEditView* CQXVEditDoc::View() const {
  return dynamic_cast<CQXVEditView*>(FirstView());
}

}  // namespace qx::cutter
