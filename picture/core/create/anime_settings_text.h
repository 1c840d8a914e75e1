// What the animation creators' settings files (.qxta, .qxpa) share: lines
// read as text mode gives them (CR LF a line end, each line UTF-8, else
// CP932), a value on a line of its own, "%lf" in the C locale, and the file
// read whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::picture {

// A line this long or longer is beyond the formats; the file does not read.
inline constexpr size_t kAnimeSettingsMaxLine = 4096;

// "%lf" in the C locale.
std::string FormatSettingsDouble(double v);

// The lines of a file: up to each LF, the LF dropped and a CR before it
// too, as the program's UTF-8.
class SettingsLineReader {
 public:
  explicit SettingsLineReader(std::string_view bytes) : rest_(bytes) {}
  // false at the end of the file or for a line beyond the format (and for
  // every line after it).
  bool Next(std::string* line);

 private:
  std::string_view rest_;
  bool tooLong_ = false;
};

// A line holding one value, read as "%d" or "%lf" would.
bool ParseSettingsValue(const std::string& line, int32_t* v);
bool ParseSettingsValue(const std::string& line, double* v);

// The bytes of a settings file; false when it cannot be read or is far
// larger than any settings file.
bool ReadSettingsFile(const std::string& path, std::string* bytes);

}  // namespace qx::picture
