// The control bar's fields as the frame-stream source sets them (any
// thread): each change is stored and the bar marked dirty under its draw
// mutex, and the bar's repaint timer draws it.
#pragma once

#include <string>

#include "player/sources/capture/stream_source.h"
#include "player/ui/view/control_bar.h"

namespace qx::player {

class ControlBarStream : public StreamBar {
 public:
  explicit ControlBarStream(CWndControl* bar) : bar_(bar) {}
  void SetStreamState(int32_t state) override {
    Change([&] { bar_->streamState = state; });
  }
  void SetTitle(const std::string& title) override { bar_->SetTitle(title); }
  void SetLength(double seconds) override {
    Change([&] { bar_->duration = seconds; });
  }
  void SetPosition(double seconds) override {
    Change([&] {
      bar_->position = seconds;
      bar_->shownPosition = seconds;
    });
  }
  void SetSpeed(double speed) override {
    Change([&] { bar_->speed = speed; });
  }
  void SetSeekEnabled(bool on) override {
    Change([&] { bar_->seekable = on ? 1 : 0; });
  }
  void RequestRedraw() override { bar_->MarkDirty(); }
  void SetPlaying(bool on) override {
    Change([&] { bar_->playing = on ? 1 : 0; });
  }

 private:
  template <typename F>
  void Change(F set) {
    set();
    bar_->MarkDirty();
  }
  CWndControl* bar_;
};

}  // namespace qx::player
