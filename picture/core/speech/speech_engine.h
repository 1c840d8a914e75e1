// The process's one speech engine (espeak-ng). It is not reentrant: every
// call takes the engine's lock, and one synthesis runs at a time (a second
// waits for the first). The engine speaks 16-bit mono sound at its own rate
// and reports each word with its sample and its place in the text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx::picture {

// One installed voice as the engine lists it.
struct SpeechVoiceInfo {
  std::string name;      // UTF-8 display name
  std::string language;  // the engine's code of the voice's first language ("en-us", "ja")
  std::string token;     // what selects it (the engine's voice file id)
};

// A word of a synthesis: the sample (at the engine's rate) where it starts,
// its 1-based code point position in the engine's text and its length.
struct SpeechWordMark {
  int64_t sample = 0;
  int32_t position = 0;
  int32_t length = 0;
};

// The engine's sample rate (it starts the engine the first time), or 0 when
// it cannot be started.
int SpeechEngineRate();

// The engine's voices in its order; empty when it cannot be started.
std::vector<SpeechVoiceInfo> ListSpeechEngineVoices();

// Words per minute of the engine from a voice rate of -10..10: 175 x
// 3^(rate / 10), within the engine's 80..450.
int SpeechWordsPerMinute(int rate);

struct SpeechRequest {
  std::string voiceToken;  // empty: the engine's default voice
  int rate = 0;            // -10..10
  int volume = 100;        // 0..100
  std::string text;        // UTF-8
  bool ssml = false;
  // Called on the synthesising thread with each block of sound and the words
  // that start in it; false stops the synthesis.
  std::function<bool(const int16_t* samples, int count, const std::vector<SpeechWordMark>& words)> sound;
};

// Synthesises the request (blocking). 0 when it ran to its end, 1 when the
// sound callback stopped it, -1 when the engine is missing, the voice cannot
// be selected or the engine refused the text.
int SynthesizeSpeech(const SpeechRequest& request);

// The Windows language id of an engine language code ("ja" -> 0x411,
// "en-us" -> 0x409); 0 for a code the table does not list.
int SpeechLanguageId(const std::string& code);

}  // namespace qx::picture
