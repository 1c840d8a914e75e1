/*
 * Hands whole snapshots of a shared memory from one writer to polling readers, using three words
 * in that memory instead of a lock. The writer calls Create, then BeginPublish, its own stores and
 * EndPublish for each publication, and End at the close. A reader calls just PollCopy, which
 * opens, verifies, copies and closes as needed. The order of stores and loads around the records
 * is what lets a reader detect a torn copy, so it must not be changed on one side alone.
 */
#include "common/mixer_settings/mixer_memory.h"

#include <atomic>
#include <cstring>

#include "common/mixer_settings/record_words.h"

namespace qx {
namespace {

using namespace mixer_words;

constexpr int kReadTries = 8;

}  // namespace

bool MixerMemoryWriter::Create() {
  // Lets go of a memory still held from an earlier Create.
  End();
  if (memory_.Create(layout_.name, layout_.bytes) != kIpcCreated) return false;
  view_ = memory_.Map(layout_.bytes);
  if (!view_) {
    memory_.Close();
    return false;
  }
  uint8_t signature[16];
  std::memcpy(signature, layout_.signature, 16);
  StoreBytes(view_, 0, signature, 16);
  Word(view_, layout_.counterOffset).store(0, std::memory_order_relaxed);
  Word(view_, layout_.busyOffset).store(0, std::memory_order_relaxed);
  // Stored last with release, so a reader that loads this 1 also sees the counter and the mark at
  // 0.
  Word(view_, layout_.runningOffset).store(1, std::memory_order_release);
  counter_ = 0;
  memory_.Flush();
  return true;
}

uint8_t* MixerMemoryWriter::BeginPublish() {
  if (!view_) return nullptr;
  // The busy mark first, so that no reader takes what follows until the
  // counter has moved and the mark is clear again.
  Word(view_, layout_.busyOffset).store(1, std::memory_order_relaxed);
  // Keeps the relaxed record stores from being seen ahead of the mark; it pairs with the acquire
  // fence in PollCopy.
  std::atomic_thread_fence(std::memory_order_release);
  return view_;
}

void MixerMemoryWriter::EndPublish() {
  if (!view_) return;
  // The counter moves before the mark clears, so a reader that sees this clear mark also sees the
  // new counter.
  Word(view_, layout_.counterOffset).store(++counter_, std::memory_order_release);
  Word(view_, layout_.busyOffset).store(0, std::memory_order_release);
  memory_.Flush();
}

void MixerMemoryWriter::End() {
  if (view_) {
    Word(view_, layout_.runningOffset).store(0, std::memory_order_release);
    memory_.Flush();
  }
  view_ = nullptr;
  memory_.Close();
}

void MixerMemoryReader::Close() {
  view_ = nullptr;
  memory_.Close();
}

bool MixerMemoryReader::PollCopy(std::vector<uint8_t>* copy) {
  if (!view_) {
    if (!memory_.Open(layout_.name) || memory_.Size() < layout_.bytes) {
      Close();
      return false;
    }
    view_ = memory_.Map(layout_.bytes);
    uint8_t signature[16];
    if (view_) LoadBytes(view_, 0, signature, 16);
    if (!view_ || std::memcmp(signature, layout_.signature, 16) != 0) {
      Close();
      return false;
    }
    // No 32-bit counter equals -1, so after a reopening even a counter value seen before, such as
    // a new writer's 1, counts as news.
    lastCounter_ = -1;
  }
  if (Word(view_, layout_.runningOffset).load(std::memory_order_acquire) == 0) {
    Close();
    return false;
  }
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    const uint32_t busyBefore = Word(view_, layout_.busyOffset).load(std::memory_order_acquire);
    const uint32_t counter = Word(view_, layout_.counterOffset).load(std::memory_order_acquire);
    if (int64_t{counter} == lastCounter_) return false;
    if (counter == 0) {
      // Remembering 0 lets later polls stop at the comparison above until something is published.
      lastCounter_ = 0;
      return false;
    }
    if (busyBefore != 0) continue;
    copy->resize(layout_.bytes);
    LoadBytes(view_, 0, copy->data(), copy->size());
    std::atomic_thread_fence(std::memory_order_acquire);
    // The mark is loaded before the counter: a 0 stored by EndPublish brings the raised counter
    // with it, which exposes a copy that overlapped the write.
    const uint32_t busyAfter = Word(view_, layout_.busyOffset).load(std::memory_order_acquire);
    if (busyAfter != 0 || Word(view_, layout_.counterOffset).load(std::memory_order_relaxed) != counter) continue;
    lastCounter_ = counter;
    return true;
  }
  return false;  // the writer kept writing; the next poll tries again
}

}  // namespace qx
