// Command 32773 "ファイル情報の表示(&I)...": the file information dialog
// (common/file_info_dlg.h) for the current item, with what its reader knows.
#pragma once

namespace qx::cutter {

class CQXVEditDoc;

void RegisterFileInfoCommand(CQXVEditDoc& doc);
// Shows the dialog for the current item (nothing without one).
void ShowCurrentFileInfo(CQXVEditDoc& doc);

}  // namespace qx::cutter
