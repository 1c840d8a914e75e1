// Command 32773 "ファイル情報の表示(&I)...": the file information dialog
// (common/ui/file_info_dlg.h) for the current item, with what its reader knows.
#pragma once

class CDShowReader;
class CMfReader;

namespace qx {
struct FileInfoInput;
}

namespace qx::cutter {

class CQXVEditDoc;

void RegisterFileInfoCommand(CQXVEditDoc& doc);
// Shows the dialog for the current item (nothing without one).
void ShowCurrentFileInfo(CQXVEditDoc& doc);
// The formats the reader of in.kind knows (the system reader for kinds 1
// and 2, the media reader for 4 and 5); false for any other kind.
bool FillReaderFormats(qx::FileInfoInput& in, const CDShowReader& system, const CMfReader& media);

}  // namespace qx::cutter
