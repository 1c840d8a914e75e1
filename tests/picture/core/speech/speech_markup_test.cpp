// The creator's tags as the SSML the engine reads, the way back from the
// engine's word positions to the user's text, and markup that is refused.
#include "picture/core/speech/speech_markup.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::picture {
namespace {

// The 1-based code point position of needle in the engine's text.
int32_t EnginePosition(const SpeechText& t, const std::string& needle) {
  const size_t at = t.engineText.find(needle);
  if (at == std::string::npos) return -1;
  int32_t points = 0;
  for (size_t i = 0; i < at; ++i) points += (static_cast<unsigned char>(t.engineText[i]) & 0xC0) != 0x80;
  return points + 1;
}

TEST(SpeechMarkupTest, TagsBecomeSsml) {
  const struct {
    const char16_t* text;
    int baseRate;
    const char* ssml;
  } cases[] = {
      {u"hello <silence msec=\"1000\"/>world", 0, "hello <break time=\"1000ms\"/>world"},
      {u"<volume level=\"50\"/>hi", 0, "<prosody volume=\"50%\">hi</prosody>"},
      {u"<volume level=\"150\">a</volume>b", 0, "<prosody volume=\"100%\">a</prosody>b"},
      {u"<rate absspeed=\"0\"/>a", 0, "<prosody rate=\"100%\">a</prosody>"},
      {u"<rate absspeed=\"0\"/>a", 10, "<prosody rate=\"33%\">a</prosody>"},
      {u"<rate speed=\"10\">a</rate>", 0, "<prosody rate=\"300%\">a</prosody>"},
      {u"<pitch absmiddle=\"10\"/>a", 0, "<prosody pitch=\"+100%\">a</prosody>"},
      {u"<pitch middle=\"-10\">a</pitch>", 0, "<prosody pitch=\"-50%\">a</prosody>"},
      {u"<emph>a</emph> <EMPH/>b", 0, "<emphasis>a</emphasis> b"},
      {u"<spell>ab</spell>", 0, "<say-as interpret-as=\"characters\">ab</say-as>"},
      // An empty form lasts to the end of the region it stands in.
      {u"<volume level='50'>a<rate speed=\"0\"/>b</volume>c", 0,
       "<prosody volume=\"50%\">a<prosody rate=\"100%\">b</prosody></prosody>c"},
      {u"<voice required=\"Gender=Female\">a</voice><volume/>b", 0, "ab"},
      {u"a &amp; b &#x41; &#66;", 0, "a &amp; b &#x41; &#66;"},
      {u"a<!-- <not a tag> -->b", 0, "ab"},
      {u"a > b", 0, "a > b"},
  };
  for (const auto& c : cases) {
    SpeechText t;
    ASSERT_TRUE(TranslateSpeechMarkup(c.text, c.baseRate, &t)) << c.ssml;
    EXPECT_TRUE(t.ssml);
    EXPECT_EQ(t.engineText, c.ssml);
  }
}

TEST(SpeechMarkupTest, MalformedMarkupIsRefused) {
  const char16_t* bad[] = {
      u"a < b",
      u"<volume level=\"x\"/>a",
      u"<volume level=\"50\">a",
      u"a</volume>",
      u"<emph>a</spell>",
      u"<silence msec=\"5\"",
      u"<silence msec=\"5\"/",
      u"a & b",
      u"a &#0; b",
      u"a &#xD800; b",
      u"<volume level='5/>",
      u"<!-- x",
      u"<rate speed=\"1\"></rate></rate>",
      u"<rate speed=\"1\"speed=\"2\"/>",
      u"</ emph>",
      u"<1tag/>",
  };
  for (const char16_t* text : bad) {
    SpeechText t;
    EXPECT_FALSE(TranslateSpeechMarkup(text, 0, &t)) << std::u16string(text).size();
  }
  // Nesting deeper than any user writes.
  std::u16string deep;
  for (int i = 0; i < 300; ++i) deep += u"<emph>";
  SpeechText t;
  EXPECT_FALSE(TranslateSpeechMarkup(deep, 0, &t));
}

TEST(SpeechMarkupTest, WordsMapBackToTheUsersText) {
  const struct {
    const char16_t* text;
    bool xml;
    const char* word;  // as the engine's text has it
    int32_t length;    // code points
    int32_t start, count;
  } cases[] = {
      {u"hello world", false, "world", 5, 6, 5},
      {u"hello <silence msec=\"1000\"/>world", true, "world", 5, 28, 5},
      {u"<volume level=\"50\">hello</volume> world", true, "hello", 5, 19, 5},
      {u"<volume level=\"50\">hello</volume> world", true, "world", 5, 34, 5},
      {u"こんにちは<silence msec=\"10\"/>世界", true, "世界", 2, 25, 2},
      // A character beyond the basic plane takes two units of the user's text.
      {u"\U0001D11E hi", false, "hi", 2, 3, 2},
      {u"<spell>ab</spell> zq", true, "zq", 2, 18, 2},
  };
  for (const auto& c : cases) {
    SpeechText t;
    ASSERT_TRUE(c.xml ? TranslateSpeechMarkup(c.text, 0, &t) : PlainSpeechText(c.text, &t)) << c.word;
    const int32_t position = EnginePosition(t, c.word);
    ASSERT_GT(position, 0) << c.word;
    int32_t start = -1, count = -1;
    ASSERT_TRUE(MapSpeechWord(t, position, c.length, &start, &count)) << c.word;
    EXPECT_EQ(start, c.start) << c.word;
    EXPECT_EQ(count, c.count) << c.word;
  }
  // Positions the engine cannot have given are refused; a length past the end
  // stops at the end.
  SpeechText t;
  ASSERT_TRUE(PlainSpeechText(u"abc", &t));
  int32_t start = 0, count = 0;
  EXPECT_FALSE(MapSpeechWord(t, 0, 1, &start, &count));
  EXPECT_FALSE(MapSpeechWord(t, 4, 1, &start, &count));
  ASSERT_TRUE(MapSpeechWord(t, 2, 1000, &start, &count));
  EXPECT_EQ(start, 1);
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace qx::picture
