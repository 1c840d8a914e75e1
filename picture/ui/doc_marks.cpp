// The document's jumps (to a file, to a mark), its marks and the selection
// commands of the Edit menu and the thumbnail menu.
#include <algorithm>

#include "common/suite/suite.h"
#include "common/ui/about_dlg.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/document.h"
#include "picture/ui/utility_dialogs.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {
// The guide, installed as share/Dreampaintbox/dreampaintbox.html beside the
// program's bin/ (and beside the executable in the build tree).
constexpr const char* kInstalledName = "Dreampaintbox";
constexpr const char* kGuideFile = "dreampaintbox.html";
}  // namespace

void CDreampaintboxDoc::RegisterMarkCommands() {
  auto resetScroll = [this] {
    if (core_.Environment().Config().resetScrollOnMove) core_.ViewFrame().View().ResetScrollPosition();
  };
  auto current = [this] {
    qx::MutexLock lock(core_.DocumentMutex());
    return core_.currentItem;
  };
  auto thumbnails = [this] { return (core_.Environment().Config().viewMode & 1) != 0; };

  // Jump to file: a thumbnail page in thumbnail view, else a list position.
  AddCommand(cmd::kGoToFile, [this, resetScroll, thumbnails] {
    const CommandFacts f = core_.Navigation().Facts();
    if (f.itemCount <= 0) return;
    CDlgPage dialog;
    if (thumbnails()) {
      dialog.maximum = LastThumbnailPage(f.itemCount, f.thumbPerPage, f.thumbLevel);
      dialog.number = f.thumbPage;
    } else {
      dialog.maximum = f.itemCount - 1;
      dialog.number = f.currentItem;
    }
    if (dialog.DoModal() != qxui::kIdOk) return;
    if (thumbnails()) {
      core_.Thumbnails().thumbPage = dialog.number;
      core_.ShowCurrentItem(1);
    } else {
      resetScroll();
      core_.GoToItem(dialog.number);
    }
  });
  AddCommand(cmd::kGoToMark, [this, resetScroll] {
    CDlgMarkJump dialog(&core_);
    if (dialog.DoModal() != qxui::kIdOk) return;
    if (dialog.mark < 0 || dialog.mark >= core_.Marks().markCount) return;
    const int32_t index = core_.Marks().marks[static_cast<size_t>(dialog.mark)];
    {
      qx::MutexLock lock(core_.DocumentMutex());
      if (!core_.ValidIndex(index)) return;
    }
    resetScroll();
    core_.GoToItem(index);
  });
  AddCommand(cmd::kMark, [this, current] {
    CDlgMarking dialog;
    if (dialog.DoModal() != qxui::kIdOk) return;
    switch (dialog.operation) {
      case 0: core_.Marks().AddMark(current()); break;
      case 1: core_.Marks().RemoveMarksOf(current()); break;
      default: core_.Marks().markCount = 0; break;
    }
  });

  // Select / deselect the current item.
  AddCommand(cmd::kSelectFile, [this, current, thumbnails] {
    const int32_t i = current();
    if (thumbnails()) {
      core_.ViewFrame().View().ChangeSets([i](ListSets& s) { s.ToggleSelection(i); });
      core_.Thumbnails().RedrawSelectionCaptions();
      return;
    }
    core_.ViewFrame().View().ChangeSets([i](ListSets& s) { s.ToggleSelection(i, false); });
    core_.GoToItem(i);
  });
  // Select or deselect from the anchor to the current item.
  AddCommand(cmd::kSelectFileRange, [this, current, thumbnails] {
    const int32_t i = current();
    bool changed = false;
    const bool thumbs = thumbnails();
    core_.ViewFrame().View().ChangeSets([i, thumbs, &changed](ListSets& s) {
      changed = s.SelectRange(i);
      if (changed && !thumbs) s.ClearCutAndCopySets();
    });
    if (!changed) return;
    if (thumbs) {
      core_.Thumbnails().RedrawSelectionCaptions();
    } else {
      core_.GoToItem(i);
    }
  });
  AddCommand(cmd::kSelectAllFiles, [this, current, thumbnails] {
    int32_t count;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      count = core_.itemCount;
    }
    core_.ViewFrame().View().ChangeSets([count](ListSets& s) {
      s.SelectAll(count);
      s.ClearCutAndCopySets();
    });
    if (thumbnails()) {
      core_.Thumbnails().RedrawSelectionCaptions();
    } else {
      core_.GoToItem(current());
    }
  });
  AddCommand(cmd::kDeselectAllFiles, [this, current] {
    core_.ViewFrame().View().ChangeSets([](ListSets& s) {
      s.ClearSelection();
      s.ClearCutAndCopySets();
    });
    core_.GoToItem(current());
  });
  // The guide: our HTML page, in the desktop's browser.
  AddCommand(cmd::kGuide, [] { qxui::OpenUrl(qxui::FileUrlOf(qx::ProgramDataFile(kInstalledName, kGuideFile))); });
  // The version dialog has no update rule: it is always there.
  OnCommand(cmd::kAbout, [this] {
    if (AssignCommandToExtBar(cmd::kAbout)) return;
    CAboutDlg about;
    about.DoModal();
  });
  // The thumbnail menu's copy: the selection goes into the copy set.
  OnCommand(cmd::kThumbCopy, [this] {
    core_.ViewFrame().View().ChangeSets([](ListSets& s) { s.CopySelectionToCopySet(); });
    core_.Thumbnails().RedrawSelectionCaptions();
  });
}

}  // namespace qx::picture
