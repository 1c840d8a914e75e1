// The bound of a real-time wait for something that comes however slow or
// busy the machine is (a thread going to sleep on a manual clock, a delivery,
// a thread's end): generous, so that only a hang runs it out.
#pragma once

#include <cstdint>

namespace qxtest {

constexpr uint32_t kHangMs = 60000;

}  // namespace qxtest
