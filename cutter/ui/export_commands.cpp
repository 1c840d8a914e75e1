/*
 * Runs the export commands of the document: cut, video track, reversed cut, sound track, and the
 * abort of a running job. A start command asks for a format, stores the speed change in the
 * document, asks for a file, tests that it can be written, and then hands path and format to the
 * view's session, which starts the job. Cancelling at any of these steps ends the command before a
 * job starts. The update rules are separate functions over the cut list and the selected range, so
 * they open no dialog and change nothing.
 */
#include "cutter/ui/export_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cutter/core/movie_list.h"
#include "cutter/export/audio_output.h"
#include "cutter/export/qxv_export.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/select_dialog.h"
#include "engine/media/avout/wmv_writer.h"
#include "platform/file.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

// The row order matters: the dialog shows the rows in this order and its selected index is used
// directly as the index into this table. Extensions carry no dot, because WithExtension puts it
// in.
constexpr MovieOutput kOutputs[] = {
    {kExportQxv, "QXV形式", "qxv", "QXVファイル (*.qxv)|*.qxv"},
    {kExportWmv, "WMV形式", "wmv", "WMVファイル(*.wmv)|*.wmv"},
    {kExportAvi, "AVI形式", "avi", "AVIファイル(*.avi) |*.avi"},
    {kExportMp4, "MP4形式", "mp4", "MP4ファイル(*.mp4)|*.mp4"},
};

constexpr SoundOutput kSoundOutputs[] = {
    {kAudioOutputWma, "WMA形式", "wma", "WMAファイル (*.wma)|*.wma"},
    {kAudioOutputWav, "WAV形式", "wav", "WAVファイル (*.wav)|*.wav"},
    {kAudioOutputM4a, "M4A形式", "m4a", "M4Aファイル (*.m4a)|*.m4a"},
};

bool HasVideo(const CutItem& item) {
  return (item.streams & kStreamVideo) != 0;
}

// Tests that the start lies in the list and the end is not past its last item. The two ends are
// not compared with each other here.
bool RangeValid(const CutList& list, const CutRange& r) {
  return r.startItem >= 0 && r.startItem < list.Count() && r.endItem < list.Count();
}

// The movie format chosen in the list under the caption (the speed change
// into the document); null on cancel.
const MovieOutput* ChooseMovieFormat(CQXVEditDoc& doc, CQXVEditView& view, const char* caption, bool pitch) {
  // Entries are added in table order, so dlg.selected can index outputs. The speed values reach
  // the document only after OK with a selection inside the table. They stay there even if the file
  // chooser is cancelled afterwards.
  int count = 0;
  const MovieOutput* outputs = MovieOutputs(&count);
  DlgSelectEx dlg(&view.VideoWindow());
  dlg.caption = caption;
  dlg.prompt = kChooseFormatText;
  for (int i = 0; i < count; ++i) dlg.entries.push_back(outputs[i].entry);
  dlg.pitchOffered = pitch ? 1 : 0;
  if (dlg.DoModal() != qxui::kIdOk || dlg.selected < 0 || dlg.selected >= count) return nullptr;
  doc.speedChangeOn = dlg.speedOn;
  doc.pitchCorrectionOn = dlg.pitchOn;
  doc.speedFactor = dlg.speed;
  return &outputs[dlg.selected];
}

// The output file: the save chooser with the type's extension, the
// overwrite question and the write test; empty when it ends there.
std::string ChooseMovieFile(CQXVEditView* view, const MovieOutput& out) {
  std::string path = qxui::ChooseSaveFile(kNewMovieName, out.filter,
                                          SaveChooserStart(view->Session().List(), kNewMovieName), out.extension);
  if (path.empty()) return {};
  // A name that comes back without an extension gets one before the overwrite question, so the
  // question and the write test look at the very path the job receives.
  path = WithExtension(path, out.extension);
  return ConfirmOutputFile(path) ? path : std::string();
}

void RunEncodeCommand(CQXVEditDoc& doc, bool videoOnly) {
  CQXVEditView* view = doc.View();
  if (!view || view->JobRunning()) return;
  // The pitch option is offered only when sound is exported too, hence the negated videoOnly.
  const MovieOutput* out = ChooseMovieFormat(doc, *view, videoOnly ? kVideoTrackCaption : kEncodeCaption, !videoOnly);
  if (!out) return;
  const std::string path = ChooseMovieFile(view, *out);
  if (path.empty()) return;
  // Written on both paths, before the start, so the result does not depend on what an earlier
  // command left in the job.
  view->Session().Job().videoOnly = videoOnly ? 1 : 0;
  view->Session().StartEncodeCut(path, out->type);
}

void RunReverseCommand(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  CQXVEditApp* app = TheCutterApp();
  if (!view || !app || view->JobRunning()) return;
  const MovieOutput* out = ChooseMovieFormat(doc, *view, kReverseCaption, true);
  if (!out) return;
  const int32_t method = app->settings.config.wmvMethod;
  // These two WMV methods are refused for a reversed cut. The test comes before the file chooser,
  // so no output file is touched when the command ends here.
  if (out->type == kExportWmv && (method == kWmvTwoPassCbr || method == kWmvPeakVbr)) {
    qxui::MessageBox(kReverseTwoPassText);
    return;
  }
  const std::string path = ChooseMovieFile(view, *out);
  if (path.empty()) return;
  view->Session().Job().videoOnly = 0;
  view->Session().StartReverseExport(path, out->type);
}

// The sound output: the format with the speed change (into the document),
// the save chooser with the type's extension, the overwrite question and the
// write test, then the job.
void RunSoundCommand(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  if (!view || view->JobRunning()) return;
  int count = 0;
  const SoundOutput* outputs = SoundOutputs(&count);
  DlgSelectEx dlg(&view->VideoWindow());
  dlg.caption = kSoundTrackCaption;
  dlg.prompt = kChooseFormatText;
  for (int i = 0; i < count; ++i) dlg.entries.push_back(outputs[i].entry);
  dlg.pitchOffered = 1;
  if (dlg.DoModal() != qxui::kIdOk || dlg.selected < 0 || dlg.selected >= count) return;
  doc.speedChangeOn = dlg.speedOn;
  doc.pitchCorrectionOn = dlg.pitchOn;
  doc.speedFactor = dlg.speed;
  const SoundOutput& out = outputs[dlg.selected];
  std::string path = qxui::ChooseSaveFile(kNewSoundName, out.filter,
                                          SaveChooserStart(view->Session().List(), kNewSoundName), out.extension);
  if (path.empty()) return;
  path = WithExtension(path, out.extension);
  if (!ConfirmOutputFile(path)) return;
  view->Session().Job().videoOnly = 0;
  view->Session().StartSoundExport(path, out.kind);
}

void RunAbortCommand(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  if (!view || view->Session().Job().busy.load() == 0) return;
  if (qxui::MessageBox(kAbortQuestion, qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes) return;
  view->AbortJob();
}

}  // namespace

const MovieOutput* MovieOutputs(int* count) {
  *count = static_cast<int>(sizeof kOutputs / sizeof kOutputs[0]);
  return kOutputs;
}

// In audio track mode the items only need video, and their sound may differ. Otherwise each item
// must have exactly the streams of the first. For example, a range of two items with video and
// audio followed by one with video alone is refused, but accepted in audio track mode.
bool EncodeCommandEnabled(const CutList& list, const CutRange& r, bool jobRunning, bool audioTrackMode) {
  if (jobRunning || list.Empty() || !RangeValid(list, r)) return false;
  if (audioTrackMode) {
    for (int32_t i = r.startItem; i <= r.endItem; ++i)
      if (!HasVideo(list.At(i))) return false;
    return true;
  }
  const CutItem& first = list.At(r.startItem);
  if (!HasVideo(first)) return false;
  for (int32_t i = r.startItem; i <= r.endItem; ++i)
    if (list.At(i).streams != first.streams) return false;
  return true;
}

bool ReverseCommandEnabled(const CutList& list, const CutRange& r, bool jobRunning, bool audioTrackMode) {
  if (jobRunning || audioTrackMode || list.Empty() || !RangeValid(list, r) || r.endItem < r.startItem) return false;
  const CutItem& first = list.At(r.startItem);
  for (int32_t i = r.startItem; i <= r.endItem; ++i) {
    const CutItem& item = list.At(i);
    // The whole range must match its first item in streams, codec, sound format and picture size.
    // One 320x240 item after a 640x480 one is enough to disable the command.
    if (item.kind != kKindQxv || !HasVideo(item) || item.streams != first.streams ||
        item.videoCodec != first.videoCodec || item.audioRate != first.audioRate ||
        item.audioChannels != first.audioChannels || item.audioBits != first.audioBits || item.width != first.width ||
        item.height != first.height)
      return false;
  }
  return true;
}

// Needs video in the items but not equal streams, as the sound is left out: an item with sound may
// stand beside a silent one.
bool VideoTrackCommandEnabled(const CutList& list, const CutRange& r, bool jobRunning) {
  if (jobRunning || list.Empty() || !RangeValid(list, r)) return false;
  for (int32_t i = r.startItem; i <= r.endItem; ++i)
    if (!HasVideo(list.At(i))) return false;
  return true;
}

bool SoundTrackCommandEnabled(const CutList& list, const CutRange& r, bool jobRunning) {
  if (jobRunning || list.Empty() || !RangeValid(list, r)) return false;
  for (int32_t i = r.startItem; i <= r.endItem; ++i)
    if (!(list.At(i).streams & kStreamAudio)) return false;
  return true;
}

const SoundOutput* SoundOutputs(int* count) {
  *count = static_cast<int>(sizeof kSoundOutputs / sizeof kSoundOutputs[0]);
  return kSoundOutputs;
}

// A dot counts as an extension only after the last slash. In "/a.b/movie" the dot is at 2 and the
// slash at 4, so "qxv" gives "/a.b/movie.qxv". An extension already there is kept, even one of
// another format: "clip.avi" stays as it is.
std::string WithExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path;
  return path + "." + extension;
}

// The question must come before the write test, because that test empties and removes an existing
// file. Answering anything but Yes returns while the old file is still untouched.
bool ConfirmOutputFile(const std::string& path) {
  if (std::FILE* f = qx::OpenRegularFileStream(path)) {
    std::fclose(f);
    if (qxui::MessageBox(kOverwriteText, qxui::kMbYesNo | qxui::kMbIconWarning) != qxui::kIdYes) return false;
  }
  if (!OutputWritable(path)) {
    qxui::MessageBox(kNotWritableText);
    return false;
  }
  return true;
}

std::string SaveChooserStart(const CutList& list, const std::string& name) {
  if (list.Empty()) return name;
  // A current index outside the list falls back to the first item. The name is appended without a
  // separator, so the folder has to end with its own.
  const int index = list.current >= 0 && list.current < list.Count() ? list.current : 0;
  return GetFolderOfPath(list.At(index).path) + name;
}

// Tests by really opening the file for writing, which creates it or cuts it to zero length. Call
// it only once the user has agreed to lose the old content.
bool OutputWritable(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fclose(f);
  // Only a file is removed again: a name for a device (or a link to one)
  // stays as it was.
  struct stat st {};
  // stat follows links, so a link to a device is judged by the device and is kept.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  return true;
}

void RegisterExportCommands(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  // Fetches the list and range afresh at each update and returns false without a view. The
  // handlers call it first in their && chain, so neither the null list nor the missing view is
  // dereferenced. The list pointer refers to the session's own list and is used only within that
  // update.
  auto listAndRange = [d](const CutList** list, CutRange* range) {
    const CQXVEditView* view = d->View();
    if (!view) return false;
    *list = &view->Session().List();
    *range = view->Session().GetCutRange();
    return true;
  };
  doc.OnCommand(kCmdEncodeCut, [d] { RunEncodeCommand(*d, false); });
  doc.OnCommand(kCmdVideoTrack, [d] { RunEncodeCommand(*d, true); });
  doc.OnCommand(kCmdAbortJob, [d] { RunAbortCommand(*d); });
  doc.OnCommand(kCmdReverseCut, [d] { RunReverseCommand(*d); });
  doc.OnUpdate(kCmdReverseCut, [d, listAndRange](qxui::CmdUI& ui) {
    const CutList* list = nullptr;
    CutRange range;
    ui.Enable(listAndRange(&list, &range) &&
              ReverseCommandEnabled(*list, range, d->View()->JobRunning(), d->View()->Session().AudioTrackMode()));
  });
  doc.OnUpdate(kCmdEncodeCut, [d, listAndRange](qxui::CmdUI& ui) {
    const CutList* list = nullptr;
    CutRange range;
    ui.Enable(listAndRange(&list, &range) &&
              EncodeCommandEnabled(*list, range, d->View()->JobRunning(), d->View()->Session().AudioTrackMode()));
  });
  doc.OnUpdate(kCmdVideoTrack, [d, listAndRange](qxui::CmdUI& ui) {
    const CutList* list = nullptr;
    CutRange range;
    ui.Enable(listAndRange(&list, &range) && VideoTrackCommandEnabled(*list, range, d->View()->JobRunning()));
  });
  doc.OnCommand(kCmdSoundTrack, [d] { RunSoundCommand(*d); });
  doc.OnUpdate(kCmdSoundTrack, [d, listAndRange](qxui::CmdUI& ui) {
    const CutList* list = nullptr;
    CutRange range;
    ui.Enable(listAndRange(&list, &range) && SoundTrackCommandEnabled(*list, range, d->View()->JobRunning()));
  });
  // Abort depends on the job's busy value, the same test RunAbortCommand makes, while the start
  // commands look at JobRunning.
  doc.OnUpdate(kCmdAbortJob,
               [d](qxui::CmdUI& ui) { ui.Enable(d->View() && d->View()->Session().Job().busy.load() != 0); });
}

}  // namespace qx::cutter
