/*
 * Takes the lossless cut from the menu to a running job. The first item of the marked range
 * settles the container, the user picks a path, and the session receives that path only after the
 * overwrite question and the write test. Leaving at an earlier step starts no job.
 */
#include "cutter/ui/lossless_command.h"

#include <cstdio>
#include <memory>

#include "cutter/export/lossless_export.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "platform/file.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

struct LosslessOutput {
  const char* title;
  const char* filter;
  const char* extension;
};

void RunLosslessCommand(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  // An empty list must be turned away here, because the mapped index is passed to At below.
  if (!view || view->JobRunning() || view->Session().List().Empty()) return;
  double startMark = -1, endMark = -1;
  view->Session().Marks(&startMark, &endMark);
  // The kind of the range's first item chooses the container.
  const CutList& list = view->Session().List();
  const int32_t kind = list.At(MapLosslessRange(list, startMark, endMark).firstItem).kind;
  // Kinds other than these two go to AVI. The title also serves as the proposed file name.
  const LosslessOutput out = kind == kKindQxv            ? LosslessOutput{kNewQxvName, "QXVファイル|*.qxv", "qxv"}
                             : kind == kKindWindowsMedia ? LosslessOutput{kNewWmvName, "WMVファイル|*.wmv", "wmv"}
                                                         : LosslessOutput{kNewAviName, "AVIファイル|*.avi", "avi"};
  std::string path = qxui::ChooseSaveFile(out.title, out.filter, SaveChooserStart(list, out.title), out.extension);
  if (path.empty()) return;
  // Must precede the existence test, so that "clip" is checked as "clip.avi", the name really
  // written.
  path = WithExtension(path, out.extension);
  // Opening the file is the existence test. It is closed at once, so this handle is gone before
  // the write test creates and removes the same name.
  if (std::FILE* f = qx::OpenRegularFileStream(path)) {
    std::fclose(f);
    if (qxui::MessageBox(kOverwriteText, qxui::kMbYesNo | qxui::kMbIconWarning) != qxui::kIdYes) return;
  }
  // Must follow the user's consent, since the test removes the file it made.
  if (!OutputWritable(path)) {
    qxui::MessageBox(kNotWritableText);
    return;
  }
  view->Session().StartLosslessCut(path);
}

}  // namespace

void RegisterLosslessCommand(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  doc.OnCommand(kCmdLosslessCut, [d] { RunLosslessCommand(*d); });
  doc.OnUpdate(kCmdLosslessCut, [d](qxui::CmdUI& ui) {
    CQXVEditView* view = d->View();
    // Without a view the command is disabled and the session is not touched.
    ui.Enable(view && LosslessCommandEnabled(view->Session().List(), view->Session().GetCutRange(), view->JobRunning(),
                                             view->Session().AudioTrackMode()));
  });
}

}  // namespace qx::cutter
