#include "player/sources/convert/conversion_job.h"

#include <algorithm>
#include <mutex>

#include "engine/media/qxv/riff_chunk.h"
#include "platform/sync.h"

namespace qx::player {

namespace {

std::mutex gSlotMutex;
CQXVEncode* gJob = nullptr;

// Asks a running job to stop and waits for its thread.
void EndJob(CQXVEncode* job) {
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

}  // namespace

CQXVEncode::~CQXVEncode() {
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
  gJob->Running.store(1, std::memory_order_release);
  return gJob;
}

bool StartJobThread(CQXVEncode* job, qx::ThreadFunction routine) {
  if (job->thread.Start(routine, job, qx::ThreadPriority::Normal)) return true;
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

int32_t JobProgress(const CQXVEncode* job) {
  return job ? std::clamp(job->Progress.load(), 0, 100) : 100;
}

}  // namespace qx::player
