// The clock text the control bars show.
#pragma once

#include <string>

namespace qx {

// "hh:mm:ss" of a time in seconds: hours = int(t / 3600), minutes =
// int(t - 3600 h) / 60, seconds the rest; a negative or undefined time
// reads 00:00:00 and a huge one is capped.
std::string ClockText(double seconds);

}  // namespace qx
