// CDlgEnv (310, "環境設定"): the general settings of the player: the
// library folder (typed or browsed), the view after start, resume, drawing,
// decoder, seek previews, overlay buttons, the thread limit and three
// switches; it also deletes the library's folder info files. OK checks the
// thread limit and the library path and stores into the record; the
// document then applies what must change at once.
#pragma once

#include <string>

#include "player/sources/player_settings.h"
#include "ui/dialog.h"

namespace qx::player {

inline constexpr int kIddEnv = 310;
inline constexpr int kIdcEnvLibraryPath = 1000;
inline constexpr int kIdcEnvBrowse = 1012;
inline constexpr int kIdcEnvDeleteInfo = 1013;
inline constexpr int kIdcEnvStartView = 1014;
inline constexpr int kIdcEnvResume = 1015;
inline constexpr int kIdcEnvDrawing = 1016;
inline constexpr int kIdcEnvDecoder = 1019;
inline constexpr int kIdcEnvSeekLocal = 1020;
inline constexpr int kIdcEnvSeekNet = 1021;
inline constexpr int kIdcEnvOverlay = 1106;
inline constexpr int kIdcEnvThreads = 1108;
inline constexpr int kIdcEnvGpu = 1089;
inline constexpr int kIdcEnvPerFile = 1017;
inline constexpr int kIdcEnvContinuous = 1018;

inline constexpr const char* kLibraryMustExistMessage = "ライブラリパスには存在しているフォルダを指定して下さい";
inline constexpr const char* kDrawingNextStartMessage = "再生画面の描画方式は次回起動時から有効になります";
inline constexpr const char* kDeleteInfoQuestion = "ライブラリに格納されている情報ファイル(%s)を全て削除します";
inline constexpr const char* kBrowseLibraryTitle = "ライブラリのトップフォルダーを指定して下さい";

class CDlgEnv : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgEnv(PlayerSettings* settings, qxui::Window* parent = nullptr);

  // Set by the opener: the info file name to delete and LibraryPath as it
  // was before the dialog.
  std::string infoFileName;
  std::string libraryPathBefore;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void Browse();
  void DeleteInfo();

  PlayerSettings* settings_;
  std::string path_;
  int threadLimit_ = 16;
  int gpu_ = 0, perFile_ = 0, continuous_ = 0;
};

}  // namespace qx::player
