#include "cutter/ui/file_info_command.h"

#include "common/file_info_dlg.h"
#include "cutter/core/command_rules.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"

namespace qx::cutter {

void ShowCurrentFileInfo(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  if (!view) return;
  const CutList& list = view->List();
  if (list.current < 0 || list.current >= list.Count()) return;
  const CutItem& item = list.At(list.current);
  CDlgFileInfo dlg(view);
  qx::FileInfoInput& in = dlg.input;
  in.path = item.path;
  in.duration = item.listEnd - item.listStart;
  in.kind = item.kind;
  switch (item.kind) {
    case kInfoKindSystem:
    case kInfoKindSystemAvi:
      in.videoFormat = &doc.dshow.videoFormat;
      in.audioFormat = &doc.dshow.audioFormat;
      in.frameRate = doc.dshow.framesPerSecond;
      break;
    case kInfoKindQxv: break;
    case kInfoKindWindowsMedia:
    case kInfoKindMedia:
      in.videoFormat = &doc.mf.videoHeader;
      in.audioFormat = &doc.mf.outputAudioFormat;
      in.frameRate = doc.mf.framesPerSecond;
      in.videoFourCC = doc.mf.videoCodec;
      in.audioCodecCode = doc.mf.audioCodecId;
      in.audioChannels = doc.mf.nativeChannels;
      in.audioBits = doc.mf.nativeBits;
      break;
    default:
      in.kind = kInfoKindOther;
      in.pictureWidth = item.width;
      in.pictureHeight = item.height;
      break;
  }
  dlg.DoModal();
}

void RegisterFileInfoCommand(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  d->OnCommand(kCmdFileInfo, [d] { ShowCurrentFileInfo(*d); });
  d->OnUpdate(kCmdFileInfo, [d](qxui::CmdUI& ui) {
    CommandLook look;
    if (DocumentCommandLook(ui.id, CommandStateOf(*d), &look)) ui.Enable(look.enabled);
  });
}

}  // namespace qx::cutter
