#include "player/sources/capture/audio_capture.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/media/capture/loopback_source.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "platform/text.h"

namespace qx::player {

namespace {

// How long the capture thread sleeps on the ring at most before it looks at
// the stop flag again (Close also wakes it).
constexpr uint32_t kRingWaitMs = 100;
// The capture ring holds this many seconds of the file's sound.
constexpr int32_t kRingSeconds = 4;

}  // namespace

void ApplyCaptureGain(uint8_t* data, int32_t bytes, int32_t bits, double gain) {
  if (!data || bytes <= 0 || gain == 1.0) return;
  if (bits == 8) {
    for (int32_t i = 0; i < bytes; ++i) {
      const double v = std::clamp(std::trunc((data[i] - 128) * gain), -127.0, 127.0);
      data[i] = static_cast<uint8_t>(static_cast<int32_t>(v) + 128);
    }
  } else if (bits == 16) {
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
      const auto s = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
      const auto v = static_cast<int32_t>(std::clamp(std::trunc(s * gain), -32767.0, 32767.0));
      data[i] = static_cast<uint8_t>(v & 0xff);
      data[i + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
    }
  }
}

CAudioCapture::CAudioCapture() {
  ring_.Watch(&ringPut_, nullptr);
  grabber_.timeOffset.store(-1);
  grabber_.skipRemaining.store(-1);
}

CAudioCapture::~CAudioCapture() {
  Close();
}

int32_t CAudioCapture::Open(const std::string& device, const std::string& path, int32_t m4a, int32_t rate,
                            int32_t channels, int32_t bits, int32_t bitRate, double gain) {
  Close();
  m4a_ = m4a ? 1 : 0;
  rate_ = rate;
  channels_ = channels;
  bits_ = bits;
  gain_ = std::isfinite(gain) ? gain : 1.0;
  writeFailed_ = false;
  written_.store(0);
  path_ = path;
  if (path.empty()) return 0;
  if (!m4a_ && (rate < 1000 || rate > 384000 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)))
    return 0;

  // The input by name.
  const std::unique_ptr<SoundSource> source = OpenSoundSource(device);
  if (!source || !input_.Open(*source)) {
    input_.Stop();
    return 0;
  }

  // The output; the grabber converts to what it takes.
  if (m4a_) {
    writer_ = std::make_unique<CMfWriter>();
    if (!writer_->OpenAudio(path.c_str(), rate, channels, bitRate)) {
      writer_.reset();
      std::remove(path.c_str());
      input_.Stop();
      return 0;
    }
    fileRate_ = writer_->audioRate;
    fileChannels_ = writer_->audioChannels;
    fileBits_ = 16;
  } else {
    wave_ = std::make_unique<CWave>();
    wave_->SetFormat(channels, rate, bits);
    const int opened = wave_->OpenWrite(path.c_str(), kWavePcmFile);
    if (opened != 0) {
      // 1: created, but its header could not be written.
      if (opened == 1) {
        wave_->Close();
        std::remove(path.c_str());
      }
      wave_.reset();
      input_.Stop();
      return 0;
    }
    fileRate_ = rate;
    fileChannels_ = channels;
    fileBits_ = bits;
  }

  const int32_t bytesPerSecond = fileRate_ * fileChannels_ * (fileBits_ / 8);
  if (ring_.GetSize() < bytesPerSecond * kRingSeconds) ring_.Allocate(bytesPerSecond * kRingSeconds);
  ring_.Reset();
  grabber_.audioRing.store(&ring_);
  // The input waits for room rather than lose sound while the file is slow.
  grabber_.blocking.store(1);
  stop_.store(0);
  running_.store(1);
  if (!input_.Start(&grabber_, fileRate_, fileChannels_, fileBits_) ||
      !thread_.Start(&CAudioCapture::CaptureThread, this)) {
    running_.store(0);
    StopInput();
    if (writer_) {
      writer_->Finish();
      writer_.reset();
    }
    if (wave_) {
      wave_->Close();
      wave_.reset();
    }
    std::remove(path.c_str());
    return 0;
  }
  open_ = true;
  return 1;
}

void CAudioCapture::StopInput() {
  grabber_.blocking.store(0);
  input_.Stop();
  grabber_.audioRing.store(nullptr);
}

int32_t CAudioCapture::Close() {
  if (!open_) return 1;
  open_ = false;
  // Nothing arrives once the input has stopped; the thread then writes what
  // the ring still holds and ends.
  StopInput();
  stop_.store(1);
  ringPut_.Set();
  thread_.Wait(qx::kInfinite);

  bool complete = !writeFailed_;
  if (writer_) {
    if (!writer_->Finish()) complete = false;
    writer_.reset();
  }
  if (wave_) {
    if (writeFailed_) TrimWaveToWritten();
    if (wave_->Close() != 0) complete = false;
    wave_.reset();
  }
  return complete ? 1 : 0;
}

uint32_t CAudioCapture::CaptureThread(void* self) {
  static_cast<CAudioCapture*>(self)->CaptureLoop();
  return 0;
}

void CAudioCapture::CaptureLoop() {
  const int32_t frameBytes = fileChannels_ * (fileBits_ / 8);
  // A tenth of a second, in whole sample frames.
  int32_t block = fileChannels_ * fileRate_ * fileBits_ / 80;
  block = std::max(frameBytes, block - block % frameBytes);
  std::vector<uint8_t> buffer(static_cast<size_t>(block));
  bool writing = true;
  for (;;) {
    const bool stopping = stop_.load() != 0;
    int32_t take = ring_.GetUsed();
    if (!stopping && take < block) {
      ringPut_.Wait(kRingWaitMs);
      continue;
    }
    // Whole blocks while capturing; at the end what is left, in whole frames.
    take = std::min(take, block);
    take -= take % frameBytes;
    if (take <= 0) break;
    const int32_t got = ring_.Read(buffer.data(), take, 0);
    if (writing && got > 0) writing = WriteBlock(buffer.data(), got);
  }
  writeFailed_ = !writing;
  running_.store(0);
}

bool CAudioCapture::WriteBlock(uint8_t* block, int32_t bytes) {
  ApplyCaptureGain(block, bytes, fileBits_, gain_);
  if (writer_) {
    if (!writer_->WriteAudio(block, bytes)) return false;
  } else if (wave_) {
    // Each block reaches the file before the next, so a failure is seen
    // with the block it hit.
    if (wave_->WriteData(block, bytes) != bytes || std::fflush(wave_->file) != 0) return false;
  }
  written_.fetch_add(bytes);
  return true;
}

void CAudioCapture::TrimWaveToWritten() {
  if (!wave_ || !wave_->file) return;
  // What the stream still holds could not be written: drop it, and count
  // the whole frames that are in the file.
  __fpurge(wave_->file);
  const int fd = fileno(wave_->file);
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  const int64_t frameBytes = static_cast<int64_t>(wave_->channels) * (wave_->bitsPerSample / 8);
  const int64_t data = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - wave_->headerLength);
  const int64_t frames = frameBytes > 0 ? data / frameBytes : 0;
  if (ftruncate(fd, static_cast<off_t>(wave_->headerLength + frames * frameBytes)) != 0) return;
  wave_->framesWritten = frames;
  wave_->partialBytes = 0;
  std::fseek(wave_->file, 0, SEEK_END);
}

int32_t IsRenderDeviceName(const std::string& name) {
  CWasapiCapture endpoints;
  return endpoints.IsRenderEndpoint(name);
}

int32_t GetRenderDeviceName(int32_t index, std::string* name) {
  if (name) name->clear();
  CWasapiCapture endpoints;
  const int32_t count = endpoints.CountEndpoints(1);
  if (count < 0 || index < 0 || index >= count) return -1;
  std::string found = endpoints.GetEndpointName(1, index);
  const auto length = static_cast<int32_t>(qx::Utf16Length(found));
  if (name) *name = std::move(found);
  return length;
}

}  // namespace qx::player
