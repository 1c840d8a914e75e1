// The readers of QXConfig.bin and QXConfig1.bin over any bytes: the blocks
// take what fits, text fields end inside their fields, the codec state stays
// within the file, and what is read writes back to a file that reads the same.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "picture/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail;
  SetDefaultSettings(SettingsEnvironment{1920, 1080, "/home/u/Documents/Dreampaintbox/"}, &c, &c1, &tail);
  ReadConfigBlock(bytes, &c);
  if (c.workFolder[sizeof c.workFolder - 1] != 0 || c.openTypes[sizeof c.openTypes - 1] != 0) std::abort();
  if (c.maxThreads < 1) std::abort();
  // The text paste's font goes to the dialog and back unchanged.
  const LogFontA font = c.textPasteFont;
  const LogFontA back = LogFontWToA(LogFontAToW(font));
  if (std::memcmp(&back, &font, sizeof font) != 0) std::abort();
  if (ReadConfigBlock1(bytes, &c1, &tail) == Config1Result::kAccepted) {
    if (c1.aviCodecStateLength < 0 || static_cast<size_t>(c1.aviCodecStateLength) != tail.size()) std::abort();
    if (tail.size() > size) std::abort();
    // Written and read again, the block is the same.
    const std::string file = Config1FileBytes(c1, tail);
    ConfigBlock1 again;
    std::vector<uint8_t> againTail;
    if (ReadConfigBlock1(file, &again, &againTail) != Config1Result::kAccepted) std::abort();
    if (std::memcmp(&again, &c1, sizeof c1) != 0 || againTail != tail) std::abort();
  }
  return 0;
}
