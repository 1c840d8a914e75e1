/*
 * Chooses between a movie's two kinds of index and answers where the nth chunk of a stream lies
 * and which chunk covers a given time. ReadMovieTree reads the chunk tree and settles whether the
 * OpenDML or the legacy index is used; MovieIndex::Load then turns that tree into per-stream
 * tables. Locate maps a chunk number to a file position and size, and TimeToIndex maps a time to a
 * chunk number. Load has to succeed before any lookup. OpenDML index chunks are copied into the
 * index's own memory, but in legacy mode Locate reads through a pointer into the tree, so the tree
 * must outlive the index.
 */
#include "engine/media/qxv/movie_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/media/qxv/qxv_format.h"

namespace {

// Standard index chunks larger than this are taken for damage: the writers
// make 32800 bytes, other writers a few hundred kilobytes at most.
constexpr uint32_t kMaxStdIndexChunk = 64u << 20;
// Times are mapped to frames with this tolerance, so that a time computed
// from a frame's own index maps back to that frame.
constexpr double kFrameEpsilon = 1e-7;

// Copying with memcpy allows p to be unaligned, as fields inside chunk data may be. The caller
// must have checked that sizeof(T) bytes are there; the bytes are taken in the machine's own
// order.
template <typename T>
T LoadLe(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Whether an idx1 or index chunk id belongs to stream s (its two digits).
bool IdMatchesStream(uint32_t ckid, int32_t s) {
  // The tens digit sits in the lowest byte: for stream 12 the id starts with '1', then '2'. The
  // two type characters above them are ignored.
  return (ckid & 0xFF) == uint32_t('0' + s / 10) && ((ckid >> 8) & 0xFF) == uint32_t('0' + s % 10);
}

// The count is clamped while still unsigned, so a huge value in the header cannot turn negative in
// the cast.
int32_t MainHeaderStreams(RiffChunk* tree) {
  RiffChunk* avih = tree->Find(kFccAvih, 1);
  if (!avih || !avih->data) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(LoadLe<AviMainHeader>(avih->data).dwStreams, kMaxMovieStreams));
}

}  // namespace

// Find counts matches from 1, hence stream + 1. Searching only this strl's own children keeps a
// stream that lacks the chunk from being given the next stream's.
RiffChunk* StreamHeaderChunk(RiffChunk* tree, int32_t stream, uint32_t fcc) {
  RiffChunk* strl = tree->Find(kFccStrl, stream + 1);
  if (!strl) return nullptr;
  for (RiffChunk* c : strl->children) {
    if (c->fourcc == fcc && !c->IsList()) return c;
  }
  return nullptr;
}

// Returns the first stream of the type. A missing or short strh ends the search with -1, even if a
// later stream would match.
int32_t FindMovieStream(RiffChunk* tree, uint32_t type) {
  if (!tree) return -1;
  const int32_t n = MainHeaderStreams(tree);
  for (int32_t i = 0; i < n; ++i) {
    RiffChunk* strh = tree->Find(kFccStrh, i + 1);
    if (!strh || !strh->data || strh->size < sizeof(AviStreamHeader)) return -1;
    if (LoadLe<AviStreamHeader>(strh->data).fccType == type) return i;
  }
  return -1;
}

// The caller owns *out only after kMovieOpenOk; on every other result the tree is freed here and
// *out stays null.
int32_t ReadMovieTree(const RiffSource& source, RiffChunk** out, bool* openDml) {
  *out = nullptr;
  *openDml = false;
  RiffChunk* tree = ReadRiffTree(source, 0, false);
  if (!tree || tree->children.empty()) {
    RiffChunk::Free(tree);
    return kMovieOpenNoIndex;
  }
  RiffChunk* avih = tree->Find(kFccAvih, 1);
  if (!avih || !avih->data) {
    RiffChunk::Free(tree);
    return kMovieOpenNoHeader;
  }
  // OpenDML needs a super index for every stream it plays; otherwise the
  // legacy index serves, as in files without "odml".
  bool dml = tree->Find(kFccOdml, 1) != nullptr;
  const int32_t streams = MainHeaderStreams(tree);
  for (int32_t s = 0; dml && s < streams; ++s) {
    RiffChunk* indx = StreamHeaderChunk(tree, s, kFccIndx);
    if (!indx || !indx->data) dml = false;
  }
  if (!dml) {
    RiffChunk::Free(tree);
    tree = ReadRiffTree(source, 0, true);
    if (!tree || !tree->Find(kFccIdx1, 1)) {
      RiffChunk::Free(tree);
      return kMovieOpenNoIndex;
    }
    // The earlier avih was freed with the first tree, so it must be looked up again in the new
    // one.
    avih = tree->Find(kFccAvih, 1);
    if (!avih || !avih->data) {
      RiffChunk::Free(tree);
      return kMovieOpenNoHeader;
    }
  }
  *out = tree;
  *openDml = dml;
  return kMovieOpenOk;
}

// Fills out with the format of the decoded sound. For qxAdpcm the size fields are rewritten as
// 16-bit samples: 2 channels at 44100 Hz give a block of 4 bytes and 176400 bytes per second.
// Other formats keep the values stored in strf.
int32_t DecodedAudioFormat(const RiffChunk* strf, uint8_t out[40], bool* qxAdpcm) {
  memset(out, 0, sizeof(WaveFormatExtensible));
  *qxAdpcm = false;
  if (!strf || !strf->data || strf->size < 16) return kMovieOpenBadFormat;
  memcpy(out, strf->data, std::min<uint32_t>(strf->size, sizeof(WaveFormatExtensible)));
  *qxAdpcm = IsQxAdpcmFormat(strf->data, strf->size);
  WaveFormatEx wf;
  memcpy(&wf, out, sizeof wf);
  // A strf of 16 or 17 bytes ends before cbSize is complete, so no partial value may be kept.
  if (strf->size < 18) wf.cbSize = 0;
  if (*qxAdpcm) {
    if (wf.nChannels < 1 || wf.nChannels > 2) return kMovieOpenBadFormat;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = static_cast<uint16_t>(2 * wf.nChannels);
    wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  }
  memcpy(out, &wf, sizeof wf);
  return kMovieOpenOk;
}

// ---------------------------------------------------------------- MovieIndex

MovieIndex::MovieIndex() = default;
MovieIndex::~MovieIndex() = default;

// idx1_ is only dropped, not freed, because it belongs to the tree.
void MovieIndex::Clear() {
  streams_.clear();
  videoStream_ = audioStream_ = -1;
  idx1_ = nullptr;
  moviOffset_ = 0;
  idx1Absolute_ = false;
  openDml_ = false;
}

const MovieIndex::Stream* MovieIndex::At(int32_t stream) const {
  if (stream < 0 || stream >= Streams()) return nullptr;
  return &streams_[static_cast<size_t>(stream)];
}

// Lookups are valid only after kMovieOpenOk: an early return can leave some streams filled while
// the mode fields still hold their cleared values.
int32_t MovieIndex::Load(RiffChunk* tree, bool openDml, const RiffSource& source) {
  Clear();
  const int32_t streamCount = MainHeaderStreams(tree);
  videoStream_ = FindMovieStream(tree, kFccVids);
  audioStream_ = FindMovieStream(tree, kFccAuds);
  streams_.resize(static_cast<size_t>(std::max(streamCount, 0)));
  for (int32_t s = 0; s < streamCount; ++s) {
    RiffChunk* strh = tree->Find(kFccStrh, s + 1);
    if (!strh || !strh->data) continue;
    AviStreamHeader h = LoadLe<AviStreamHeader>(strh->data);
    Stream& st = streams_[static_cast<size_t>(s)];
    st.video = s == videoStream_;
    st.scale = h.dwScale;
    st.rate = h.dwRate;
    st.sampleSize = h.dwSampleSize;
  }
  RiffChunk* movi = tree->Find(kFccMovi, 1);
  RiffChunk* idx1 = openDml ? nullptr : tree->Find(kFccIdx1, 1);
  const uint8_t* entries = idx1 ? idx1->data : nullptr;
  const int64_t entryCount = entries ? idx1->size / 16 : 0;
  // idx1 offsets are absolute when the first entry lies past the "movi" list.
  bool absolute = false;
  // With "movi" at 2048, a first entry of 2060 means absolute offsets, while a first entry of 4
  // means relative ones.
  if (entryCount > 0 && movi) absolute = movi->offset < int64_t(LoadLe<AviIdx1Entry>(entries).dwChunkOffset);
  if (!openDml && !absolute && !movi) return kMovieOpenNoIndex;

  // Standard indexes are chunks of their own, so together they never hold
  // more bytes than the source: super index entries that point at the same
  // chunk again and again cannot make us load it again and again.
  const uint64_t sourceBytes = source.size > 0 ? uint64_t(source.size) : 0;
  uint64_t indexBytes = 0;
  for (int32_t s = 0; s < streamCount; ++s) {
    Stream& rs = streams_[static_cast<size_t>(s)];
    int64_t total = 0;
    if (openDml) {
      RiffChunk* indx = StreamHeaderChunk(tree, s, kFccIndx);
      if (!indx || !indx->data || indx->size < 24) return kMovieOpenBadIndex;
      AviSuperIndex head;
      memcpy(&head, indx->data, 24);
      // The super index has a 24-byte head and 16-byte entries, so a chunk of 56 bytes has room
      // for 2.
      const uint64_t room = (indx->size - 24) / 16;
      if (head.wLongsPerEntry != 4 || head.bIndexType != 0 || head.nEntriesInUse > room) return kMovieOpenBadIndex;
      std::vector<RiffRange> ranges(head.nEntriesInUse);
      uint64_t streamBytes = 0;
      for (uint32_t i = 0; i < head.nEntriesInUse; ++i) {
        AviSuperIndexEntry e = LoadLe<AviSuperIndexEntry>(indx->data + 24 + 16 * i);
        // An entry must cover at least the 8-byte chunk header and the 24-byte index head. The
        // offset is compared first so that the subtraction cannot wrap.
        if (e.dwSize < 8 + 24 || e.dwSize > kMaxStdIndexChunk || e.qwOffset > sourceBytes ||
            e.dwSize > sourceBytes - e.qwOffset) {
          return kMovieOpenBadIndex;
        }
        indexBytes += e.dwSize;
        if (indexBytes > sourceBytes) return kMovieOpenBadIndex;
        ranges[i] = RiffRange{int64_t(e.qwOffset), e.dwSize};
        streamBytes += e.dwSize;
      }
      // All of the stream's index chunks are read in one request, packed in range order, then
      // split into separate allocations below. A stream without entries still gets one byte.
      std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[streamBytes ? streamBytes : 1]);
      if (!block || !source.ReadRanges(ranges.data(), int32_t(ranges.size()), block.get())) {
        return kMovieOpenBadIndex;
      }
      const uint8_t* at = block.get();
      for (const RiffRange& r : ranges) {
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[r.bytes]);
        if (!chunk) return kMovieOpenBadIndex;
        memcpy(chunk.get(), at, r.bytes);
        at += r.bytes;
        uint32_t dataSize = LoadLe<uint32_t>(chunk.get() + 4);
        // dataSize excludes the 8-byte chunk header. Checking it and inUse here is what lets
        // Locate read entries without bounds checks of its own.
        if (dataSize < 24 || dataSize > r.bytes - 8) return kMovieOpenBadIndex;
        const uint8_t* d = chunk.get() + 8;
        uint16_t longs = LoadLe<uint16_t>(d);
        uint8_t type = d[3];
        uint32_t inUse = LoadLe<uint32_t>(d + 4);
        if (longs != 2 || type != 1 || inUse > (dataSize - 24) / 8) return kMovieOpenBadIndex;
        // Records the number of the first entry in each index: indexes of 100 and 50 entries get 0
        // and 100.
        rs.firstEntry.push_back(total);
        rs.stdIndexes.push_back(std::move(chunk));
        total += inUse;
      }
    } else {
      for (int64_t i = 0; i < entryCount; ++i) {
        if (IdMatchesStream(LoadLe<uint32_t>(entries + 16 * i), s)) {
          if (total >= INT32_MAX) break;
          rs.idx1Entries.push_back(static_cast<int32_t>(i));
          ++total;
        }
      }
    }
    // Chunk numbers are int32_t, so entries beyond INT32_MAX are not reachable.
    rs.count = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  }
  // These fields must be set before the loop below, since Locate depends on them.
  openDml_ = openDml;
  idx1Absolute_ = absolute;
  idx1_ = idx1;
  moviOffset_ = movi ? movi->offset : 0;
  if (audioStream_ >= 0) {
    Stream& rs = streams_[static_cast<size_t>(audioStream_)];
    rs.byteEnds.resize(static_cast<size_t>(rs.count));
    int64_t end = 0;
    for (int32_t n = 0; n < rs.count; ++n) {
      uint32_t size = 0;
      Locate(audioStream_, n, nullptr, &size);
      // byteEnds holds running totals without the delta bit: chunks of 1000 and 500 bytes give
      // 1000 and 1500.
      end += size & ~kIndexDeltaBit;
      rs.byteEnds[static_cast<size_t>(n)] = end;
    }
  }
  return kMovieOpenOk;
}

int32_t MovieIndex::Count(int32_t stream) const {
  const Stream* rs = At(stream);
  return rs ? rs->count : 0;
}

// The offset is that of the chunk's data, past its 8-byte header. The size may carry
// kIndexDeltaBit, which callers must mask off to get a byte count. Either output pointer may be
// null.
int32_t MovieIndex::Locate(int32_t stream, int32_t n, int64_t* offset, uint32_t* size) const {
  const Stream* rs = At(stream);
  if (!rs || n < 0 || n >= rs->count) return 0;
  if (openDml_) {
    // The standard index holding entry n: the last whose first entry is <= n.
    auto it = std::upper_bound(rs->firstEntry.begin(), rs->firstEntry.end(), int64_t(n));
    // With first entries 0 and 100, n = 120 gives k = 1 and i = 20. The first value is 0, so k
    // cannot go below zero, and an empty index sharing its first entry with the next is passed
    // over.
    size_t k = static_cast<size_t>(it - rs->firstEntry.begin()) - 1;
    const uint8_t* d = rs->stdIndexes[k].get() + 8;
    int64_t i = n - rs->firstEntry[k];
    uint64_t base = LoadLe<uint64_t>(d + 12);
    AviStdIndexEntry e = LoadLe<AviStdIndexEntry>(d + 24 + 8 * i);
    if (offset) *offset = static_cast<int64_t>(base + e.dwOffset);
    if (size) *size = e.dwSize;
    return 1;
  }
  const uint8_t* entry = idx1_->data + 16 * int64_t(rs->idx1Entries[static_cast<size_t>(n)]);
  AviIdx1Entry e = LoadLe<AviIdx1Entry>(entry);
  // Relative offsets count from the "movi" type code, 8 bytes into the list, and 8 more skip the
  // chunk header. With the list at 2048, entry 4 gives 2068, as does an absolute entry of 2060.
  int64_t at = idx1Absolute_ ? int64_t(e.dwChunkOffset) + 8 : moviOffset_ + 16 + int64_t(e.dwChunkOffset);
  uint32_t s = e.dwChunkLength & ~kIndexDeltaBit;
  // The legacy index flags key frames, so a missing flag is turned into the delta bit that
  // standard indexes use.
  if (rs->video && !(e.dwFlags & kIdx1KeyFrame)) s |= kIndexDeltaBit;
  if (offset) *offset = at;
  if (size) *size = s;
  return 1;
}

// Returns -1 for a negative or non-finite time or one past the end, and then leaves *chunkStart
// untouched.
int32_t MovieIndex::TimeToIndex(double t, int32_t stream, int32_t backToKey, double* chunkStart) const {
  const Stream* rs = At(stream);
  if (!rs || !std::isfinite(t) || t < 0) return -1;
  if (rs->video || stream != audioStream_) {
    if (rs->scale == 0 || rs->rate == 0) return -1;
    // A position computed as 6.99999999 becomes frame 7 instead of 6. The range check is made on
    // the double, before the cast could overflow.
    double f = std::floor(double(rs->rate) * t / double(rs->scale) + kFrameEpsilon);
    if (f >= double(rs->count)) return -1;
    auto n = static_cast<int32_t>(f);
    // Steps back to the nearest key frame at or before n; chunkStart then refers to that frame. If
    // there is none, the lookup fails.
    if (backToKey) {
      uint32_t size = 0;
      while (n >= 0 && Locate(stream, n, nullptr, &size) && (size & kIndexDeltaBit)) --n;
      if (n < 0) return -1;
    }
    if (chunkStart) *chunkStart = double(n) * rs->scale / rs->rate;
    return n;
  }
  // Audio: bytes per second from the stream header, then the chunk that
  // holds the byte at the time.
  if (rs->scale == 0) return -1;
  auto perSecond = static_cast<int64_t>(uint64_t(rs->sampleSize) * rs->rate / rs->scale);
  if (perSecond <= 0) return -1;
  double target = std::floor(double(perSecond) * t);
  if (rs->byteEnds.empty() || target >= double(rs->byteEnds.back())) return -1;
  auto want = static_cast<int64_t>(target);
  // Finds the first chunk ending after the wanted byte. With ends 1000 and 1500, byte 999 is in
  // chunk 0 and byte 1000 in chunk 1; empty chunks are skipped because their end equals the one
  // before.
  auto it = std::upper_bound(rs->byteEnds.begin(), rs->byteEnds.end(), want);
  auto n = static_cast<int32_t>(it - rs->byteEnds.begin());
  int64_t before = n > 0 ? rs->byteEnds[static_cast<size_t>(n) - 1] : 0;
  if (chunkStart) *chunkStart = double(before) / double(perSecond);
  return n;
}

// Each chunk counts as scale / rate seconds: with 1001 / 30000, n = 30 gives 1.001. n is not
// checked against the count.
double MovieIndex::TimeOf(int32_t stream, int32_t n) const {
  const Stream* rs = At(stream);
  if (!rs || !rs->scale || !rs->rate) return -1;
  return double(n) * rs->scale / rs->rate;
}
