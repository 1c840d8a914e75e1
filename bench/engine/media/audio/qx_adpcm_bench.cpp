// QX-ADPCM block coding speed in samples per second (items/s), beside
// FFmpeg's IMA ADPCM (WAV flavour) coder on the same PCM: one second of
// 44.1 kHz stereo music-like sound (tones and noise).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/engine/media/audio/bench_sound.h"
#include "engine/media/audio/qx_adpcm.h"

#if __has_include(<libavcodec/avcodec.h>)
// Set only where the libavcodec header is found. Without it ImaCoder and its two benchmarks drop
// out, and the QX-ADPCM ones still build and run.
#define QX_BENCH_FFMPEG 1
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#endif

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;

// Built on the first call and then shared, so that the encoders and decoders being compared all
// work from identical samples.
const std::vector<int16_t>& Pcm() {
  static const std::vector<int16_t> pcm = BenchSecondOfSound(kRate);
  return pcm;
}

void BM_QxAdpcmEncode(benchmark::State& state) {
  const auto& pcm = Pcm();
  // Bytes of 16-bit PCM that fill one block: frames times channels times 2. With 4096 stereo
  // frames that is 16384 bytes.
  const int blockPcm = QxAdpcmBlockSamples(kRate) * kChannels * 2;
  std::vector<uint8_t> block(static_cast<size_t>(QxAdpcmBlockBytes(kRate, kChannels)));
  const size_t bytes = pcm.size() * 2;
  for (auto _ : state) {
    // Starting again from the initial state makes each iteration code the same data. Within an
    // iteration the state runs on from block to block.
    QxAdpcmState s = kQxAdpcmInitialState;
    // Only whole blocks are coded. With 16384-byte blocks, the 176400 bytes of one second give 10
    // blocks, and the tail is left out.
    for (size_t at = 0; at + blockPcm <= bytes; at += blockPcm)
      QxAdpcmEncodeBlock(&s, reinterpret_cast<const uint8_t*>(pcm.data()) + at, blockPcm, kChannels, block.data());
    benchmark::DoNotOptimize(block.data());
  }
  // The division comes first so that the uncoded tail is not counted: 10 blocks of 16384 bytes are
  // 81920 samples, left and right counted separately.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bytes / blockPcm * blockPcm / 2));
}
BENCHMARK(BM_QxAdpcmEncode);

void BM_QxAdpcmDecode(benchmark::State& state) {
  const auto& pcm = Pcm();
  const int blockPcm = QxAdpcmBlockSamples(kRate) * kChannels * 2;
  const int blockBytes = QxAdpcmBlockBytes(kRate, kChannels);
  std::vector<uint8_t> coded;
  QxAdpcmState s = kQxAdpcmInitialState;
  std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
  // Coding happens once, ahead of the timed loop. The blocks are joined end to end, so the decoder
  // can step through them by blockBytes.
  for (size_t at = 0; at + blockPcm <= pcm.size() * 2; at += blockPcm) {
    QxAdpcmEncodeBlock(&s, reinterpret_cast<const uint8_t*>(pcm.data()) + at, blockPcm, kChannels, block.data());
    coded.insert(coded.end(), block.begin(), block.end());
  }
  std::vector<uint8_t> out(static_cast<size_t>(blockPcm));
  for (auto _ : state) {
    QxAdpcmState d;
    for (size_t at = 0; at < coded.size(); at += blockBytes)
      QxAdpcmDecodeBlock(&d, coded.data() + at, blockBytes, kChannels, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(coded.size() / blockBytes * blockPcm / 2));
}
BENCHMARK(BM_QxAdpcmDecode);

#ifdef QX_BENCH_FFMPEG
// FFmpeg's adpcm_ima_wav with the same block length (4096 frames, 4 bits).
struct ImaCoder {
  // Owned by this struct. The pointers start as null so that the destructor can run after a
  // constructor that returned early, as FFmpeg's free functions accept a null pointer behind the
  // address.
  AVCodecContext* enc = nullptr;
  AVCodecContext* dec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // True only once both codecs are open and the frame and packet have been requested; callers
  // check it before using Encode or dec.
  bool ok = false;

  ImaCoder() {
    const AVCodec* ec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    const AVCodec* dc = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    if (!ec || !dc) return;
    enc = avcodec_alloc_context3(ec);
    enc->sample_rate = kRate;
    enc->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&enc->ch_layout, kChannels);
    enc->bits_per_raw_sample = 4;
    enc->frame_size = 4089;  // samples per block of 4 bits: 1 + 8 * k
    if (avcodec_open2(enc, ec, nullptr) < 0) return;
    dec = avcodec_alloc_context3(dc);
    dec->sample_rate = kRate;
    av_channel_layout_default(&dec->ch_layout, kChannels);
    // These values normally reach a decoder from the WAV header. There is no container here, so
    // they are copied from the opened encoder, which is why it must be opened first.
    dec->block_align = enc->block_align;
    dec->bits_per_coded_sample = enc->bits_per_coded_sample;
    if (avcodec_open2(dec, dc, nullptr) < 0) return;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    ok = true;
  }
  ~ImaCoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&enc);
    avcodec_free_context(&dec);
  }
  // Encodes the PCM; returns the packets.
  std::vector<std::vector<uint8_t>> Encode(const std::vector<int16_t>& pcm, int64_t* samples) {
    std::vector<std::vector<uint8_t>> packets;
    // Read back from the opened context, because an encoder may set its own frame size while
    // opening.
    const int n = enc->frame_size;
    *samples = 0;
    // Here at counts frames while pcm.size() counts single samples, hence the factor kChannels. A
    // last part shorter than n frames is dropped.
    for (size_t at = 0; (at + n) * kChannels <= pcm.size(); at += n) {
      // Releases the previous buffer. The size, format and layout must then be set again before
      // av_frame_get_buffer, which works out the allocation from them.
      av_frame_unref(frame);
      frame->nb_samples = n;
      frame->format = enc->sample_fmt;
      av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      av_frame_get_buffer(frame, 0);
      for (int c = 0; c < kChannels; ++c) {
        auto* plane = reinterpret_cast<int16_t*>(frame->data[c]);
        // Splits interleaved sound into one plane per channel: with at = 0, frame 5 of the right
        // channel comes from pcm[11].
        for (int i = 0; i < n; ++i) plane[i] = pcm[(at + i) * kChannels + c];
      }
      avcodec_send_frame(enc, frame);
      // Takes whatever packets are ready. No end-of-stream frame is sent, so the encoder can go on
      // accepting frames in the next Encode call.
      while (avcodec_receive_packet(enc, packet) == 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
      }
      *samples += static_cast<int64_t>(n) * kChannels;
    }
    return packets;
  }
};

void BM_FfmpegImaAdpcmEncode(benchmark::State& state) {
  ImaCoder coder;
  if (!coder.ok) {
    state.SkipWithError("adpcm_ima_wav not available");
    return;
  }
  int64_t samples = 0;
  // The time includes splitting the channels, allocating frames and copying packets. Encode resets
  // samples on each call, so afterwards it holds the count of one pass.
  for (auto _ : state) benchmark::DoNotOptimize(coder.Encode(Pcm(), &samples));
  state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_FfmpegImaAdpcmEncode);

void BM_FfmpegImaAdpcmDecode(benchmark::State& state) {
  ImaCoder coder;
  if (!coder.ok) {
    state.SkipWithError("adpcm_ima_wav not available");
    return;
  }
  int64_t samples = 0;
  const auto packets = coder.Encode(Pcm(), &samples);
  AVPacket* p = av_packet_alloc();
  for (auto _ : state) {
    for (const auto& bytes : packets) {
      // Allocates the padding that FFmpeg decoders require after the data, which a plain vector
      // does not provide; hence the copy.
      av_new_packet(p, static_cast<int>(bytes.size()));
      std::memcpy(p->data, bytes.data(), bytes.size());
      avcodec_send_packet(coder.dec, p);
      // The decoder holds its own reference to the packet data if it needs it, so p can be
      // released and reused at once.
      av_packet_unref(p);
      while (avcodec_receive_frame(coder.dec, coder.frame) == 0) benchmark::DoNotOptimize(coder.frame->data[0]);
    }
  }
  av_packet_free(&p);
  state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_FfmpegImaAdpcmDecode);
#endif

}  // namespace
