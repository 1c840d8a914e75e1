#include "engine/media/qxv/riff_chunk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Lists nested deeper than this are treated as damage.
constexpr int32_t kMaxListDepth = 64;
// A header chunk whose data is kept in memory is never larger than this:
// "idx1" of a first part of 2 GB at 16 bytes an entry stays well below it.
constexpr uint32_t kMaxKeptChunk = 0x40000000u;

bool ReadFull(int fd, void* dst, size_t n) {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool ReadU32(int fd, uint32_t* v) {
  return ReadFull(fd, v, 4);
}

bool Skip(int fd, int64_t n) {
  return lseek(fd, n, SEEK_CUR) >= 0;
}

// Bytes between the file position and the end of the file.
int64_t Remaining(int fd) {
  struct stat st;
  off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size) - pos;
}

bool KeepsData(uint32_t fcc) {
  return fcc == kFccAvih || fcc == kFccStrh || fcc == kFccStrf || fcc == kFccIndx || fcc == kFccDmlh ||
         fcc == kFccIx00 || fcc == kFccIx01 || fcc == kFccIdx1;
}

}  // namespace

RiffChunk::~RiffChunk() {
  for (RiffChunk* c : children) delete c;
  free(data);
}

RiffChunk* RiffChunk::NewRoot() {
  RiffChunk* root = NewList(kFccList, kFccRoot);
  root->size = 0;
  root->offset = -12;
  return root;
}

RiffChunk* RiffChunk::NewList(uint32_t fourcc, uint32_t listType) {
  auto* n = new RiffChunk;
  n->fourcc = fourcc;
  n->listType = listType;
  n->size = 4;
  return n;
}

RiffChunk* RiffChunk::NewChunk(uint32_t fourcc, uint32_t size, bool withData) {
  auto* n = new RiffChunk;
  n->fourcc = fourcc;
  n->size = size;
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
    children.reserve(n < 100 ? n + 1 : (n / 1000 + 1) * 1000);
  }
  children.push_back(child);
  return child;
}

void RiffChunk::SetData(const void* bytes, uint32_t n) {
  free(data);
  data = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (n) memcpy(data, bytes, n);
  size = n;
}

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
  return Find(name, &occurrence);
}

void RiffChunk::UpdateLayout(int64_t start) {
  offset = start;
  int64_t running = start + 12;
  uint32_t total = 4;
  for (RiffChunk* c : children) {
    if (!c->children.empty()) {
      c->UpdateLayout(running);
    } else {
      c->offset = running;
    }
    uint32_t step = c->size + 8 + (c->size & 1);
    total += step;
    running += step;
  }
  size = total;
}

int32_t ReadRiffChildren(int fd, RiffChunk* list, bool descend, int32_t depth) {
  if (list->size < 4 || depth > kMaxListDepth) return -1;
  uint32_t remaining = list->size - 4;
  if (remaining == 0) return 0;
  // Whether this list is "movi" or holds one (kept up to date as lists are
  // added, so a list of many chunks is not searched again for each).
  bool holdsMovi = list->Find(kFccMovi, 1) != nullptr;
  for (;;) {
    if (!descend && holdsMovi) {
      Skip(fd, remaining + (remaining & 1));
      return 0;
    }
    uint32_t fcc, size;
    if (!ReadU32(fd, &fcc)) return -1;
    uint32_t consumed;
    if (fcc == kFccList) {
      uint32_t type;
      if (!ReadU32(fd, &size) || !ReadU32(fd, &type)) return -1;
      RiffChunk* child = list->AddChild(RiffChunk::NewList(fcc, type));
      child->size = size;
      if (ReadRiffChildren(fd, child, descend, depth + 1) != 0) return -1;
      holdsMovi = holdsMovi || child->Find(kFccMovi, 1) != nullptr;
      consumed = size + 8;
    } else {
      if (!ReadU32(fd, &size)) return -1;
      RiffChunk* child = list->AddChild(RiffChunk::NewChunk(fcc, size, false));
      if ((fcc == kFccAvih || fcc == kFccStrh) && size != 56) return -1;
      if (KeepsData(fcc)) {
        int64_t left = Remaining(fd);
        if (size > kMaxKeptChunk || left < 0 || size > left) return -1;
        child->data = static_cast<uint8_t*>(malloc(size ? size : 1));
        if (!child->data || !ReadFull(fd, child->data, size)) return -1;
        if (size & 1) Skip(fd, 1);
      } else {
        Skip(fd, static_cast<int64_t>(size) + (size & 1));
      }
      consumed = size + (size & 1) + 8;
    }
    // Sizes near 4 GB must not wrap the running count.
    if (consumed < 8 || remaining < consumed) return 0;
    remaining -= consumed;
    if (remaining == 0) return 0;
  }
}

RiffChunk* ReadRiffTree(int fd, bool descend) {
  RiffChunk* root = RiffChunk::NewRoot();
  uint32_t fcc, size, type;
  if (!ReadU32(fd, &fcc) || fcc != kFccRiff) return root;
  if (!ReadU32(fd, &size) || !ReadU32(fd, &type) || type != kFccAvi) {
    RiffChunk::Free(root);
    return nullptr;
  }
  RiffChunk* riff = root->AddChild(RiffChunk::NewList(kFccRiff, kFccAvi));
  riff->size = size;
  ReadRiffChildren(fd, riff, descend, 0);
  root->UpdateLayout(-12);
  return root;
}

int32_t IsRiffAviFile(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  uint8_t head[12];
  bool ok = ReadFull(fd, head, 12) && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "AVI ", 4) == 0;
  close(fd);
  return ok ? 1 : 0;
}

namespace {

// Copies the i-th "strh" and "strf" of a tree into the info as video or audio.
bool TakeStream(RiffChunk* tree, int32_t i, MovieInfo* info) {
  RiffChunk* strh = tree->Find(kFccStrh, i + 1);
  RiffChunk* strf = tree->Find(kFccStrf, i + 1);
  if (!strh || !strh->data || !strf || !strf->data) return false;
  AviStreamHeader h;
  memcpy(&h, strh->data, sizeof h);
  if (h.fccType == kFccVids) {
    info->videoStream = i;
    info->videoHeader = h;
    memcpy(&info->videoFormat, strf->data, strf->size < 40 ? strf->size : 40);
  } else {
    info->audioStream = i;
    info->audioHeader = h;
    uint32_t n = strf->size < 18 ? strf->size : 18;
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

MovieInfo* ReadMovieInfo(const char* path) {
  if (!IsRiffAviFile(path)) return nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  RiffChunk* tree = ReadRiffTree(fd, false);
  close(fd);
  if (!tree) return nullptr;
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

void FreeMovieInfo(MovieInfo* info) {
  free(info);
}

int32_t IsQxvFile(const char* path) {
  MovieInfo* info = ReadMovieInfo(path);
  if (!info) return 0;
  bool qxv = info->videoStream >= 0 && IsQxvCompression(info->videoFormat.biCompression);
  FreeMovieInfo(info);
  return qxv ? 1 : 0;
}
