/*
 * Walks the chunk headers of a RIFF source, builds a tree from them and copies the stream headers
 * a movie summary needs. Reads go through RiffSource, which checks them against the source's size,
 * so a file descriptor and any other byte source take the same path. ReadRiffTree starts the walk,
 * ReadRiffChildren recurses through the lists, and UpdateLayout then recomputes sizes and offsets.
 * ReadMovieInfo looks up chunks in the finished tree, copies them into a flat struct and frees the
 * tree, so the summary does not depend on it.
 */
#include "engine/media/qxv/riff_chunk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/file.h"

namespace {

// Lists nested deeper than this are treated as damage.
constexpr int32_t kMaxListDepth = 64;
// A header chunk whose data is kept in memory is never larger than this:
// "idx1" of a first part of 2 GB at 16 bytes an entry stays well below it.
constexpr uint32_t kMaxKeptChunk = 0x40000000u;

// arg holds the descriptor number itself, not a pointer to it, so no storage has to outlive the
// source.
bool PreadSource(void* arg, int64_t offset, void* dst, size_t n) {
  return qx::PreadFull(static_cast<int>(reinterpret_cast<intptr_t>(arg)), dst, n, offset);
}

// A walk over a source: the position moves with every read and skip, and
// nothing at or past the source's size is read.
struct Walk {
  const RiffSource& source;
  int64_t pos;

  bool Read(void* dst, size_t n) {
    // Skip may move pos past the end; the difference is then negative and the read fails.
    // Comparing with the remaining size also avoids overflow in pos + n.
    if (pos < 0 || int64_t(n) > source.size - pos) return false;
    if (!source.ReadAt(pos, dst, n)) return false;
    pos += int64_t(n);
    return true;
  }
  bool ReadU32(uint32_t* v) { return Read(v, 4); }
  void Skip(int64_t n) { pos += n; }
  int64_t Remaining() const { return source.size - pos; }
};

// These chunks get their bytes loaded during the walk. Any other chunk keeps a null data pointer,
// which users of the tree must check for.
bool KeepsData(uint32_t fcc) {
  return fcc == kFccAvih || fcc == kFccStrh || fcc == kFccStrf || fcc == kFccIndx || fcc == kFccDmlh ||
         fcc == kFccIx00 || fcc == kFccIx01 || fcc == kFccIdx1;
}

}  // namespace

RiffChunk::~RiffChunk() {
  for (RiffChunk* c : children) delete c;
  // data is released with free, so whatever sets it must allocate with malloc or calloc.
  free(data);
}

RiffChunk* RiffChunk::NewRoot() {
  RiffChunk* root = NewList(kFccList, kFccRoot);
  root->size = 0;
  // A list header takes 12 bytes, so a root at -12 puts its first child at offset 0.
  root->offset = -12;
  return root;
}

RiffChunk* RiffChunk::NewList(uint32_t fourcc, uint32_t listType) {
  auto* n = new RiffChunk;
  n->fourcc = fourcc;
  n->listType = listType;
  // An empty list still counts the 4 bytes of its type.
  n->size = 4;
  return n;
}

RiffChunk* RiffChunk::NewChunk(uint32_t fourcc, uint32_t size, bool withData) {
  auto* n = new RiffChunk;
  n->fourcc = fourcc;
  n->size = size;
  // At least one byte is requested, so that an empty chunk with data still differs from one
  // without.
  if (withData) n->data = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
  return n;
}

void RiffChunk::Free(RiffChunk* node) {
  delete node;
}

RiffChunk* RiffChunk::AddChild(RiffChunk* child) {
  // Grows like the child array of the stored trees: one by one up to 100,
  // then in steps of 1000, so a "movi" of many chunks is not copied often.
  if (children.size() == children.capacity()) {
    size_t n = children.size();
    // Capacity goes 1, 2, 3 and so on to 100, then 1000, then 2000.
    children.reserve(n < 100 ? n + 1 : (n / 1000 + 1) * 1000);
  }
  children.push_back(child);
  return child;
}

void RiffChunk::SetData(const void* bytes, uint32_t n) {
  // The old data is freed before the copy, so bytes must not point into it. Sizes in the parent
  // lists stay as they were until UpdateLayout runs.
  free(data);
  data = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (n) memcpy(data, bytes, n);
  size = n;
}

// The counter is shared by the whole recursion, so matches in one subtree count for the next.
// Looking for the second "strh", the first match lowers it from 2 to 1 and the next one is
// returned.
RiffChunk* RiffChunk::Find(uint32_t name, int32_t* counter) {
  bool match = IsList() ? listType == name : fourcc == name;
  if (match) {
    if (*counter == 1) return this;
    --*counter;
  }
  for (RiffChunk* c : children) {
    if (RiffChunk* r = c->Find(name, counter)) return r;
  }
  return nullptr;
}

RiffChunk* RiffChunk::Find(uint32_t name, int32_t occurrence) {
  if (occurrence < 1) return nullptr;
  // Passes the address of the local copy, so the count runs down without touching the caller's
  // value.
  return Find(name, &occurrence);
}

void RiffChunk::UpdateLayout(int64_t start) {
  offset = start;
  int64_t running = start + 12;
  uint32_t total = 4;
  for (RiffChunk* c : children) {
    if (!c->children.empty()) {
      // The child must be laid out before its size is read below, because this call recomputes
      // that size.
      c->UpdateLayout(running);
    } else {
      // A childless node keeps its size, so a "movi" list that was not descended into still takes
      // up its full space in the layout.
      c->offset = running;
    }
    // Header plus data plus a pad byte for odd sizes: a chunk of 5 bytes takes 14.
    uint32_t step = c->size + 8 + (c->size & 1);
    total += step;
    running += step;
  }
  size = total;
}

namespace {

// Reads the children of a list whose 12-byte header has been read; 0 or -1.
// depth guards against lists nested without end in damaged data.
int32_t ReadRiffChildren(Walk& walk, RiffChunk* list, bool descend, int32_t depth) {
  // The size includes the 4-byte list type, so anything smaller is malformed and would wrap the
  // subtraction below.
  if (list->size < 4 || depth > kMaxListDepth) return -1;
  uint32_t remaining = list->size - 4;
  if (remaining == 0) return 0;
  // Whether this list is "movi" or holds one (kept up to date as lists are
  // added, so a list of many chunks is not searched again for each).
  bool holdsMovi = list->Find(kFccMovi, 1) != nullptr;
  for (;;) {
    // Applies to "movi" itself, whose content is skipped at once, and then to each list around it,
    // which skips whatever follows.
    if (!descend && holdsMovi) {
      walk.Skip(remaining + (remaining & 1));
      return 0;
    }
    uint32_t fcc, size;
    if (!walk.ReadU32(&fcc)) return -1;
    uint32_t consumed;
    if (fcc == kFccList) {
      uint32_t type;
      if (!walk.ReadU32(&size) || !walk.ReadU32(&type)) return -1;
      // The node joins the tree before its content is read, so freeing the tree also frees it if
      // the walk stops early.
      RiffChunk* child = list->AddChild(RiffChunk::NewList(fcc, type));
      child->size = size;
      if (ReadRiffChildren(walk, child, descend, depth + 1) != 0) return -1;
      holdsMovi = holdsMovi || child->Find(kFccMovi, 1) != nullptr;
      consumed = size + 8;
    } else {
      if (!walk.ReadU32(&size)) return -1;
      RiffChunk* child = list->AddChild(RiffChunk::NewChunk(fcc, size, false));
      // These two headers are later copied out as whole structs with no further size check.
      if ((fcc == kFccAvih || fcc == kFccStrh) && size != 56) return -1;
      if (KeepsData(fcc)) {
        // Checked before allocating, so a damaged size cannot ask for more memory than the source
        // has bytes left.
        if (size > kMaxKeptChunk || int64_t(size) > walk.Remaining()) return -1;
        child->data = static_cast<uint8_t*>(malloc(size ? size : 1));
        if (!child->data || !walk.Read(child->data, size)) return -1;
        walk.Skip(size & 1);
      } else {
        // Widened first, because 0xFFFFFFFF plus its pad byte would wrap to 0 in 32 bits.
        walk.Skip(static_cast<int64_t>(size) + (size & 1));
      }
      consumed = size + (size & 1) + 8;
    }
    // Sizes near 4 GB must not wrap the running count.
    if (consumed < 8 || remaining < consumed) return 0;
    remaining -= consumed;
    if (remaining == 0) return 0;
  }
}

}  // namespace

bool RiffSource::ReadAt(int64_t offset, void* dst, size_t n) const {
  // An empty read succeeds whatever the offset, even without a callback.
  if (n == 0) return true;
  if (!readAt || offset < 0 || int64_t(n) > size - offset) return false;
  return readAt(arg, offset, dst, n);
}

bool RiffSource::ReadRanges(const RiffRange* ranges, int32_t count, void* dst) const {
  for (int32_t i = 0; i < count; ++i) {
    // The ranges are checked before anything is read, so one that is out of bounds leaves dst
    // untouched.
    if (ranges[i].offset < 0 || int64_t(ranges[i].bytes) > size - ranges[i].offset) return false;
  }
  if (readRanges) return readRanges(arg, ranges, count, dst);
  auto* p = static_cast<uint8_t*>(dst);
  for (int32_t i = 0; i < count; ++i) {
    if (!ReadAt(ranges[i].offset, p, ranges[i].bytes)) return false;
    p += ranges[i].bytes;
  }
  return true;
}

RiffSource RiffSource::ForFd(int fd) {
  RiffSource s;
  s.arg = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
  s.readAt = PreadSource;
  struct stat st;
  // With a size of -1, reads of one byte or more fail. The descriptor stays the caller's to close.
  s.size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  return s;
}

RiffChunk* ReadRiffTree(const RiffSource& source, int64_t start, bool descend, int64_t* end) {
  Walk walk{source, start};
  RiffChunk* root = RiffChunk::NewRoot();
  uint32_t fcc, size, type;
  RiffChunk* result = root;
  if (walk.ReadU32(&fcc) && fcc == kFccRiff) {
    if (!walk.ReadU32(&size) || !walk.ReadU32(&type) || type != kFccAvi) {
      RiffChunk::Free(root);
      result = nullptr;
    } else {
      RiffChunk* riff = root->AddChild(RiffChunk::NewList(kFccRiff, kFccAvi));
      riff->size = size;
      // The result is not used: when the walk stops early, the nodes added so far stay in the
      // tree, and callers have to check for the chunks they need.
      ReadRiffChildren(walk, riff, descend, 0);
      // Offsets count from the start of this RIFF part, not of the source, so they differ from
      // source positions when start is not 0. Sizes of lists with children are replaced by the sum
      // of what was read.
      root->UpdateLayout(-12);
    }
  }
  if (end) *end = walk.pos;
  return result;
}

RiffChunk* ReadRiffTree(int fd, bool descend) {
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0) return RiffChunk::NewRoot();
  int64_t end = start;
  RiffChunk* tree = ReadRiffTree(RiffSource::ForFd(fd), start, descend, &end);
  // The positional reads do not move the descriptor, so it is set to the walk's end here.
  lseek(fd, end, SEEK_SET);
  return tree;
}

int32_t IsRiffAviFile(const char* path) {
  int fd = path ? qx::OpenRegularFile(path) : -1;
  if (fd < 0) return 0;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  uint8_t head[12];
  bool ok = qx::ReadFull(fd, head, 12) && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "AVI ", 4) == 0;
  close(fd);
  return ok ? 1 : 0;
}

namespace {

// Copies the i-th "strh" and "strf" of a tree into the info as video or audio.
bool TakeStream(RiffChunk* tree, int32_t i, MovieInfo* info) {
  // Headers and formats are counted separately over the whole tree, so the pairing relies on both
  // appearing in the same stream order.
  RiffChunk* strh = tree->Find(kFccStrh, i + 1);
  RiffChunk* strf = tree->Find(kFccStrf, i + 1);
  if (!strh || !strh->data || !strf || !strf->data) return false;
  AviStreamHeader h;
  memcpy(&h, strh->data, sizeof h);
  // Any type other than video lands in the audio fields. Two streams of the same kind share one
  // set of fields, and the second overwrites the first.
  if (h.fccType == kFccVids) {
    info->videoStream = i;
    info->videoHeader = h;
    memcpy(&info->videoFormat, strf->data, strf->size < 40 ? strf->size : 40);
  } else {
    info->audioStream = i;
    info->audioHeader = h;
    uint32_t n = strf->size < 18 ? strf->size : 18;
    // The size test comes first so that both the struct read and a 40-byte copy stay inside the
    // chunk. A 40-byte format with cbSize 22 is copied whole; with cbSize 0 only 18 bytes are
    // taken.
    if (strf->size >= 40) {
      WaveFormatEx w;
      memcpy(&w, strf->data, sizeof w);
      if (w.cbSize > 21) n = 40;
    }
    memcpy(info->audioFormat, strf->data, n);
  }
  return true;
}

}  // namespace

MovieInfo* ReadMovieInfo(const RiffSource& source) {
  uint8_t head[12];
  // Tested here because ReadRiffTree answers bytes that are not RIFF with an empty root rather
  // than null.
  if (!source.ReadAt(0, head, 12) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "AVI ", 4) != 0) {
    return nullptr;
  }
  RiffChunk* tree = ReadRiffTree(source, 0, false);
  if (!tree) return nullptr;
  // Zeroed, so fields no stream fills and the tail of a short format read as 0. FreeMovieInfo
  // releases it with free.
  auto* info = static_cast<MovieInfo*>(calloc(1, sizeof(MovieInfo)));
  info->videoStream = -1;
  info->audioStream = -1;
  bool ok = false;
  RiffChunk* avih = tree->Find(kFccAvih, 1);
  if (avih && avih->data) {
    memcpy(&info->mainHeader, avih->data, sizeof(AviMainHeader));
    uint32_t streams = info->mainHeader.dwStreams;
    if (streams == 1 || streams == 2) {
      RiffChunk* dmlh = tree->Find(kFccDmlh, 1);
      // A "dmlh" shorter than 4 bytes is passed over and the main header's count is used.
      if (dmlh && dmlh->data && dmlh->size >= 4) {
        memcpy(&info->totalFrames, dmlh->data, 4);
      } else {
        info->totalFrames = static_cast<int32_t>(info->mainHeader.dwTotalFrames);
      }
      ok = TakeStream(tree, 0, info) && (streams == 1 || TakeStream(tree, 1, info));
    }
  }
  RiffChunk::Free(tree);
  if (!ok) {
    free(info);
    return nullptr;
  }
  return info;
}

MovieInfo* ReadMovieInfo(const char* path) {
  int fd = path ? qx::OpenRegularFile(path) : -1;
  if (fd < 0) return nullptr;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  MovieInfo* info = ReadMovieInfo(RiffSource::ForFd(fd));
  close(fd);
  return info;
}

void FreeMovieInfo(MovieInfo* info) {
  free(info);
}

int32_t IsQxvFile(const char* path) {
  MovieInfo* info = ReadMovieInfo(path);
  if (!info) return 0;
  // A movie with only audio keeps videoStream at -1 and is rejected before its zeroed format is
  // looked at.
  bool qxv = info->videoStream >= 0 && IsQxvCompression(info->videoFormat.biCompression);
  FreeMovieInfo(info);
  return qxv ? 1 : 0;
}
