/*
 * Holds the process's single back-end and parses the text that describes fake endpoints.
 * Endpoints() makes the choice under a mutex on first use and keeps it in a static that the Use
 * and Reset functions replace. The output and monitor functions turn a device number or list name
 * into a back-end name, where the empty name stands for the default output. Callers get a
 * shared_ptr, so a back-end replaced meanwhile lives on until they let go of it.
 */
#include "engine/media/endpoint/endpoints.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "engine/media/endpoint/endpoint_backends.h"

namespace qx::endpoint {

CaptureStream::~CaptureStream() = default;
Backend::~Backend() = default;

namespace {

// No endpoint enumerator: ALSA's outputs only.
class NoEndpoints : public Backend {
 public:
  const char* Name() const override { return "none"; }
  bool HasEnumerator() const override { return false; }
  std::vector<std::string> EndpointNames(bool /*render*/) override { return {}; }
  std::unique_ptr<CaptureStream> OpenCapture(bool, int32_t, int64_t) override { return nullptr; }
  std::vector<std::string> OutputNames() override {
    std::vector<std::string> names = ListOutputDevices();
    if (!names.empty()) names.erase(names.begin());  // "default"
    return names;
  }
  std::unique_ptr<AudioSink> CreateOutput(const std::string& name) override {
    return CreateAlsaSink(name.empty() ? "default" : name);
  }
};

// Guards Chosen(). Both are function statics, so they exist from their first use, even if that
// comes during static initialisation.
std::mutex& ChoiceMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Backend>& Chosen() {
  static std::shared_ptr<Backend> backend;
  return backend;
}

// The fake of a QX_AUDIO_ENDPOINTS file; null (and a message) when the file
// cannot be read or parsed, so that a test setting it never reaches a real
// server by mistake: it then gets no endpoints at all.
std::shared_ptr<Backend> FakeFromFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<EndpointLine> lines;
  std::string error;
  // The iterators read the stream's buffer directly and leave its state flags alone, so a failed
  // open is what shows here.
  if (!in.good() && !in.eof()) error = "cannot be read";
  // The parser keeps the entries before a bad line; clearing them makes the file count as a whole
  // or not at all.
  if (error.empty() && !ParseEndpointList(text.data(), text.size(), &lines, &error)) lines.clear();
  if (!error.empty()) std::fprintf(stderr, "QX_AUDIO_ENDPOINTS %s: %s\n", path, error.c_str());
  std::vector<FakeEndpoint> endpoints;
  for (const EndpointLine& line : lines) {
    FakeEndpoint e;
    e.flow = line.flow;
    e.name = line.name;
    e.format = line.format;
    if (line.flow == FakeFlow::kOutput) {
      e.outputFile = line.source;
    } else if (!line.source.empty()) {
      // An unreadable sound file leaves pcm empty: the endpoint stays in the list and plays
      // silence.
      std::ifstream pcm(line.source, std::ios::binary);
      e.pcm.assign(std::istreambuf_iterator<char>(pcm), std::istreambuf_iterator<char>());
      if (!pcm.good() && !pcm.eof())
        std::fprintf(stderr, "QX_AUDIO_ENDPOINTS: %s cannot be read\n", line.source.c_str());
    }
    endpoints.push_back(std::move(e));
  }
  return MakeFakeBackend(std::move(endpoints));
}

}  // namespace

std::shared_ptr<Backend> Endpoints() {
  // Held during the whole choice, including the wait for a server, so that threads arriving
  // together at first use share one back-end instead of each connecting.
  std::lock_guard<std::mutex> lock(ChoiceMutex());
  std::shared_ptr<Backend>& backend = Chosen();
  if (backend) return backend;
  // A variable set to an empty string counts as unset.
  if (const char* file = std::getenv("QX_AUDIO_ENDPOINTS"); file && *file) {
    backend = FakeFromFile(file);
  } else {
    backend = ConnectPulseBackend();
    if (!backend) backend = std::make_shared<NoEndpoints>();
  }
  return backend;
}

std::shared_ptr<FakeEndpoints> UseFakeEndpoints(std::vector<FakeEndpoint> endpoints) {
  std::shared_ptr<FakeEndpoints> fake = MakeFakeBackend(std::move(endpoints));
  std::lock_guard<std::mutex> lock(ChoiceMutex());
  Chosen() = fake;
  return fake;
}

void UseNoEndpoints() {
  std::lock_guard<std::mutex> lock(ChoiceMutex());
  Chosen() = std::make_shared<NoEndpoints>();
}

void ResetEndpoints() {
  std::lock_guard<std::mutex> lock(ChoiceMutex());
  Chosen().reset();
}

std::vector<std::string> OutputDevices() {
  std::vector<std::string> names = Endpoints()->OutputNames();
  if (names.size() > static_cast<size_t>(kMaxOutputDevices)) names.resize(kMaxOutputDevices);
  return names;
}

std::unique_ptr<AudioSink> CreateOutputDevice(int32_t device) {
  const std::shared_ptr<Backend> backend = Endpoints();
  // The number is looked up in the list as it is now, from the same back-end that then opens the
  // name. With outputs A and B, 1 opens B, while -1 and 2 both pass the empty name.
  const std::vector<std::string> names = backend->OutputNames();
  const bool listed = device >= 0 && static_cast<size_t>(device) < names.size();
  return backend->CreateOutput(listed ? names[static_cast<size_t>(device)] : std::string());
}

std::vector<std::string> MonitorDeviceList() {
  return OutputDeviceList(OutputDevices());
}

std::unique_ptr<AudioSink> CreateMonitorDevice(const std::string& name) {
  return Endpoints()->CreateOutput(name == "default" ? std::string() : name);
}

// ---- The endpoint file ----

namespace {

constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kMaxEntries = 64;

bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
  // Digits only, without sign or spaces. Twelve digits stay below 10^12, so v cannot overflow
  // before the range check. *out is written only on success.
  if (s.empty() || s.size() > 12) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseMask(const std::string& s, uint32_t* out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // "0x" and at most 8 digits, which is what 32 bits hold. A bare "0x" does not get here; it
    // goes to ParseInt, which refuses the x.
    if (s.size() > 10) return false;
    uint32_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      const char c = s[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      // Each digit moves the earlier ones up by four bits: "0x3F" gives 3, then 3 * 16 + 15 = 63.
      v = v << 4 | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
  }
  int64_t v = 0;
  if (!ParseInt(s, 0, 0xFFFFFFFFll, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseLine(const std::string& line, EndpointLine* e, std::string* why) {
  std::vector<std::string> f;
  size_t start = 0;
  // Empty fields are kept, so a valid line has exactly six tabs and an empty field is reported by
  // its own check below rather than shifting its neighbours.
  for (;;) {
    const size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (f.size() != 7) {
    *why = "7 tab-separated fields expected";
    return false;
  }
  if (f[0] == "render")
    e->flow = FakeFlow::kRender;
  else if (f[0] == "capture")
    e->flow = FakeFlow::kCapture;
  else if (f[0] == "output")
    e->flow = FakeFlow::kOutput;
  else
    return *why = "flow must be render, capture or output", false;
  // The comma operator stores the reason first; the value returned is false.
  if (f[1].empty()) return *why = "empty name", false;
  e->name = f[1];
  int64_t rate = 0, channels = 0;
  if (!ParseInt(f[2], 1, 768000, &rate)) return *why = "rate must be 1..768000", false;
  if (!ParseInt(f[3], 1, 8, &channels)) return *why = "channels must be 1..8", false;
  e->format.rate = static_cast<int32_t>(rate);
  e->format.channels = static_cast<int32_t>(channels);
  e->format.isFloat = false;
  if (f[4] == "s16")
    e->format.bits = 16;
  else if (f[4] == "s24")
    e->format.bits = 24;
  else if (f[4] == "s32")
    e->format.bits = 32;
  else if (f[4] == "f32")
    e->format.bits = 32, e->format.isFloat = true;
  else
    return *why = "format must be s16, s24, s32 or f32", false;
  if (!ParseMask(f[5], &e->format.mask)) return *why = "bad mask", false;
  if (f[6].empty()) return *why = "empty source", false;
  // Only render and capture entries know "silence" as a word. For an output it is a file name like
  // any other.
  e->source = f[6] == "silence" && e->flow != FakeFlow::kOutput ? std::string() : f[6];
  return true;
}

}  // namespace

bool ParseEndpointList(const char* text, size_t size, std::vector<EndpointLine>* out, std::string* error) {
  out->clear();
  size_t pos = 0;
  int lineNo = 0;
  while (pos < size) {
    const void* nl = std::memchr(text + pos, '\n', size - pos);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : size;
    // Blank and comment lines are counted too, so the number in a message is the line's place in
    // the file.
    ++lineNo;
    std::string line(text + pos, end - pos);
    // Steps over the newline. For "a\nb" pos goes 0, 2, 4, and 4 is past the size of 3, which ends
    // the loop after a last line without a newline.
    pos = end + 1;
    if (line.size() > kMaxLineBytes) {
      *error = "line " + std::to_string(lineNo) + ": longer than 4096 bytes";
      return false;
    }
    // Takes the CR of a CRLF ending away, which would otherwise become part of the source name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.find('\0') != std::string::npos) {
      *error = "line " + std::to_string(lineNo) + ": NUL byte";
      return false;
    }
    // Tested only when a further entry turns up, so exactly 64 entries pass, with comments or
    // blank lines after them.
    if (out->size() == kMaxEntries) {
      *error = "line " + std::to_string(lineNo) + ": more than 64 entries";
      return false;
    }
    EndpointLine e;
    std::string why;
    if (!ParseLine(line, &e, &why)) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    }
    out->push_back(std::move(e));
  }
  return true;
}

}  // namespace qx::endpoint
