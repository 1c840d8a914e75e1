/*
 * Writes PCM sound as WAV to a stdio file or into a caller's buffer, and sets up the state a rate
 * conversion starts from. The format fields must be set before OpenWrite or OpenMemory, which put
 * down a header for zero frames. WriteData then appends samples and counts whole frames, and Close
 * returns to the start to write the header again with the final sizes. Headers and samples both
 * leave through PutBytes, where the 4 bit of mode picks memory over file.
 */
#include "engine/media/audio/wave.h"

#include <cstring>

namespace {

// The largest data chunk a WAV file can describe: the RIFF size field
// (data + 60 for the extensible header) must fit in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 60;

// KSDATAFORMAT_SUBTYPE_PCM {00000001-0000-0010-8000-00AA00389B71} as stored.
constexpr uint8_t kPcmSubtype[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Stores the low byte first on any host and drops the upper half of v, which lets Put32 pass its
// whole value: 0x12345678 becomes 78 56 34 12.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

bool WritableFormat(int channels, int rate, int bits) {
  return channels >= 1 && channels <= 65535 && rate > 0 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

// Speaker positions of the extensible header: front centre for mono, front
// left and right for stereo, the first positions in order for more channels.
uint32_t ChannelMask(uint32_t channels) {
  if (channels == 1) return 4;
  if (channels == 2) return 3;
  // Six channels give 63, the lowest six bits. Only 18 speaker positions are defined, so beyond
  // that the mask is 0 and assigns none.
  return channels <= 18 ? (1u << channels) - 1 : 0;
}

}  // namespace

// Starts at 7 and adds one for each doubling of 2000 that the rate exceeds: 44100 passes 2000,
// 4000, 8000, 16000 and 32000, giving 12. Rates above 128000 stay at 14.
int FftOrderForRate(int rate) {
  int order = 7;
  for (int64_t limit = 2000; order < 14 && rate > limit; limit *= 2) ++order;
  return order;
}

WaveConvertInfo* CreateWaveConvertInfo(int inChannels, int inRate, int inBits, int outChannels, int outRate,
                                       int outBits) {
  if (inRate <= 0 || outRate <= 0) return nullptr;
  auto* info = new WaveConvertInfo;
  info->inputChannels = inChannels;
  info->inputRate = inRate;
  info->inputBits = inBits;
  info->outputChannels = outChannels;
  info->outputRate = outRate;
  info->outputBits = outBits;
  info->position = 0.0;
  info->hasCarried = false;
  // Source frames consumed per output frame: 44100 to 22050 gives 2.0, and a value below 1 means
  // the rate rises.
  info->step = static_cast<double>(inRate) / static_cast<double>(outRate);
  return info;
}

void FreeWaveConvertInfo(WaveConvertInfo* info) {
  delete info;
}

CWave::CWave() : pi(3.141592653) {}

// Only an open file is finished here; a memory target gets its final header from an explicit
// Close.
CWave::~CWave() {
  if (file) Close();
  delete[] fftSin_;
  delete[] fftCos_;
  delete[] fftSwaps_;
}

void CWave::SetFormat(int ch, int rate, int bits) {
  formatTag = 1;
  channels = static_cast<uint16_t>(ch);
  sampleRate = rate;
  bitsPerSample = static_cast<uint16_t>(bits);
  blockAlign = static_cast<int16_t>(ch * (bits / 8));
  bytesPerSecond = rate * ch * (bits / 8);
}

bool CWave::PutBytes(const void* data, size_t length) {
  if (mode & 4) {
    // Comparing with the room left avoids overflow in position + length. A block that does not fit
    // is refused whole, leaving the buffer and position unchanged.
    if (!memory || memoryPosition < 0 || memoryPosition > memorySize ||
        length > static_cast<size_t>(memorySize - memoryPosition))
      return false;
    if (length) std::memcpy(memory + memoryPosition, data, length);
    memoryPosition += static_cast<int32_t>(length);
    return true;
  }
  if (!file) return false;
  return std::fwrite(data, 1, length, file) == length;
}

// Sizes come from framesWritten, so a begun frame at the end is not counted. Returns 0 when the
// data is too large or the write fails.
int CWave::WriteHeader(bool extensible) {
  const uint32_t bytes = bitsPerSample / 8u;
  const uint64_t data = static_cast<uint64_t>(framesWritten < 0 ? 0 : framesWritten) * bytes * channels;
  if (data > kMaxDataBytes) return 0;
  bytesPerSecond = static_cast<int32_t>(static_cast<uint32_t>(sampleRate) * channels * bytes);
  blockAlign = static_cast<int16_t>(channels * bytes);

  uint8_t h[kWaveExtensibleHeaderBytes] = {};
  const uint32_t fmtBytes = extensible ? 40 : 16;
  std::memcpy(h, "RIFF", 4);
  // Counts everything after the first 8 bytes: "WAVE", the fmt chunk with its 8-byte head, and the
  // data chunk's head. That makes data + 36 for the plain header and data + 60 for the extensible
  // one.
  Put32(h + 4, static_cast<uint32_t>(data) + 20 + fmtBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, fmtBytes);
  Put16(h + 20, extensible ? 0xFFFE : 1);
  Put16(h + 22, channels);
  Put32(h + 24, static_cast<uint32_t>(sampleRate));
  Put32(h + 28, static_cast<uint32_t>(bytesPerSecond));
  Put16(h + 32, static_cast<uint16_t>(blockAlign));
  Put16(h + 34, bitsPerSample);
  uint8_t* tail = h + 36;
  if (extensible) {
    // The extension's length after this field: 2 bytes of valid bits, 4 of channel mask and 16 of
    // subtype.
    Put16(h + 36, 22);
    Put16(h + 38, bitsPerSample);
    Put32(h + 40, ChannelMask(channels));
    std::memcpy(h + 44, kPcmSubtype, 16);
    tail = h + 60;
  }
  std::memcpy(tail, "data", 4);
  Put32(tail + 4, static_cast<uint32_t>(data));
  return PutBytes(h, extensible ? kWaveExtensibleHeaderBytes : kWavePcmHeaderBytes) ? 1 : 0;
}

int CWave::WritePcmHeader() {
  return WriteHeader(false);
}
int CWave::WriteExtensibleHeader() {
  return WriteHeader(true);
}

int CWave::OpenWrite(const char* name, uint32_t fileMode) {
  // Must come before the fields below are reset, because Close rewrites the old file's header from
  // mode and framesWritten.
  if (file) Close();
  if (!name || fileMode > kWaveExtensibleFile || !WritableFormat(channels, sampleRate, bitsPerSample)) return -1;
  path = name;
  framesWritten = 0;
  partialBytes = 0;
  headerLength = 0;
  mode = fileMode;
  file = std::fopen(name, "wb");
  if (!file) return -1;
  if (fileMode == kWavePlainFile) return 0;
  // Unlike the -1 returns, 1 leaves the file open, so Close is still needed.
  if (!WriteHeader(fileMode == kWaveExtensibleFile)) return 1;
  headerLength = fileMode == kWaveExtensibleFile ? kWaveExtensibleHeaderBytes : kWavePcmHeaderBytes;
  return 0;
}

int CWave::OpenMemory(void* buffer, int32_t size, uint32_t memoryMode) {
  if (file) Close();
  if (!buffer || size < 0 || (memoryMode != kWavePcmMemory && memoryMode != kWaveExtensibleMemory) ||
      !WritableFormat(channels, sampleRate, bitsPerSample))
    return -1;
  mode = memoryMode;
  memory = static_cast<uint8_t*>(buffer);
  memorySize = size;
  memoryPosition = 0;
  framesWritten = 0;
  partialBytes = 0;
  headerLength = 0;
  if (!WriteHeader(memoryMode == kWaveExtensibleMemory)) return 1;
  headerLength = memoryPosition;
  return 0;
}

int CWave::WriteData(const void* data, int length) {
  if (length <= 0) return 0;
  if (!data) return 0;
  const int frameBytes = channels * (bitsPerSample / 8);
  // Writes need not end on a frame boundary (a 4096-byte block of 24-bit
  // stereo holds 682 frames and 4 bytes): the begun frame is carried into
  // the next write, so the header counts every whole frame of the data.
  const int64_t bytes = int64_t(partialBytes) + length;
  const int64_t frames = frameBytes > 0 ? bytes / frameBytes : 0;
  // Tested before anything is written, so a refused block changes neither the output nor the
  // counts.
  if (frameBytes > 0 &&
      static_cast<uint64_t>(framesWritten + frames) * static_cast<uint64_t>(frameBytes) > kMaxDataBytes)
    return 0;
  if (mode == 3 || mode == 4 || !PutBytes(data, static_cast<size_t>(length))) return 0;
  framesWritten += frames;
  // With 4 bytes carried in 24-bit stereo, another 4096 make 4100: 683 frames are added and 2
  // bytes carried on.
  partialBytes = frameBytes > 0 ? static_cast<int32_t>(bytes % frameBytes) : 0;
  return length;
}

int CWave::Close() {
  int result = 0;
  if (mode == 3) return 0;  // no such output
  if (mode & 4) {
    if (!memory) return 0;
    if (mode == kWavePcmMemory || mode == kWaveExtensibleMemory) {
      // WriteHeader writes at memoryPosition, so it is moved to 0 and then put back, leaving it at
      // the end of the data. The buffer stays the caller's and is not freed.
      const int32_t end = memoryPosition;
      memoryPosition = 0;
      if (!WriteHeader(mode == kWaveExtensibleMemory)) result = -1;
      memoryPosition = end;
    }
    return result;
  }
  if (!file) return 0;
  if (mode == kWavePcmFile || mode == kWaveExtensibleFile) {
    // The flush brings out failures of buffered writes, and a failed step skips the rest.
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0 || !WriteHeader(mode == kWaveExtensibleFile))
      result = -1;
  }
  // Runs even after a header failure so the handle is released; clearing file makes a second Close
  // return 0.
  if (std::fclose(file) != 0) result = -1;
  file = nullptr;
  return result;
}
