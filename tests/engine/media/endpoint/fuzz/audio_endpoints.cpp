// The QX_AUDIO_ENDPOINTS file parser on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/media/endpoint/endpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<qx::endpoint::EndpointLine> lines;
  std::string error;
  if (qx::endpoint::ParseEndpointList(reinterpret_cast<const char*>(data), size, &lines, &error)) {
    // Accepted entries must have 1 to 8 channels, a positive rate and a name. The trap turns a
    // breach into a crash the fuzzer reports; rejected input is fine.
    for (const auto& l : lines)
      if (l.format.channels < 1 || l.format.channels > 8 || l.format.rate < 1 || l.name.empty()) __builtin_trap();
  }
  return 0;
}
