/*
 * Cuts a marked range out of the list by copying its encoded data into one output, on a single
 * background thread. The marks are mapped to a first and last item with offsets inside them, and
 * the kind of the first item picks the Windows Media copy or the movie copy. Both copies go
 * through the items in order, report percentages to the job, stop on its abort flag and finish the
 * output before showing any failure. A write failure removes the output and takes precedence over
 * an unreadable item.
 */
#include "cutter/export/lossless_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cutter/export/qxv_export.h"
#include "cutter/export/segment.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/range_copy.h"
#include "platform/thread.h"

namespace qx::cutter {

namespace {

std::string UnreadableText(const std::string& path) {
  std::string t = kLosslessUnreadableText;
  const size_t p = t.find("%s");
  return t.replace(p, 2, path);
}

// Removes a partial output; only a regular file is removed (a target that
// names a device or a link to one stays as it is).
void RemovePartialOutput(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

bool HasVideo(const CutItem& item) {
  return (item.streams & kStreamVideo) != 0;
}

// One lossless copy of the range's items into one movie.
class ChunkCopy {
 public:
  ChunkCopy(ExportJob& job, const LosslessInputs& in)
      : job_(job), in_(in), copy_([this](double copied) {
          // The callback is both progress and stop signal: returning false on abort tells the
          // copier to give up. With a total of 120 s, 30 s copied shows 25; an empty total shows
          // 100 and avoids the division.
          job_.JobProgress(total_ > 0 ? static_cast<int>(copied * 100 / total_) : 100);
          return job_.abort.load() == 0;
        }) {}
  void Run();

 private:
  // Opens an item's file over its part of the source; a decoder only when
  // pictures are to be decoded.
  bool OpenItem(CMovieFile& m, int32_t g, bool decode = false) const {
    const CutItem& item = in_.list.At(g);
    // The mode is set before opening. A plain copy needs only the index; decoding is asked for
    // through reopenWithDecoder. A file without a video stream counts as not opened.
    m.SetIndexOnly(!decode);
    return m.OpenRead(item.inPoint, item.sourceEnd - item.inPoint, item.path.c_str(), 0, 0) == kMovieOpenOk &&
           m.FindVideoStream() >= 0;
  }
  QxvCopyPart PartOf(int32_t g) const;

  ExportJob& job_;
  const LosslessInputs& in_;
  LosslessRange r_;
  double total_ = 0;
  QxvRangeCopy copy_;
  bool writeFailed_ = false;
  std::string unreadable_;  // the item that could not be read
};

// Describes how much of item g to copy. A range starting 5 s into its first item and stopping 10 s
// into its last gives the first a start of 5, the last an end of 10, and the items between them 0
// and -1, which sets no end offset.
QxvCopyPart ChunkCopy::PartOf(int32_t g) const {
  QxvCopyPart p;
  const bool qxv = in_.list.At(g).kind == kKindQxv;
  p.first = g == r_.firstItem;
  p.start = p.first ? r_.firstOffset : 0.0;
  p.end = g == r_.lastItem ? r_.lastOffset : -1;
  p.reencodeHead = qxv;
  p.headQuality = in_.qxvQuality;
  // Audio offset of QXV items: silence before the sound, or the sound read
  // from later in the item.
  if (qxv && in_.audioOffsetOn && in_.audioOffsetLossless) {
    // An offset of 0.5 puts half a second of silence first; -0.5 becomes a sound delay of 0.5, so
    // both fields hold values that are not negative.
    if (in_.audioOffset > 0)
      p.leadingSilence = in_.audioOffset;
    else
      p.soundDelay = -in_.audioOffset;
  }
  // Between items the shorter stream is filled up to the longer one.
  p.evenEnd = g != r_.lastItem;
  // The callback captures this object, so the part must not be used after the copy object is gone.
  p.reopenWithDecoder = [this, g](CMovieFile& m) { return OpenItem(m, g, true); };
  return p;
}

void ChunkCopy::Run() {
  r_ = MapLosslessRange(in_.list, in_.startMark, in_.endMark);
  total_ = r_.Total();
  {
    CMovieFile head;
    if (in_.list.Empty() || !OpenItem(head, r_.firstItem)) {
      if (!in_.list.Empty()) unreadable_ = in_.list.At(r_.firstItem).path;
    } else if (copy_.Open(head, in_.path.c_str()) != 0) {
      writeFailed_ = true;
    }
  }
  const bool opened = unreadable_.empty() && !writeFailed_;
  if (opened) {
    for (int32_t g = r_.firstItem; g <= r_.lastItem && !job_.abort.load(); ++g) {
      CMovieFile m;
      // Later items must match the layout the output was opened with; one that differs is reported
      // like an unreadable file. The first item set that layout and is not compared.
      if (!OpenItem(m, g) || (g != r_.firstItem && !copy_.SameLayout(m))) {
        unreadable_ = in_.list.At(g).path;
        break;
      }
      const QxvCopyStatus status = copy_.CopyPart(m, PartOf(g));
      if (status == kQxvCopyWriteFailed) {
        writeFailed_ = true;
        break;
      }
      if (status == kQxvCopyReadFailed) {
        // An item that could not be read again: the copy ends there.
        unreadable_ = in_.list.At(g).path;
        break;
      }
    }
    // Finish also runs after an abort or a read failure, so the parts copied so far end as a
    // completed movie. A failed Finish counts as a write failure, and the file is then removed.
    if (copy_.Finish() != 1) writeFailed_ = true;
  }
  if (writeFailed_) {
    RemovePartialOutput(in_.path);
    job_.ShowFailure(kWriteFailedText);
  } else if (!unreadable_.empty()) {
    job_.ShowFailure(UnreadableText(unreadable_));
  }
}

// The thread shares ownership of the inputs, so the caller may drop its own. The job is a plain
// pointer and must outlive the thread, which frees this record itself.
struct LosslessThreadParam {
  ExportJob* job;
  std::shared_ptr<const LosslessInputs> in;
};

uint32_t LosslessWmvThread(void* arg) {
  std::unique_ptr<LosslessThreadParam> p(static_cast<LosslessThreadParam*>(arg));
  ExportLosslessWmv(*p->job, *p->in);
  return 0;
}

uint32_t LosslessMovieThread(void* arg) {
  std::unique_ptr<LosslessThreadParam> p(static_cast<LosslessThreadParam*>(arg));
  ExportLosslessMovie(*p->job, *p->in);
  return 0;
}

}  // namespace

// Unset marks give the whole list. With a 60 s list, marks of 50 and 20 would run backwards, so
// the end is raised to 50 and the range is empty.
LosslessRange MapLosslessRange(const CutList& list, double startMark, double endMark) {
  LosslessRange r;
  r.start = std::max(startMark, 0.0);
  r.end = endMark >= 0 ? std::min(endMark, list.Length()) : list.Length();
  if (r.end < r.start) r.end = r.start;
  const SegmentSpan s = MapTimeToItem(list, r.start, r.end);
  r.firstItem = s.startItem;
  r.firstOffset = s.startOffset;
  // If the end maps to an item before the start, both ends collapse to the start point, keeping
  // lastItem from falling below firstItem.
  r.lastItem = std::max(s.endItem, s.startItem);
  r.lastOffset = s.endItem >= s.startItem ? s.endOffset : s.startOffset;
  return r;
}

bool LosslessCommandEnabled(const CutList& list, const CutRange& r, bool jobRunning, bool audioTrackMode) {
  if (jobRunning || list.Empty() || audioTrackMode) return false;
  if (r.startItem < 0 || r.startItem >= list.Count() || r.endItem >= list.Count()) return false;
  const CutItem& f = list.At(r.startItem);
  // Checking the excluded kinds on the first item is enough, because the loop demands the same
  // kind of every other item in the range. The other compared fields must agree because the items
  // share one output without conversion.
  if (!HasVideo(f) || f.kind == kKindDirectShow || f.kind == kKindMediaFoundation || f.kind == kKindTransition)
    return false;
  for (int32_t i = r.startItem; i <= r.endItem; ++i) {
    const CutItem& t = list.At(i);
    if (t.kind != f.kind || t.videoCodec != f.videoCodec || t.audioRate != f.audioRate ||
        t.audioChannels != f.audioChannels || t.audioBits != f.audioBits || t.streams != f.streams ||
        t.width != f.width || t.height != f.height)
      return false;
  }
  return true;
}

bool LosslessUsesWmvCopy(const CutList& list, double startMark, double endMark) {
  if (list.Empty()) return false;
  return list.At(MapLosslessRange(list, startMark, endMark).firstItem).kind == kKindWindowsMedia;
}

int StartLosslessCut(ExportJob& job, std::shared_ptr<const LosslessInputs> in) {
  if (!in || in->list.Empty()) return -1;
  const LosslessRange r = MapLosslessRange(in->list, in->startMark, in->endMark);
  // Written as a negated comparison so that a total that is not a number is refused along with an
  // empty one.
  if (!(r.Total() > 0)) return -1;
  // Earlier export threads must be gone before the job's fields are reset: clearing the abort flag
  // sooner could let a stopping thread carry on.
  WaitExportThreads(job);
  job.abort = 0;
  job.segmentCount = 1;
  job.finalPath = in->path;
  job.firstItem = r.firstItem;
  // Has to be worked out before the next line moves the inputs away.
  const bool wmv = LosslessUsesWmvCopy(in->list, in->startMark, in->endMark);
  auto* param = new LosslessThreadParam{&job, std::move(in)};
  if (!StartJobThread(job, wmv ? LosslessWmvThread : LosslessMovieThread, param,
                      wmv ? qx::ThreadPriority::BelowNormal : qx::ThreadPriority::Normal)) {
    // The record passes to the thread only if it starts; otherwise it is still owned here.
    delete param;
    return -1;
  }
  return 1;
}

void ExportLosslessMovie(ExportJob& job, const LosslessInputs& in) {
  job.BeginJob(kLosslessCaption, kJobColourSingle);
  job.JobProgress(0);
  ChunkCopy(job, in).Run();
  job.EndJob();
}

void ExportLosslessWmv(ExportJob& job, const LosslessInputs& in) {
  job.BeginJob(kLosslessCaption, kJobColourSingle);
  job.JobProgress(0);
  const LosslessRange r = MapLosslessRange(in.list, in.startMark, in.endMark);
  const double total = r.Total();
  CWmvWriter writer;
  bool opened = false, writeFailed = false;
  std::string unreadable;
  for (int32_t g = r.firstItem; g <= r.lastItem && !in.list.Empty(); ++g) {
    const CutItem& item = in.list.At(g);
    // Times of the source: the item's in-point plus the offsets inside it.
    const double from = item.inPoint + (g == r.firstItem ? r.firstOffset : 0.0);
    const double to = item.inPoint + (g == r.lastItem ? r.lastOffset : item.ListLength());
    const bool ok =
        item.kind == kKindWindowsMedia && (!opened ? writer.OpenCopy(from, to, item.path.c_str(), in.path.c_str(),
                                                                     in.workWmv.c_str(), in.wmvCompatible) != 0
                                                   : writer.OpenSourceRange(from, to, item.path.c_str()) != 0);
    if (!ok) {
      unreadable = item.path;
      RemovePartialOutput(in.workWmv);
      break;
    }
    opened = true;
    for (;;) {
      job.JobProgress(total > 0 ? static_cast<int>(writer.secondsWritten * 100 / total) : 100);
      if (job.abort.load()) break;
      // A false result means either the end of this item's range or a failure; copyFailed tells
      // them apart.
      if (!writer.CopyNextSample()) {
        if (writer.copyFailed) writeFailed = true;
        break;
      }
    }
    RemovePartialOutput(in.workWmv);
    if (writeFailed || job.abort.load()) break;
  }
  // Closing happens after an abort or a later unreadable item too, so that what was copied is
  // finished. A close that does not return 1 turns the result into a write failure.
  if (opened && writer.Close() != 1) writeFailed = true;
  if (writeFailed) {
    RemovePartialOutput(in.path);
    job.ShowFailure(kWriteFailedText);
  } else if (!unreadable.empty()) {
    // Before the first item nothing was made; after it the output is whole.
    if (!opened) RemovePartialOutput(in.path);
    job.ShowFailure(UnreadableText(unreadable));
  }
  job.EndJob();
}

}  // namespace qx::cutter
