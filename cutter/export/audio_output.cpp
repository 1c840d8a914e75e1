/*
 * Writes blocks of PCM to a WMA, WAV or M4A file and holds the loop that moves sound from a block
 * source into it. RunAudioOutput opens the file, then for each pass calls the source's Begin,
 * alternates Read and Write until the source gives nothing, and calls EndPass; Finish closes the
 * file at the end. For a two-pass WMA, NextPass switches the writer before the source is begun
 * again. MixerBlockSource is the source that waits on the track mixer's output ring. The stop flag
 * is polled both by the run loop and by a waiting read, so a stop takes effect between blocks or
 * during a wait.
 */
#include "cutter/export/audio_output.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cutter/core/settings.h"
#include "cutter/export/audio_track_mixer.h"
#include "engine/media/audio/wave.h"
#include "engine/media/avout/mf_writer.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/queue/que.h"
#include "platform/text.h"
#include "platform/time.h"

namespace qx::cutter {

const char* AudioOutputExtension(int32_t kind) {
  switch (kind) {
    case kAudioOutputWav: return "wav";
    case kAudioOutputM4a: return "m4a";
    default: return "wma";
  }
}

AudioOutputFormat AudioOutputFormatOf(const CutterSettings& settings, int32_t kind) {
  const CutterConfig& c = settings.config;
  AudioOutputFormat f;
  f.kind = kind;
  switch (kind) {
    case kAudioOutputWma:
      f.rate = c.wmaRate;
      f.channels = c.wmaChannels;
      f.bits = c.wmaBits;
      f.bitRate = c.wmaBitRate;
      f.vbr = c.wmaVbr;
      f.twoPass = c.wmaTwoPass;
      f.description = c.wmaDescription;
      f.peakOn = c.wmaPeakOn;
      f.peakBitRate = c.wmaPeakBitRate;
      f.bufferWindow = c.wmaBufferWindow;
      break;
    case kAudioOutputM4a:
      f.rate = settings.config2.m4aRate;
      f.channels = settings.config2.m4aChannels;
      f.bits = 16;
      f.bitRate = settings.config2.m4aBitRate;
      break;
    default:
      // A kind out of range becomes WAV, so that the kind agrees with the WAV fields read here.
      f.kind = kAudioOutputWav;
      f.rate = c.wavRate;
      f.channels = c.wavChannels;
      f.bits = c.wavBits;
      break;
  }
  return f;
}

int32_t AudioOutputBlockBytes(const AudioOutputFormat& format) {
  // The smallest align is 1, so the block is never empty. Stereo at 16 bits gives 2 * 16 / 8 = 4
  // bytes a frame; with an FFT order of 10 the block is 4 * 2^11 = 8192 bytes.
  const int32_t align = std::max(1, format.channels * format.bits / 8);
  return align * (1 << (FftOrderForRate(std::max(1, format.rate)) + 1));
}

AudioOutputFile::AudioOutputFile(CWmvWriter* wmv) : wmv_(wmv) {}

AudioOutputFile::~AudioOutputFile() {
  if (open_) Finish();
}

bool AudioOutputFile::Open(const std::string& path, const AudioOutputFormat& f) {
  // An earlier file is finished first, because the state below is about to be overwritten for the
  // new one.
  if (open_) Finish();
  kind_ = f.kind;
  passes_ = pass_ = 1;
  switch (f.kind) {
    case kAudioOutputWma: {
      // A writer made here is kept for later WMA files of this object; one passed to the
      // constructor is used as it is and never freed here.
      if (!wmv_) {
        ownWmv_ = std::make_unique<CWmvWriter>();
        wmv_ = ownWmv_.get();
      }
      std::u16string description = qx::Utf8ToUtf16(f.description);
      // Taking the smaller of the two sizes means resize can only shorten the text, never pad it.
      description.resize(std::min<size_t>(description.size(), 259));
      wmv_->SetAudioFormat(f.rate, f.channels, f.bits, f.bitRate, f.vbr, f.twoPass, description.c_str(), f.peakOn,
                           f.peakBitRate, f.bufferWindow);
      passes_ = f.twoPass ? 2 : 1;
      open_ = (passes_ == 2 ? wmv_->OpenAudioTwoPass(path.c_str()) : wmv_->OpenAudio(path.c_str())) == 1;
      // The writer may belong to the caller and outlive this object, so a failed open is closed
      // rather than left half set up.
      if (!open_) wmv_->Close();
      break;
    }
    case kAudioOutputM4a:
      m4a_ = std::make_unique<CMfWriter>();
      open_ = m4a_->OpenAudio(path.c_str(), f.rate, f.channels, f.bitRate) == 1;
      if (!open_) m4a_.reset();
      break;
    default: {
      path_ = path;
      waveBytes_ = 0;
      wavePartial_ = false;
      wave_ = std::make_unique<CWave>();
      wave_->SetFormat(f.channels, f.rate, f.bits);
      // Here 0 means success, while the other two writers answer 1. The result 1 is a failure that
      // still needs a Close before the writer is dropped.
      const int r = wave_->OpenWrite(path.c_str());
      if (r == 1) wave_->Close();
      open_ = r == 0;
      if (!open_) wave_.reset();
      break;
    }
  }
  return open_;
}

bool AudioOutputFile::Write(const void* pcm, int32_t bytes) {
  if (!open_) return false;
  // An empty block counts as written, so it does not end a run as a failure.
  if (bytes <= 0) return true;
  switch (kind_) {
    case kAudioOutputWma:
      return (passes_ == 2 ? wmv_->WriteAudio(pcm, bytes) : wmv_->WriteAudioSample(pcm, bytes)) == 1;
    case kAudioOutputM4a: return m4a_->WriteAudio(pcm, bytes) != 0;
    default:
      if (wave_->WriteData(pcm, bytes) != bytes) {
        // waveBytes_ grows only by whole blocks. If two blocks of 8192 went out and the third was
        // cut short, it stays 16384 and Finish trims the file to the header plus that.
        wavePartial_ = true;
        return false;
      }
      waveBytes_ += bytes;
      return true;
  }
}

bool AudioOutputFile::NextPass() {
  if (!open_ || kind_ != kAudioOutputWma || passes_ != 2 || pass_ != 1) return false;
  const bool ended = wmv_->EndPass() == 1;
  wmv_->StartFinalPass();
  // The pass number moves on even when the analysis pass ended badly, so Finish ends the pass now
  // running. The result tells only how the analysis pass ended.
  pass_ = 2;
  return ended;
}

bool AudioOutputFile::Finish() {
  if (!open_) return false;
  // Cleared first, so a second Finish or the destructor does nothing more.
  open_ = false;
  bool ok = false;
  switch (kind_) {
    case kAudioOutputWma:
      if (passes_ == 2 && pass_ == 2) {
        // The writing pass's end finishes the file.
        ok = wmv_->EndPass() == 1;
        // Close stands before ok in the condition, so it runs even when ending the pass failed.
        ok = wmv_->Close() == 1 && ok;
      } else {
        // One pass, or stopped in the analysis pass (an empty file).
        if (passes_ == 2) wmv_->EndPass();
        ok = wmv_->Close() == 1;
      }
      break;
    case kAudioOutputM4a:
      ok = m4a_->Finish() == 1;
      m4a_.reset();
      break;
    default:
      ok = wave_->Close() == 0;
      wave_.reset();
      // A block the disk took only in part is cut off again: the file ends
      // with the last whole block its header counts.
      if (wavePartial_) {
        std::error_code e;
        // The length is set by path, after the writer was closed and released above.
        std::filesystem::resize_file(path_, static_cast<uintmax_t>(kWavePcmHeaderBytes + waveBytes_), e);
        ok = ok && !e;
      }
      break;
  }
  return ok;
}

namespace {

int32_t Peak16(const uint8_t* data, int32_t bytes) {
  int32_t peak = 0;
  for (int32_t i = 0; i + 1 < bytes; i += 2) {
    // The samples are read as little-endian pairs, and an odd last byte is ignored. Widening
    // before abs lets -32768 count as 32768, which 16 bits cannot hold.
    const int16_t s = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
    peak = std::max(peak, std::abs(static_cast<int32_t>(s)));
  }
  return peak;
}

}  // namespace

int32_t ReadMixerOutput(CAudioTrackMixer& mixer, CRingBuffer& ring, uint8_t* dst, int32_t bytes,
                        const std::function<bool()>& cancelled) {
  while (!cancelled()) {
    // The position is read before the ring: once it is at the end, the last
    // block is in the ring.
    const bool mixed = mixer.Position() >= mixer.TotalLength() - kMixTailSeconds;
    const int32_t used = ring.GetUsed();
    // Whole reads go on after the mix has ended, and only the remainder is short: 10000 bytes left
    // with reads of 4096 come as 4096, 4096, 1808 and then 0.
    if (used >= bytes) return ring.Read(dst, bytes, 0);
    if (mixed) return used > 0 ? ring.Read(dst, used, 0) : 0;
    qx::SleepMs(1);
  }
  // A cancelled wait gives 0 just as the end of the sound does; the caller tells them apart by its
  // stop flag.
  return 0;
}

void MixerBlockSource::Begin() {
  // Stopped before the seek, so a second pass does not go on from where the first one left the
  // mixer.
  mixer_.Stop();
  mixer_.Seek(0);
  mixer_.Start(format_.rate, format_.channels, format_.bits);
}

int32_t MixerBlockSource::Read(uint8_t* dst, int32_t bytes) {
  return ReadMixerOutput(mixer_, ring_, dst, bytes, [this] { return stop_.load() != 0; });
}

void MixerBlockSource::EndPass(bool last) {
  if (!last) mixer_.Stop();
}

AudioOutputResult RunAudioOutput(AudioOutputFile& file, const std::string& path, const AudioOutputFormat& format,
                                 AudioBlockSource& source, const std::atomic<int32_t>& stop,
                                 std::atomic<int32_t>* firstPass) {
  AudioOutputResult r;
  if (firstPass) *firstPass = 0;
  r.opened = file.Open(path, format);
  if (!r.opened) {
    // Nothing was asked of the source yet, so neither its Begin nor its EndPass is called on this
    // way out.
    r.writeFailed = true;
    return r;
  }
  std::vector<uint8_t> block(static_cast<size_t>(AudioOutputBlockBytes(format)));
  const int32_t passes = file.Passes();
  for (int32_t pass = 1; pass <= passes && !r.stopped && !r.writeFailed; ++pass) {
    if (firstPass) *firstPass = pass < passes ? 1 : 0;
    if (pass > 1 && !file.NextPass()) {
      r.writeFailed = true;
      break;
    }
    source.Begin();
    for (;;) {
      if (stop.load()) {
        r.stopped = true;
        break;
      }
      const int32_t n = source.Read(block.data(), static_cast<int32_t>(block.size()));
      if (n <= 0) {
        // The source gives 0 both at its end and on a stop, so the flag is read again to decide
        // which it was.
        r.stopped = stop.load() != 0;
        break;
      }
      if (!file.Write(block.data(), n)) {
        r.writeFailed = true;
        break;
      }
      r.bytes[pass - 1] += n;
      if (format.bits == 16) r.peak[pass - 1] = std::max(r.peak[pass - 1], Peak16(block.data(), n));
    }
    // Every pass that was begun gets its EndPass. A stop or a failed write makes it the last one,
    // whatever its number.
    source.EndPass(pass == passes || r.stopped || r.writeFailed);
  }
  if (firstPass) *firstPass = 0;
  // Finish comes first in the condition, so the file is closed even after a failed write. A
  // stopped run can still count as finished.
  r.finished = file.Finish() && !r.writeFailed;
  return r;
}

}  // namespace qx::cutter
