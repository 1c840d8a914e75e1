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

// Lets what is posted to the interface thread now be handled, and what
// those calls post in turn, `rounds` hand-overs deep: each round queues a
// marker behind the calls waiting and processes events until it has run,
// then delivers Qt's own posted events (layouts, moves, resizes). It waits
// for hand-overs, never for a time, so it holds however slow the machine
// is; what a timer brings later needs a wait for its effect. False only
// when a marker did not run within the hang bound.
bool RunPosted(int rounds = 3);

}  // namespace qxuitest
