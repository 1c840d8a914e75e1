#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Text, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xE8\xA8\xAD\xE5\xAE\x9A", true},  // 設定
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xED\xA0\x80", false},             // a surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xE8\xA8", false},                 // cut short
      {"\x90\xDD\x92\xE8", false},         // CP932 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(qx::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, LegacyTextIsUtf8ElseCp932) {
  // 設定フォルダ as an older version wrote it, and as UTF-8.
  const std::string cp932 = "\x90\xdd\x92\xe8\x83\x74\x83\x48\x83\x8b\x83\x5f";
  const std::string utf8 = "設定フォルダ";
  EXPECT_EQ(qx::LegacyTextToUtf8(cp932), utf8);
  EXPECT_EQ(qx::LegacyTextToUtf8(utf8), utf8);
  // A byte that is neither becomes U+FFFD, and the rest survives.
  EXPECT_EQ(qx::LegacyTextToUtf8(std::string("a\xA0"
                                             "b",
                                             3)),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Text, Utf16RoundTripAndReplacement) {
  const std::string s = "C:/動画/\xF0\x9F\x98\x80.qxv";
  const std::u16string w = qx::Utf8ToUtf16(s);
  EXPECT_EQ(w.size(), qx::Utf16Length(s));
  EXPECT_EQ(w.size(), 12u);  // the emoji takes a pair
  EXPECT_EQ(qx::Utf16ToUtf8(w), s);
  EXPECT_EQ(qx::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Text, Utf16FieldsAreBoundedAndTerminated) {
  uint8_t field[8 * 2];
  std::memset(field, 0xAA, sizeof(field));
  // Seven units and the NUL fit; the rest of the text is cut.
  EXPECT_EQ(qx::WriteUtf16Field(field, 8, "abcdefghij"), 7u);
  EXPECT_EQ(field[14], 0);
  EXPECT_EQ(field[15], 0);
  EXPECT_EQ(qx::ReadUtf16Field(field, 8), "abcdefg");
  // A pair that would straddle the end is left out whole.
  EXPECT_EQ(qx::WriteUtf16Field(field, 8, "abcdef\xF0\x9F\x98\x80"), 6u);
  EXPECT_EQ(qx::ReadUtf16Field(field, 8), "abcdef");
  // Short text zero-fills the field, little-endian units.
  EXPECT_EQ(qx::WriteUtf16Field(field, 8, "設"), 1u);
  EXPECT_EQ(field[0], 0x2D);
  EXPECT_EQ(field[1], 0x8A);
  for (size_t i = 2; i < sizeof(field); ++i) EXPECT_EQ(field[i], 0);
  // A field without a NUL is read to its end and no further.
  std::vector<uint8_t> full = {'x', 0, 'y', 0, 'z', 0};
  EXPECT_EQ(qx::ReadUtf16Field(full.data(), 2), "xy");
}

TEST(Text, CharFieldsAreBoundedTerminatedAndLegacyAware) {
  char field[8];
  std::memset(field, 'Z', sizeof(field));
  // Seven bytes and the NUL fit; the rest of the text is cut.
  EXPECT_EQ(qx::WriteTextField(field, 8, "abcdefghij"), 7u);
  EXPECT_EQ(field[7], 0);
  EXPECT_EQ(qx::ReadTextField(field, 8), "abcdefg");
  // A character that would straddle the end is left out whole (設 is 3 bytes).
  EXPECT_EQ(qx::WriteTextField(field, 8, "abcde設"), 5u);
  EXPECT_EQ(qx::ReadTextField(field, 8), "abcde");
  // Short text zero-fills the field.
  EXPECT_EQ(qx::WriteTextField(field, 8, "設"), 3u);
  for (size_t i = 3; i < sizeof(field); ++i) EXPECT_EQ(field[i], 0);
  // A field without a NUL is read to its end and no further.
  const char full[] = {'x', 'y', 'z'};
  EXPECT_EQ(qx::ReadTextField(full, 2), "xy");
  // Text an older version wrote in CP932 reads as UTF-8 (設定).
  const char cp932[8] = {'\x90', '\xdd', '\x92', '\xe8', 0};
  EXPECT_EQ(qx::ReadTextField(cp932, 8), "設定");
}

}  // namespace
