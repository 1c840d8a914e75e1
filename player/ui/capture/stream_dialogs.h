// The frame stream's two dialogs.
//
// CDlgStreamSel (344, "ストリームの選択"): the streams being published, a
// live preview of the chosen one and the sound output device. The preview
// is a client of its own in the stream memory (StreamMemoryClient, with its
// checks of the memory): its video thread fits each frame into the preview
// buffer under the dialog's preview mutex and asks the dialog for a paint;
// its audio thread answers every sound request at once. No widget is touched
// from those threads. A stream the client cannot join is not previewed.
//
// CDlgStreamRec (346, "録画の開始"): the recording's file name and coding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "platform/sync.h"
#include "player/sources/capture/stream_source.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::player {

inline constexpr int kIddStreamSel = 344;
inline constexpr int kIdcStreamList = 1094;
inline constexpr int kIdcStreamInfo = 1095;
inline constexpr int kIdcStreamSound = 1089;
inline constexpr int kIdcStreamDevice = 1102;
// The area the preview is painted in.
inline constexpr int kIdcStreamPreview = 1110;

inline constexpr int kIddStreamRec = 346;
inline constexpr int kIdcRecName = 1098;
inline constexpr int kIdcRecCoding = 1099;
inline constexpr int kIdcRecHighCompression = 1089;
inline constexpr int kIdcRecParallel = 1107;
inline constexpr int kIdcRecAdpcm = 1100;
inline constexpr int kIdcRecQuality = 1101;

inline constexpr const char* kNoStreamMessage = "現在利用可能なストリームはありません";
// The document's command.
inline constexpr int kCmdPlayStream = 32908;

// The preview's picture of a frame: the longer side fills the box of
// 320 x scale, the other in proportion (truncated), then it shrinks with
// its aspect kept to at most 300 x scale across and 200 x scale high.
struct PreviewFit {
  int32_t width = 0, height = 0;
};
PreviewFit FitStreamPreview(int32_t frameWidth, int32_t frameHeight, double scale);

// "解像度:%dx%d フレームレート:%.2fFPS".
std::string StreamInfoText(int32_t width, int32_t height, double fps);

class CDlgStreamSel : public qxui::Dialog, private qx::StreamConsumer {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgStreamSel(qxui::Window* parent = nullptr);
  ~CDlgStreamSel() override;

  // ---- results (the caller sets the device before opening) ----
  int32_t streamNumber = -1;
  bool soundOn = false;
  int32_t deviceIndex = -1;
  std::string deviceName;
  // The output list (null: PlayerOutputDevices).
  std::function<std::vector<std::string>()> listDevices;

  // ---- the preview ----
  // Joins stream n as a second client; false when it cannot (no preview).
  bool ConnectPreview(int32_t n);
  void DisconnectPreview();
  bool Previewing() const { return preview_.Connected(); }
  // Frames fitted into the preview buffer so far, and the last one's size.
  uint64_t PreviewFrames();
  PreviewFit PreviewSize();
  double Scale();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;

 private:
  void OnStreamVideo(const uint8_t* frame, bool noNewFrame) override;
  void OnStreamAudio(const uint8_t*, uint32_t) override {}
  void OnStreamClosed() override {}
  void TakeScale();
  void OnStreamChange();

  std::vector<int32_t> streams_;
  qx::Mutex frameMutex_;  // the client's frame copy (unused: a consumer takes it)
  qx::StreamMemoryClient preview_;
  qx::Mutex previewMutex_;  // guards what follows
  double scale_ = 1.0;
  std::vector<uint8_t> picture_;  // fitted frame, rows bottom-up
  PreviewFit fit_;
  uint64_t frames_ = 0;
};

class CDlgStreamRec : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgStreamRec(qxui::Window* parent = nullptr);
  // The proposal in, the answers out.
  StreamRecordChoice choice;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

}  // namespace qx::player
