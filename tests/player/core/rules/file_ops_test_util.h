// What the file operations' tests share: a host that answers the
// operations' questions from queues and records what they showed.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "player/core/rules/file_ops.h"

namespace qx::player {

// Answers the operations' questions from queues and records what they showed.
struct ScriptHost : FileOpHost {
  // Each prompt is logged in call order with a prefix for its kind, so "ok:done" comes from
  // Message("done").
  std::vector<std::string> log;
  // Answers are taken from the front, one per question, so they must be queued in the order the
  // questions come.
  std::deque<int32_t> fourAnswers;
  std::deque<bool> yesNoAnswers, ticks;
  std::atomic<int32_t> abort{0};
  // Progress stays at -1 until SetProgress is first called, which tells no report from a report of
  // 0.
  int32_t progress = -1, blocks = 0, leaves = 0;
  std::function<void(ScriptHost&)> onBlock;
  std::vector<std::string> open;
  qx::Mutex mutex;
  CLibFolder folder;

  void EnterBusy(const std::string& message, bool starting) override {
    // A start clears an earlier abort, so a test that wants to stop an operation has to set it
    // afterwards, for instance from onBlock.
    if (starting) abort = 0;
    if (!message.empty()) log.push_back("busy:" + message);
  }
  void LeaveBusy() override { ++leaves; }
  void SetProgress(int32_t percent) override { progress = percent; }
  bool AbortRequested() override { return abort.load() != 0; }
  void RequestAbort() override { abort = 1; }
  void Message(const std::string& text) override { log.push_back("ok:" + text); }
  bool AskYesNo(const std::string& text) override {
    log.push_back("yesno:" + text);
    // With the queue empty the answer is no, and nothing is popped.
    bool a = !yesNoAnswers.empty() && yesNoAnswers.front();
    if (!yesNoAnswers.empty()) yesNoAnswers.pop_front();
    return a;
  }
  int32_t AskOverwrite(const std::string& text) override {
    log.push_back("four:" + text);
    int32_t a = fourAnswers.empty() ? kOverwriteNo : fourAnswers.front();
    if (!fourAnswers.empty()) fourAnswers.pop_front();
    return a;
  }
  bool WarnWithTick(const std::string& text) override {
    log.push_back("tick:" + text);
    bool a = !ticks.empty() && ticks.front();
    if (!ticks.empty()) ticks.pop_front();
    return a;
  }
  qx::Mutex& ListMutex() override { return mutex; }
  CLibFolder& Folder() override { return folder; }
  std::vector<std::string> OpenFiles() override { return open; }
  void BlockCopied(double) override {
    // Counted before the hook runs, so onBlock sees blocks == 1 on the first call.
    ++blocks;
    if (onBlock) onBlock(*this);
  }
  // The log without the busy texts.
  std::vector<std::string> Prompts() const {
    std::vector<std::string> out;
    // rfind from position 0 matches only a leading prefix, so "ok:busy:" is kept.
    for (const auto& l : log)
      if (l.rfind("busy:", 0) != 0) out.push_back(l);
    return out;
  }
};

}  // namespace qx::player
