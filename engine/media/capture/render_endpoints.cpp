/*
 * Answers endpoint queries as a system without an endpoint enumerator does.
 */
#include "engine/media/capture/render_endpoints.h"

int32_t CWasapiCapture::CountEndpoints(int32_t /*render*/) const {
  return -1;
}

std::string CWasapiCapture::GetEndpointName(int32_t /*render*/, int32_t /*index*/) const {
  return {};
}

int32_t CWasapiCapture::IsRenderEndpoint(const std::string& name) const {
  // With a count of -1 the loop never runs, so the answer is 0.
  const int32_t n = CountEndpoints(1);
  for (int32_t i = 0; i < n; ++i)
    if (GetEndpointName(1, i) == name) return 1;
  return 0;
}
