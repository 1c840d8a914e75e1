/*
 * Drives espeak-ng: starts it on first use, lists its voices and turns a SpeechRequest into blocks
 * of sound for the caller's callback. The functions that touch the engine take EngineLock and then
 * go through StartEngineLocked. SynthesizeSpeech keeps an ActiveSynthesis on its stack and points
 * g_active at it; while espeak_Synth runs, the engine calls OnEngineSound, which finds the request
 * there. The rate and language conversions need neither the lock nor the engine.
 */
#include "picture/core/speech/speech_engine.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace qx::picture {

namespace {

// The engine's lock: initialisation, voice list and every synthesis.
std::mutex& EngineLock() {
  // Not recursive, and held while request.sound runs: that callback must not call back into a
  // function that takes this lock, or it waits for itself.
  static std::mutex m;
  return m;
}

// What the engine's callback feeds while a synthesis runs (under the lock).
struct ActiveSynthesis {
  const SpeechRequest* request = nullptr;
  bool stopped = false;
  std::vector<SpeechWordMark> words;
};
// Null outside a synthesis; OnEngineSound then asks the engine to stop.
ActiveSynthesis* g_active = nullptr;

int OnEngineSound(short* wav, int count, espeak_EVENT* events) {
  ActiveSynthesis* a = g_active;
  if (!a || a->stopped) return 1;
  a->words.clear();
  for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    if (e->type != espeakEVENT_WORD) continue;
    // The engine repeats a word's mark for each of its parts; one is enough.
    const bool repeat = !a->words.empty() && a->words.back().position == e->text_position;
    if (!repeat) a->words.push_back({int64_t(e->sample), int32_t(e->text_position), int32_t(e->length)});
  }
  // A block with neither samples nor words is not passed on. Without a sound callback the
  // synthesis simply runs to its end.
  if ((count > 0 || !a->words.empty()) && a->request->sound &&
      !a->request->sound(reinterpret_cast<const int16_t*>(wav), std::max(count, 0), a->words))
    a->stopped = true;
  return a->stopped ? 1 : 0;
}

// Starts the engine once; its rate, or 0. Called under the lock.
int StartEngineLocked() {
  // -1 means not tried yet and 0 means failed; a failure is remembered, so later calls do not try
  // again.
  static int rate = -1;
  if (rate < 0) {
    // Blocks of 100 ms; the engine's own data folder.
    const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, 0);
    rate = r > 0 ? r : 0;
    if (rate > 0) espeak_SetSynthCallback(&OnEngineSound);
  }
  return rate;
}

}  // namespace

int SpeechEngineRate() {
  std::lock_guard<std::mutex> lock(EngineLock());
  return StartEngineLocked();
}

std::vector<SpeechVoiceInfo> ListSpeechEngineVoices() {
  std::lock_guard<std::mutex> lock(EngineLock());
  std::vector<SpeechVoiceInfo> out;
  if (StartEngineLocked() <= 0) return out;
  // The list belongs to the engine and ends with a null pointer; its strings are copied while the
  // lock is held.
  const espeak_VOICE** voices = espeak_ListVoices(nullptr);
  for (size_t i = 0; voices && voices[i]; ++i) {
    const espeak_VOICE* v = voices[i];
    SpeechVoiceInfo info;
    info.name = v->name ? v->name : "";
    // languages: a priority byte, then a NUL-terminated code, repeated.
    if (v->languages && v->languages[0]) info.language = v->languages + 1;
    info.token = v->identifier ? v->identifier : info.name;
    out.push_back(std::move(info));
  }
  return out;
}

int SpeechWordsPerMinute(int rate) {
  // Rate 5 gives 175 x 1.732 = 303; rate 10 gives 525, which the limit cuts to 450, and -10 gives
  // 58, raised to 80.
  const double wpm = 175.0 * std::pow(3.0, double(std::clamp(rate, -10, 10)) / 10.0);
  return std::clamp(int(std::lround(wpm)), int(espeakRATE_MINIMUM), int(espeakRATE_MAXIMUM));
}

int SynthesizeSpeech(const SpeechRequest& request) {
  std::lock_guard<std::mutex> lock(EngineLock());
  if (StartEngineLocked() <= 0) return -1;
  if (!request.voiceToken.empty() && espeak_SetVoiceByName(request.voiceToken.c_str()) != EE_OK) return -1;
  espeak_SetParameter(espeakRATE, SpeechWordsPerMinute(request.rate), 0);
  espeak_SetParameter(espeakVOLUME, std::clamp(request.volume, 0, 100), 0);
  ActiveSynthesis active;
  active.request = &request;
  // Points into this stack frame, so no path may return before g_active is cleared below.
  g_active = &active;
  const unsigned flags = espeakCHARS_UTF8 | (request.ssml ? espeakSSML : 0u);
  const espeak_ERROR r =
      espeak_Synth(request.text.c_str(), request.text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, nullptr);
  espeak_Synchronize();
  g_active = nullptr;
  if (r != EE_OK) return -1;
  return active.stopped ? 1 : 0;
}

int SpeechLanguageId(const std::string& code) {
  // clang-format off
  static const struct { const char* code; int id; } kTable[] = {
      {"ja", 0x411}, {"en-us", 0x409}, {"en", 0x809}, {"en-gb", 0x809}, {"en-gb-x-rp", 0x809},
      {"de", 0x407}, {"fr", 0x40C}, {"fr-fr", 0x40C}, {"es", 0x40A}, {"it", 0x410}, {"pt", 0x816},
      {"pt-br", 0x416}, {"nl", 0x413}, {"ru", 0x419}, {"ko", 0x412}, {"cmn", 0x804}, {"zh", 0x804},
      {"yue", 0xC04}, {"pl", 0x415}, {"sv", 0x41D}, {"fi", 0x40B}, {"da", 0x406}, {"nb", 0x414},
      {"cs", 0x405}, {"el", 0x408}, {"hu", 0x40E}, {"tr", 0x41F}, {"ar", 0x401}, {"he", 0x40D},
      {"hi", 0x439}, {"th", 0x41E}, {"vi", 0x42A}, {"id", 0x421}, {"uk", 0x422},
  };
  // clang-format on
  std::string lower = code;
  // Only ASCII case is folded and the whole code must match: "en-US" finds 0x409, while "en-au"
  // does not fall back to "en".
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  for (const auto& e : kTable)
    if (lower == e.code) return e.id;
  return 0;
}

}  // namespace qx::picture
