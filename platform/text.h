// Text helpers: UTF-8 checks, text files of older versions (written in the
// Japanese system code page) and the fixed-size UTF-16LE text fields of
// binary records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Text of a file as the programs read it: kept as it is when it is valid
// UTF-8, otherwise converted from CP932 (the code page older versions wrote);
// bytes that are not CP932 either become U+FFFD.
std::string LegacyTextToUtf8(std::string_view bytes);

// UTF-8 to UTF-16 and back; malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Number of UTF-16 code units the UTF-8 text takes.
size_t Utf16Length(std::string_view text);

// A text field of `units` UTF-16LE code units in a binary record. Writing
// stores at most units - 1 code units (never half a surrogate pair), then a
// NUL, and zero-fills the rest; it returns the number of code units stored.
// Reading stops at the first NUL or at the end of the field, whichever comes
// first, so an unterminated field is read up to its size and never beyond.
size_t WriteUtf16Field(uint8_t* field, size_t units, std::string_view text);
std::string ReadUtf16Field(const uint8_t* field, size_t units);

// A text field of `bytes` chars in a binary record, written in UTF-8.
// Writing stores at most bytes - 1 bytes (never part of a character), then
// a NUL, and zero-fills the rest; it returns the number of bytes stored.
// Reading stops at the first NUL or at the end of the field, whichever comes
// first, and reads the text as LegacyTextToUtf8 does (UTF-8, else CP932).
size_t WriteTextField(char* field, size_t bytes, std::string_view text);
std::string ReadTextField(const char* field, size_t bytes);

}  // namespace qx
