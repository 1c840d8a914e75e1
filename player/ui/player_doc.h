// CQXVPlayerWDoc: the player's document. It holds no movie (the view has
// the open item) and is the target of menu 128: it shows the dialogs and
// posts worker commands. The update rules enable its commands with the
// application's commands-enabled flag.
#pragma once

#include <memory>

#include "ui/frame.h"

namespace qx::player {

class CDlgRecAudio;

class CQXVPlayerWDoc : public qxui::Document {
 public:
  CQXVPlayerWDoc();
  ~CQXVPlayerWDoc() override;

  void SetModifiedFlag(bool modified) { modified_ = modified; }
  bool IsModified() const { return modified_; }
  // The worker ends before the view and frame it uses go.
  void OnCloseDocument() override;

 private:
  void OnFileOpen();
  // 32784: the open movie into the shown library folder, as chosen in 361.
  void OnAddToLibrary();
  // 32905: the sound output device (345).
  void OnPlaybackDevice();
  // The settings entries and the help (doc_settings.cpp).
  void AddSettingsCommands();
  // 32783: the shown movie's picture as a PNG file.
  void OnSnapshot();
  // 32785: 310, then what must change at once.
  void OnEnvironment();
  // 32788: 316 over a copy of the whole record, put back on Cancel.
  void OnVideoSettings();
  // 32789: 317.
  void OnEqualizer();
  // 32908: a frame stream chosen in 344 (capture/stream_commands.cpp).
  void OnPlayStream();
  // 32916: the sound recorder's dialog 349, then the recording (1200).
  void OnRecordAudio();
  bool modified_ = false;
  // Made at its first opening; its choices last the run.
  std::unique_ptr<CDlgRecAudio> recAudio_;
};

}  // namespace qx::player
