/*
 * Works out which of three readers can handle a movie file, builds the CutItemInfo that describes
 * it and hands that to the view, whose session holds the cut list. OpenMovie probes with the
 * document's own readers and connects them to the session's frame queue and sound ring. AddMovie,
 * once the list has an item, and the seek preview use short-lived readers with neither queue nor
 * ring. The session reaches the shared readers through ReaderFor and OpenTransition; both return
 * pointers the document keeps owning, so callers must not delete them.
 */
#include "cutter/ui/cutter_doc.h"

#include <cstring>

#include "cutter/ui/adjust_commands.h"
#include "cutter/ui/audio_mix_dialog.h"
#include "cutter/ui/audio_process_dialog.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/file_info_command.h"
#include "cutter/ui/lossless_command.h"
#include "cutter/ui/output_dialogs.h"
#include "cutter/ui/still_commands.h"
#include "cutter/ui/zoom_dialog.h"
#include "engine/media/av/windows_media.h"
#include "engine/media/qxv/riff_chunk.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

// The description of a QXV movie from its headers; false when they cannot
// be read. truncate: the length in whole milliseconds (opening), else
// exact (adding).
bool QxvInfo(const std::string& path, bool truncate, CutItemInfo* info) {
  // The result has to go back through FreeMovieInfo, so an early return added further down would
  // leak it. On failure info is left untouched.
  MovieInfo* m = ReadMovieInfo(path.c_str());
  if (!m) return false;
  const double us = m->mainHeader.dwMicroSecPerFrame;
  const double frames = m->totalFrames;
  info->path = path;
  info->kind = kKindQxv;
  info->inPoint = 0;
  // With 100 frames of 33367 microseconds the truncated form gives 3336.7 ms, cut to 3336 ms, so
  // 3.336 s; the exact form gives 3.3367 s.
  const double length = truncate ? static_cast<int64_t>(frames * us * 0.001) * 0.001 : frames * us * 1e-6;
  info->sourceEnd = info->sourceLength = length;
  info->frameDuration = us * 1e-6;
  info->videoCodec = m->videoFormat.biCompression;
  WaveFormatEx wf{};
  std::memcpy(&wf, m->audioFormat, sizeof wf);
  if (m->audioStream >= 0) {
    info->audioRate = static_cast<int32_t>(wf.nSamplesPerSec);
    info->audioChannels = wf.nChannels;
    info->audioBits = wf.wBitsPerSample;
  }
  info->streams = m->videoStream >= 0 && m->audioStream >= 0 ? kStreamVideo | kStreamAudio : kStreamVideo;
  info->width = m->videoFormat.biWidth;
  // A bitmap header marks top-down rows with a negative height, so -480 is stored as 480; buffer
  // sizes are computed from this value and need it positive.
  info->height = m->videoFormat.biHeight < 0 ? -m->videoFormat.biHeight : m->videoFormat.biHeight;
  FreeMovieInfo(m);
  return true;
}

// The description of a file opened by the system movie reader.
CutItemInfo DirectShowInfo(const std::string& path, int32_t kind, int32_t streams, const CDShowReader& r) {
  CutItemInfo info;
  info.path = path;
  info.kind = kind;
  info.sourceEnd = info.sourceLength = r.duration;
  info.streams = streams;
  // An unknown rate gives a frame duration of 0 instead of a division by zero; 25 frames per
  // second give 0.04 s.
  info.frameDuration = r.framesPerSecond > 0 ? 1.0 / r.framesPerSecond : 0;
  info.width = r.videoFormat.biWidth;
  info.height = r.videoFormat.biHeight < 0 ? -r.videoFormat.biHeight : r.videoFormat.biHeight;
  return info;
}

// The description of a file opened by the media reader.
CutItemInfo MediaInfo(const std::string& path, int32_t kind, int32_t streams, CMfReader& r) {
  CutItemInfo info;
  info.path = path;
  info.kind = kind;
  info.sourceEnd = info.sourceLength = r.GetDuration();
  info.streams = streams;
  info.frameDuration = r.frameDuration;
  info.width = r.videoHeader.biWidth;
  info.height = r.videoHeader.biHeight < 0 ? -r.videoHeader.biHeight : r.videoHeader.biHeight;
  return info;
}

// The null check lets callers pass View() straight in; without a view the reader simply gets no
// ring.
CRingBuffer* SoundRingOf(CQXVEditView* view) {
  return view ? &view->Session().AudioRing() : nullptr;
}

CQue* FrameQueueOf(CQXVEditView* view) {
  return view ? &view->Session().FrameQueue() : nullptr;
}

}  // namespace

// The three adapters wrap the members dshow, movie and mf by reference. Those are declared earlier
// in the class, so they exist before the adapters are made and outlive them at destruction; keep
// that order.
CQXVEditDoc::CQXVEditDoc()
    : dshowReader_(MakeDirectShowItemReader(dshow)),
      movieReader_(MakeMovieItemReader(movie)),
      mfReader_(MakeMediaItemReader(mf)) {
  RegisterExportCommands(*this);
  RegisterStillCommands(*this);
  RegisterLosslessCommand(*this);
  RegisterDocumentCommands(*this);
  RegisterAdjustCommands(*this);
  RegisterOutputCommands(*this);
  RegisterFileInfoCommand(*this);
  RegisterAudioMixCommand(*this);
  RegisterOverlayCommands(*this);
  RegisterAudioProcessCommand(*this);
}

CQXVEditDoc::~CQXVEditDoc() {
  CloseReaders();
}

bool CQXVEditDoc::OnNewDocument() {
  overlays.clear();
  zooms.clear();
  movie.SetOutputFormat(0);
  return true;
}

// Stops playback while the view and the readers still exist, because stopping also joins the
// view's display thread.
void CQXVEditDoc::OnCloseDocument() {
  if (CQXVEditView* v = View(); v && v->PlayState() == kPlaying) v->StopPlayback(0);
}

// Null when there is no view yet or the first view is of another class, so callers test the
// result.
CQXVEditView* CQXVEditDoc::View() const {
  return dynamic_cast<CQXVEditView*>(FirstView());
}

ItemReader* CQXVEditDoc::ReaderFor(int32_t kind) {
  switch (kind) {
    case kKindDirectShow:
    case kKindDirectShowAvi: return dshowReader_.get();
    case kKindQxv: return movieReader_.get();
    case kKindWindowsMedia:
    case kKindMediaFoundation: return mfReader_.get();
    default: return nullptr;
  }
}

// One transitionReader_ serves every transition, so the returned pointer is the same each time and
// a pointer kept from an earlier call now reads the newest transition. Without an application
// object the background falls back to 0.
ItemReader* CQXVEditDoc::OpenTransition(const CutList& list, int32_t index) {
  const CQXVEditApp* app = TheCutterApp();
  const uint32_t background = app ? app->settings.config.backgroundColor.Get() : 0;
  return transitionReader_.OpenBetween(list, index, background) ? &transitionReader_ : nullptr;
}

void CQXVEditDoc::CloseReaders() {
  movie.Close();
  dshow.ReleaseGraph();
  mf.Close();
  transitionReader_.Close();
}

std::vector<OverlayMark> CQXVEditDoc::OverlayMarks() const {
  std::vector<OverlayMark> marks;
  for (const TelopPicEntry& e : overlays) marks.push_back(OverlayMark{e.kind, e.start, e.end});
  return marks;
}

void CQXVEditDoc::Refuse(const std::string& path) {
  qxui::MessageBox(FormatSettingsMessage(kUnreadableText, path), qxui::kMbOk | qxui::kMbIconWarning);
}

// Playback is stopped and the list emptied before the readers are closed, since a running display
// thread and the current item still depend on them. The probing below then starts with closed
// readers. A refused file returns before the restart at the end, so playback stays stopped.
void CQXVEditDoc::OpenMovie(const std::string& path) {
  CQXVEditView* view = View();
  if (!view) return;
  const bool wasPlaying = view->PlayState() == kPlaying;
  view->StopPlayback(0);
  view->ClearItems();
  CloseReaders();

  CutItemInfo info;
  // A file recognised as QXV whose headers cannot be read does not end here: it falls through to
  // the other readers, and is refused only if they fail too.
  if (IsQxvFile(path.c_str()) && QxvInfo(path, true, &info)) {
    // An index of -1 means that no item is current, as the view's drawing code tests it. It is set
    // before AddItem, which seeks and so selects the new item.
    view->Session().SetCurrentIndex(-1);
    view->AddItem(info);
  } else {
    int32_t kind = 0;
    if (IsAsfFile(path.c_str())) {
      kind = IsWindowsMediaFile(path.c_str()) ? kKindWindowsMedia : kKindMediaFoundation;
    } else if (dshow.Open(0, -1, path.c_str(), FrameQueueOf(view), SoundRingOf(view), 0, 0) != 0) {
      dshow.ReleaseGraph();
      // The trial graph is released because the file is opened again below, this time with the AVI
      // flag that depends on the kind found here.
      kind = IsRiffAviFile(path.c_str()) ? kKindDirectShowAvi : kKindDirectShow;
    } else if (mf.Probe(path.c_str()) != 0) {
      kind = kKindMediaFoundation;
    }
    if (kind == kKindDirectShow || kind == kKindDirectShowAvi) {
      const int32_t streams =
          dshow.Open(0, -1, path.c_str(), FrameQueueOf(view), SoundRingOf(view), kind == kKindDirectShowAvi, 0);
      // Written as a negated comparison so that a length that is not a number would be refused
      // along with zero and negative ones.
      if (streams == 0 || !(dshow.duration > 0)) {
        dshow.ReleaseGraph();
        Refuse(path);
        return;
      }
      view->Session().SetCurrentIndex(-1);
      view->AddItem(DirectShowInfo(path, kind, streams, dshow));
      view->UpdateTitle();
    } else if (kind == kKindWindowsMedia || kind == kKindMediaFoundation) {
      const int32_t streams = mf.Open(0, -1, path.c_str(), FrameQueueOf(view), SoundRingOf(view), 1, 1, 0);
      // A file the reader opens with no stream or no length is refused too.
      if (streams == 0 || !(mf.GetDuration() > 0)) {
        mf.Close();
        Refuse(path);
        return;
      }
      view->Session().SetCurrentIndex(-1);
      view->AddItem(MediaInfo(path, kind, streams, mf));
    } else {
      Refuse(path);
      return;
    }
  }
  // Restarts only if a movie was playing on entry, now with the new item as the whole list.
  if (wasPlaying) view->StartPlayback(0);
}

void CQXVEditDoc::AddMovie(const std::string& path) {
  CQXVEditView* view = View();
  if (!view) return;
  // With an empty list there is nothing to protect, so OpenMovie may take over the document's
  // readers.
  if (view->Session().List().Empty()) {
    OpenMovie(path);
    return;
  }
  CutItemInfo info;
  if (IsQxvFile(path.c_str()) && QxvInfo(path, false, &info)) {
    view->StopPlayback(0);
    view->AddItem(info);
    return;
  }
  int32_t kind = 0;
  if (IsAsfFile(path.c_str())) {
    kind = IsWindowsMediaFile(path.c_str()) ? kKindWindowsMedia : kKindMediaFoundation;
  } else {
    // The null queue and ring keep this trial reader's pictures and sound out of those being
    // played.
    CDShowReader test;
    const bool opened = test.Open(0, -1, path.c_str(), nullptr, nullptr, 0, 0) != 0;
    // Here the AVI kind depends on the container alone, even if the trial open failed; the open
    // further down, with the AVI flag set, then decides whether the file is accepted.
    if (IsRiffAviFile(path.c_str()))
      kind = kKindDirectShowAvi;
    else if (opened)
      kind = kKindDirectShow;
    else if (CMfReader probe; probe.Probe(path.c_str()) != 0)
      kind = kKindMediaFoundation;
  }
  if (kind == kKindWindowsMedia || kind == kKindMediaFoundation) {
    // This reader serves only to describe the file and closes with the scope; the document's own
    // reader opens the item later, when the session asks for it.
    CMfReader local;
    const int32_t streams = local.Open(0, -1, path.c_str(), nullptr, nullptr, 0, 1, 0);
    if (streams == 0 || !(local.GetDuration() > 0)) {
      Refuse(path);
      return;
    }
    view->AddItem(MediaInfo(path, kind, streams, local));
  } else if (kind == kKindDirectShow || kind == kKindDirectShowAvi) {
    CDShowReader local;
    const int32_t streams = local.Open(0, -1, path.c_str(), nullptr, nullptr, kind == kKindDirectShowAvi, 0);
    if (streams == 0 || !(local.duration > 0)) {
      Refuse(path);
      return;
    }
    view->AddItem(DirectShowInfo(path, kind, streams, local));
  } else {
    Refuse(path);
  }
}

// Finds the item at list time t and gives the preview a reader of its own, so that seeking in it
// does not move the one playback uses. The caller owns the result; null means no item at t, no
// picture stream or a failed open.
std::unique_ptr<PreviewReader> CQXVEditDoc::OpenPreviewReader(double t) {
  CQXVEditView* view = View();
  if (!view) return nullptr;
  const CutList& list = view->Session().List();
  int32_t index = -1;
  // The end of an item is exclusive: with items at 0 to 5 and 5 to 9, t = 5 picks the second.
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.At(i).listStart <= t && t < list.At(i).listEnd) index = i;
  if (index < 0 || !(list.At(index).streams & kStreamVideo)) return nullptr;
  const CutItem& item = list.At(index);
  // The adapter made below refers to the concrete reader stored beside it. In PreviewReader the
  // adapter is declared last and therefore destroyed first, before what it refers to.
  auto p = std::make_unique<PreviewReader>();
  p->index = index;
  p->kind = item.kind;
  switch (item.kind) {
    case kKindDirectShow:
    case kKindDirectShowAvi:
      p->dshow = std::make_unique<CDShowReader>();
      p->reader = MakeDirectShowItemReader(*p->dshow);
      break;
    case kKindQxv:
      p->movie = std::make_unique<CMovieFile>();
      p->reader = MakeMovieItemReader(*p->movie);
      break;
    case kKindWindowsMedia:
    case kKindMediaFoundation:
      p->mf = std::make_unique<CMfReader>();
      p->reader = MakeMediaItemReader(*p->mf);
      break;
    default: {
      // A transition made from the item and its neighbours.
      auto transition = std::make_unique<TransitionItemReader>();
      const CQXVEditApp* app = TheCutterApp();
      // OpenBetween already prepares the transition, so this branch returns without the Open call
      // that the other kinds need.
      if (!transition->OpenBetween(list, index, app ? app->settings.config.backgroundColor.Get() : 0)) return nullptr;
      p->reader = std::move(transition);
      return p;
    }
  }
  const CQXVEditApp* app = TheCutterApp();
  if (!p->reader->Open(item, nullptr, nullptr, app ? app->settings.config.backgroundColor.Get() : 0)) return nullptr;
  return p;
}

std::vector<uint32_t> CQXVEditDoc::GetPreviewFrame(PreviewReader* p, int* width, int* height, double t) {
  CQXVEditView* view = View();
  // The list may have changed since the reader was opened, so the stored index is checked against
  // the present count, and t against the item now at that index.
  if (!p || !p->reader || !view || p->index >= view->Session().List().Count()) return {};
  const CutItem& item = view->Session().List().At(p->index);
  if (!(item.listStart <= t && t < item.listEnd) || !(item.streams & kStreamVideo)) return {};
  const int w = item.width, h = item.height;
  if (w <= 0 || h <= 0) return {};
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  // The reader counts from the item's start: for an item placed at 10 s, t = 12.5 seeks to 2.5.
  p->reader->Seek(t - item.listStart);
  if (!p->reader->GetFrame(pixels.data())) return {};
  std::vector<uint32_t> out(pixels.size());
  // The reader fills rows bottom-up. With h = 480, output row 0 comes from row 479, and the OR
  // makes each pixel opaque.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<size_t>(y) * w + x] = pixels[static_cast<size_t>(h - 1 - y) * w + x] | 0xFF000000u;
  *width = w;
  *height = h;
  return out;
}

}  // namespace qx::cutter
