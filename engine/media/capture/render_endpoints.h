// The sound endpoints the system plays to (render endpoints), whose sound a
// program can capture (loopback). The endpoint enumerator arrives with the
// PulseAudio endpoint capture; until then the system offers none here:
// CountEndpoints answers -1 ("no enumerator") and no name is a render
// endpoint, so the recorder lists no loopback entries.
#pragma once

#include <cstdint>
#include <string>

class CWasapiCapture {
 public:
  // Number of active endpoints (render: 1 for the endpoints played to); -1
  // when the system has no endpoint enumerator.
  int32_t CountEndpoints(int32_t render) const;
  // The friendly name of endpoint i; empty when there is none.
  std::string GetEndpointName(int32_t render, int32_t index) const;
  // 1 when one of the active render endpoints has exactly this friendly
  // name, else 0.
  int32_t IsRenderEndpoint(const std::string& name) const;
};
