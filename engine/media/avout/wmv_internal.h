// The state behind CWmvWriter, shared by its writing and its cutting sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/avout/output_internal.h"
#include "engine/media/avout/wmv_writer.h"

namespace qx::avout {

// A demuxed file with its first video and first audio stream (by media
// type). Times are 100-ns units from the start of the file.
struct PacketReader {
  AVFormatContext* fmt = nullptr;
  int video = -1;
  int audio = -1;

  PacketReader() = default;
  ~PacketReader() { Close(); }
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  int Open(const char* path);
  void Close() {
    avformat_close_input(&fmt);
    video = audio = -1;
  }
  bool IsOpen() const { return fmt != nullptr; }
  // Presentation time of a packet (decoding time when it has none); INT64_MIN
  // when it has neither.
  int64_t Time(const AVPacket* p) const;
  int64_t Duration(const AVPacket* p) const;
  // Positions at the key frame at or before t.
  bool SeekTo(int64_t t);
};

struct VideoProfile {
  bool set = false;
  double fps = 30;
  int width = 0, height = 0;
  int mode = 0, bitRate = 0, quality = 0, keyFrameMs = 0, peakBitRate = 0, peakBufferMs = 0;
};

// Encoder of wmv2 video from the profile: pass 0 plain, 1 analysis, 2 with
// statistics.
AVCodecContext* NewWmvEncoder(const VideoProfile& p, int passKind, const std::string& stats);
// Quantiser of a quality 0..100 (100 finest).
int QualityToQuantiser(int quality);

}  // namespace qx::avout

struct CWmvWriter::Impl {
  // Writing
  qx::avout::OutputFile out;
  qx::avout::VideoProfile profile;
  bool withVideo = false;
  bool withAudio = false;
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  AVCodecContext* analysis = nullptr;
  std::string stats;
  std::unique_ptr<qx::avout::SoundEncoder> sound;
  bool writingBegun = false;
  bool soundStarted = false;
  int64_t lastPts = INT64_MIN;
  AVRational rate{30, 1};
  std::vector<uint8_t> planes;
  qx::avout::EncoderFrame frame;

  // Cutting
  bool copying = false;
  qx::avout::PacketReader source;
  qx::avout::PacketReader head;
  AVStream* outVideo = nullptr;
  AVStream* outAudio = nullptr;
  int64_t rangeEnd = INT64_MAX;
  int64_t keyBefore = 0;  // the key frame at or before the range start
  bool videoDone = false, audioDone = false;
  int64_t lastDts[2] = {INT64_MIN, INT64_MIN};
  // The output time where the sound written so far ends (INT64_MIN: none),
  // and the shift of an appended part's whole sound onto it (INT64_MIN: the
  // sound is shifted with the pictures).
  int64_t soundEnd = INT64_MIN;
  int64_t soundShift = INT64_MIN;
  AVPacket* headPacket = nullptr;  // the next head packet not yet written
  bool headEnded = false;

  ~Impl() {
    avcodec_free_context(&video);
    avcodec_free_context(&analysis);
    av_packet_free(&headPacket);
  }
  void ResetWriting() {
    avcodec_free_context(&video);
    avcodec_free_context(&analysis);
    videoStream = nullptr;
    stats.clear();
    sound.reset();
    writingBegun = false;
    soundStarted = false;
    lastPts = INT64_MIN;
  }
};
