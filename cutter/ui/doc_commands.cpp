/*
 * Builds the main menu and key table, binds the document's commands to handlers and carries out
 * the document's larger operations: opening and closing a cut, switching the sound source, simple
 * display, overlays, zooms, adjustments, and reading and writing list files. A command reaches a
 * handler registered on the document, which looks up the view at that moment and calls the view,
 * its session or the document. Settings live in the application object, so an operation first
 * stores the new value and then has the view or readers take it up. Overlay and zoom sets are
 * shared with the drawing side and are exchanged only under the frame lock. Where a reader must be
 * opened again, the session's current index is set to -1 and the view then seeks to the bar's
 * position.
 */
#include "cutter/ui/doc_commands.h"

#include <cstdio>
#include <cstring>

#include "cutter/core/control_codes.h"
#include "cutter/core/movie_list.h"
#include "cutter/core/overlay_list.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/main_frame.h"
#include "cutter/ui/option_dialogs.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/file.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

// Menu 328. Items whose commands come with later work show greyed (nobody
// handles them yet).
const qxui::MenuEntry kMenu328[] = {
    {qxui::kMenuPopup, "ファイル(&F)"},
    {kCmdNew, "新規(&N)...\tCtrl+N"},
    {kCmdOpen, "開く(&O)...\tCtrl+O"},
    {kCmdClose, "閉じる(&C)"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdAddFile, "ファイルを追加(&A)...\tIns"},
    {kCmdRemoveCurrent, "現在のファイルを閉じる(&D)\tDel"},
    {qxui::kMenuSeparator, nullptr},
    {32982, "トランジションを追加(&T)..."},
    {kCmdAudioTracks, "音声トラックの管理(&U)..."},
    {kCmdOverlays, "合成映像の管理(&M)..."},
    {kCmdZoomRegions, "ズーム領域の管理(&Z)..."},
    {qxui::kMenuSeparator, nullptr},
    {kCmdLoadList, "ファイルリストの読み込み(&L)..."},
    {kCmdSaveList, "ファイルリストの保存(&W)..."},
    {qxui::kMenuSeparator, nullptr},
    {32773, "ファイル情報の表示(&I)..."},
    {32971, "音声ファイルの加工(&Y)"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdExit, "アプリケーションの終了(&X)"},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "操作(&O)"},
    {kCmdFrameForward, "コマ送り(&D)\t→"},
    {kCmdFrameBack, "コマ戻り(&U)\t←"},
    {kCmdSecondForward, "1秒進む(&P)\tShift+→"},
    {kCmdSecondBack, "1秒戻る(&R)\tShift+←"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdNextBoundary, "次の境界へ(&N)\t↓"},
    {kCmdPreviousBoundary, "前の境界へ(&B)\t↑"},
    {kCmdToStartMark, "開始マークへ(&H)\tHome"},
    {kCmdToEndMark, "終了マークへ(&E)\tEnd"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdAbortJob, "処理の中止(&S)\tEsc"},
    {kCmdPlay, "再生開始/終了(&C)\tSpace"},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "切り出し(&C)"},
    {32849, "静止画 [クリップ](&B)"},
    {32814, "静止画 [ファイル](&P)..."},
    {qxui::kMenuSeparator, nullptr},
    {32815, "音声トラック(&A)..."},
    {kCmdVideoTrack, "映像トラック(&V)..."},
    {qxui::kMenuSeparator, nullptr},
    {32828, "動画 [無劣化](&C)..."},
    {32977, "動画 [逆再生](R)..."},
    {kCmdEncodeCut, "動画 [エンコード](&E)..."},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "オプション(&S)"},
    {qxui::kMenuPopup, "出力設定(&O)"},
    {32855, "QXV形式(&G)..."},
    {32912, "WMV形式(&M)..."},
    {32851, "AVI形式(&A)..."},
    {32944, "MP4形式(&P)..."},
    {qxui::kMenuSeparator, nullptr},
    {32919, "WMA形式(&W)..."},
    {32920, "WAV形式(&V)..."},
    {32942, "M4A形式(&4)..."},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "処理制限(&L)"},
    {32885, "なし(&0)"},
    {32886, "10%(&1)"},
    {32887, "20%(&2)"},
    {32888, "30%(&3)"},
    {32889, "40%(&4)"},
    {32890, "50%(&5)"},
    {32891, "60%(&6)"},
    {32892, "70%(&7)"},
    {32893, "80%(&8)"},
    {32894, "90%(&9)"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdThreadLimit, "スレッド制限(&T)..."},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "シークプレビュー(&P)"},
    {32963, "なし(&0)"},
    {32964, "時間のみ(&1)"},
    {32965, "画像のみ(&2)"},
    {32966, "時間と画像(&3)"},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuSeparator, nullptr},
    {32906, "トリミング(&T)..."},
    {32926, "アスペクト比(&A)..."},
    {32908, "映像調整(&V)..."},
    {32938, "ノイズフィルタ(&N)..."},
    {32932, "イコライザ(&Q)..."},
    {32946, "音声オフセット(&O)..."},
    {qxui::kMenuSeparator, nullptr},
    {kCmdResetAdjustments, "全調整をリセット(&X)"},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "ヘルプ(&H)"},
    {kCmdOnlineHelp, "オンラインヘルプ(&H)..."},
    {qxui::kMenuSeparator, nullptr},
    {kCmdAppAbout, "バージョン情報(&V)..."},
    {qxui::kMenuEnd, nullptr},
};

CQXVEditApp* App() {
  return TheCutterApp();
}

// Gives the address of the setting behind a toggle command, so that one function can flip them
// all. An id without a case gives null.
Live<int32_t>* ToggleSetting(int id, CutterConfig& c) {
  switch (id) {
    case kCmdAddDropped: return &c.addDroppedFiles;
    case kCmdWheelSecond: return &c.wheelMovesSecond;
    case kCmdTimeInSeconds: return &c.timeInSeconds;
    case kCmdLoopPlayback: return &c.loopPlayback;
    case kCmdNeverEnlarge: return &c.neverEnlarge;
    case kCmdSimpleProgress: return &c.simpleProgress;
    case kCmdVolumeOverlay: return &c.volumeOverlay;
    case kCmdAutoVolume: return &c.autoVolume;
    case kCmdPseudoStereo: return &c.pseudoStereo;
    default: return nullptr;
  }
}

// Toggle uses the result of ToggleSetting without a null check, so each id listed here needs a
// case there. A new toggle has to be added in both places.
constexpr int kToggles[] = {kCmdAddDropped,    kCmdWheelSecond,  kCmdTimeInSeconds,
                            kCmdLoopPlayback,  kCmdNeverEnlarge, kCmdSimpleProgress,
                            kCmdVolumeOverlay, kCmdAutoVolume,   kCmdPseudoStereo};

void Toggle(CQXVEditDoc& doc, int id) {
  CQXVEditApp* app = App();
  if (!app) return;
  Live<int32_t>* f = ToggleSetting(id, app->settings.config);
  *f = f->Get() ? 0 : 1;
  // The setting is already flipped here, so without a view the new value is still kept and only
  // the refresh is left out.
  CQXVEditView* view = doc.View();
  if (!view) return;
  // Only these toggles need something redrawn at once. Never-enlarge changes the layout of the
  // video window and so takes the costlier relayout; the others in the list are just stored.
  switch (id) {
    case kCmdTimeInSeconds:
    case kCmdLoopPlayback: view->RedrawBar(); break;
    case kCmdNeverEnlarge: view->RelayoutVideo(); break;
    case kCmdVolumeOverlay: view->RedrawFrame(); break;
    default: break;
  }
}

// Moves to a time read under the bar's lock; nothing for a negative one.
void MoveToMark(CQXVEditView& view, bool end) {
  double t;
  {
    // The lock covers only the reading of the mark. It is released at the end of the block, before
    // MoveTo, which moves the bar itself.
    qx::MutexLock lock(view.ControlBar().state.GetMutex());
    t = end ? view.ControlBar().state.EndMark() : view.ControlBar().state.StartMark();
  }
  if (t >= 0) view.MoveTo(t);
}

// Stores the chosen colour and brings the current item, the video window and the layout in line
// with it. Cancelling the dialog changes nothing, and without a view only the setting is written.
void OnBackground(CQXVEditDoc& doc) {
  CQXVEditApp* app = App();
  if (!app) return;
  CutterConfig& c = app->settings.config;
  qxui::Color colour = c.backgroundColor;
  if (!qxui::ChooseColor(&colour, "背景色設定")) return;
  // Only the low 24 bits are the colour; anything above them is dropped. For example 0xFF102030 is
  // stored as 0x102030, and the window below gets the same masked value.
  c.backgroundColor = colour & 0xFFFFFFu;
  CQXVEditView* view = doc.View();
  if (!view) return;
  // The movie engine takes its background when it opens a movie (it turns
  // the 0x00BBGGRR colour into 0x00RRGGBB itself): the current item is
  // opened again at the same place.
  if (view->PlayState() == kStopped && !view->Session().List().Empty()) {
    // With no current item the move that follows has to select it again, and that is what opens it
    // anew. A plain MoveTo to the same place would still find the item current.
    view->Session().SetCurrentIndex(-1);
    view->MoveTo(view->ControlBar().state.Position());
  }
  view->VideoWindow().SetBackground(colour & 0xFFFFFFu);
  view->RelayoutVideo();
  view->VideoWindow().Invalidate();
}

void OnThreadLimit() {
  CQXVEditApp* app = App();
  if (!app) return;
  CDlgThreadNum dlg(app->MainFrame());
  dlg.threadLimit = app->settings.config2.threadLimit;
  // The limit is written back only on OK, so a cancelled dialog leaves the setting as it was.
  if (dlg.DoModal() == qxui::kIdOk) app->settings.config2.threadLimit = dlg.threadLimit;
}

}  // namespace

// With an empty path the text is shown as it stands; otherwise it serves as a pattern that
// FormatSettingsMessage fills with the path.
void ShowWarning(const char* text, const std::string& path) {
  qxui::MessageBox(path.empty() ? std::string(text) : FormatSettingsMessage(text, path),
                   qxui::kMbOk | qxui::kMbIconWarning);
}

const char* OnlineHelpUrl() {
  return "https://dreampaintbox.example.org/";
}

qxui::Menu MainMenu() {
  return qxui::Menu(kMenu328);
}

// The key names in the menu texts are labels only, and the keys work through this table. A key
// changed here must be changed in the menu text too. Shift with Left or Right has entries of its
// own, so a plain arrow steps a frame and a shifted one steps a second.
std::vector<qxui::Accel> MainAccelerators() {
  using namespace qxui;
  return {
      {static_cast<uint8_t>(kFVirtKey | kFControl), 'N', kCmdNew},
      {static_cast<uint8_t>(kFVirtKey | kFControl), 'O', kCmdOpen},
      {kFVirtKey, kVkInsert, kCmdAddFile},
      {kFVirtKey, kVkDelete, kCmdRemoveCurrent},
      {kFVirtKey, kVkRight, kCmdFrameForward},
      {kFVirtKey, kVkLeft, kCmdFrameBack},
      {static_cast<uint8_t>(kFVirtKey | kFShift), kVkRight, kCmdSecondForward},
      {static_cast<uint8_t>(kFVirtKey | kFShift), kVkLeft, kCmdSecondBack},
      {kFVirtKey, kVkDown, kCmdNextBoundary},
      {kFVirtKey, kVkUp, kCmdPreviousBoundary},
      {kFVirtKey, kVkHome, kCmdToStartMark},
      {kFVirtKey, kVkEnd, kCmdToEndMark},
      {kFVirtKey, kVkEscape, kCmdAbortJob},
      {kFVirtKey, kVkSpace, kCmdPlay},
  };
}

// Takes a snapshot of everything the command rule depends on, so that DocumentCommandLook can
// decide from plain values. Fields keep their defaults when the view or the application is absent.
CommandState CommandStateOf(const CQXVEditDoc& doc) {
  CommandState s;
  const CQXVEditView* view = doc.View();
  const CQXVEditApp* app = App();
  if (view) {
    s.jobRunning = view->JobRunning();
    s.itemCount = view->Session().List().Count();
    s.stopped = view->PlayState() == kStopped;
    s.current = view->Session().List().current;
    const CutList& list = view->Session().List();
    // The current index can be -1, as other functions here set it, so it is checked at both ends.
    // Out of range, the kind and streams keep their defaults.
    if (s.current >= 0 && s.current < list.Count()) {
      s.currentKind = list.At(s.current).kind;
      s.currentStreams = list.At(s.current).streams;
    }
    // The next item exists only when current + 1 is still below the count. With 3 items and
    // current 2 there is none, and the next fields stay at their defaults.
    if (s.current >= 0 && s.current + 1 < list.Count()) {
      s.nextKind = list.At(s.current + 1).kind;
      s.nextStreams = list.At(s.current + 1).streams;
    }
    // ControlBar() has no const form, hence the cast; the state is only read here. The lock is
    // held to the end of the block, so both marks come from the same moment.
    const ControlBarState& bar = const_cast<CQXVEditView*>(view)->ControlBar().state;
    qx::MutexLock lock(bar.GetMutex());
    s.startMark = bar.StartMark();
    s.endMark = bar.EndMark();
  }
  if (app) {
    const CutterConfig& c = app->settings.config;
    s.performanceLimit = c.performanceLimit;
    s.seekPreview = app->settings.config2.seekPreview;
    s.fullScreen = app->fullScreen != 0;
    s.simpleDisplay = app->simpleDisplay != 0;
    s.addDropped = c.addDroppedFiles != 0;
    s.wheelSecond = c.wheelMovesSecond != 0;
    s.timeInSeconds = c.timeInSeconds != 0;
    s.loopPlayback = c.loopPlayback != 0;
    s.neverEnlarge = c.neverEnlarge != 0;
    s.simpleProgress = c.simpleProgress != 0;
    s.volumeOverlay = c.volumeOverlay != 0;
    s.autoVolume = c.autoVolume != 0;
    s.pseudoStereo = c.pseudoStereo != 0;
  }
  return s;
}

// Binds every command handled here to the document. The handlers keep a pointer to the document
// and not to the view, which is asked for anew each time a command runs.
void RegisterDocumentCommands(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  // One update rule for every command here.
  auto update = [d](qxui::CmdUI& ui) {
    CommandLook look;
    // A command the rule does not know keeps the look it has. The state is gathered afresh for
    // each command asked about, so nothing has to be told when the playback, the list or a setting
    // changes.
    if (!DocumentCommandLook(ui.id, CommandStateOf(*d), &look)) return;
    ui.Enable(look.enabled);
    if (look.radio)
      ui.SetRadio(look.checked != 0);
    else
      ui.SetCheck(look.checked);
  };
  // Registers a handler together with the common update rule. The handler does nothing while the
  // document has no view, which is why the functions passed in can take the view by reference.
  auto on = [d, update](int id, std::function<void(CQXVEditView&)> fn) {
    d->OnCommand(id, [d, fn] {
      if (CQXVEditView* v = d->View()) fn(*v);
    });
    d->OnUpdate(id, update);
  };

  on(kCmdNew, [d](CQXVEditView&) { d->NewCut(); });
  on(kCmdOpen, [d](CQXVEditView&) {
    // An empty path means that nothing was chosen, and the command then ends without touching the
    // cut. ChooserFilter gives each command its own remembered filter.
    const std::string path = qxui::ChooseOpenFile(std::string(), kMovieFileFilter, {}, d->ChooserFilter(kCmdOpen));
    if (!path.empty()) d->OpenMovie(path);
  });
  on(kCmdClose, [d](CQXVEditView& v) {
    // Playback stops first, then the list is emptied, and the readers are closed last, when no
    // item refers to them any more. LoadMovieList clears the old cut in the same order.
    v.StopPlayback(0);
    v.ClearItems();
    d->CloseReaders();
  });
  on(kCmdAddFile, [d](CQXVEditView&) {
    const std::string path = qxui::ChooseOpenFile(std::string(), kMovieFileFilter, {}, d->ChooserFilter(kCmdAddFile));
    if (!path.empty()) d->AddMovie(path);
  });
  on(kCmdRemoveCurrent, [d](CQXVEditView&) { d->RemoveCurrentItem(); });
  on(kCmdAddTransition, [d](CQXVEditView&) { d->AddTransition(); });
  on(kCmdLoadList, [d](CQXVEditView&) {
    const std::string path = qxui::ChooseOpenFile(std::string(), kListOpenFilter, {}, d->ChooserFilter(kCmdLoadList));
    if (!path.empty()) d->LoadMovieList(path);
  });
  on(kCmdSaveList, [d](CQXVEditView&) { d->SaveMovieList(); });
  on(kCmdExit, [](CQXVEditView&) {
    // The close message is posted, not sent, so this command has returned before the main window
    // begins to close.
    if (CQXVEditApp* app = App(); app && app->MainFrame()) app->MainFrame()->PostMessage(qxui::kWmClose, 0, 0);
  });
  on(kCmdFrameForward, [](CQXVEditView& v) { v.StepFrameForward(); });
  on(kCmdFrameBack, [](CQXVEditView& v) { v.StepFrameBack(); });
  on(kCmdSecondForward, [](CQXVEditView& v) { v.StepSecondForward(); });
  on(kCmdSecondBack, [](CQXVEditView& v) { v.StepSecondBack(); });
  on(kCmdNextBoundary, [](CQXVEditView& v) { v.GoToNextBoundary(); });
  on(kCmdPreviousBoundary, [](CQXVEditView& v) { v.GoToPreviousBoundary(); });
  on(kCmdToStartMark, [](CQXVEditView& v) { MoveToMark(v, false); });
  on(kCmdToEndMark, [](CQXVEditView& v) { MoveToMark(v, true); });
  // The same as the bar's play button.
  on(kCmdPlay, [](CQXVEditView& v) { DispatchControlCode(v, v.ControlBar().state, kCodePlay, 0); });
  // The ids must be consecutive: the value stored is the distance from the first one, so the first
  // command stores 0, the next 1, and so on. The seek preview commands below work the same way.
  for (int id = kCmdLimitNone; id <= kCmdLimit90; ++id)
    on(id, [id](CQXVEditView&) {
      if (CQXVEditApp* app = App()) app->settings.config.performanceLimit = id - kCmdLimitNone;
    });
  on(kCmdThreadLimit, [](CQXVEditView&) { OnThreadLimit(); });
  for (int id = kCmdSeekPreviewNone; id <= kCmdSeekPreviewBoth; ++id)
    on(id, [id](CQXVEditView&) {
      if (CQXVEditApp* app = App()) app->settings.config2.seekPreview = id - kCmdSeekPreviewNone;
    });
  on(kCmdResetAdjustments, [d](CQXVEditView&) { d->ResetAllAdjustments(); });
  on(kCmdOnlineHelp, [](CQXVEditView&) { qxui::OpenUrl(OnlineHelpUrl()); });
  for (int id : kToggles) on(id, [d, id](CQXVEditView&) { Toggle(*d, id); });
  on(kCmdSimpleDisplay, [d](CQXVEditView& v) { d->ToggleSimpleDisplay(v); });
  on(kCmdFullScreen, [](CQXVEditView& v) {
    const CQXVEditApp* app = App();
    // The change is posted as a control code, so the window is not reparented from inside the
    // command. Which code to post is decided when the command runs, from the full screen flag.
    v.PostMessage(kMsgControl, app && app->fullScreen ? kCodeLeaveFullScreen : kCodeEnterFullScreen, 0);
  });
  on(kCmdBackground, [d](CQXVEditView&) { OnBackground(*d); });
}

// ---- the document's operations --------------------------------------------------

void CQXVEditDoc::UseMovieSound() {
  CQXVEditView* v = View();
  if (!v) return;
  // Read before the mode is changed below, because both the stop and the reopening depend on the
  // mode that was in force on entry.
  const bool was = v->Session().AudioTrackMode();
  if (was && v->PlayState() == kPlaying) v->StopPlayback(0);
  v->Session().SetAudioTrackMode(false, std::string(), -1.0);
  v->UpdateTitle();
  // The open reader was opened without sound: opened again, it gives it.
  if (was && !v->Session().List().Empty() && v->PlayState() != kPlaying) {
    v->Session().SetCurrentIndex(-1);
    v->SeekTo(v->ControlBar().state.Position(), 0);
  }
}

// Makes the mixer's tracks the sound of the cut. The mixer must already hold its tracks: their
// total length is read here and becomes the loop length. Playback is stopped and not started
// again.
void CQXVEditDoc::UseAudioTracks(const std::string& title) {
  CQXVEditView* v = View();
  if (!v) return;
  if (v->PlayState() == kPlaying) v->StopPlayback(0);
  // The mixer is stopped before its output ring and format are exchanged, so it is not producing
  // sound while they change.
  mixer.Stop();
  mixer.SetOutputRing(&v->Session().AudioRing());
  mixer.SetOutputFormat(44100, 2, 16);
  const double loop = mixer.TotalLength();
  v->Session().SetAudioTrackMode(true, title, loop);
  v->UpdateTitle();
  // The mixer starts from the bar's position as LoopPosition maps it into the loop, using the same
  // length that was handed to the session, so sound and picture agree on the place.
  mixer.Seek(LoopPosition(v->ControlBar().state.Position(), loop));
  // The open reader gives no sound from now on.
  if (!v->Session().List().Empty()) {
    v->Session().SetCurrentIndex(-1);
    v->SeekTo(v->ControlBar().state.Position(), 0);
  }
}

// Switches between normal and simple display, each with a window rectangle and maximised state of
// its own. The normal ones are kept in the document, the simple ones in the settings. Without a
// main window nothing happens.
void CQXVEditDoc::ToggleSimpleDisplay(CQXVEditView& view) {
  CQXVEditApp* app = App();
  qxui::FrameWindow* frame = app ? app->MainFrame() : nullptr;
  if (!frame) return;
  CutterConfig& c = app->settings.config;
  // Moves the frame to a rectangle, at (0, 0) when no monitor shows its place.
  const auto place = [app, frame](int x, int y, int w, int h) {
    // Only the position is given up, never the size. With (5000, 200, 640, 360) and no monitor
    // there, the frame goes to 0, 0, 640, 360; with a monitor there it goes to 5000, 200, 5640,
    // 560.
    if (!app->IsOnAnyMonitor(x, y, w)) x = y = 0;
    frame->Move(qxui::Rect{x, y, x + w, y + h});
  };
  if (!app->simpleDisplay) {
    normalMaximized_ = frame->IsZoomed();
    // The window is restored before its rectangle is read. Otherwise the maximised rectangle would
    // be remembered as the normal one, and leaving simple display would put the window there.
    if (normalMaximized_) frame->Show(qxui::kSwRestore);
    normalRect_ = frame->WindowRect();
    view.EnterSimpleDisplay();
    app->simpleDisplay = 1;
    // EnterSimpleDisplay has already updated the minimum size, but before the flag was set. This
    // second call runs with the flag in its new state; leaving below does the same.
    if (auto* main = dynamic_cast<CMainFrame*>(frame)) main->UpdateMinTrackSize();
    app->placementFlag = 1;
    app->pendingX = c.simpleX;
    app->pendingY = c.simpleY;
    place(c.simpleX, c.simpleY, c.simpleWidth, c.simpleHeight);
    // Maximising comes after the placing, so the rectangle just set is the one the window returns
    // to when it is restored.
    if (c.simpleMaximized) frame->Show(qxui::kSwShowMaximized);
  } else {
    // Asked before the window is restored below, since afterwards the answer would be lost.
    const bool maximized = frame->IsZoomed();
    c.simpleMaximized = maximized ? 1 : 0;
    if (maximized) {
      // When leaving from a maximised window only the maximised flag is stored. The saved simple
      // rectangle stays as it was, so the earlier size is not overwritten by that of the whole
      // screen.
      frame->Show(qxui::kSwRestore);
    } else {
      const qxui::Rect r = frame->WindowRect();
      c.simpleX = r.left;
      c.simpleY = r.top;
      c.simpleWidth = r.Width();
      c.simpleHeight = r.Height();
    }
    view.LeaveSimpleDisplay();
    app->simpleDisplay = 0;
    if (auto* main = dynamic_cast<CMainFrame*>(frame)) main->UpdateMinTrackSize();
    app->placementFlag = 1;
    app->pendingX = normalRect_.left;
    app->pendingY = normalRect_.top;
    place(normalRect_.left, normalRect_.top, normalRect_.Width(), normalRect_.Height());
    if (normalMaximized_) frame->Show(qxui::kSwShowMaximized);
  }
  view.UpdateTitle();
}

int* CQXVEditDoc::ChooserFilter(int commandId) {
  // The value 1 is put in only the first time a command id is seen. Later calls find the same
  // entry, so whatever was written through the pointer is still there for the next chooser of that
  // command.
  return &chooserFilter_.try_emplace(commandId, 1).first->second;
}

// Opens a movie as a fresh cut: movie sound, no overlays, no zoom regions and default adjustments.
// All this comes after the chooser, so cancelling keeps the present cut with everything set on it.
void CQXVEditDoc::NewCut() {
  const std::string path = qxui::ChooseOpenFile(std::string(), kMovieFileFilter, {}, ChooserFilter(kCmdNew));
  if (path.empty()) return;
  OpenMovie(path);
  UseMovieSound();
  SetOverlaySet({});
  SetZoomSet({});
  ResetAllAdjustments();
}

void CQXVEditDoc::ResetAllAdjustments() {
  CQXVEditApp* app = App();
  if (!app) return;
  // The defaults must be in the settings before ApplyCrop runs, since it works out the cropping
  // from them. The target is resized last, when both settings and readers are up to date.
  StoreAdjustments(Adjustments{}, &app->settings);
  ApplyCrop();
  CQXVEditView* view = View();
  if (view) {
    view->ResizeTarget();
    view->Invalidate();
    view->UpdateTitle();
  }
}

// Hands the trimming of the settings to the open readers. It must be called after the settings
// change, as ResetAllAdjustments and LoadMovieList do.
void CQXVEditDoc::ApplyCrop() {
  const CQXVEditApp* app = App();
  if (!app) return;
  const CutterConfig& c = app->settings.config;
  CQXVEditView* view = View();
  // Reader changes belong under the frame lock, which the session owns. Without a view there is no
  // session to ask, so the document's own lock stands in.
  qx::MutexLock lock(view ? view->Session().FrameLock() : ownLock_);
  // Cut to the current item's frame, as the view's redraw does.
  int fw = 0, fh = 0;
  // Without a valid current item the frame size stays 0 by 0, and BoundedTrimming is called with
  // that.
  if (view && view->Session().List().current >= 0 && view->Session().List().current < view->Session().List().Count()) {
    fw = view->Session().List().At(view->Session().List().current).width;
    fh = view->Session().List().At(view->Session().List().current).height;
  }
  const TrimWindow t = BoundedTrimming(c, fw, fh);
  // Each of the three kinds gets the same window, whichever of them the current item uses. A kind
  // without a reader is skipped.
  for (int32_t kind : {kKindDirectShow, kKindQxv, kKindMediaFoundation})
    if (ItemReader* r = ReaderFor(kind)) r->SetCrop(t.on, t.left, t.top, t.right, t.bottom);
}

// Inserts a transition after the current item. Playback is stopped once the dialog is confirmed,
// so it stays stopped even if the mask chooser that follows is cancelled.
void CQXVEditDoc::AddTransition() {
  CQXVEditView* view = View();
  CQXVEditApp* app = App();
  if (!view) return;
  CDlgTransitionAdd dlg(app ? app->MainFrame() : nullptr);
  if (dlg.DoModal() != qxui::kIdOk) return;
  view->StopPlayback(0);
  std::string mask;
  if (dlg.effect == kEffectGifMask) {
    mask = qxui::ChooseOpenFile(std::string(), kGifMaskFilter, {}, ChooserFilter(kCmdAddTransition));
    if (mask.empty()) return;
  }
  const TransitionRequest request{dlg.effect, mask, view->Session().List().current, dlg.period};
  // The list refuses a period that is not shorter than both neighbours.
  if (!view->Session().List().CanInsertTransition(request.index, request.period) || !view->InsertTransition(request))
    qxui::MessageBox(kPeriodTooLongText, qxui::kMbOk | qxui::kMbIconWarning);
}

// Removes the current item along with the transitions on either side of it, which would otherwise
// be left without one of their neighbours.
void CQXVEditDoc::RemoveCurrentItem() {
  CQXVEditView* view = View();
  if (!view) return;
  const CutList& list = view->Session().List();
  int a = list.current;
  if (a < 0 || a >= list.Count()) return;
  // The transition behind goes first, since removing it leaves a unchanged. Removing the one in
  // front shifts the item down, hence the decrement. With movie, transition, movie, transition,
  // movie and current 2: index 3 goes, then index 1, a becomes 1, and removing that leaves the
  // first and last movie.
  if (a + 1 < list.Count() && list.At(a + 1).kind == kKindTransition) view->RemoveItem(a + 1);
  if (a - 1 >= 0 && list.At(a - 1).kind == kKindTransition) {
    view->RemoveItem(a - 1);
    --a;
  }
  view->RemoveItem(a);
}

// Loads the pictures and engines of a new overlay set and puts it in place of the old one. The
// slow file work is done on the local copy, so the frame lock is held only for the exchange.
void CQXVEditDoc::SetOverlaySet(std::vector<TelopPicEntry> entries) {
  for (TelopPicEntry& e : entries) {
    // The loaded parts are always made anew from the path. A movie entry that cannot be opened
    // stays in the set with no pixels, no engine and size 0 by 0, so it is not lost when the list
    // is saved.
    e.pixels.clear();
    e.engine.reset();
    e.width = e.height = 0;
    if (e.kind != 0) {
      if (!IsQxvFile(e.path.c_str())) continue;
      std::unique_ptr<CMovieFile, MovieFileDeleter> m(new CMovieFile);
      // Sizes of zero or below are refused here, because the product below is taken in size_t,
      // where a negative size would turn into a huge one.
      if (m->OpenRead(e.path.c_str()) != kMovieOpenOk || m->Width() <= 0 || m->Height() <= 0) continue;
      e.width = m->Width();
      e.height = m->Height();
      // Room for one frame, filled with zeros until the engine delivers a picture. A movie of 640
      // by 480 takes 307200 elements.
      e.pixels.assign(static_cast<size_t>(e.width) * static_cast<size_t>(e.height), 0);
      e.engine = std::move(m);
    } else {
      e.pixels = LoadOverlayPicture(e.path, &e.width, &e.height);
    }
  }
  CQXVEditView* view = View();
  {
    qx::MutexLock lock(view ? view->Session().FrameLock() : ownLock_);
    // Frames are composed under this lock, so none can see a half-exchanged set or lose its
    // pictures and engine in the middle of drawing.
    overlays = std::move(entries);
  }
  if (view) {
    view->ControlBar().state.SetOverlayMarks(OverlayMarks());
    view->RedrawBar();
    view->Invalidate();
  }
}

void CQXVEditDoc::SetZoomSet(std::vector<ZoomRegion> regions) {
  std::vector<ZoomRange> ranges;
  // The bar needs only the times. They are copied out before the regions are moved into the
  // document, after which the parameter can no longer be relied on.
  for (const ZoomRegion& z : regions) ranges.push_back(ZoomRange{z.start, z.end});
  CQXVEditView* view = View();
  {
    qx::MutexLock lock(view ? view->Session().FrameLock() : ownLock_);
    zooms = std::move(regions);
  }
  if (view) {
    view->ControlBar().state.SetZoomRanges(std::move(ranges));
    view->RedrawBar();
  }
}

// Collects the whole cut in the form WriteMovieList takes. What belongs to the view or the
// application is left at its default when that is absent.
MovieList CQXVEditDoc::CurrentMovieList() const {
  MovieList list;
  if (const CQXVEditView* view = View())
    for (const CutItem& item : view->Session().List().Items()) {
      MovieListItem m;
      m.path = item.path;
      m.secondPath = item.secondPath;
      m.transition = item.kind == kKindTransition;
      // A transition keeps its period as the source length of its item, so this is the value
      // LoadMovieList later passes back to InsertTransition.
      m.period = item.sourceLength;
      m.effect = item.effect;
      list.items.push_back(std::move(m));
    }
  for (const TelopPicEntry& e : overlays) {
    // Only the fields that describe the overlay are copied. Pixels, engine and size are left out,
    // as SetOverlaySet makes them again from the path.
    TelopPicEntry c;
    c.path = e.path;
    c.kind = e.kind;
    c.start = e.start;
    c.end = e.end;
    c.fadeIn = e.fadeIn;
    c.fadeOut = e.fadeOut;
    c.x = e.x;
    c.y = e.y;
    list.overlays.push_back(std::move(c));
  }
  list.zooms = zooms;
  for (const MixTrackSpec& t : mixer.Specs()) list.tracks.push_back({t.path, t.start, t.volume});
  if (const CQXVEditView* view = View()) list.audioTrackMode = view->Session().AudioTrackMode() ? 1 : 0;
  if (const CQXVEditApp* app = App()) list.adjust = AdjustmentsOf(app->settings);
  return list;
}

void CQXVEditDoc::SaveMovieList() {
  CQXVEditApp* app = App();
  CDlgSaveOption dlg(app ? app->MainFrame() : nullptr);
  if (dlg.DoModal() != qxui::kIdOk) return;
  const std::string path =
      qxui::ChooseSaveFile(kListSaveTitle, kListSaveFilter,
                           View() ? SaveChooserStart(View()->Session().List(), std::string()) : std::string(), "mvl",
                           ChooserFilter(kCmdSaveList));
  if (path.empty()) return;
  const SaveOptions options{dlg.audioTracks, dlg.overlays, dlg.zooms, dlg.adjustments, dlg.relativePaths};
  // An empty base goes with full paths; otherwise paths are taken relative to the folder of the
  // list being saved.
  const std::string base = options.relativePaths ? GetFolderOfPath(path) : std::string();
  std::string text, outside;
  // The text is complete in memory before the file is touched, so a refused list leaves an
  // existing file as it was. The path that could not be made relative comes back in outside and is
  // named in the message.
  if (!WriteMovieList(CurrentMovieList(), options, base, &text, &outside)) {
    qxui::MessageBox(FormatSettingsMessage(kRelativeRefusedText, outside), qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  if (!ReplaceFile(path, text.data(), text.size()))
    qxui::MessageBox(kListWriteFailedText, qxui::kMbOk | qxui::kMbIconWarning);
}

// Replaces the cut with the one in a list file. Items and sections are applied in the order of the
// file, and the first failure stops both. What was applied up to then stays, and the user is told.
void CQXVEditDoc::LoadMovieList(const std::string& path) {
  // Lists are small; anything beyond this is no list.
  constexpr size_t kMaxListBytes = size_t{64} << 20;
  std::string bytes;
  // One byte more than the limit is asked for, which tells a file of just the limit from a larger
  // one: 67108864 bytes are accepted, 67108865 are refused.
  const bool read = ReadFileHead(path, kMaxListBytes + 1, &bytes);
  CQXVEditView* view = View();
  // These checks come before anything is cleared, so an unreadable or oversized file leaves the
  // present cut untouched.
  if (!read || bytes.size() > kMaxListBytes || !view) {
    qxui::MessageBox(kListReadFailedText, qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  view->StopPlayback(0);
  view->ClearItems();
  CloseReaders();

  MovieList list;
  // What was read before a format error is applied all the same.
  const bool readOk = ReadMovieList(bytes, path, &list);
  bool ok = true;
  CQXVEditApp* app = App();
  // Carries out one section; false stops the load.
  auto apply = [&](uint32_t bit) {
    const Adjustments& r = list.adjust;
    // Each adjustment section starts from the settings in force and replaces only its own fields,
    // so sections missing from the list leave their adjustments as they are.
    Adjustments a = app ? AdjustmentsOf(app->settings) : Adjustments{};
    switch (bit) {
      case kSectionSound:
        if (list.tracks.empty()) {
          UseMovieSound();
          return true;
        }
        // One track at 0 s, volume 100, measured; a file that gives no
        // sound is a track of length 0, which never loops.
        mixer.Stop();
        while (mixer.TrackCount() > 0) mixer.RemoveTrack(0);
        mixer.Seek(0);
        mixer.AddTrack(list.tracks[0].path, -1);
        UseAudioTracks(list.tracks[0].path);
        return true;
      case kSectionMixAudio: {
        mixer.Stop();
        while (mixer.TrackCount() > 0) mixer.RemoveTrack(0);
        mixer.Seek(0);
        for (const AudioTrackLine& t : list.tracks) {
          // Opened only to see that the file gives sound and to learn its length, and closed again
          // at the end of each pass. A failure ends the load with the tracks before it already in
          // the mixer.
          CAudioFileSource measure;
          if (!measure.Open(t.path, nullptr)) {
            qxui::MessageBox(FormatSettingsMessage(kFileReadFailedText, t.path), qxui::kMbOk | qxui::kMbIconWarning);
            return false;
          }
          mixer.AddTrack(t.path, measure.GetDuration());
          MixTrack& added = mixer.Track(mixer.TrackCount() - 1);
          added.start = t.start;
          added.volume = t.volume;
        }
        // The start times were set after the tracks had been added, so the total has to be worked
        // out again before UseAudioTracks reads it as the loop length.
        mixer.UpdateTotalLength();
        if (list.audioTrackMode)
          UseAudioTracks(kMixedSoundTitle);
        else
          UseMovieSound();
        return true;
      }
      case kSectionTelop:
        for (const TelopPicEntry& e : list.overlays) {
          // Each file is opened once just to see that it is there. The set is exchanged only after
          // all have passed, so one missing file keeps the overlays the document had.
          if (std::FILE* f = qx::OpenRegularFileStream(e.path)) {
            std::fclose(f);
            continue;
          }
          qxui::MessageBox(FormatSettingsMessage(kFileReadFailedText, e.path), qxui::kMbOk | qxui::kMbIconWarning);
          return false;
        }
        // Moving the entries out of the list is possible because applyUpTo carries out a section
        // of one kind only once, at its last place.
        SetOverlaySet(std::move(list.overlays));
        return true;
      case kSectionZoom: SetZoomSet(std::move(list.zooms)); return true;
      case kSectionAspect:
        a.aspectOn = r.aspectOn;
        a.aspectWidth = r.aspectWidth;
        a.aspectHeight = r.aspectHeight;
        break;
      case kSectionTrimming:
        a.trimmingOn = r.trimmingOn;
        a.trimX = r.trimX;
        a.trimY = r.trimY;
        a.trimWidth = r.trimWidth;
        a.trimHeight = r.trimHeight;
        break;
      case kSectionVideo:
        a.videoOn = r.videoOn;
        a.video = r.video;
        break;
      case kSectionNoiseFilter:
        a.noiseOn = r.noiseOn;
        a.noiseRange = r.noiseRange;
        a.noiseStrength = r.noiseStrength;
        a.noiseSensitivity = r.noiseSensitivity;
        break;
      case kSectionEqualizer:
        a.equalizerOn = r.equalizerOn;
        a.equalizerGain = r.equalizerGain;
        a.equalizerBooster = r.equalizerBooster;
        break;
      case kSectionAudioDelay:
        a.audioOffsetOn = r.audioOffsetOn;
        a.audioOffsetLossless = r.audioOffsetLossless;
        a.audioOffset = r.audioOffset;
        break;
      default: return true;
    }
    // Only the adjustment sections get here; the sound, overlay and zoom sections have returned
    // above.
    if (app) StoreAdjustments(a, &app->settings);
    // The open readers crop as the settings now say (the view sizes its
    // frames from them).
    if (bit == kSectionTrimming) ApplyCrop();
    return true;
  };
  // Sections take effect where they stood among the items; of sections read
  // twice the later one counts (the reader kept its values).
  const auto& order = list.sectionOrder;
  size_t next = 0;
  auto applyUpTo = [&](size_t items) {
    // A section is due once the number of items read before it is reached. With sections at 0 and
    // 2, the first is applied before item 0 and the other before item 2. The test is <= because a
    // transition takes two items in one pass, so a section standing between them is caught on the
    // next call.
    for (; ok && next < order.size() && order[next].second <= items; ++next) {
      bool last = true;
      // A section is skipped when the same kind appears again later. For zoom, trimming, zoom, the
      // first zoom is passed over, trimming is applied, and then the second zoom.
      for (size_t k = next + 1; k < order.size(); ++k) last = last && order[k].first != order[next].first;
      if (last) ok = apply(order[next].first);
    }
  };
  for (size_t i = 0; i < list.items.size() && ok; ++i) {
    applyUpTo(i);
    if (!ok) break;
    // AddMovie returns nothing, so comparing the count before and after is how a movie that could
    // not be added is noticed.
    const int32_t before = view->Session().List().Count();
    if (list.items[i].transition) {
      // A transition between the item added before it and the movie on the
      // line after it (the reader makes sure there is one).
      const MovieListItem& t = list.items[i];
      if (before == 0 || i + 1 >= list.items.size()) {
        ok = false;
        break;
      }
      // The movie behind the transition is added first, since a transition needs both neighbours
      // in the list. With 3 items present the movie becomes index 3; the transition is then put in
      // after index 2, which moves the movie to 4. The increment keeps the loop from adding it
      // twice.
      AddMovie(list.items[++i].path);
      ok = view->Session().List().Count() == before + 1 &&
           view->InsertTransition({t.effect, t.secondPath, before - 1, t.period});
      continue;
    }
    AddMovie(list.items[i].path);
    if (view->Session().List().Count() != before + 1) ok = false;
  }
  // Carries out the sections standing after the last item. After a failure this does nothing,
  // since the loop in applyUpTo stops on ok.
  applyUpTo(SIZE_MAX);
  if (!ok || !readOk) qxui::MessageBox(kListReadFailedText, qxui::kMbOk | qxui::kMbIconWarning);
  // Adding items and applying sections may have left an item open under earlier settings. Dropping
  // the current index makes the move to 0 open the first item with the settings as they are now.
  view->Session().SetCurrentIndex(-1);
  view->MoveTo(0);
  view->UpdateTitle();
}

}  // namespace qx::cutter
