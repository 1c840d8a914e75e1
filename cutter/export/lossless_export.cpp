#include "cutter/export/lossless_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cutter/export/qxv_export.h"
#include "cutter/export/segment.h"
#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/audio/wave.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/byte_order.h"
#include "platform/thread.h"

namespace qx::cutter {

namespace {

// A chunk the index names that is larger than this is taken as damaged.
constexpr uint32_t kLargestChunk = 256u << 20;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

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

// The header chunk of a stream (strh or strf) with at least `need` bytes.
const uint8_t* StreamChunk(const CMovieFile& m, int stream, uint32_t fcc, uint32_t need, uint32_t* size = nullptr) {
  if (stream < 0) return nullptr;
  const RiffChunk* c = StreamHeaderChunk(m.GetTree(), stream, fcc);
  if (!c || !c->data || c->size < need) return nullptr;
  if (size) *size = c->size;
  return c->data;
}

// What the copy needs of the sound stream of the first item.
struct SoundLayout {
  bool present = false;
  bool pcm = false;
  bool adpcm = false;
  int channels = 0, rate = 0, bits = 0, blockAlign = 0;
  double bytesPerSecond = 0;  // from the stream header (0: chunk-timed)
  double chunkSeconds = 0;    // seconds of one chunk of a chunk-timed stream
  uint16_t tag = 0;
};

SoundLayout ReadSoundLayout(const CMovieFile& m) {
  SoundLayout s;
  const int a = m.FindAudioStream();
  uint32_t fmtSize = 0;
  const uint8_t* strh = StreamChunk(m, a, kFccStrh, 48);
  const uint8_t* strf = StreamChunk(m, a, kFccStrf, 16, &fmtSize);
  if (!strh || !strf) return s;
  s.present = true;
  const uint32_t scale = Le32(strh + 20), rate = Le32(strh + 24), sampleSize = Le32(strh + 44);
  s.tag = Le16(strf);
  s.channels = Le16(strf + 2);
  s.rate = static_cast<int>(Le32(strf + 4));
  s.blockAlign = Le16(strf + 12);
  s.bits = Le16(strf + 14);
  s.adpcm = m.IsQxAdpcm();
  bool extensiblePcm = false;
  if (s.tag == kFormatExtensible && fmtSize >= 40) extensiblePcm = Le16(strf + 24) == kFormatPcm && !s.adpcm;
  s.pcm = (s.tag == kFormatPcm || extensiblePcm) && s.blockAlign > 0;
  if (scale > 0 && sampleSize > 0) s.bytesPerSecond = static_cast<double>(sampleSize) * rate / scale;
  if (scale > 0 && rate > 0) s.chunkSeconds = static_cast<double>(scale) / rate;
  return s;
}

// The audio chunk holding t seconds of the opened item and its start.
int32_t LocateSound(const CMovieFile& m, int stream, const SoundLayout& s, double t, double* chunkStart) {
  if (s.bytesPerSecond > 0) return m.LocateTime(t, stream, 0, chunkStart);
  if (!(s.chunkSeconds > 0) || t < 0) return -1;
  const auto n = static_cast<int32_t>(std::floor(t / s.chunkSeconds + 1e-9));
  if (n >= m.GetChunkCount(stream)) return -1;
  *chunkStart = n * s.chunkSeconds;
  return n;
}

// Codec type of a QXV video FourCC (-1 for other codings).
int32_t CodecTypeOfFourCC(uint32_t fcc) {
  static constexpr struct {
    const char* fourcc;
    int32_t type;
  } kTypes[] = {{"QXV0", 1}, {"QXV1", 0}, {"3333", 0}, {"QXV2", 2}, {"QXV3", 3},
                {"QXV4", 5}, {"QXV5", 4}, {"QXV6", 6}, {"QXV7", 7}, {"QXV8", 8}};
  for (const auto& t : kTypes) {
    if (std::memcmp(&fcc, t.fourcc, 4) == 0) return t.type;
  }
  return -1;
}

// The video FourCC of a movie (the format's compression).
uint32_t VideoFourCC(const CMovieFile& m) {
  const uint8_t* strf = StreamChunk(m, m.FindVideoStream(), kFccStrf, 20);
  return strf ? Le32(strf + 16) : 0;
}

// One lossless copy into a movie-engine writer.
class ChunkCopy {
 public:
  ChunkCopy(ExportJob& job, const LosslessInputs& in) : job_(job), in_(in) {}
  void Run();

 private:
  // Opens an item's file over its part of the source; a decoder only when
  // pictures are to be decoded.
  bool OpenItem(CMovieFile& m, int32_t g, bool decode = false) const {
    const CutItem& item = in_.list.At(g);
    m.SetIndexOnly(!decode);
    return m.OpenRead(item.inPoint, item.sourceEnd - item.inPoint, item.path.c_str(), 0, 0) == kMovieOpenOk &&
           m.FindVideoStream() >= 0;
  }
  // A later item must have the first item's coding and sound layout.
  bool SameLayout(const CMovieFile& m) const;
  bool Progress() {
    job_.JobProgress(total_ > 0 ? static_cast<int>(copied_ * 100 / total_) : 100);
    return job_.abort.load() == 0;
  }
  // Reads chunk n of a stream into the buffer; its size word, or false.
  bool ReadChunk(CMovieFile& m, int stream, int32_t n, uint32_t* sizeWord);
  bool WriteSound(const uint8_t* bytes, uint32_t size, double seconds) {
    if (!out_.WriteChunk(outAudio_, 1, static_cast<int32_t>(size), bytes)) return false;
    a_ += seconds;
    return true;
  }
  bool WriteSilence(double seconds, bool oneChunk);
  bool CopyItem(CMovieFile& m, int32_t g);
  // An item that could not be read again: the copy ends there.
  bool ReadFailed(int32_t g) {
    unreadable_ = in_.list.At(g).path;
    return true;
  }

  ExportJob& job_;
  const LosslessInputs& in_;
  LosslessRange r_;
  double total_ = 0, copied_ = 0;
  CMovieFile out_;
  int outVideo_ = 0, outAudio_ = -1;
  double fps_ = 25;
  uint32_t fourcc_ = 0;
  int32_t width_ = 0, height_ = 0;
  SoundLayout sound_;
  std::vector<uint8_t> buffer_;  // grows to the largest chunk
  double a_ = 0, o_ = 0;         // seconds of sound and pictures written of the item
  int32_t lead_ = 0;             // frames before the start mark written first (the first item's)
  bool writeFailed_ = false;
  std::string unreadable_;  // the item that could not be read
};

bool ChunkCopy::SameLayout(const CMovieFile& m) const {
  if (VideoFourCC(m) != fourcc_ || m.Width() != width_ || m.Height() != height_) return false;
  const SoundLayout s = ReadSoundLayout(m);
  if (!sound_.present) return true;
  return s.present && s.tag == sound_.tag && s.channels == sound_.channels && s.rate == sound_.rate &&
         s.bits == sound_.bits && s.blockAlign == sound_.blockAlign && s.adpcm == sound_.adpcm;
}

bool ChunkCopy::ReadChunk(CMovieFile& m, int stream, int32_t n, uint32_t* sizeWord) {
  int64_t offset = 0;
  uint32_t size = 0;
  if (!m.GetChunkLocation(stream, n, &offset, &size)) return false;
  const uint32_t bytes = size & 0x7FFFFFFFu;
  if (bytes > kLargestChunk) return false;
  if (bytes > buffer_.size()) buffer_.resize(bytes);
  if (bytes && !m.ReadAt(offset, static_cast<int32_t>(bytes), buffer_.data())) return false;
  *sizeWord = size;
  return true;
}

bool ChunkCopy::WriteSilence(double seconds, bool oneChunk) {
  // oneChunk: one chunk of `seconds` (the audio offset); else blocks until
  // the sound reaches the pictures.
  if (sound_.adpcm) {
    const int ch = std::clamp(sound_.channels, 1, 2);
    const int frames = oneChunk ? static_cast<int>(sound_.rate * seconds) : QxAdpcmBlockSamples(sound_.rate);
    const std::vector<int16_t> pcm(static_cast<size_t>(frames) * ch, 0);
    std::vector<uint8_t> block(pcm.size() * 2 / 4 + 4 * ch + 8);
    const double step = static_cast<double>(frames) / sound_.rate;
    do {
      QxAdpcmState state = kQxAdpcmInitialState;
      const int n = QxAdpcmEncodeBlock(&state, pcm.data(), static_cast<int>(pcm.size() * 2), ch, block.data());
      if (n <= 0 || !WriteSound(block.data(), static_cast<uint32_t>(n), step)) return false;
    } while (!oneChunk && a_ < o_);
    return true;
  }
  if (!sound_.pcm) return true;  // no silence of other codings
  const double bytesPerSecond = static_cast<double>(sound_.blockAlign) * sound_.rate;
  uint32_t bytes = 0;
  if (oneChunk) {
    bytes = static_cast<uint32_t>(bytesPerSecond * seconds) / sound_.blockAlign * sound_.blockAlign;
  } else {
    const double bitRate = static_cast<double>(sound_.bits) * sound_.channels * sound_.rate;
    int n = 13;
    const double limits[] = {16007, 32007, 64007, 128007, 256007, 512007, 1024007};
    for (int k = 0; k < 7; ++k) {
      if (bitRate <= limits[k]) {
        n = 6 + k;
        break;
      }
    }
    bytes =
        std::max<uint32_t>(2u << n, static_cast<uint32_t>(sound_.blockAlign)) / sound_.blockAlign * sound_.blockAlign;
  }
  if (bytes == 0) return true;
  const std::vector<uint8_t> silence(bytes, sound_.bits == 8 ? 0x80 : 0);
  do {
    // The last block ends on the sample frame at the pictures' time, so the
    // next item starts in step.
    uint32_t n = bytes;
    if (!oneChunk) {
      const double need = std::ceil((o_ - a_) * sound_.rate - 1e-6) * sound_.blockAlign;
      n = static_cast<uint32_t>(std::clamp<double>(need, sound_.blockAlign, bytes));
    }
    if (!WriteSound(silence.data(), n, n / bytesPerSecond)) return false;
  } while (!oneChunk && a_ < o_ - 0.5 / sound_.rate);
  return true;
}

bool ChunkCopy::CopyItem(CMovieFile& m, int32_t g) {
  const bool first = g == r_.firstItem, last = g == r_.lastItem;
  const int v = m.FindVideoStream();
  const int a = sound_.present ? m.FindAudioStream() : -1;
  const bool qxv = in_.list.At(g).kind == kKindQxv;
  const double s0 = first ? r_.firstOffset : 0.0;
  const double e1 = r_.lastOffset;

  a_ = 0;  // the item's sound written, silence included
  // Audio offset of QXV items: silence before the sound, or the sound read
  // from later in the item.
  double j0 = 0;
  if (a >= 0 && qxv && in_.audioOffsetOn && in_.audioOffsetLossless) {
    const double d = in_.audioOffset;
    if (d > 0) {
      for (int k = static_cast<int>(std::ceil(d / 0.2 - 1e-9)); k > 0; --k)
        if (!WriteSilence(0.2, true)) return false;
    } else {
      j0 = -d;
    }
  }

  int32_t c = -1, j = -1;
  uint32_t skip = 0;       // bytes of the first sound chunk before the start
  int64_t soundFrame = 0;  // PCM: sample frame of the item at the next sound byte
  bool encodeHead = false;
  double m0 = s0;  // the item time the pictures start at
  auto frameAt = [&](double t) { return static_cast<int64_t>(std::llround(t * sound_.rate)); };
  if (a >= 0) {
    double tau = 0;
    j = LocateSound(m, a, sound_, j0 + s0, &tau);
    soundFrame = frameAt(tau);
    if (j >= 0 && first && sound_.pcm) {
      const int64_t rest = std::max<int64_t>(0, frameAt(j0 + s0) - soundFrame);
      skip = static_cast<uint32_t>(rest) * static_cast<uint32_t>(sound_.blockAlign);
      soundFrame += rest;
    } else if (first && sound_.adpcm) {
      m0 = std::max(tau - j0, 0.0);
    }
    if (!first) m0 = 0;
  }
  double frameStart = 0;
  if (a >= 0 && first && qxv) {
    c = m.LocateTime(m0, v, 0, &frameStart);
    // Only a start on a delta frame needs the encoder.
    uint32_t word = 0;
    encodeHead = c >= 0 && m.GetChunkLocation(v, c, nullptr, &word) && (word & 0x80000000u) != 0;
  } else {
    c = m.LocateTime(m0, v, 1, &frameStart);
  }

  const int32_t frames = m.GetPlayableCount(v);
  int32_t vEnd = frames - 1;
  int32_t aEnd = a >= 0 ? m.GetPlayableCount(a) - 1 : -1;
  int64_t soundEnd = -1;  // PCM, the last item: the sample frame where its sound ends
  if (last) {
    // The range is [start mark, end mark), as the encoded export takes it: a
    // frame that starts at the end mark is the first past the range.
    double endFrameStart = 0;
    int32_t ve = m.LocateTime(e1, v, 0, &endFrameStart);
    if (ve > 0 && endFrameStart >= e1 - GridTolerance(1.0, fps_)) --ve;
    if (ve >= 0) vEnd = std::min(vEnd, ve);
    if (a >= 0) {
      double ignored = 0;
      const int32_t ae = LocateSound(m, a, sound_, j0 + e1, &ignored);
      if (ae >= 0) aEnd = std::min(aEnd, ae);
      if (sound_.pcm) soundEnd = frameAt(j0 + e1);
    }
  }
  if (c < 0) return true;  // nothing of the item lies in the range

  std::unique_ptr<CMovieFile> encoder;
  std::vector<uint8_t> picture, encoded;
  bool encoderKey = true;
  // The head is decoded: the item is opened again with its decoder.
  if (encodeHead && !OpenItem(m, g, true)) return ReadFailed(g);
  if (encodeHead) {
    encoder = std::make_unique<CMovieFile>();
    const int32_t type = CodecTypeOfFourCC(fourcc_);
    if (type < 0 || !encoder->InitEncoder(m.Width(), m.Height(), type, std::clamp(in_.qxvQuality, 0, 100), 0, 1)) {
      // A coding the engine cannot encode starts at the key frame before.
      encoder.reset();
      encodeHead = false;
      c = m.LocateTime(m0, v, 1, &frameStart);
    } else {
      picture.resize(static_cast<size_t>(m.Width()) * m.Height() * 4);
      encoded.resize(static_cast<size_t>(encoder->EncoderPayloadBytes()));
    }
  }
  // Frames before the start time that go out first (from the key frame).
  const int32_t lead = std::max(0, static_cast<int32_t>(std::floor((m0 - frameStart) * fps_ + 1e-6)));
  if (first) lead_ = a >= 0 ? lead : 0;
  auto freeEncoder = [&] {
    if (encoder) encoder->FreeEncoder(1);
    encoder.reset();
    encodeHead = false;
    std::vector<uint8_t>().swap(picture);
  };

  o_ = -static_cast<double>(lead) / fps_;
  bool aDone = a < 0 || j < 0, vDone = false;
  bool ok = true;
  while (ok && ((!aDone && j <= aEnd) || (!vDone && c <= vEnd))) {
    if (!Progress()) break;
    const bool video = !vDone && c <= vEnd && (aDone || j > aEnd || (o_ < a_ && c < vEnd));
    if (!video) {
      uint32_t word = 0;
      if (!ReadChunk(m, a, j, &word)) {
        aDone = true;
        continue;
      }
      uint32_t size = word & 0x7FFFFFFFu;
      const uint8_t* bytes = buffer_.data();
      if (skip > 0) {
        const uint32_t drop = std::min(skip, size);
        skip -= drop;
        bytes += drop;
        size -= drop;
      }
      double seconds = 0;
      if (sound_.bytesPerSecond > 0)
        seconds = size / sound_.bytesPerSecond;
      else
        seconds = sound_.chunkSeconds;
      if (sound_.pcm) {
        // Cut at the end's sample frame (a chunk wholly past it is dropped).
        int64_t frames = size / static_cast<uint32_t>(sound_.blockAlign);
        if (soundEnd >= 0 && soundFrame + frames > soundEnd) {
          frames = std::max<int64_t>(0, soundEnd - soundFrame);
          size = static_cast<uint32_t>(frames) * static_cast<uint32_t>(sound_.blockAlign);
          seconds = static_cast<double>(frames) / sound_.rate;
        }
        soundFrame += frames;
      }
      if (size > 0) ok = WriteSound(bytes, size, seconds);
      ++j;
      continue;
    }
    uint32_t word = 0;
    if (!m.GetChunkLocation(v, c, nullptr, &word)) {
      vDone = true;
      continue;
    }
    const bool delta = (word & 0x80000000u) != 0;
    if (encodeHead && delta) {
      m.SetVideoIndex(c);
      if (!m.GetFrame(picture.data())) {
        vDone = true;
        continue;
      }
      int32_t n = encoderKey ? -1 : encoder->EncodeDeltaFrame(picture.data(), encoded.data());
      const bool key = n < 0;
      if (key) n = encoder->EncodeKeyFrame(picture.data(), encoded.data());
      encoderKey = false;
      ok = n >= 0 && out_.WriteChunk(outVideo_, key ? 1 : 0, n, encoded.data());
    } else {
      if (encodeHead) freeEncoder();  // a key frame: copied from here on
      if (!ReadChunk(m, v, c, &word)) {
        vDone = true;
        continue;
      }
      ok = out_.WriteChunk(outVideo_, delta ? 0 : 1, static_cast<int32_t>(word & 0x7FFFFFFFu), buffer_.data());
    }
    o_ += 1.0 / fps_;
    copied_ += 1.0 / fps_;
    ++c;
  }
  freeEncoder();
  if (!ok) return false;
  // Between items the shorter stream is filled up to the longer one.
  if (a >= 0 && !last && !job_.abort.load()) {
    if (o_ > a_ + 0.5 / std::max(sound_.rate, 1) && !WriteSilence(0, false)) return false;
    while (o_ < a_ - 1e-6) {  // (the sums of frame and chunk times carry rounding)
      if (!out_.WriteChunk(outVideo_, 0, 0, nullptr)) return false;
      o_ += 1.0 / fps_;
    }
  }
  return true;
}

void ChunkCopy::Run() {
  r_ = MapLosslessRange(in_.list, in_.startMark, in_.endMark);
  total_ = r_.Total();
  {
    CMovieFile head;
    if (in_.list.Empty() || !OpenItem(head, r_.firstItem)) {
      if (!in_.list.Empty()) unreadable_ = in_.list.At(r_.firstItem).path;
    } else {
      sound_ = ReadSoundLayout(head);
      fourcc_ = VideoFourCC(head);
      width_ = head.Width();
      height_ = head.Height();
      if (head.MicroSecPerFrame() > 0) fps_ = 1e6 / head.MicroSecPerFrame();
      uint32_t fmtSize = 0;
      StreamChunk(head, head.FindAudioStream(), kFccStrf, 16, &fmtSize);
      MovieWriteParams wp;
      wp.fileName = in_.path.c_str();
      wp.templateTree = head.GetTree();
      wp.streamCount = sound_.present ? 2 : 1;
      wp.audioFirst = sound_.present && head.FindAudioStream() < head.FindVideoStream() ? 1 : 0;
      wp.extensibleAudio = sound_.present && fmtSize >= 40 ? 1 : 0;
      if (out_.OpenWrite(wp) != 0) writeFailed_ = true;
    }
  }
  const bool opened = unreadable_.empty() && !writeFailed_;
  if (opened) {
    outVideo_ = out_.VideoStream();
    outAudio_ = out_.AudioStream();
    for (int32_t g = r_.firstItem; g <= r_.lastItem && !job_.abort.load(); ++g) {
      CMovieFile m;
      if (!OpenItem(m, g) || (g != r_.firstItem && !SameLayout(m))) {
        unreadable_ = in_.list.At(g).path;
        break;
      }
      if (!CopyItem(m, g)) {
        writeFailed_ = true;
        break;
      }
      if (!unreadable_.empty()) break;
    }
    std::vector<uint8_t>().swap(buffer_);
    // Frames before the start mark are lead-in frames of the headers.
    if (RiffChunk* tree = out_.GetTree()) {
      const auto lead = static_cast<uint32_t>(lead_);
      if (RiffChunk* avih = tree->Find(kFccAvih); avih && avih->data && avih->size >= 24) {
        StoreLe32(avih->data + 16, Le32(avih->data + 16) - std::min(lead, Le32(avih->data + 16)));
        StoreLe32(avih->data + 20, lead);
      }
      if (RiffChunk* strh = StreamHeaderChunk(tree, outVideo_, kFccStrh); strh && strh->data && strh->size >= 36) {
        StoreLe32(strh->data + 16, lead);
        StoreLe32(strh->data + 32, Le32(strh->data + 32) - std::min(lead, Le32(strh->data + 32)));
      }
      if (RiffChunk* dmlh = tree->Find(kFccDmlh); dmlh && dmlh->data && dmlh->size >= 4)
        StoreLe32(dmlh->data, Le32(dmlh->data) - std::min(lead, Le32(dmlh->data)));
    }
    if (out_.Close() != 1 || out_.GetWriteError() != kMovieWriteOk) writeFailed_ = true;
  }
  if (writeFailed_) {
    out_.Close();
    RemovePartialOutput(in_.path);
    job_.ShowFailure(kWriteFailedText);
  } else if (!unreadable_.empty()) {
    job_.ShowFailure(UnreadableText(unreadable_));
  }
}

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

LosslessRange MapLosslessRange(const CutList& list, double startMark, double endMark) {
  LosslessRange r;
  r.start = std::max(startMark, 0.0);
  r.end = endMark >= 0 ? std::min(endMark, list.Length()) : list.Length();
  if (r.end < r.start) r.end = r.start;
  const SegmentSpan s = MapTimeToItem(list, r.start, r.end);
  r.firstItem = s.startItem;
  r.firstOffset = s.startOffset;
  r.lastItem = std::max(s.endItem, s.startItem);
  r.lastOffset = s.endItem >= s.startItem ? s.endOffset : s.startOffset;
  return r;
}

bool LosslessCommandEnabled(const CutList& list, const CutRange& r, bool jobRunning, bool audioTrackMode) {
  if (jobRunning || list.Empty() || audioTrackMode) return false;
  if (r.startItem < 0 || r.startItem >= list.Count() || r.endItem >= list.Count()) return false;
  const CutItem& f = list.At(r.startItem);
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
  if (!(r.Total() > 0)) return -1;
  WaitExportThreads(job);
  job.abort = 0;
  job.segmentCount = 1;
  job.finalPath = in->path;
  job.firstItem = r.firstItem;
  const bool wmv = LosslessUsesWmvCopy(in->list, in->startMark, in->endMark);
  auto* param = new LosslessThreadParam{&job, std::move(in)};
  if (!StartJobThread(job, wmv ? LosslessWmvThread : LosslessMovieThread, param,
                      wmv ? qx::ThreadPriority::BelowNormal : qx::ThreadPriority::Normal)) {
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
      if (!writer.CopyNextSample()) {
        if (writer.copyFailed) writeFailed = true;
        break;
      }
    }
    RemovePartialOutput(in.workWmv);
    if (writeFailed || job.abort.load()) break;
  }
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
