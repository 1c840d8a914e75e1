// Lists, captures and plays through the sound endpoints, for tests and by
// hand:
//   endpoint_tool list render|capture|outputs
//   endpoint_tool capture render|capture|default <name|-> <seconds> <out.wav>
//   endpoint_tool play <output|-> <in.wav>
// A capture writes 44100 Hz 16-bit stereo in blocks of 16384 bytes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/endpoint/dummy_sound.h"
#include "engine/media/endpoint/endpoints.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "engine/media/sound/sound.h"
#include "platform/time.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: endpoint_tool list render|capture|outputs\n"
               "       endpoint_tool capture render|capture|default <name|-> <seconds> <out.wav>\n"
               "       endpoint_tool play <output|-> <in.wav>\n");
  // Wrong arguments exit with 2, which sets them apart from the 1 of a failed operation.
  return 2;
}

int List(const std::string& what) {
  std::vector<std::string> names;
  if (what == "render" || what == "capture") {
    CWasapiCapture endpoints;
    const int32_t render = what == "render" ? 1 : 0;
    const int32_t n = endpoints.CountEndpoints(render);
    // A negative count means the endpoints could not be enumerated. Zero is a valid answer that
    // prints nothing and succeeds.
    if (n < 0) {
      std::fprintf(stderr, "no endpoint enumerator\n");
      return 1;
    }
    for (int32_t i = 0; i < n; ++i) names.push_back(endpoints.GetEndpointName(render, i));
  } else if (what == "outputs") {
    names = qx::endpoint::OutputDevices();
  } else {
    return Usage();
  }
  // Only names go to stdout, while messages go to stderr, so a test can compare the output
  // exactly.
  for (const std::string& n : names) std::printf("%s\n", n.c_str());
  return 0;
}

// Shared between Capture and the OnBlock callback; m guards the writer and the flag.
struct Recording {
  std::mutex m;
  CWave wave;
  bool failed = false;
};

void OnBlock(void* context, const uint8_t* block, int32_t bytes) {
  auto* r = static_cast<Recording*>(context);
  std::lock_guard<std::mutex> lock(r->m);
  // A short write only sets the flag, which is never cleared. The capture runs on to its end and
  // Capture then returns 1.
  if (r->wave.WriteData(block, bytes) != bytes) r->failed = true;
}

int Capture(const std::string& kind, const std::string& name, double seconds, const std::string& out) {
  if (kind != "render" && kind != "capture" && kind != "default") return Usage();
  // Written as a negated range so that NaN is refused as well. Text that is not a number arrives
  // from atof as 0 and is refused too.
  if (!(seconds > 0 && seconds < 3600)) return Usage();
  Recording r;
  r.wave.SetFormat(2, 44100, 16);
  // The file is opened before the capture starts, because OnBlock may write to it from then on.
  if (r.wave.OpenWrite(out.c_str()) != 0) {
    std::fprintf(stderr, "%s cannot be written\n", out.c_str());
    return 1;
  }
  CWasapiCapture capture;
  // "default" records a render endpoint by loopback, as "render" does, and the next line ignores
  // any name given with it.
  const int32_t loopback = kind == "capture" ? 0 : 1;
  const std::string endpoint = kind == "default" || name == "-" ? std::string() : name;
  if (!capture.Start(loopback, endpoint, 2, 44100, 16, 16384, &r, &OnBlock)) {
    std::fprintf(stderr, "no such endpoint: %s\n", name.c_str());
    r.wave.Close();
    return 1;
  }
  // The range check above keeps this below 3600000 ms, well within 32 bits. A value of 1.5 seconds
  // waits 1500 ms.
  qx::ClockSleep(static_cast<uint32_t>(seconds * 1000));
  capture.Stop();
  const qx::endpoint::EndpointFormat f = capture.DeviceFormat();
  std::fprintf(stderr, "device: %d Hz, %d channels, %d bits%s, mask 0x%x; %lld blocks\n", f.rate, f.channels, f.bits,
               f.isFloat ? " float" : "", f.mask, static_cast<long long>(capture.Blocks()));
  std::lock_guard<std::mutex> lock(r.m);
  // Close is evaluated first, so the WAV file is finished even when a block failed to write.
  return r.wave.Close() == 0 && !r.failed ? 0 : 1;
}

// The PCM of a WAV file (integer PCM or extensible integer PCM).
bool ReadWav(const std::string& path, WaveFormat* format, std::vector<uint8_t>* data) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is tested first, so the comparisons never read past a short file.
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0) return false;
  // WAV numbers are little-endian: the bytes 0x44 0xAC give 0xAC44, which is 44100.
  auto u16 = [&](size_t p) { return static_cast<uint32_t>(f[p] | f[p + 1] << 8); };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  bool haveFormat = false;
  // Walks the chunks, each an id of 4 bytes and a size of 4 bytes before its body. The loop
  // condition guarantees that these 8 bytes are there to read.
  for (size_t p = 12; p + 8 <= f.size();) {
    const uint32_t size = u32(p + 4);
    const size_t body = p + 8;
    const size_t avail = f.size() - body;
    if (std::memcmp(&f[p], "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
      const uint32_t tag = u16(body);
      // Tag 1 is plain PCM and 0xFFFE the extensible form; other encodings are refused.
      if (tag != 1 && tag != 0xFFFE) return false;
      format->channels = static_cast<int32_t>(u16(body + 2));
      format->rate = static_cast<int32_t>(u32(body + 4));
      format->bits = static_cast<int32_t>(u16(body + 14));
      haveFormat = format->Valid();
    } else if (std::memcmp(&f[p], "data", 4) == 0 && haveFormat) {
      // A data chunk that claims more than the file holds is cut to what is there: a size of 1000
      // with 600 bytes left gives 600. Data that comes before a valid format is not taken.
      const size_t n = std::min<size_t>(size, avail);
      data->assign(f.begin() + static_cast<std::ptrdiff_t>(body), f.begin() + static_cast<std::ptrdiff_t>(body + n));
      return true;
    }
    if (size > avail) return false;
    // Chunks are padded to an even length, so a body of 5 bytes moves p on by 6.
    p = body + size + (size & 1);
  }
  return false;
}

struct Playback {
  std::vector<uint8_t> data;
  size_t position = 0;
};

// Hands out the next piece of the sound, sets length to the bytes really copied and returns 1 once
// nothing is left. With 40000 bytes and requests of 16384, the calls give 16384, 16384 and 7232,
// and the third returns 1.
int Fill(void* user, uint8_t* buffer, int* length) {
  auto* p = static_cast<Playback*>(user);
  const size_t n = std::min(static_cast<size_t>(*length), p->data.size() - p->position);
  std::memcpy(buffer, p->data.data() + p->position, n);
  p->position += n;
  *length = static_cast<int>(n);
  return p->position >= p->data.size() ? 1 : 0;
}

int Play(const std::string& output, const std::string& path) {
  // Declared before sound, so it is destroyed after it; Fill reads it through a bare pointer.
  Playback p;
  WaveFormat format;
  if (!ReadWav(path, &format, &p.data) || p.data.empty()) {
    std::fprintf(stderr, "%s is not a PCM WAV file with sound\n", path.c_str());
    return 1;
  }
  // -1 stands for the default output. An unknown name also ends up there, with a message but no
  // failure.
  const int32_t device = output == "-" ? -1 : FindWaveOutDevice(output);
  if (output != "-" && device < 0) std::fprintf(stderr, "no output %s: the default plays\n", output.c_str());
  CSound sound([device] { return qx::endpoint::CreateOutputDevice(device); });
  sound.Start(format.channels, format.rate, format.bits, &p, &Fill);
  if (!sound.DeviceOpen()) {
    std::fprintf(stderr, "the output does not open\n");
    sound.Stop();
    return 1;
  }
  // Until the last buffer is back, and the server has played what it holds.
  const uint64_t bound = qx::ClockMs() + 5000 + p.data.size() * 1000 / static_cast<size_t>(format.BytesPerSecond());
  while (!sound.allReturned.load() && qx::ClockMs() < bound) qx::ClockSleep(10);
  qx::ClockSleep(400);
  sound.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "list") return List(a[1]);
  // The vector leaves out the program's name, so the sizes count the command and its arguments.
  if (a.size() == 5 && a[0] == "capture") return Capture(a[1], a[2], std::atof(a[3].c_str()), a[4]);
  if (a.size() == 3 && a[0] == "play") return Play(a[1], a[2]);
  return Usage();
}
