// The QXV export with audio tracks on four segments (the case that also runs
// under ThreadSanitizer): each segment mixes on its own copy of the tracks,
// and the joined file's sound is sox's mix, lap by lap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cutter/export/track_export_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

TEST_F(TrackExport, TheMixLoopsOverTheListOnFourSegments) {
  CheckLoopedMix(4);
}

}  // namespace
}  // namespace qx::cutter
