#include "engine/media/qxv/range_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/movie_audio.h"
#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/byte_order.h"

using qx::Le16;
using qx::Le32;
using qx::StoreLe32;

namespace {

// A chunk the index names that is larger than this is taken as damaged.
constexpr uint32_t kLargestChunk = 256u << 20;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// Frames of more pixels than this get the writer's large buffers.
constexpr int64_t kLargeFramePixels = 1920 * 1080;

// The header chunk of a stream (strh or strf) with at least `need` bytes.
const uint8_t* StreamChunk(const CMovieFile& m, int stream, uint32_t fcc, uint32_t need, uint32_t* size = nullptr) {
  if (stream < 0) return nullptr;
  const RiffChunk* c = StreamHeaderChunk(m.GetTree(), stream, fcc);
  if (!c || !c->data || c->size < need) return nullptr;
  if (size) *size = c->size;
  return c->data;
}

// The audio chunk holding t seconds of the opened movie and its start.
int32_t LocateSound(const CMovieFile& m, int stream, const QxvSoundLayout& s, double t, double* chunkStart) {
  if (s.bytesPerSecond > 0) return m.LocateTime(t, stream, 0, chunkStart);
  if (!(s.chunkSeconds > 0) || t < 0) return -1;
  const auto n = static_cast<int32_t>(std::floor(t / s.chunkSeconds + 1e-9));
  if (n >= m.GetChunkCount(stream)) return -1;
  *chunkStart = n * s.chunkSeconds;
  return n;
}

// The sample frames [from, to) of a QX-ADPCM block, coded again as a block
// of their own into out (which grows to hold it). The coder is walked from
// the block's own state through the frames before `from`, so the kept
// frames get the codes they had. Returns the block's bytes; 0 when nothing
// is kept or the block cannot be read.
uint32_t RecodeAdpcmFrames(const uint8_t* block, uint32_t size, int channels, int64_t from, int64_t to,
                           std::vector<int16_t>& pcm, std::vector<uint8_t>& out) {
  const auto header = static_cast<uint32_t>(4 * channels);
  if (size <= header) return 0;
  pcm.resize(static_cast<size_t>(size - header) * 4 / sizeof(int16_t));
  QxAdpcmState state = kQxAdpcmInitialState;
  const int bytes = QxAdpcmDecodeBlock(&state, block, static_cast<int>(size), channels, pcm.data());
  const int64_t frames = bytes / 2 / channels;
  from = std::clamp<int64_t>(from, 0, frames);
  to = std::clamp<int64_t>(to, from, frames);
  if (channels == 1) to = from + (to - from) / 2 * 2;  // mono codes samples in pairs
  if (to <= from) return 0;
  for (int c = 0; c < channels; ++c) {
    state.step[c] = static_cast<int16_t>(qx::Le16(block + 4 * c));
    state.predictor[c] = static_cast<int16_t>(qx::Le16(block + 4 * c + 2));
  }
  for (int64_t i = 0; i < from; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int16_t x = pcm[static_cast<size_t>(i * channels + c)];
      QxAdpcmDecodeSample(&state, c, QxAdpcmQuantize(&state, c, x));
    }
  }
  const auto pcmBytes = static_cast<int>((to - from) * channels * 2);
  out.resize(static_cast<size_t>(pcmBytes) / 4 + header + 8);
  const int n = QxAdpcmEncodeBlock(&state, pcm.data() + from * channels, pcmBytes, channels, out.data());
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

QxvSoundLayout ReadQxvSoundLayout(const CMovieFile& m) {
  QxvSoundLayout s;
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

int32_t QxvCodecTypeOfFourCC(uint32_t fcc) {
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

uint32_t MovieVideoFourCC(const CMovieFile& m) {
  const uint8_t* strf = StreamChunk(m, m.FindVideoStream(), kFccStrf, 20);
  return strf ? Le32(strf + 16) : 0;
}

int32_t QxvRangeCopy::Open(const CMovieFile& head, const char* path) {
  sound_ = ReadQxvSoundLayout(head);
  fourcc_ = MovieVideoFourCC(head);
  width_ = head.Width();
  height_ = head.Height();
  if (head.MicroSecPerFrame() > 0) fps_ = 1e6 / head.MicroSecPerFrame();
  uint32_t fmtSize = 0;
  StreamChunk(head, head.FindAudioStream(), kFccStrf, 16, &fmtSize);
  MovieWriteParams wp;
  wp.fileName = path;
  wp.templateTree = head.GetTree();
  wp.streamCount = sound_.present ? 2 : 1;
  wp.audioFirst = sound_.present && head.FindAudioStream() < head.FindVideoStream() ? 1 : 0;
  wp.extensibleAudio = sound_.present && fmtSize >= 40 ? 1 : 0;
  wp.largeFrames = int64_t(width_) * height_ > kLargeFramePixels ? 1 : 0;
  const int32_t r = out_.Writer().OpenWrite(wp);
  if (r != 0) return r;
  outVideo_ = out_.VideoStream();
  outAudio_ = out_.AudioStream();
  return 0;
}

bool QxvRangeCopy::SameLayout(const CMovieFile& m) const {
  if (MovieVideoFourCC(m) != fourcc_ || m.Width() != width_ || m.Height() != height_) return false;
  const QxvSoundLayout s = ReadQxvSoundLayout(m);
  if (!sound_.present) return true;
  return s.present && s.tag == sound_.tag && s.channels == sound_.channels && s.rate == sound_.rate &&
         s.bits == sound_.bits && s.blockAlign == sound_.blockAlign && s.adpcm == sound_.adpcm;
}

bool QxvRangeCopy::Progress() {
  if (aborted_) return false;
  if (progress_ && !progress_(copied_)) aborted_ = true;
  return !aborted_;
}

bool QxvRangeCopy::ReadChunk(CMovieFile& m, int stream, int32_t n, uint32_t* sizeWord) {
  int64_t offset = 0;
  uint32_t size = 0;
  // The index is checked against the file (and a video chunk against the
  // largest frame of its coding) before room is made for it.
  if (!m.GetChunkLocation(stream, n, &offset, &size) || !m.ChunkFits(stream, n)) return false;
  const uint32_t bytes = size & 0x7FFFFFFFu;
  if (bytes > kLargestChunk) return false;
  if (bytes > buffer_.size()) buffer_.resize(bytes);
  if (bytes && !m.ReadAt(offset, static_cast<int32_t>(bytes), buffer_.data())) return false;
  *sizeWord = size;
  return true;
}

bool QxvRangeCopy::WriteSound(const uint8_t* bytes, uint32_t size, double seconds) {
  if (!out_.Writer().WriteChunk(outAudio_, 1, static_cast<int32_t>(size), bytes)) return false;
  a_ += seconds;
  return true;
}

bool QxvRangeCopy::WriteSilence(double seconds, bool oneChunk) {
  // oneChunk: one chunk of `seconds`; else blocks until the sound reaches
  // the pictures.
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
    // next part starts in step.
    uint32_t n = bytes;
    if (!oneChunk) {
      const double need = std::ceil((o_ - a_) * sound_.rate - 1e-6) * sound_.blockAlign;
      n = static_cast<uint32_t>(std::clamp<double>(need, sound_.blockAlign, bytes));
    }
    if (!WriteSound(silence.data(), n, n / bytesPerSecond)) return false;
  } while (!oneChunk && a_ < o_ - 0.5 / sound_.rate);
  return true;
}

QxvCopyStatus QxvRangeCopy::CopyPart(CMovieFile& m, const QxvCopyPart& part) {
  const bool first = part.first, last = part.end >= 0;
  const int v = m.FindVideoStream();
  const int a = sound_.present ? m.FindAudioStream() : -1;
  const double s0 = first ? part.start : 0.0;
  const double e1 = part.end;

  a_ = 0;  // the part's sound written, silence included
  const double j0 = std::max(part.soundDelay, 0.0);
  if (a >= 0) {
    for (int k = static_cast<int>(std::ceil(part.leadingSilence / 0.2 - 1e-9)); k > 0; --k)
      if (!WriteSilence(0.2, true)) return kQxvCopyWriteFailed;
  }

  // QX-ADPCM cut to the sample: the blocks are decoded for their length.
  const bool adpcmCut = a >= 0 && sound_.adpcm && part.adpcmToTheSample && sound_.channels >= 1 &&
                        sound_.channels <= 2 && sound_.rate > 0;
  int32_t c = -1, j = -1;
  uint32_t skip = 0;       // bytes of the first sound chunk before the start
  int64_t skipFrames = 0;  // QX-ADPCM cut: sample frames of the first chunk before the start
  int64_t soundFrame = 0;  // PCM: sample frame of the part at the next sound byte (QX-ADPCM cut: chunk)
  bool encodeHead = false;
  double m0 = s0;  // the part time the pictures start at
  auto frameAt = [&](double t) { return static_cast<int64_t>(std::llround(t * sound_.rate)); };
  if (a >= 0) {
    double tau = 0;
    j = LocateSound(m, a, sound_, j0 + s0, &tau);
    soundFrame = frameAt(tau);
    if (j >= 0 && first && sound_.pcm) {
      const int64_t rest = std::max<int64_t>(0, frameAt(j0 + s0) - soundFrame);
      skip = static_cast<uint32_t>(rest) * static_cast<uint32_t>(sound_.blockAlign);
      soundFrame += rest;
    } else if (j >= 0 && first && adpcmCut) {
      skipFrames = std::max<int64_t>(0, frameAt(j0 + s0) - soundFrame);
    } else if (first && sound_.adpcm) {
      m0 = std::max(tau - j0, 0.0);
    }
    if (!first) m0 = 0;
  }
  double frameStart = 0;
  if (a >= 0 && first && part.reencodeHead) {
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
  int64_t soundEnd = -1;  // PCM, the last part: the sample frame where its sound ends
  if (last) {
    // The range is [start, end): a frame that starts at the end is the first
    // past the range.
    const double tolerance = std::min(0.002, 0.1 / fps_);
    double endFrameStart = 0;
    int32_t ve = m.LocateTime(e1, v, 0, &endFrameStart);
    if (ve > 0 && endFrameStart >= e1 - tolerance) --ve;
    if (ve >= 0) vEnd = std::min(vEnd, ve);
    if (a >= 0) {
      double ignored = 0;
      const int32_t ae = LocateSound(m, a, sound_, j0 + e1, &ignored);
      if (ae >= 0) aEnd = std::min(aEnd, ae);
      if (sound_.pcm || adpcmCut) soundEnd = frameAt(j0 + e1);
    }
  }
  if (c < 0) return kQxvCopyOk;  // nothing of the part lies in the range

  std::unique_ptr<CMovieFile> encoder;
  std::vector<uint8_t> picture, encoded, recoded;
  std::vector<int16_t> recodePcm;
  bool encoderKey = true;
  // The head is decoded: the movie is opened again with its decoder.
  if (encodeHead && part.reopenWithDecoder && !part.reopenWithDecoder(m)) return kQxvCopyReadFailed;
  if (encodeHead) {
    encoder = std::make_unique<CMovieFile>();
    const int32_t type = QxvCodecTypeOfFourCC(fourcc_);
    if (type < 0 ||
        !encoder->Writer().InitEncoder(m.Width(), m.Height(), type, std::clamp(part.headQuality, 0, 100), 0, 1)) {
      // A coding the engine cannot encode starts at the key frame before.
      encoder.reset();
      encodeHead = false;
      c = m.LocateTime(m0, v, 1, &frameStart);
    } else {
      picture.resize(static_cast<size_t>(m.Width()) * m.Height() * 4);
      encoded.resize(static_cast<size_t>(encoder->Writer().EncoderPayloadBytes()));
    }
  }
  // Frames before the start time that go out first (from the key frame).
  const int32_t lead = std::max(0, static_cast<int32_t>(std::floor((m0 - frameStart) * fps_ + 1e-6)));
  if (first) lead_ = a >= 0 ? lead : 0;
  auto freeEncoder = [&] {
    if (encoder) encoder->Writer().FreeEncoder(1);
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
        int64_t n = size / static_cast<uint32_t>(sound_.blockAlign);
        if (soundEnd >= 0 && soundFrame + n > soundEnd) {
          n = std::max<int64_t>(0, soundEnd - soundFrame);
          size = static_cast<uint32_t>(n) * static_cast<uint32_t>(sound_.blockAlign);
          seconds = static_cast<double>(n) / sound_.rate;
        }
        soundFrame += n;
      } else if (adpcmCut) {
        // The chunk holds [soundFrame, soundFrame + its frames) of the part.
        const int64_t frames = AudioChunkPcmBytes(size, true, sound_.channels) / 2 / sound_.channels;
        const int64_t from = std::exchange(skipFrames, 0);
        const int64_t to = soundEnd >= 0 ? std::min(frames, soundEnd - soundFrame) : frames;
        soundFrame += frames;
        if (from > 0 || to < frames) {
          size = RecodeAdpcmFrames(bytes, size, sound_.channels, from, to, recodePcm, recoded);
          bytes = recoded.data();
        }
        seconds =
            static_cast<double>(AudioChunkPcmBytes(size, true, sound_.channels) / 2 / sound_.channels) / sound_.rate;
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
      int32_t key = 0;
      const int32_t n = encoder->Writer().EncodeVideoFrame(picture.data(), encoderKey ? 1 : 0, encoded.data(), &key);
      encoderKey = false;
      ok = n >= 0 && out_.Writer().WriteChunk(outVideo_, key, n, encoded.data());
    } else {
      if (encodeHead) freeEncoder();  // a key frame: copied from here on
      if (!ReadChunk(m, v, c, &word)) {
        vDone = true;
        continue;
      }
      ok = out_.Writer().WriteChunk(outVideo_, delta ? 0 : 1, static_cast<int32_t>(word & 0x7FFFFFFFu), buffer_.data());
    }
    o_ += 1.0 / fps_;
    copied_ += 1.0 / fps_;
    ++c;
  }
  freeEncoder();
  if (!ok) return kQxvCopyWriteFailed;
  // The shorter stream is filled up to the longer one.
  if (a >= 0 && part.evenEnd && (!aborted_ || part.evenAfterAbort)) {
    if (o_ > a_ + 0.5 / std::max(sound_.rate, 1) && !WriteSilence(0, false)) return kQxvCopyWriteFailed;
    // (The sums of frame and chunk times carry rounding; at the end of the
    // range a frame's rounding, as the header's microseconds give it, is no
    // reason for another frame.)
    const double slack = last ? 0.5 / fps_ : 1e-6;
    while (o_ < a_ - slack) {
      if (!out_.Writer().WriteChunk(outVideo_, 0, 0, nullptr)) return kQxvCopyWriteFailed;
      o_ += 1.0 / fps_;
    }
  }
  return kQxvCopyOk;
}

int32_t QxvRangeCopy::Finish() {
  std::vector<uint8_t>().swap(buffer_);
  // Frames before the start are lead-in frames of the headers.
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
  return out_.Close() == 1 && out_.Writer().GetWriteError() == kMovieWriteOk ? 1 : 0;
}
