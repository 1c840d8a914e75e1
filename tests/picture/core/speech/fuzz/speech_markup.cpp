// The speech creator's tag translation on any text (UTF-16 units from the
// bytes), and the word map on every position of the result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "picture/core/speech/speech_markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));
  // Mostly ASCII markup: the first byte chooses a byte-wise reading.
  if (data[0] & 1) {
    text.clear();
    for (size_t i = 1; i < size; ++i) text += char16_t(data[i]);
  }
  qx::picture::SpeechText t;
  const bool ok = qx::picture::TranslateSpeechMarkup(text, int(data[0] % 21) - 10, &t);
  if (!ok) qx::picture::PlainSpeechText(text, &t);
  int32_t start = 0, count = 0;
  const int32_t points = int32_t(t.sourceOf.size());
  for (int32_t p = -1; p <= points + 1; ++p)
    if (qx::picture::MapSpeechWord(t, p, int32_t(data[0]), &start, &count)) {
      if (start < 0 || size_t(start) > text.size() || size_t(start) + size_t(count) > text.size()) __builtin_trap();
    }
  return 0;
}
