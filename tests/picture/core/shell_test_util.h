// Shell helpers of the picture program's tests that make fixtures with outside tools.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace qx::picture {

// The text in single quotes, for a shell command line.
inline std::string Q(const std::string& s) {
  return "'" + s + "'";
}

// Runs a shell command; true when it succeeded.
inline bool Shell(const std::string& command) {
  return qxtest::RunCommand(command + " 2>&1") == 0;
}

inline constexpr const char* kConvert = "convert-im6.q16";

}  // namespace qx::picture
