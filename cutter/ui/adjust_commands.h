// The Options menu's adjustment commands: trimming, aspect ratio, video
// adjustment, noise filter, equaliser and audio offset, each opening its
// dialog (adjust_dialogs.h) and bringing the readers, the picture and the
// title up to date afterwards.
#pragma once

namespace qx::cutter {

class CQXVEditDoc;
class CQXVEditView;

void RegisterAdjustCommands(CQXVEditDoc& doc);

// The trimming command: the whole picture is shown while the dialog is open,
// and the crop overlay shows the rectangle over it.
void RunTrimming(CQXVEditDoc& doc, CQXVEditView& view);

}  // namespace qx::cutter
