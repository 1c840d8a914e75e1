// Helpers of the interface tests: artefact paths and waiting for the
// interface thread.
#pragma once

#include <functional>
#include <string>
#include "tests/support/hang_bound.h"

namespace qxuitest {

// A file below <build>/test-artifacts/<group>/ (folders made on demand).
std::string ArtifactPath(const std::string& group, const std::string& file);

// Processes events until done() or timeoutMs passes; returns done().
bool RunUntil(const std::function<bool()>& done, unsigned timeoutMs = qxtest::kHangMs);

}  // namespace qxuitest
