// The encoding pipeline of the writer part (MovieFileWriter): CreateQxv,
// WriteVideoFrame on the caller's thread or on encoder workers whose results
// are written strictly in frame order, WriteAudio, and stopping the workers
// at Close.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/audio/wave.h"
#include "engine/media/qxv/chunk_interleave.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/que.h"
#include "platform/system.h"

namespace {

// Zero means no limit: MovieThreadCount tests the value before comparing it with the processor
// count.
std::atomic<uint32_t> g_threadLimit{0};
std::atomic<int32_t> g_workerCap{8};

// Payload lengths are 29-bit fields; a frame whose worst case does not fit
// cannot be written.
constexpr int64_t kMaxPayloadData = 0x1FFFFFFF - 4096;

}  // namespace

void SetMovieThreadLimit(uint32_t limit) {
  g_threadLimit.store(limit);
}
void SetMovieEncoderWorkerCap(int32_t cap) {
  // The clamp keeps the cap from 1 to kMaxEncoderWorkers, so a cap of 0 or less still leaves one
  // worker. CreateQxv reads it when it starts its workers; a later change doesn't alter a running
  // pipeline.
  g_workerCap.store(std::clamp(cap, 1, MovieFileWriter::kMaxEncoderWorkers));
}

// With 16 processors a limit of 4 gives 4, while 0 or 32 gives 16. A processor count of 0 gives 1,
// so callers can rely on at least one thread.
uint32_t MovieThreadCount(uint32_t processors) {
  uint32_t limit = g_threadLimit.load();
  uint32_t n = limit && limit < processors ? limit : processors;
  return n ? n : 1;
}

int32_t MovieEncoderThreads(uint32_t processors) {
  return std::min<int32_t>(static_cast<int32_t>(MovieThreadCount(processors)), g_workerCap.load());
}

// The movie's own share can only lower the count: with 16 threads allowed, a share of 4 gives 4,
// and a share of 0 or 32 gives 16.
uint32_t MovieFileWriter::EncoderThreads() const {
  const uint32_t n = MovieThreadCount(qx::ProcessorCount());
  return threadShare_ && threadShare_ < n ? threadShare_ : n;
}

MovieFileWriter::MovieFileWriter(CMovieFile& movie, MovieFileShared& shared) : movie_(movie), shared_(shared) {}

MovieFileWriter::~MovieFileWriter() {
  FreeEncoder(synchronous_);
}

// Returns 1 once the file is open with its headers written, or 0 on failure. The movie open before
// is closed ahead of the argument checks, so even a refused call ends it. An audioRate of 0 or
// less makes a movie without sound, and channels, bits and qxAdpcm are then ignored.
int32_t MovieFileWriter::CreateQxv(const char* fileName, int32_t width, int32_t height, int32_t codecType,
                                   int32_t quality, int32_t audioRate, int32_t channels, int32_t bits, int32_t qxAdpcm,
                                   int32_t inputFormat, int32_t synchronous, double fps) {
  movie_.Close();
  FreeEncoder(synchronous_);
  // The fps test is written as a negated range so that NaN fails it too. The lower bound keeps the
  // header fields in 32 bits: at 0.01 fps, dwScale becomes 1,000,000,000.
  if (!fileName || width < 1 || height < 1 || width > 65536 || height > 65536 || codecType < 0 ||
      codecType >= kQxvCodecTypes || inputFormat < 0 || inputFormat > 4 || !(fps >= 0.01 && fps <= 1000000.0)) {
    return 0;
  }
  // The 2x2-block layout and the 4:2:0 inputs need even sizes.
  bool blockLayout = codecType == kQxvBlock420 || codecType == kQxvBlock420Pred;
  // The OR has its lowest bit set when either size is odd, so 641x480 is refused here.
  if ((blockLayout || (inputFormat >= 1 && inputFormat <= 3)) && ((width | height) & 1)) return 0;
  const bool audio = audioRate > 0;
  if (audio && (channels < 1 || channels > 2 || (bits != 8 && bits != 16) || (qxAdpcm && bits != 16))) return 0;
  shared_.codecType = codecType;
  shared_.width = width;
  shared_.height = height;
  // The size helpers take no arguments, so the codec type and picture size have to be in shared_
  // before this line.
  int64_t worst = IsDctCodec(codecType) ? DctFrameBytes() : MaxRunLengthBytes(LayoutBytes());
  if (worst > kMaxPayloadData) return 0;

  const uint32_t threads = EncoderThreads();
  // Example: 16 processors, a cap of 8 and a share of 4 give min(8, 4) = 4 workers. Only a thread
  // count of 1 forces synchronous coding; a cap of 1 on a larger machine still starts one worker.
  const int32_t workers = std::min<int32_t>(MovieEncoderThreads(qx::ProcessorCount()), static_cast<int32_t>(threads));
  if (threads == 1) synchronous = 1;
  fps_ = fps;

  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  BitmapInfoHeader bih = {};
  bih.biSize = 40;
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = 32;
  bih.biCompression = QxvCompressionForCodec(codecType);
  bih.biSizeImage = w * h * 4;

  MovieWriteParams params;
  params.fileName = fileName;
  params.streamCount = audio ? 2 : 1;
  params.extensibleAudio = audio && qxAdpcm ? 1 : 0;
  // 2073600 is 1920 x 1080, and a picture of exactly that size doesn't count as large. The product
  // is taken in 64 bits because two sides of 65536 would overflow 32.
  params.largeFrames = int64_t(width) * height > 2073600 ? 1 : 0;
  if (OpenWrite(params) != 0) return 0;

  auto* avih = reinterpret_cast<AviMainHeader*>(shared_.avih->data);
  avih->dwMicroSecPerFrame = static_cast<uint32_t>(1000000.0 / fps);
  avih->dwMaxBytesPerSec = w * h * 3;
  avih->dwSuggestedBufferSize = w * h * 3;
  avih->dwWidth = w;
  avih->dwHeight = h;
  RiffChunk* vstrh = shared_.tree->Find(kFccStrh, shared_.videoStream + 1);
  auto* vh = reinterpret_cast<AviStreamHeader*>(vstrh->data);
  vh->fccType = kFccVids;
  vh->fccHandler = QxvHandlerForCodec(codecType);
  // The frame rate is dwRate / dwScale: 25 fps gives 10000000 / 400000. Fractional rates are cut
  // to a whole scale, so 29.97 gives 333667.
  vh->dwScale = static_cast<uint32_t>(10000000.0 / fps);
  vh->dwRate = 10000000;
  memcpy(shared_.tree->Find(kFccStrf, shared_.videoStream + 1)->data, &bih, sizeof bih);

  adpcmChannels_ = 0;
  // Counts the PCM handed in, even when QX-ADPCM is stored: 44100 Hz, stereo, 16 bits gives
  // 176400. InterleaveByTime needs this rate to turn the input bytes passed by WriteAudio into
  // time.
  soundInputBytesPerSecond_ = audio ? int64_t{audioRate} * channels * bits / 8 : 0;
  if (audio) {
    auto* ah = reinterpret_cast<AviStreamHeader*>(shared_.tree->Find(kFccStrh, shared_.audioStream + 1)->data);
    RiffChunk* astrf = shared_.tree->Find(kFccStrf, shared_.audioStream + 1);
    const uint32_t ch = static_cast<uint32_t>(channels), rate = static_cast<uint32_t>(audioRate);
    ah->fccType = kFccAuds;
    WaveFormatEx wf = {};
    wf.nChannels = static_cast<uint16_t>(ch);
    wf.nSamplesPerSec = rate;
    if (!qxAdpcm) {
      ah->dwScale = 4;
      ah->dwRate = 4 * rate;
      ah->dwSampleSize = ch * static_cast<uint32_t>(bits) / 8;
      // Room for a fifth of a second: 16 x 2 x 44100 / 80 x 2 = 35280 bytes, out of 176400 per
      // second.
      ah->dwSuggestedBufferSize = static_cast<uint32_t>(uint64_t(bits) * ch * rate / 80 * 2);
      wf.wFormatTag = kWaveFormatPcm;
      wf.nBlockAlign = static_cast<uint16_t>(ch * bits / 8);
      wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
      wf.wBitsPerSample = static_cast<uint16_t>(bits);
      memcpy(astrf->data, &wf, sizeof wf);
    } else {
      const uint64_t half = uint64_t(1) << (FftOrderForRate(audioRate) - 1);
      // A block holds half + 4 bytes per channel, the 4 being overhead on top of the 4-bit
      // samples. If half were 1024, stereo would give k = 2056, and at 44100 Hz both dwRate and
      // nAvgBytesPerSec would come to 44272.
      const uint64_t k = ch * (half + 4);
      ah->dwScale = static_cast<uint32_t>(k);
      ah->dwRate = static_cast<uint32_t>(k * rate / (ch * half) * ch * 4 / 8);
      ah->dwSampleSize = static_cast<uint32_t>(k);
      ah->dwSuggestedBufferSize = static_cast<uint32_t>(uint64_t(4) * ch * rate / 80 * 2);
      WaveFormatExtensible x = {};
      x.format = wf;
      x.format.wFormatTag = kWaveFormatExtensible;
      x.format.nAvgBytesPerSec = static_cast<uint32_t>(uint64_t(rate) * ch * 4 / 8 * (half + 4) / half);
      x.format.nBlockAlign = static_cast<uint16_t>(k);
      x.format.wBitsPerSample = 4;
      x.format.cbSize = 22;
      x.wValidBitsPerSample = 4;
      x.dwChannelMask = ch == 1 ? 1 : 3;
      memcpy(&x.subFormat, kQxAdpcmSubFormat, sizeof x.subFormat);
      memcpy(astrf->data, &x, sizeof x);
      adpcmChannels_ = channels;
      // One coder state lasts for the whole movie: WriteAudio passes it on from block to block, so
      // it is reset only here.
      adpcm_ = std::make_unique<QxAdpcmState>(kQxAdpcmInitialState);
    }
    memcpy(audioFormat_, astrf->data, audioFormatSize_);
  }

  if (!InitEncoder(width, height, codecType, quality, inputFormat, synchronous)) {
    Close();
    return 0;
  }
  // The headers as they stand now, so the file is a valid empty movie.
  {
    qx::MutexLock lock(shared_.fileMutex);
    RewriteHeaders();
    if (!FlushWriteBuffer()) {
      Close();
      FreeEncoder(synchronous_);
      return 0;
    }
  }
  // Workers start last, after the empty movie's headers have been flushed, so no chunk can be
  // written ahead of them.
  if (!synchronous_ && !EncoderThreadStart(workers)) {
    Close();
    FreeEncoder(synchronous_);
    return 0;
  }
  return 1;
}

// Allocates the work buffers of all workers before starting any thread, so an allocation failure
// has no thread to stop. Returns false if a buffer or a thread can't be had.
bool MovieFileWriter::EncoderThreadStart(int32_t workers) {
  freeJobs_ = std::make_unique<CQue>();
  freeConverted_ = std::make_unique<CQue>();
  convertedMade_ = 0;
  jobs_.reset(new EncoderJob[workers]);
  workerWork_.reset(new WorkBuffers[workers]);
  for (int32_t i = 0; i < workers; ++i) {
    if (!AllocWorkBuffers(&workerWork_[i])) {
      workerWork_.reset();
      jobs_.reset();
      freeJobs_.reset();
      return false;
    }
  }
  freeJobs_->Watch(&jobsBack_, nullptr);
  nextSequence_ = 0;
  {
    qx::MutexLock lock(orderMutex_);
    nextToWrite_ = 0;
  }
  lastConverted_ = nullptr;
  for (int32_t i = 0; i < workers; ++i) {
    workerEvents_[i] = std::make_unique<qx::Event>(qx::kAutoReset);
    workerQueues_[i] = std::make_unique<CQue>();
    jobs_[i].owner = this;
    jobs_[i].worker = i;
    if (!workerThreads_[i].Start(&MovieFileWriter::EncoderThreadEntry, &jobs_[i], qx::ThreadPriority::BelowNormal)) {
      // StopPipeline handles only workers below workers_, so the queue and event of the one that
      // failed are dropped here. If worker 2 fails, workers_ becomes 2 and workers 0 and 1 are
      // stopped and joined.
      workerQueues_[i].reset();
      workerEvents_[i].reset();
      workers_ = i;
      StopPipeline();
      return false;
    }
    freeJobs_->Push(&jobs_[i]);
  }
  workers_ = workers;
  return true;
}

uint32_t MovieFileWriter::EncoderThreadEntry(void* job) {
  auto* j = static_cast<EncoderJob*>(job);
  return j->owner->EncoderWorker(j->worker);
}

// Coding runs in parallel; only WriteInOrder makes workers wait for each other. The job goes back
// to freeJobs_ last, since QueueJob may refill it at once. A null job ends the loop.
uint32_t MovieFileWriter::EncoderWorker(int32_t worker) {
  WorkBuffers* work = &workerWork_[worker];
  for (;;) {
    auto* job = static_cast<EncoderJob*>(workerQueues_[worker]->Pop(qx::kInfinite));
    if (!job) break;
    if (encodeHook_) encodeHook_(worker, job->sequence, encodeHookArg_);
    if (job->size == 0) {
      // A repeat frame still takes its turn with an empty chunk; skipping it would leave later
      // sequence numbers waiting forever.
      WriteInOrder(job->sequence, worker, 0, 0, nullptr);
    } else {
      const uint8_t* payload = nullptr;
      int32_t key = 0;
      int32_t size = IsDctCodec(shared_.codecType) ? EncodeDctJob(job, work, &payload, &key)
                                                   : EncodeRawJob(job, work, &payload, &key);
      WriteInOrder(job->sequence, worker, key, size, payload);
    }
    // The frame before this one has been written by now (frames are written
    // in order), so nobody reads its converted picture any more.
    if (job->previous) freeConverted_->Push(job->previous);
    job->previous = nullptr;
    job->converted = nullptr;
    freeJobs_->Push(job);
  }
  return 0;
}

// Blocks until the frames before this one are written. The payload may lie in the worker's own
// buffers, which stay untouched because the worker doesn't take another job until this returns.
void MovieFileWriter::WriteInOrder(int32_t sequence, int32_t worker, int32_t key, int32_t size,
                                   const uint8_t* payload) {
  orderMutex_.Lock();
  while (sequence != nextToWrite_) {
    // The reset happens under orderMutex_, and so does the signal after a write. A turn that
    // arrives between the unlock and the wait therefore leaves the event set and isn't lost.
    workerEvents_[worker]->Reset();
    orderMutex_.Unlock();
    workerEvents_[worker]->Wait(qx::kInfinite);
    orderMutex_.Lock();
  }
  PlaceChunk(true, key, size, payload, 0);
  // The turn advances whatever PlaceChunk returned, so a failed write can't stall the other
  // workers. They are all woken, and those whose number hasn't come up wait again.
  ++nextToWrite_;
  for (int32_t i = 0; i < workers_; ++i) workerEvents_[i]->Set();
  orderMutex_.Unlock();
}

// Waits for a free job, which holds the caller back while all workers are busy. Runs under the
// caller's encodeMutex_, which keeps nextSequence_ and lastConverted_ consistent. For frame A, a
// repeat and frame B, the numbers are 0, 1, 2 and B's previous picture is A.
void MovieFileWriter::QueueJob(uint8_t* converted, int32_t size, int32_t key) {
  auto* job = static_cast<EncoderJob*>(freeJobs_->Pop(qx::kInfinite));
  job->converted = converted;
  job->previous = converted ? lastConverted_ : nullptr;
  job->size = size;
  job->key = key;
  job->sequence = nextSequence_++;
  if (converted) lastConverted_ = converted;
  workerQueues_[job->worker]->Push(job);
}

// Returns 1 for a key frame on the worker path and 0 for a delta frame, a repeat (null frame) or a
// failure, so 0 alone doesn't signal an error. Conversion is done here on the caller's thread;
// only the coding is left to the workers.
int32_t MovieFileWriter::WriteVideoFrame(const void* frame, int32_t key) {
  qx::MutexLock lock(encodeMutex_);
  if (!writing_ || shared_.codecType < 0) return 0;
  if (synchronous_) return WriteVideoFrameSync(frame, key);
  if (!frame) {
    QueueJob(nullptr, 0, 0);
    return 0;
  }
  // A delta frame needs a picture before it.
  if (!lastConverted_) key = 1;
  uint8_t* converted = TakeConvertedBuffer();
  if (!converted) {
    SetError(kMovieWriteIoFailed);
    return 0;
  }
  int32_t size = key ? ConvertInput(frame, converted) : ConvertInputForDelta(frame, converted);
  if (size < 0) {
    // The DCT+ encoder demands a key frame for this picture.
    key = 1;
    size = ConvertInput(frame, converted);
  }
  QueueJob(converted, size, key ? 1 : 0);
  return key ? 1 : 0;
}

// Reuses a returned buffer first, allocates while fewer than workers + 2 exist, then waits for one
// to come back: 4 workers share at most 6 buffers. Null means the allocation failed, and such an
// attempt isn't counted.
uint8_t* MovieFileWriter::TakeConvertedBuffer() {
  if (void* buffer = freeConverted_->Pop(0)) return static_cast<uint8_t*>(buffer);
  // Frames in flight hold at most one buffer per worker plus the last
  // converted picture; with workers + 2 made, one is free or on its way back.
  if (convertedMade_ >= workers_ + 2) return static_cast<uint8_t*>(freeConverted_->Pop(qx::kInfinite));
  uint8_t* buffer = AllocCoderBytes(convertedBytes_);
  if (buffer) ++convertedMade_;
  return buffer;
}

void MovieFileWriter::StopPipeline() {
  for (int32_t i = 0; i < workers_; ++i) {
    // Other workers keep running while this one is joined, so a frame waiting its turn here can
    // still see the earlier ones written.
    workerQueues_[i]->Push(nullptr);
    workerThreads_[i].Wait(qx::kInfinite);
  }
  // Events go only after all threads are joined, because a worker finishing a frame signals the
  // events of all the others.
  for (int32_t i = 0; i < workers_; ++i) {
    workerQueues_[i].reset();
    workerEvents_[i].reset();
  }
  freeJobs_.reset();
  jobs_.reset();
  workerWork_.reset();
  // Every buffer but the last converted picture is back in the pool.
  if (freeConverted_) {
    while (void* buffer = freeConverted_->Pop(0)) qx::AlignedFree(buffer);
    freeConverted_.reset();
  }
  convertedMade_ = 0;
  qx::AlignedFree(lastConverted_);
  lastConverted_ = nullptr;
  workers_ = 0;
}

// audioMutex_ guards the coder state and the block buffer, and blocks must arrive in playing order
// because the state carries over. PCM is stored as it comes; QX-ADPCM is coded first.
int32_t MovieFileWriter::WriteAudio(const void* pcm, int32_t bytes) {
  qx::MutexLock lock(audioMutex_);
  if (!writing_ || shared_.audioStream < 0 || bytes < 0 || (bytes > 0 && !pcm)) return 0;
  if (!adpcmChannels_) return PlaceChunk(false, 1, bytes, pcm, bytes);
  // Mono is coded in pairs of samples: a sound that ends on an odd one (the
  // last block of a sound) gives it a silent partner rather than losing it.
  std::vector<uint8_t> paired;
  // A remainder of 2 means an odd number of 16-bit samples: 1102 bytes are 551 samples, padded to
  // 1104 bytes.
  if (adpcmChannels_ == 1 && bytes % 4 == 2) {
    paired.assign(static_cast<const uint8_t*>(pcm), static_cast<const uint8_t*>(pcm) + bytes);
    paired.resize(paired.size() + 2, 0);
    pcm = paired.data();
    bytes += 2;
  }
  // Four bits per 16-bit sample make a quarter of the input, plus room for block overhead: 4096
  // stereo bytes need 1024 + 8 + 8 = 1040.
  int64_t need = bytes / 4 + 4 * adpcmChannels_ + 8;
  if (need > adpcmBlockBytes_) {
    free(adpcmBlock_);
    adpcmBlock_ = static_cast<uint8_t*>(malloc(static_cast<size_t>(need)));
    // The capacity falls to 0 when allocation fails, so the next call tries again instead of using
    // a null buffer.
    adpcmBlockBytes_ = adpcmBlock_ ? need : 0;
    if (!adpcmBlock_) return 0;
  }
  int32_t size = QxAdpcmEncodeBlock(adpcm_.get(), pcm, bytes, adpcmChannels_, adpcmBlock_);
  if (size <= 0) return 0;
  return PlaceChunk(false, 1, size, adpcmBlock_, bytes);
}

// Does nothing without sound or when already on. Chunks written before the call stay where they
// are; later ones pass through the interleaver.
void MovieFileWriter::InterleaveByTime() {
  qx::MutexLock lock(interleaveMutex_);
  if (!writing_ || shared_.audioStream < 0 || soundInputBytesPerSecond_ <= 0 || interleave_) return;
  interleave_ = std::make_unique<ChunkInterleave>(fps_, static_cast<double>(soundInputBytesPerSecond_));
}

// Video workers and the audio caller meet here, and interleaveMutex_ keeps their chunks apart.
// soundBytes is the length as input PCM, not as stored, and is 0 for video.
int32_t MovieFileWriter::PlaceChunk(bool video, int32_t key, int32_t size, const void* payload, int64_t soundBytes) {
  const int32_t stream = video ? shared_.videoStream : shared_.audioStream;
  qx::MutexLock lock(interleaveMutex_);
  if (!interleave_) return WriteChunk(stream, key, size, payload);
  if (size < 0 || (size > 0 && !payload)) return 0;
  interleave_->Add(video, key, payload, size, soundBytes);
  DrainInterleave(false);
  // The chunk may still be held back, so the result reports the writer's error state rather than
  // this chunk's own write.
  return GetWriteError() == kMovieWriteOk ? 1 : 0;
}

// Writes chunks in the order Next releases them. Results of WriteChunk aren't checked here;
// PlaceChunk looks at the error state afterwards.
void MovieFileWriter::DrainInterleave(bool all) {
  ChunkInterleave::Chunk c;
  while (interleave_ && interleave_->Next(all, &c)) {
    WriteChunk(c.video ? shared_.videoStream : shared_.audioStream, c.key, static_cast<int32_t>(c.payload.size()),
               c.payload.data());
  }
}
