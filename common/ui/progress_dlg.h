// CDlgProgress1: the modal progress dialog under which long work runs on a
// worker thread (dialog 177).
//
// Caller (interface thread): construct, SetMessage, start the worker with the
// dialog, DoModal; it returns when the worker (or the user) closed it.
// Worker, in this order: WaitReady(); SetRange(0, n); for each step SetPos(i)
// and stop when stopFlag is 1; to change the text SetMessage then
// PostMessage(qxui::kWmApp); at the end set stopFlag to 1 when it is still 0
// and PostMessage(qxui::kWmClose). Stop, Esc and the close box only set the
// flag: the dialog stays until the worker closes it. The worker never
// touches the dialog's controls: what it reports goes through the interface
// layer's hand-over, and a dialog that has closed drops it.
//
// Minimising the dialog minimises the main frame and shows "%d%% 完了" in the
// frame's title until the program is restored.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/sync.h"
#include "ui/dialog.h"

inline constexpr int kIdcProgressBar = 1161;
inline constexpr int kIdcProgressStop = 1162;
inline constexpr int kIdcProgressText = 1163;

class CDlgProgress1 : public qxui::Dialog {
 public:
  explicit CDlgProgress1(qxui::Window* parent = nullptr);
  ~CDlgProgress1() override;

  static const qxui::DialogTemplate& Template();

  // Runs the dialog. When it cannot run, the stop flag is set and the ready
  // event signalled, so a waiting worker ends instead of hanging.
  int DoModal();

  // The message text (any thread). A worker follows it with
  // PostMessage(kWmApp) to have it shown.
  void SetMessage(const std::string& text);
  std::string Message() const;

  // Worker side (any thread). The range and the position are kept here and
  // shown on the interface thread (at once there; from a worker through one
  // hand-over at a time, which shows the latest values), never once the
  // dialog has closed.
  bool WaitReady(uint32_t timeoutMs = qx::kInfinite) { return readyEvent.Wait(timeoutMs); }
  void SetRange(int lo, int hi);
  void SetPos(int pos);
  int Pos() const { return pos_.load(); }
  bool StopRequested() const { return stopFlag.load() == 1; }

  // The program is closing (interface thread): the worker is asked to stop
  // as by the stop button, also when the dialog is not up yet.
  void RequestStop();

  // How the program hides and shows its extended tool bar around a
  // minimised run (the hook decides from its setting whether to show it).
  static void SetToolBarHook(std::function<void(bool show)> hook);

  // The percentage shown while minimised: position x 100 / upper end of the
  // range, 0 for an empty range.
  int Percent() const;

  std::atomic<int32_t> stopFlag{0};      // 0 running, 1 stopped or finished
  qx::Event readyEvent{qx::kAutoReset};  // set once the controls exist
  int32_t minimisedState = 0;            // 0 normal, 1 going to minimised, 2 minimised
  std::string savedFrameTitle;

 protected:
  // A progress dialog of another template: its bar, message and stop button.
  struct ControlIds {
    int bar, text, stop;
  };
  CDlgProgress1(const qxui::DialogTemplate& resource, ControlIds ids, qxui::Window* parent);

  bool OnInitDialog() override;
  void OnCancel() override;
  void OnOK() override {}
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnTimer(int id) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void Stop();
  qxui::Window* MainFrame() const;
  void ShowToolBar(bool show);
  // Shows the kept range and position on the bar (interface thread).
  void ShowProgress();
  void HandOverProgress();

  int barId_ = kIdcProgressBar, textId_ = kIdcProgressText, stopId_ = kIdcProgressStop;
  mutable std::mutex textMutex_;
  std::string message_ = "処理実行中です";
  std::string shownText_;
  bool initialised_ = false;
  bool stopAsked_ = false;  // RequestStop came (interface thread)
  std::atomic<int> lo_{0}, hi_{100}, pos_{0};
  std::atomic<bool> handOverWaiting_{false};
};

// CDlgProgress (342): the same dialog on its own template (bar 1103, message
// 1102, stop button 1020) with the caption its creator gives it.
inline constexpr int kIdcProgress2Bar = 1103;
inline constexpr int kIdcProgress2Text = 1102;
inline constexpr int kIdcProgress2Stop = 1020;

class CDlgProgress : public CDlgProgress1 {
 public:
  explicit CDlgProgress(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  std::string caption;  // set by the creator before DoModal

 protected:
  bool OnInitDialog() override;
};
