// The speech text handed to the engine and the way back from the engine's
// word positions to the user's text. With tags allowed, the creator's tags
// (volume, rate, pitch, silence, emph, spell; empty and region forms) become
// the SSML the engine reads; a map keeps, for every code point of the
// engine's text, the UTF-16 offset in the user's text it came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::picture {

struct SpeechText {
  std::string engineText;  // UTF-8, as the engine reads it
  bool ssml = false;       // engineText is SSML
  // UTF-16 offset in the user's text of each code point of engineText, and
  // one more entry for the end (the user's text's length). A code point that
  // a tag made maps to the tag's '<'.
  std::vector<int32_t> sourceOf;
};

// The longest text the translator takes, in UTF-16 units.
inline constexpr size_t kMaxSpeechText = 1 << 20;

// The text as plain text: the engine reads it as it stands. False only for
// a text longer than kMaxSpeechText.
bool PlainSpeechText(std::u16string_view text, SpeechText* out);

// The text with the creator's tags translated to SSML. baseRate is the
// voice's rate (-10..10) that the absolute rate tag is measured against.
// False for malformed markup: a '<' that starts no tag, an unterminated tag,
// comment or attribute value, a closing tag that closes nothing or another
// region, a region left open, a '&' that starts no entity, a value of a
// known attribute that is no integer, or a text longer than kMaxSpeechText.
// Unknown elements are dropped and their content spoken.
bool TranslateSpeechMarkup(std::u16string_view text, int baseRate, SpeechText* out);

// A word the engine reports (1-based code point position in engineText,
// length in code points) as UTF-16 start and length in the user's text.
// False when the position lies outside the text.
bool MapSpeechWord(const SpeechText& text, int32_t position, int32_t length, int32_t* start, int32_t* count);

}  // namespace qx::picture
