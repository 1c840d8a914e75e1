// The voice list (a fake list and the engine's own), and speaking through
// the player: the words reported in order as their sound is handed over,
// the sound as the engine made it at 44,100 Hz stereo, and a stop that ends
// synthesis and playing at once.
#include "picture/core/speech/tts_ex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/text.h"
#include "tests/support/clock_steps.h"
#include "tests/support/hang_bound.h"

namespace qx::picture {
namespace {

std::vector<SpeechVoiceInfo> FakeVoices(const std::vector<std::string>& names) {
  std::vector<SpeechVoiceInfo> out;
  for (const std::string& n : names) out.push_back({n, "ja", n + "-token"});
  return out;
}

TEST(TtsVoicesTest, ListFindSelectAndLanguages) {
  CTtsEx tts([] { return FakeVoices({"Alpha", "Beta", "Alpha"}); });
  ASSERT_EQ(tts.EnumVoices(), 3);
  EXPECT_EQ(tts.GetCount(), 3);
  // Two voices of one name: either name finds the first.
  EXPECT_EQ(tts.FindVoice("Alpha"), 0);
  EXPECT_EQ(tts.FindVoice("Beta"), 1);
  EXPECT_EQ(tts.FindVoice("alpha"), -1);
  EXPECT_EQ(tts.GetLanguage(2), 0x411);
  EXPECT_EQ(tts.GetKind(1), kTtsVoiceKind);
  EXPECT_EQ(tts.GetKind(3), 0);
  EXPECT_TRUE(tts.SelectVoice(2));
  // No voice there: the index is taken all the same, and nothing speaks.
  EXPECT_FALSE(tts.SelectVoice(3));
  EXPECT_EQ(tts.Current(), 3);
  EXPECT_FALSE(tts.Speak(false, u"hello"));
  EXPECT_FALSE(tts.IsSpeaking());
  tts.Stop();

  const struct {
    const char* value;
    int id;
  } ids[] = {{"411;409", 0x411}, {"409", 0x409}, {"C04;804", 0xC04}, {"", 0}, {";411", 0}, {"zz", 0}};
  for (const auto& c : ids) EXPECT_EQ(ParseLanguageId(c.value), c.id) << c.value;
  const struct {
    const char* code;
    int id;
  } languages[] = {{"ja", 0x411}, {"en-us", 0x409}, {"EN-US", 0x409}, {"de", 0x407}, {"qya", 0}};
  for (const auto& c : languages) EXPECT_EQ(SpeechLanguageId(c.code), c.id) << c.code;
}

TEST(TtsVoicesTest, AtMost128VoicesAndNamesCutAtACharacter) {
  std::vector<std::string> names;
  std::string split(258, 'a');
  split.append("\xF0\x9D\x84\x9E");  // the 259th unit would split a pair
  names.push_back(split);
  std::string kana;
  for (int i = 0; i < 300; ++i) kana += "あ";
  names.push_back(kana);
  for (int i = 0; i < 140; ++i) names.push_back("v" + std::to_string(i));
  CTtsEx tts([names] { return FakeVoices(names); });
  EXPECT_EQ(tts.EnumVoices(), kMaxTtsVoices);
  EXPECT_EQ(tts.EnumVoices(), 0);
  EXPECT_EQ(tts.GetCount(), kMaxTtsVoices);
  EXPECT_EQ(tts.GetName(0), std::string(258, 'a'));
  EXPECT_EQ(Utf8ToUtf16(tts.GetName(1)).size(), kTtsNameUnits);
  EXPECT_EQ(tts.GetName(127), "v125");
}

TEST(TtsVoicesTest, TheEnginesVoicesIncludeJapanese) {
  CTtsEx tts;
  ASSERT_TRUE(tts.Create());
  EXPECT_TRUE(tts.Created());
  ASSERT_GT(tts.GetCount(), 10);
  EXPECT_LE(tts.GetCount(), kMaxTtsVoices);
  const int japanese = tts.FindVoice("Japanese");
  ASSERT_GE(japanese, 0);
  EXPECT_EQ(tts.GetLanguage(japanese), 0x411);
  EXPECT_EQ(tts.Current(), 0);
  // Created once: a second call lists nothing again.
  const int count = tts.GetCount();
  tts.Create();
  EXPECT_EQ(tts.GetCount(), count);
}

struct Played {
  std::vector<TtsWordEvent> words;
  std::vector<uint8_t> bytes;
};

// Speaks text to the end on a fake device that plays at once.
Played SpeakToTheEnd(const std::u16string& text, bool xml) {
  // The player owns the device until the voice goes.
  FakeAudioSink* device = nullptr;
  CTtsEx tts(nullptr, [&device] {
    auto sink = std::make_unique<FakeAudioSink>(0.0);
    device = sink.get();
    return std::unique_ptr<AudioSink>(std::move(sink));
  });
  EXPECT_TRUE(tts.Create());
  tts.SelectVoice(tts.FindVoice("English (America)"));
  std::atomic<int> notified{0};
  tts.SetWordNotify([&notified] { ++notified; });
  Played out;
  EXPECT_TRUE(tts.Speak(xml, text));
  EXPECT_TRUE(qxtest::WaitUntil([&] { return !tts.IsSpeaking(); }));
  EXPECT_GT(notified.load(), 0);
  TtsWordEvent w;
  while (tts.TakeWord(&w)) out.words.push_back(w);
  if (!device) {
    ADD_FAILURE() << "no device";
    return out;
  }
  const WaveFormat f = device->Format();
  EXPECT_EQ(f.rate, 44100);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.bits, 16);
  out.bytes = device->PlayedBytes();
  // The player also plays its two primer frames of silence.
  EXPECT_GE(int64_t(out.bytes.size()), tts.HandedBytes());
  EXPECT_LE(int64_t(out.bytes.size()), tts.HandedBytes() + 16);
  return out;
}

double Rms(const std::vector<uint8_t>& bytes) {
  double sum = 0;
  const size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const int16_t s = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    sum += double(s) * s;
  }
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

TEST(TtsPlayTest, WordsComeInOrderWithTheirSound) {
  const Played whole = SpeakToTheEnd(u"hello world", false);
  ASSERT_EQ(whole.words.size(), 2u);
  EXPECT_EQ(whole.words[0].position, 0);
  EXPECT_EQ(whole.words[0].length, 5);
  EXPECT_EQ(whole.words[1].position, 6);
  EXPECT_EQ(whole.words[1].length, 5);
  // Some 0.7 s of speech, stereo frames with both channels alike.
  EXPECT_GT(whole.bytes.size(), size_t(176400 / 2));
  EXPECT_LT(whole.bytes.size(), size_t(176400 * 3));
  EXPECT_EQ(whole.bytes.size() % 4, 0u);
  EXPECT_GT(Rms(whole.bytes), 300.0);
  for (size_t i = 0; i + 3 < whole.bytes.size(); i += 4) {
    ASSERT_EQ(whole.bytes[i], whole.bytes[i + 2]) << i;
    ASSERT_EQ(whole.bytes[i + 1], whole.bytes[i + 3]) << i;
  }

  // Tags: the word after a silence is reported at its place in the text,
  // and the silence lengthens the sound by about a second.
  const Played paused = SpeakToTheEnd(u"hello <silence msec=\"1000\"/>world", true);
  ASSERT_EQ(paused.words.size(), 2u);
  EXPECT_EQ(paused.words[1].position, 28);
  EXPECT_EQ(paused.words[1].length, 5);
  EXPECT_GT(paused.bytes.size(), whole.bytes.size() + size_t(176400 * 0.9));
}

TEST(TtsPlayTest, PlaysOnAlsasNullDevice) {
  CTtsEx tts(nullptr, [] { return CreateAlsaSink("null"); });
  ASSERT_TRUE(tts.Create());
  tts.SetWordNotify([] {});
  ASSERT_TRUE(tts.Speak(false, u"one two"));
  EXPECT_TRUE(qxtest::WaitUntil([&] { return !tts.IsSpeaking(); }));
  std::vector<TtsWordEvent> words;
  TtsWordEvent w;
  while (tts.TakeWord(&w)) words.push_back(w);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].position, 4);
  EXPECT_GT(tts.HandedBytes(), 176400 / 4);
}

TEST(TtsPlayTest, StopEndsSynthesisAndSoundAtOnce) {
  qx::ManualClock clock;
  CTtsEx tts(nullptr, [] {
    auto sink = std::make_unique<FakeAudioSink>();
    sink->UseProgramClock(true);
    return std::unique_ptr<AudioSink>(std::move(sink));
  });
  ASSERT_TRUE(tts.Create());
  std::u16string text;
  for (int i = 0; i < 200; ++i) text += u"word ";  // a minute of speech
  constexpr int64_t kSecond = 176400;
  const uint64_t start = clock.Now();
  ASSERT_TRUE(tts.Speak(false, text));
  // The device takes its first buffers only once the clock moves.
  TtsWordEvent first;
  EXPECT_TRUE(qxtest::WaitUntil([&] {
    clock.Advance(1);
    return tts.TakeWord(&first);
  }));
  EXPECT_EQ(first.position, 0);
  EXPECT_TRUE(tts.IsSpeaking());
  // The device takes a buffer when the one before has played on the clock:
  // the sound of the time the clock ran and the buffers queued (half a
  // second is more than both), however long the first word took to speak.
  const int64_t beforeStop = tts.HandedBytes();
  EXPECT_LE(beforeStop, int64_t(clock.Now() - start) * kSecond / 1000 + kSecond / 2);
  // The clock stands until the stop has been asked, so the device takes
  // nothing new meanwhile; then it runs on for the buffers to come back.
  qxtest::WhileAdvancing(
      clock, [&] { tts.Stop(); }, [&] { return tts.StopAsked(); });
  EXPECT_FALSE(tts.IsSpeaking());
  EXPECT_FALSE(tts.SynthesisThread().Running());
  TtsWordEvent late;
  EXPECT_FALSE(tts.TakeWord(&late));
  // Only what the device had taken before the stop was handed over (what it
  // was taking when the stop came at most), far from the minute; the clock
  // running on hands over nothing more.
  const int64_t handed = tts.HandedBytes();
  EXPECT_LE(handed - beforeStop, kSecond / 2);
  EXPECT_LT(handed, 60 * kSecond / 4);
  clock.Advance(10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(tts.HandedBytes(), handed);
}

}  // namespace
}  // namespace qx::picture
