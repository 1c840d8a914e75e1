// A document environment for tests (the default settings and the numbered
// files of a scratch folder), a host that answers the document's questions
// from a script, a document on them, and an animated cursor made by our
// writer.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "picture/core/document.h"
#include "picture/core/icon/ani_cursor.h"
#include "picture/core/settings.h"
#include "platform/sync.h"

namespace qx::picture {

class TestEnvironment : public DocumentEnvironment {
 public:
  explicit TestEnvironment(const std::string& folder) : folder_(folder + "/") {
    std::vector<uint8_t> tail;
    ConfigBlock1 c1{};
    SetDefaultSettings(SettingsEnvironment{1024, 768, folder_}, &config, &c1, &tail);
    config.thumbSpaceXActive = config.thumbSpaceX;
    config.thumbSpaceYActive = config.thumbSpaceX;
  }
  ConfigBlock& Config() override { return config; }
  int32_t NewTempNumber() override { return tmp_++; }
  std::string SpillFile(int32_t n) const override { return folder_ + "Tmp" + std::to_string(n) + ".tmp"; }
  int32_t NewUndoNumber() override { return bin_++; }
  std::string UndoFile(int32_t n) const override { return folder_ + "Bin" + std::to_string(n) + ".bin"; }
  std::string AppTitle() const override { return "Dreampaintbox"; }
  ConfigBlock config{};

 private:
  std::string folder_;
  int32_t tmp_ = 0, bin_ = 0;
};

// The answers of a message box's buttons that a script gives.
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// A host that keeps every question and message as a box, answers the
// questions from its script (No when it has none left), and runs what the
// document posts to the interface thread (the thread that made it) when a
// test pumps it.
class ScriptedHost : public DocumentHost {
 public:
  struct Box {
    std::string text;
    bool question = false;  // Yes and No; otherwise a fault with OK
  };
  ScriptedHost() : ui_(std::this_thread::get_id()) {}

  void AnswerMessageBox(int id) {
    qx::MutexLock lock(mutex_);
    answers_.push_back(id == kIdYes);
  }
  std::vector<Box> Records() const {
    qx::MutexLock lock(mutex_);
    return boxes_;
  }
  // Runs what was posted, and what that posted, on the calling thread.
  void Pump() {
    for (;;) {
      std::vector<std::function<void()>> tasks;
      {
        qx::MutexLock lock(mutex_);
        tasks.swap(posted_);
      }
      if (tasks.empty()) return;
      for (auto& task : tasks) task();
    }
  }

  bool AskYesNo(const std::string& text) override {
    qx::MutexLock lock(mutex_);
    boxes_.push_back({text, true});
    if (answers_.empty()) return false;
    const bool yes = answers_.front();
    answers_.erase(answers_.begin());
    return yes;
  }
  void ShowError(const std::string& text) override {
    qx::MutexLock lock(mutex_);
    boxes_.push_back({text, false});
  }
  void PostToUi(std::function<void()> task) override {
    qx::MutexLock lock(mutex_);
    posted_.push_back(std::move(task));
  }
  bool IsUiThread() const override { return std::this_thread::get_id() == ui_; }

 private:
  const std::thread::id ui_;
  mutable qx::Mutex mutex_;
  std::vector<bool> answers_;
  std::vector<Box> boxes_;
  std::vector<std::function<void()>> posted_;
};

// The boxes a script's host showed.
inline std::vector<ScriptedHost::Box> Boxes(const ScriptedHost& script) {
  return script.Records();
}

// A shell that keeps the title as the document last gave it.
class TitleShell : public DocumentShell {
 public:
  void TitleChanged(const std::string& title) override { title_ = title; }
  const std::string& Title() const { return title_; }

 private:
  std::string title_;
};

struct TestDocumentParts {
  ScriptedHost ownHost;
  TitleShell titleShell;
};

// The window-free document on a test's environment; its questions and
// messages go to the host given, else to its own scripted host, and its
// title to its own shell.
class TestDocument : private TestDocumentParts, public PictureDocument {
 public:
  explicit TestDocument(DocumentEnvironment* environment, DocumentHost* host = nullptr)
      : PictureDocument(environment, host ? host : &ownHost, &titleShell) {}
  ScriptedHost& Script() { return ownHost; }
  // The title as the document last gave it.
  const std::string& Title() const { return titleShell.Title(); }
};

// A picture of w x h pixels counting up from value.
inline PictureRecord Filled(int32_t w, int32_t h, uint32_t value) {
  PictureRecord p;
  p.bytes.reset(new uint8_t[static_cast<size_t>(w) * h * 4]);
  p.width = w;
  p.height = h;
  for (int32_t i = 0; i < w * h; ++i) p.pixels()[i] = value + static_cast<uint32_t>(i);
  return p;
}

// An animated cursor of two 32 x 32 frames of one colour each, written by
// our writer; its result (0 when written).
inline int32_t WriteTwoFrameAni(const std::string& path) {
  CAniCursor ani;
  for (int f = 0; f < 2; ++f) {
    const int i = ani.AddFrame();
    std::vector<uint32_t> px(32 * 32, f ? 0xFF2080C0u : 0xFFC08020u);
    std::vector<uint8_t> map(32 * 32, 0);
    ani.SetFramePixels(i, px.data());
    ani.SetFrameXorMap(i, map.data());
    ani.SetFrameDepth(i, 8);
    ani.SetFrameHotspot(i, 1, 1);
  }
  ani.header = AniHeader{36, 2, 2, 32, 32, 0, 1, 6, 1};
  ani.stepCount = 2;
  ani.rates = {6, 6};
  ani.sequence = {0, 1};
  return ani.Save(path);
}

}  // namespace qx::picture
