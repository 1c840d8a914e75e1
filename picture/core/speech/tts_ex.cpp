/*
 * Speaks text through the speech engine, to a sound device or into a WAV writer. Speak builds a
 * request and starts a worker; the engine's samples reach Deliver, which converts them and writes
 * them to the writer or into a ring buffer. For a device, Fill empties the ring for the player and
 * moves word marks from pending_ to reached_ as their sound is handed over, where TakeWord finds
 * them. The threads share the atomic flags stop_ and synthDone_, and both queues under marksLock_.
 * EndRun joins the worker before the run's state is freed or rebuilt.
 */
#include "picture/core/speech/tts_ex.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace qx::picture {

namespace {

// One second of the played format: the synthesis runs at most this far ahead
// of the sound handed to the player.
constexpr int32_t kRingBytes = kTtsOutputRate * kTtsOutputChannels * (kTtsOutputBits / 8);
// A frame is 2 channels of 2 bytes, so 4 bytes, and the ring above holds 176,400.
constexpr int kOutputFrameBytes = kTtsOutputChannels * (kTtsOutputBits / 8);

// A display name cut to the units a name may hold, never inside a
// surrogate pair.
std::string CutName(const std::string& name) {
  std::u16string u = Utf8ToUtf16(name);
  if (u.size() <= kTtsNameUnits) return name;
  size_t keep = kTtsNameUnits;
  // A high surrogate in the last kept place would lose its partner, so 258 units stay instead of
  // 259.
  if (u[keep - 1] >= 0xD800 && u[keep - 1] <= 0xDBFF) --keep;
  u.resize(keep);
  return Utf16ToUtf8(u);
}

}  // namespace

int ParseLanguageId(const std::string& value) {
  const std::string first = value.substr(0, value.find(';'));
  int v = 0;
  for (char c : first) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    // The largest v let through, 0x7FFFFFF, becomes at most 0x7FFFFFFF with one more digit, so the
    // int cannot overflow; later digits are ignored.
    if (v > 0x7FFFFFF) break;  // an id is at most 32 bits
    v = v * 16 + d;
  }
  return v;
}

CTtsEx::CTtsEx(VoiceLister lister, CSound::SinkFactory sound)
    : lister_(std::move(lister)), soundFactory_(std::move(sound)) {
  if (!lister_) lister_ = [] { return ListSpeechEngineVoices(); };
}

CTtsEx::~CTtsEx() {
  EndRun(true);
}

void CTtsEx::SetSoundDevice(CSound::SinkFactory sound) {
  EndRun(true);
  soundFactory_ = std::move(sound);
  sound_.reset();
}

bool CTtsEx::Create() {
  if (created_) return engineRate_ > 0;
  created_ = true;
  engineRate_ = SpeechEngineRate();
  if (engineRate_ <= 0) return false;
  EnumVoices();
  SelectVoice(0);
  return true;
}

int CTtsEx::EnumVoices() {
  const std::vector<SpeechVoiceInfo> listed = lister_();
  int added = 0;
  for (const SpeechVoiceInfo& v : listed) {
    // Slots already filled are not compared, so a second call lists the same voices again until
    // the table is full.
    if (count_ >= kMaxTtsVoices) break;
    Voice& slot = voices_[count_];
    slot.name = CutName(v.name);
    slot.language = SpeechLanguageId(v.language);
    slot.kind = kTtsVoiceKind;
    slot.token = v.token;
    ++count_;
    ++added;
  }
  return added;
}

std::string CTtsEx::GetName(int i) const {
  return i >= 0 && i < count_ ? voices_[i].name : std::string();
}

int CTtsEx::GetLanguage(int i) const {
  return i >= 0 && i < count_ ? voices_[i].language : 0;
}

int CTtsEx::GetKind(int i) const {
  return i >= 0 && i < count_ ? voices_[i].kind : 0;
}

int CTtsEx::FindVoice(const std::string& name) const {
  for (int i = 0; i < count_; ++i)
    if (voices_[i].name == name) return i;
  return -1;
}

bool CTtsEx::SelectVoice(int i) {
  // An index outside the list is stored as well; GetKind then gives 0 and Speak refuses to run.
  current_ = i;
  return GetKind(i) == kTtsVoiceKind;
}

void CTtsEx::SetRate(int rate) {
  rate_ = std::clamp(rate, -10, 10);
}

void CTtsEx::SetVolume(int volume) {
  volume_ = std::clamp(volume, 0, 100);
}

bool CTtsEx::Speak(bool xml, const std::u16string& text) {
  // Comes before all else because the old worker still reads text_, request_ and convert_, which
  // are rewritten below.
  EndRun(true);
  if (GetKind(current_) != kTtsVoiceKind) return false;
  if (engineRate_ <= 0) engineRate_ = SpeechEngineRate();
  if (engineRate_ <= 0) return false;
  if (!(xml ? TranslateSpeechMarkup(text, rate_, &text_) : PlainSpeechText(text, &text_))) return false;
  convert_ = CreateWaveConvertInfo(1, engineRate_, 16, kTtsOutputChannels, kTtsOutputRate, kTtsOutputBits);
  if (!convert_) return false;

  request_ = SpeechRequest();
  request_.voiceToken = voices_[current_].token;
  request_.rate = rate_;
  request_.volume = volume_;
  request_.text = text_.engineText;
  request_.ssml = text_.ssml;
  request_.sound = [this](const int16_t* samples, int count, const std::vector<SpeechWordMark>& words) {
    return Deliver(samples, count, words);
  };
  stop_ = 0;
  synthDone_ = 0;
  writeFailed_ = false;
  handed_ = 0;
  producedBytes_ = 0;
  {
    qx::MutexLock lock(marksLock_);
    pending_.clear();
    reached_.clear();
  }
  // The run keeps its own copy, so a SetOutput during it affects only the next Speak.
  runOutput_ = output_;
  playing_ = runOutput_ == nullptr;
  if (playing_) {
    if (ring_.GetSize() != kRingBytes) ring_.Allocate(kRingBytes);
    ring_.Reset();
    if (!sound_) sound_ = std::make_unique<CSound>(soundFactory_);
    sound_->Start(kTtsOutputChannels, kTtsOutputRate, kTtsOutputBits, this, &CTtsEx::FillSound);
    // A device that cannot be opened hears nothing: the run ends at once.
    if (!sound_->DeviceOpen()) stop_ = 1;
  }
  running_ = true;
  if (!worker_.Start(&CTtsEx::WorkerMain, this)) {
    // Without a worker nothing else sets synthDone_, and IsSpeaking would report a run into a
    // writer as busy forever.
    synthDone_ = 1;
    stop_ = 1;
  }
  return true;
}

uint32_t CTtsEx::WorkerMain(void* arg) {
  static_cast<CTtsEx*>(arg)->Synthesize();
  return 0;
}

void CTtsEx::Synthesize() {
  if (!stop_) SynthesizeSpeech(request_);
  // Set only after the last write to the ring, since Fill takes this flag with an empty ring as
  // the end of the sound.
  synthDone_ = 1;
}

bool CTtsEx::Deliver(const int16_t* samples, int count, const std::vector<SpeechWordMark>& words) {
  if (stop_) return false;
  if (!runOutput_ && !words.empty()) {
    qx::MutexLock lock(marksLock_);
    for (const SpeechWordMark& w : words) {
      Mark m;
      if (!MapSpeechWord(text_, w.position, w.length, &m.word.position, &m.word.length)) continue;
      // The division comes before the frame size, so a mark falls on a whole frame: at an engine
      // rate of 22,050, sample 11,025 becomes frame 22,050 and byte 88,200.
      m.byte = w.sample * kTtsOutputRate / engineRate_ * kOutputFrameBytes;
      pending_.push_back(m);
    }
  }
  if (count <= 0) return true;
  // ceil(n / step) + 1 frames of output for n frames of input.
  const size_t most = (size_t(count) * kTtsOutputRate / size_t(engineRate_) + 2) * kOutputFrameBytes;
  if (converted_.size() < most) converted_.resize(most);
  const int bytes = converter_.Convert(convert_, samples, converted_.data(), count * 2);
  if (bytes <= 0) return true;
  producedBytes_ += bytes;
  if (runOutput_) {
    if (runOutput_->WriteData(converted_.data(), bytes) != bytes) {
      writeFailed_ = true;
      return false;
    }
    return true;
  }
  const uint8_t* p = converted_.data();
  int left = bytes;
  // A converted block can be longer than the whole ring, so it goes in by pieces.
  while (left > 0) {
    const int piece = std::min(left, ring_.LargestWrite());
    // Waits for room; a stop ends the wait within a tenth of a second.
    while (!ring_.Write(p, piece, 100))
      if (stop_) return false;
    p += piece;
    left -= piece;
  }
  return !stop_;
}

int CTtsEx::FillSound(void* user, uint8_t* buffer, int* length) {
  return static_cast<CTtsEx*>(user)->Fill(buffer, length);
}

int CTtsEx::Fill(uint8_t* buffer, int* length) {
  // Only whole frames are handed over: a length of 4,099 gives room for 4,096.
  const int room = *length - *length % kOutputFrameBytes;
  if (stop_ || room <= 0) {
    *length = 0;
    return 1;
  }
  int n = ring_.ReadAvailable(buffer, room, 50);
  // Four bytes alone would read as "nothing yet": wait for more or the end.
  while (n == 4 && !stop_) {
    const int more = ring_.ReadAvailable(buffer + 4, room - 4, 50);
    n += more;
    if (more == 0 && synthDone_ && ring_.GetUsed() == 0) break;
  }
  // The flag is read before the ring: once it is set nothing more is written, so an empty ring is
  // then final.
  const bool ended = synthDone_ && ring_.GetUsed() == 0;
  if (n > 0) handed_ += n;
  bool reached = false;
  {
    qx::MutexLock lock(marksLock_);
    // With handed_ at 4,096, a word starting at byte 4,096 still waits, as that byte comes with
    // the next call. At the end the remaining marks are released whatever their position.
    while (!pending_.empty() && (pending_.front().byte < handed_ || ended)) {
      reached_.push_back(pending_.front().word);
      pending_.pop_front();
      reached = true;
    }
  }
  // Called outside the lock, so a callback that uses TakeWord does not meet a lock its own thread
  // holds.
  if (reached && notify_) notify_();
  if (n == 0) {
    if (ended) {
      *length = 0;
      return 1;
    }
    // One silent frame tells the player to ask again. It is not counted in handed_, so word
    // positions do not shift.
    std::memset(buffer, 0, 4);
    *length = 4;
    return 0;
  }
  *length = n;
  return ended ? 1 : 0;
}

bool CTtsEx::FinishOutput() {
  // EndRun sets stop_ even without purge, so calling this before the worker has ended cuts the
  // synthesis short.
  EndRun(false);
  return !writeFailed_.load();
}

bool CTtsEx::TakeWord(TtsWordEvent* word) {
  qx::MutexLock lock(marksLock_);
  if (reached_.empty()) return false;
  *word = reached_.front();
  reached_.pop_front();
  return true;
}

bool CTtsEx::IsSpeaking() {
  if (!running_ || GetKind(current_) != kTtsVoiceKind) return false;
  bool busy;
  // On an open device the player decides, because sound can still wait in the ring after the
  // synthesis is done.
  if (!playing_)
    busy = !synthDone_;
  else if (!sound_->DeviceOpen())
    busy = !synthDone_;
  else
    busy = !sound_->allReturned;
  // Polling also cleans up: the call that finds the run over joins the worker and frees the
  // converter.
  if (!busy) EndRun(false);
  return busy;
}

void CTtsEx::Stop() {
  if (GetKind(current_) != kTtsVoiceKind) return;
  EndRun(true);
  // Locked only after EndRun: Deliver and Fill take this lock, so waiting for them while holding
  // it could deadlock, and marks they add late are cleared too.
  qx::MutexLock lock(marksLock_);
  pending_.clear();
  reached_.clear();
}

void CTtsEx::EndRun(bool purge) {
  if (!running_) return;
  if (purge) stop_ = 1;
  if (playing_ && sound_) sound_->Stop();
  stop_ = 1;  // a worker still waiting for room gives up
  // Deliver uses convert_ on the worker, so the converter is freed only after this wait.
  worker_.Wait(qx::kInfinite);
  FreeWaveConvertInfo(convert_);
  convert_ = nullptr;
  running_ = false;
  playing_ = false;
  runOutput_ = nullptr;
}

}  // namespace qx::picture
