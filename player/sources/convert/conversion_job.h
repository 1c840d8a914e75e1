// The player's one background conversion job: a CQXVEncode record with every
// parameter of the work, run on a thread of its own and watched by the
// caller through Progress, Result, AbortRequest and Running. One job exists
// at a time (the process-wide job slot); the commands that start jobs poll
// it every 100 ms and end it with StopJob.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/thread.h"
#include "player/sources/player_settings.h"

namespace qx::player {

// Result of a job.
enum ConvertJobResult : int32_t {
  kJobFinished = 0,
  kJobSourceUnreadable = 1,  // the source cannot be opened
  kJobOutputFailed = 2,      // the output cannot be created
  kJobWriteFailed = 3,       // a write failed (a full disk): the output is removed
  kJobSourceFailed = 4,      // the source stopped delivering part-way: the output is removed
  kJobAborted = -1,
};

class CQXVEncode {
 public:
  CQXVEncode() = default;
  // Frees the noise filter's work picture and tables; waits for a thread
  // that is still running (the owner ends the job first).
  virtual ~CQXVEncode();
  CQXVEncode(const CQXVEncode&) = delete;
  CQXVEncode& operator=(const CQXVEncode&) = delete;

  std::string SourcePath;
  std::string OutputPath;
  std::string WorkPath;  // scratch file of the Windows Media cut
  int32_t QxvCodec = 0;
  int32_t QxvKeyInterval = 0;
  int32_t QxvQuality = 0;
  int32_t QxvAudioRate = 0, QxvAudioChannels = 0, QxvAudioBits = 0;
  int32_t QxvAdpcm = 0;
  int32_t QxvParallel = 0;
  int32_t WmvMode = 0;
  int32_t WmvQuality = 0;
  int32_t WmvBitRate = 0;
  int32_t WmvKeySpacingMs = 0;
  int32_t WmaRate = 0, WmaChannels = 0, WmaBits = 0, WmaBitRate = 0;
  int32_t WmvPeakOn = 0;
  int32_t WmvPeakBitRate = 0, WmvPeakBufferMs = 0;
  int32_t WmvCodecIndex = 0;
  int32_t WmaVbr = 0;
  int32_t WmaPasses = 0;
  std::string WmaFormatName;
  int32_t WmaPeakOn = 0, WmaPeakBitRate = 0, WmaPeakBufferMs = 0;
  int32_t Mp4Quality = 0;
  int32_t AacRate = 0, AacChannels = 0, AacBits = 0;
  int32_t Mp4Profile = 0;
  int32_t AllowHwEncode = 0;
  int32_t OutputHeight = 0;
  double FrameDuration = 0;
  // Shared between the job thread and the caller.
  std::atomic<int32_t> Progress{0};
  std::atomic<int32_t> Result{0};
  std::atomic<int32_t> AbortRequest{0};
  std::atomic<int32_t> Running{0};
  uint8_t* NoiseWork = nullptr;
  int32_t NoiseWorkWidth = 0, NoiseWorkHeight = 0;
  int32_t NoiseFilterType = 0;
  int32_t NoiseSmoothing = 0;
  int32_t NoiseEdgeKeep = 0;
  float* NoiseRangeTable = nullptr;
  float* NoiseSpatialTable = nullptr;
  int32_t NoiseCachedType = -1, NoiseCachedSmoothing = -1, NoiseCachedEdge = -1;
  double CutStart = 0, CutEnd = 0;
  // The player's EncodeFlags: its thread limit bounds the noise filter's
  // bands.
  uint8_t EncodeFlags = kDefaultEncodeFlags;

  // The noise filter (NoiseFilterType 0: nothing, nothing allocated): a
  // 32-bit B, G, R, A picture filtered in place, or the luma plane (the
  // first width x height bytes) of a planar 4:2:0 picture. The border of
  // NoiseFilterType pixels keeps its values.
  void FilterRgb32(uint8_t* picture, int32_t width, int32_t height);
  void FilterPlanar(uint8_t* picture, int32_t width, int32_t height);

  // The job thread; joined once Running is 0.
  qx::Thread thread;

 private:
  // Work picture and tables for the settings and size; false when the
  // filter is off or the picture has no inner area.
  bool PrepareNoiseFilter(int32_t width, int32_t height);
  int32_t NoiseBandCount() const;
};

// The job in the slot (null when none). Only the thread that creates and
// stops jobs uses the pointer.
CQXVEncode* CurrentJob();
// Ends a job still in the slot (abort, wait for Running 0, join), deletes it
// and puts a new record with Running 1 in the slot.
CQXVEncode* CreateJob();
// Starts the job thread on routine(job). False when it did not start (the
// job then has Running 0 and Result kJobOutputFailed).
bool StartJobThread(CQXVEncode* job, qx::ThreadFunction routine);
// A split of [start, end] seconds of source into output: the QXV cut of a
// QXV movie, else the Windows Media cut (work: its scratch file).
bool StartSplitJob(const std::string& source, const std::string& output, const std::string& work, double start,
                   double end);
// The repair of source into output.
bool StartRepairJob(const std::string& source, const std::string& output);
// Aborts a running job, waits for its end and deletes it.
void StopJob();
// Whether the job has ended: no job, Running 0 or a negative Progress.
bool JobEnded(const CQXVEncode* job);
// Progress clamped to 0..100.
int32_t JobProgress(const CQXVEncode* job);

// Output formats of a re-encode job (the player's ConvertFormat).
enum ReencodeFormat : int32_t { kReencodeQxvDctPlus = 0, kReencodeQxvDct = 1, kReencodeWmv = 2, kReencodeMp4 = 3 };
// Sets the parameters of a re-encode job of that format from the player's
// settings (qualities, noise filter, MP4 profile, EncodeFlags); the paths,
// OutputHeight and FrameDuration are the caller's.
void SetReencodeParameters(CQXVEncode* job, int32_t format, const PlayerSettings& settings);
// Starts the pipeline of the format on the job (made by CreateJob, its
// parameters set). False when the format is unknown or the thread did not
// start (Running 0 then).
bool StartReencodeJob(CQXVEncode* job, int32_t format);

// The pipelines (each ends with Running = 0). The re-encode pipelines read
// the source (FrameDuration 0: at its own frame rate) and write the output
// at OutputHeight (0: the source's size).
void RunQxvJob(CQXVEncode* job);
void RunMp4Job(CQXVEncode* job);
void RunWmvJob(CQXVEncode* job);
void RunQxvCutJob(CQXVEncode* job);
void RunRepairJob(CQXVEncode* job);
void RunWmCutJob(CQXVEncode* job);

}  // namespace qx::player
