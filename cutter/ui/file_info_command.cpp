/*
 * Shows a modal information dialog for the list's current item. The path, length and kind come
 * from the item itself, and the kind then decides which of the document's two readers adds its
 * formats. Whether the command is enabled is looked up in the shared command rules.
 */
#include "cutter/ui/file_info_command.h"

#include "common/ui/file_info_dlg.h"
#include "cutter/core/command_rules.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"

namespace qx::cutter {

void ShowCurrentFileInfo(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  if (!view) return;
  const CutList& list = view->Session().List();
  if (list.current < 0 || list.current >= list.Count()) return;
  const CutItem& item = list.At(list.current);
  CDlgFileInfo dlg(view);
  qx::FileInfoInput& in = dlg.input;
  in.path = item.path;
  in.duration = item.listEnd - item.listStart;
  in.kind = item.kind;
  // The call comes first in the condition because it also fills the input. A QXV item gets no
  // reader data but keeps its kind, while any other unserved kind is shown as "other" with the
  // item's own picture size.
  if (!FillReaderFormats(in, doc.dshow, doc.mf) && in.kind != kInfoKindQxv) {
    in.kind = kInfoKindOther;
    in.pictureWidth = item.width;
    in.pictureHeight = item.height;
  }
  dlg.DoModal();
}

bool FillReaderFormats(qx::FileInfoInput& in, const CDShowReader& system, const CMfReader& media) {
  switch (in.kind) {
    case kInfoKindSystem:
    case kInfoKindSystemAvi:
      // Pointers into the reader, not copies: the reader must outlive every use of the input.
      in.videoFormat = &system.videoFormat;
      in.audioFormat = &system.audioFormat;
      in.frameRate = system.framesPerSecond;
      return true;
    case kInfoKindWindowsMedia:
    case kInfoKindMedia:
      in.videoFormat = &media.videoHeader;
      in.audioFormat = &media.outputAudioFormat;
      in.frameRate = media.framesPerSecond;
      in.videoFourCC = media.videoCodec;
      in.audioCodecCode = media.audioCodecId;
      in.audioChannels = media.nativeChannels;
      in.audioBits = media.nativeBits;
      return true;
    default: return false;
  }
}

void RegisterFileInfoCommand(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  d->OnCommand(kCmdFileInfo, [d] { ShowCurrentFileInfo(*d); });
  d->OnUpdate(kCmdFileInfo, [d](qxui::CmdUI& ui) {
    CommandLook look;
    // An id unknown to the rules leaves the command's state untouched.
    if (DocumentCommandLook(ui.id, CommandStateOf(*d), &look)) ui.Enable(look.enabled);
  });
}

}  // namespace qx::cutter
