/*
 * Keeps one background conversion job in a process-wide slot and runs its pipeline on a thread.
 * The record is created first, then filled with paths and parameters, then handed to a small entry
 * function that calls the pipeline. While it runs, the pipeline reports through the atomic
 * Progress, Result and Running, and the caller asks it to stop through AbortRequest. The
 * parameters are plain fields, so they must be complete before the thread starts.
 */
#include "player/sources/convert/conversion_job.h"

#include <algorithm>
#include <mutex>

#include "engine/media/qxv/riff_chunk.h"
#include "platform/sync.h"

namespace qx::player {

namespace {

// Held while a job is being ended, so a job thread that called CurrentJob, CreateJob or StopJob
// would wait for itself.
std::mutex gSlotMutex;
CQXVEncode* gJob = nullptr;

// Asks a running job to stop and waits for its thread.
void EndJob(CQXVEncode* job) {
  // A job that has cleared Running needs no abort, but its thread is still waited for, because the
  // record is deleted next.
  if (job->Running.load(std::memory_order_acquire) != 0) job->AbortRequest.store(1, std::memory_order_release);
  if (job->thread.Started()) job->thread.Wait(qx::kInfinite);
}

uint32_t QxvCutThread(void* arg) {
  RunQxvCutJob(static_cast<CQXVEncode*>(arg));
  return 0;
}
uint32_t WmCutThread(void* arg) {
  RunWmCutJob(static_cast<CQXVEncode*>(arg));
  return 0;
}
uint32_t RepairThread(void* arg) {
  RunRepairJob(static_cast<CQXVEncode*>(arg));
  return 0;
}

uint32_t QxvJobThread(void* arg) {
  RunQxvJob(static_cast<CQXVEncode*>(arg));
  return 0;
}
uint32_t Mp4JobThread(void* arg) {
  RunMp4Job(static_cast<CQXVEncode*>(arg));
  return 0;
}
uint32_t WmvJobThread(void* arg) {
  RunWmvJob(static_cast<CQXVEncode*>(arg));
  return 0;
}

}  // namespace

CQXVEncode::~CQXVEncode() {
  // The wait comes before the buffers go, as a pipeline may still use them. It sends no abort, so
  // a job not ended beforehand runs to its own end here.
  if (thread.Started()) thread.Wait(qx::kInfinite);
  delete[] NoiseWork;
  delete[] NoiseRangeTable;
  delete[] NoiseSpatialTable;
}

CQXVEncode* CurrentJob() {
  std::lock_guard<std::mutex> lock(gSlotMutex);
  return gJob;
}

CQXVEncode* CreateJob() {
  std::lock_guard<std::mutex> lock(gSlotMutex);
  if (gJob) {
    EndJob(gJob);
    delete gJob;
    gJob = nullptr;
  }
  gJob = new CQXVEncode();
  // Set before a thread exists, so that a poll ahead of the start does not take the job for ended.
  gJob->Running.store(1, std::memory_order_release);
  return gJob;
}

bool StartJobThread(CQXVEncode* job, qx::ThreadFunction routine) {
  if (job->thread.Start(routine, job, qx::ThreadPriority::Normal)) return true;
  // No pipeline will clear Running, so it is done here; Result goes first, so that whoever sees
  // Running 0 also sees the failure.
  job->Result.store(kJobOutputFailed);
  job->Running.store(0, std::memory_order_release);
  return false;
}

bool StartSplitJob(const std::string& source, const std::string& output, const std::string& work, double start,
                   double end) {
  CQXVEncode* job = CreateJob();
  job->SourcePath = source;
  job->OutputPath = output;
  job->CutStart = start;
  job->CutEnd = end;
  const bool qxv = IsQxvFile(source.c_str()) == 1;
  if (qxv) return StartJobThread(job, QxvCutThread);
  job->WorkPath = work;
  return StartJobThread(job, WmCutThread);
}

bool StartRepairJob(const std::string& source, const std::string& output) {
  CQXVEncode* job = CreateJob();
  job->SourcePath = source;
  job->OutputPath = output;
  return StartJobThread(job, RepairThread);
}

void StopJob() {
  std::lock_guard<std::mutex> lock(gSlotMutex);
  if (!gJob) return;
  EndJob(gJob);
  delete gJob;
  gJob = nullptr;
}

bool JobEnded(const CQXVEncode* job) {
  return !job || job->Running.load(std::memory_order_acquire) == 0 || job->Progress.load() < 0;
}

// A negative Progress reads as 0, a missing job as 100.
int32_t JobProgress(const CQXVEncode* job) {
  return job ? std::clamp(job->Progress.load(), 0, 100) : 100;
}

void SetReencodeParameters(CQXVEncode* job, int32_t format, const PlayerSettings& s) {
  // Flags of 0 are replaced by the defaults before anything is derived from them.
  const uint8_t flags = s.EncodeFlags ? s.EncodeFlags : kDefaultEncodeFlags;
  const bool high = (flags & kEncodeHighCompression) != 0;
  job->EncodeFlags = flags;
  job->NoiseFilterType = s.NoiseFilterType;
  job->NoiseSmoothing = s.NoiseSmoothing;
  job->NoiseEdgeKeep = s.NoiseEdgeKeep;
  switch (format) {
    case kReencodeQxvDctPlus:
    case kReencodeQxvDct:
      // High compression adds 4 to the codec type: DCT+ goes from 3 to 7, DCT from 2 to 6.
      job->QxvCodec = format == kReencodeQxvDctPlus ? (high ? 7 : 3) : (high ? 6 : 2);
      job->QxvKeyInterval = format == kReencodeQxvDctPlus ? 90 : 30;
      job->QxvQuality = format == kReencodeQxvDctPlus ? s.QualityDctPlus : s.QualityDct;
      job->QxvAudioRate = 44100;
      job->QxvAudioChannels = 2;
      job->QxvAudioBits = 16;
      job->QxvAdpcm = 1;
      job->QxvParallel = (flags & kEncodeHighParallel) != 0 ? 1 : 0;
      break;
    case kReencodeWmv:
      job->WmvMode = 0;
      job->WmvQuality = s.QualityWmv;
      job->WmvBitRate = 2000000;
      job->WmvKeySpacingMs = 3000;
      job->WmaRate = 44100;
      job->WmaChannels = 2;
      job->WmaBits = 16;
      job->WmaBitRate = 160000;
      job->WmvPeakOn = 0;
      job->WmvPeakBitRate = 3000000;
      job->WmvPeakBufferMs = 5000;
      job->WmvCodecIndex = 0;
      job->WmaVbr = 1;
      job->WmaPasses = 0;
      job->WmaFormatName = "VBR Quality 90, 44 kHz, stereo VBR";
      job->WmaPeakOn = 0;
      job->WmaPeakBitRate = 300000;
      job->WmaPeakBufferMs = 3000;
      break;
    case kReencodeMp4:
      job->Mp4Quality = s.QualityMp4;
      job->AacRate = 48000;
      job->AacChannels = 2;
      job->AacBits = 16;
      job->Mp4Profile = s.Mp4Profile;
      job->AllowHwEncode = s.AllowHwEncode;
      break;
    // An unknown format gets just the flags and noise settings; StartReencodeJob then refuses it.
    default: break;
  }
}

bool StartReencodeJob(CQXVEncode* job, int32_t format) {
  switch (format) {
    case kReencodeQxvDctPlus:
    case kReencodeQxvDct: return StartJobThread(job, QxvJobThread);
    case kReencodeWmv: return StartJobThread(job, WmvJobThread);
    case kReencodeMp4: return StartJobThread(job, Mp4JobThread);
    default:
      job->Result.store(kJobOutputFailed);
      job->Running.store(0, std::memory_order_release);
      return false;
  }
}

}  // namespace qx::player
