// The view's slide show (view_slideshow.h).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/ui/progress_run.h"
#include "picture/core/music/background_music.h"
#include "picture/core/view/command_states.h"
#include "picture/slideshow/slideshow_live.h"
#include "picture/slideshow/slideshow_movie.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/movie_output.h"
#include "picture/ui/slide_show_host.h"
#include "picture/ui/view.h"
#include "picture/ui/view_slideshow.h"
#include "platform/time.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

constexpr const char* kTempFileProgressText = "スライドショー一時ファイル作成中";
constexpr const char* kFrameWriteFailedText = "書き込みに失敗しました";

// Any nonzero config value counts as on. The result is a copy, so config edits made after a show
// or an output has begun do not reach its options.
SlideShowOptions ShowOptions(const ConfigBlock& c) {
  SlideShowOptions o;
  o.loop = c.slideLoop != 0;
  o.shuffle = c.slideShuffle != 0;
  o.selectedOnly = c.slideSelectedOnly != 0;
  return o;
}

}  // namespace

ViewSlideShow::ViewSlideShow(CDreampaintboxView& view) : view_(view) {}

ViewSlideShow::~ViewSlideShow() = default;

// Running, Open and Showing answer false once the driver is gone, and the next Start makes a new
// one. The host stays, because the driver is built on a reference to it and the two outputs use it
// as well.
void ViewSlideShow::EndDriver() {
  driver_.reset();
}

void ViewSlideShow::RegisterCommands() {
  // One handler serves all three commands, telling them apart by ui.id. Without a document the
  // command is disabled.
  auto state = [this](qxui::CmdUI& ui) {
    CDreampaintboxDoc* doc = view_.Doc();
    ui.Enable(doc && CommandStateOf(ui.id, doc->Core().Navigation().Facts()).enabled);
  };
  view_.OnCommand(cmd::kSlideShow, [this] {
    CDreampaintboxDoc* doc = view_.Doc();
    // A true result means the command was used up by the assignment, so no show is started or
    // stopped. The two output commands follow the same rule.
    if (!doc || doc->AssignCommandToExtBar(cmd::kSlideShow)) return;
    if (Running())
      RequestStop();
    else
      Start();
  });
  view_.qxui::CommandTarget::OnUpdate(cmd::kSlideShow, state);
  view_.OnCommand(cmd::kSlideShowToTemporary, [this] {
    CDreampaintboxDoc* doc = view_.Doc();
    if (!doc || doc->AssignCommandToExtBar(cmd::kSlideShowToTemporary)) return;
    OutputToTempFiles();
  });
  view_.qxui::CommandTarget::OnUpdate(cmd::kSlideShowToTemporary, state);
  view_.OnCommand(cmd::kSlideShowToMovie, [this] {
    CDreampaintboxDoc* doc = view_.Doc();
    if (!doc || doc->AssignCommandToExtBar(cmd::kSlideShowToMovie)) return;
    ExportMovie();
  });
  view_.qxui::CommandTarget::OnUpdate(cmd::kSlideShowToMovie, state);
}

// Running decides whether the menu command stops or starts, while Open guards starting, ending and
// painting. A show that is open but no longer running therefore sends the command to Start, which
// refuses it.
bool ViewSlideShow::Running() const {
  return driver_ && driver_->Running();
}

bool ViewSlideShow::Open() const {
  return driver_ && driver_->Open();
}

// Without a driver the result is false and neither output is written, so callers must check it
// before using the values.
bool ViewSlideShow::Showing(int32_t* itemIndex, int32_t* slideNumber) const {
  return driver_ && driver_->Showing(itemIndex, slideNumber);
}

bool ViewSlideShow::Start() {
  CDreampaintboxDoc* doc = view_.Doc();
  if (!doc || Open() || view_.Animation().Playing()) return false;
  view_.StopThumbnailThread();
  if (!host_) host_ = std::make_unique<DocumentSlideHost>(doc->Core());
  // The host is kept between shows, so its settings are taken anew at every start.
  host_->TakeSettings();
  if (!driver_) driver_ = std::make_unique<SlideShowLiveDriver>(*host_);
  const SlideShowSettings& settings = host_->Settings();
  // Sizes of zero or less become 1, so the buffer is never empty.
  const int32_t w = std::max(settings.outputWidth, 1), h = std::max(settings.outputHeight, 1);

  // The document's picture buffer becomes the show's frame: opaque black
  // until the first frame is composed.
  PictureRecord frame;
  // The product is formed in size_t: 1920 by 1080 needs 8,294,400 bytes. A failed allocation
  // yields null instead of an exception, and the return below then leaves the document's picture
  // as it was.
  frame.bytes.reset(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]);
  if (!frame.bytes) return false;
  frame.width = w;
  frame.height = h;
  std::fill_n(frame.pixels(), size_t(w) * size_t(h), 0xFF000000u);
  // From here until it is cleared, BeginPaint refuses to paint an open show, so no paint comes in
  // while the set-up is half done.
  starting_.store(true);
  // Taken before the move, since frame gives up its buffer below. The driver draws through this
  // pointer, so the document's picture must not be replaced while the show is composing.
  uint32_t* pixels = frame.pixels();
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    doc->Core().edit = std::move(frame);
  }
  view_.anchorX_ = w / 2;
  view_.anchorY_ = h / 2;

  SlideShowCallbacks callbacks;
  callbacks.invalidate = [this] { view_.Invalidate(); };
  // The end is posted, not handled on the spot: OnEnd joins the timer thread, and a thread cannot
  // join itself.
  callbacks.postEnd = [this] { view_.PostMessage(kWmSlideShowEnd); };
  callbacks.prefetch = [doc](int32_t index) { doc->Core().PrefetchItem(index); };
  callbacks.slideChanged = [this, doc] { view_.PostCall([doc] { doc->Core().UpdateTitle(); }); };
  callbacks.startMusic = [doc](const std::string& path, int32_t offsetMs) {
    return doc->Music().StartBgm(path, offsetMs) != 0;
  };
  callbacks.rewindMusicAtEnd = [doc] { doc->Music().RewindBgmAtEnd(); };
  callbacks.stopMusic = [doc] { doc->Music().StopBgm(); };
  const bool started = driver_->StartSlideShow(pixels, ShowOptions(doc->Core().Environment().Config()), qx::TickCount(),
                                               std::move(callbacks), true);
  // The document's picture has already given way to the black frame, so the current item is shown
  // again to bring it back.
  if (!started) {
    starting_.store(false);
    doc->Core().ShowCurrentItem(1);
    return false;
  }
  // No files are taken in by dropping while the show plays.
  view_.DragAcceptFiles(false);
  if (auto* frameWindow = dynamic_cast<CMainFrame*>(view_.TopWindow())) frameWindow->SetSlideShowStrip(true);
  view_.OnUpdate(nullptr, 0);
  doc->Core().UpdateTitle();
  // Cleared before the Invalidate below, so that the paint it causes is let through.
  starting_.store(false);
  view_.Invalidate();
  return true;
}

// This only asks for the stop. The clean-up happens in OnEnd when the end message arrives.
void ViewSlideShow::RequestStop() {
  if (driver_) driver_->RequestSlideShowStop();
}

void ViewSlideShow::StopThenClose() {
  // Set before the request, so OnEnd finds it however soon the end comes.
  closeAfterShow_ = true;
  RequestStop();
}

void ViewSlideShow::OnEnd() {
  // An end message that arrives with no show open is ignored.
  if (!Open()) return;
  // The timer thread is joined first: nothing composes into the buffer
  // the current item's picture replaces below.
  const int32_t shown = driver_->OnSlideShowEnd();
  view_.DragAcceptFiles(true);
  if (auto* frameWindow = dynamic_cast<CMainFrame*>(view_.TopWindow())) frameWindow->SetSlideShowStrip(false);
  CDreampaintboxDoc* doc = view_.Doc();
  // The view stays on the item the show was displaying. If that index is not valid, the current
  // item is loaded again; either way the show's frame leaves the picture buffer.
  if (doc && doc->Core().ValidIndex(shown))
    doc->Core().GoToItem(shown);
  else if (doc)
    doc->Core().ShowCurrentItem(1);
  if (doc) doc->Core().UpdateTitle();
  if (closeAfterShow_) {
    // Cleared first so that a later show does not close the window when it ends. The close is
    // posted and so is handled after this method has returned.
    closeAfterShow_ = false;
    view_.TopWindow()->PostMessage(qxui::kWmClose);
  }
}

// True lets the caller paint, which is also the answer when no show is open. During a show the
// driver decides, and EndPaint reports the finished paint back to it.
bool ViewSlideShow::BeginPaint() {
  if (!Open()) return true;
  if (starting_.load()) return false;
  return driver_->BeginPaint();
}

void ViewSlideShow::EndPaint() {
  if (!Open()) return;
  framesDrawn_.fetch_add(1);
  driver_->EndPaint();
}

// ---------------------------------------------------------------- PNG output

namespace {

// The worker of the PNG output: the off-line engine on the simulated
// clock, every frame saved as a PNG with its alpha and appended to the list
// as a temporary item. Only frames that were written join the list; the
// first that cannot be written ends the run with a message.
void SlideShowTempFileThread(CDreampaintboxDoc& doc, DocumentSlideHost& host, CDlgProgress1& progress) {
  progress.SetRange(0, 65536);
  SlideShowEngine engine(host);
  engine.keepTransparency = true;
  engine.options = ShowOptions(doc.Core().Environment().Config());
  engine.BuildStepAssignment(qx::TickCount());
  const int32_t frames = engine.SlideShowFrameCount();
  if (!engine.StartSlideShowOutput()) return;
  const int32_t w = engine.Width(), h = engine.Height();
  bool failed = false;
  engine.RunSimulatedClock(frames, nullptr, [&](const uint32_t* frame, int32_t position) {
    // Checked before a file name is taken, so a stop leaves no partial frame. The frames appended
    // earlier stay in the list.
    if (progress.StopRequested()) return false;
    const std::string path = doc.Core().NewTempFilePath() + ".png";
    if (!doc.Core().Files().SaveImageFile(path, kImageFormatPNG, frame, w, h)) {
      // Returning false ends the run for a stop as well as for a failed write; this flag tells
      // them apart, so only the failure brings a message.
      failed = true;
      return false;
    }
    doc.Core().List().AppendTempFile(path);
    progress.SetPos(position);
    return true;
  });
  engine.EndSlideShowOutput();
  // The message is handed to the UI thread because this function runs on the worker. The capture
  // refers to the document itself, not to this function's parameter, so it stays valid after the
  // return.
  if (failed) doc.Core().Host().PostToUi([&doc] { doc.Core().Host().ShowError(kFrameWriteFailedText); });
}

}  // namespace

void ViewSlideShow::OutputToTempFiles() {
  CDreampaintboxDoc* doc = view_.Doc();
  if (!doc || Open()) return;
  view_.StopThumbnailThread();
  if (!host_) host_ = std::make_unique<DocumentSlideHost>(doc->Core());
  host_->TakeSettings();
  int32_t before, current;
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    // The count before the output is also the index of the first frame appended: with 10 items,
    // numbered 0 to 9, the first new one is 10. Both values are read under one lock so that they
    // belong together.
    before = doc->Core().itemCount;
    current = doc->Core().currentItem;
  }
  DocumentSlideHost& host = *host_;
  RunUnderProgress(view_.TopWindow(), kTempFileProgressText,
                   [doc, &host](CDlgProgress1& progress) { SlideShowTempFileThread(*doc, host, progress); });
  // With appendOpened set the view returns to the item it was on; otherwise it goes to the first
  // new frame.
  doc->Core().GoToItem(doc->Core().Environment().Config().appendOpened ? current : before);
  doc->Core().UpdateTitle();
}

// ---------------------------------------------------------------- movie output

void ViewSlideShow::ExportMovie() {
  CDreampaintboxDoc* doc = view_.Doc();
  if (!doc || Open()) return;
  view_.StopThumbnailThread();
  if (!host_) host_ = std::make_unique<DocumentSlideHost>(doc->Core());
  host_->TakeSettings();
  const SlideShowSettings& settings = host_->Settings();
  ConfigBlock& config = doc->Core().Environment().Config();

  // The music at its stored path, else under the slide-show resources;
  // the movie's options only when one of them has sound.
  avi_.musicAvailable = false;
  std::string music;
  if (settings.useMusic) {
    // The length is bounded by the field's size, so a path that fills the field without a
    // terminator is not read past its end.
    const std::string stored(settings.musicPath, strnlen(settings.musicPath, sizeof settings.musicPath));
    // The stored path is tried first and the first one with sound wins. A stored "a.mp3" is looked
    // for as given, then as "/a.mp3" after the resource folder.
    for (const std::string& path : {stored, host_->SlideResourceFolder() + "/" + stored}) {
      if (stored.empty() || !ProbeMovieSound(path)) continue;
      music = path;
      break;
    }
    if (!music.empty()) {
      avi_.musicAvailable = true;
      CDlgSlideAVI options(&config, &avi_, view_.TopWindow());
      // Cancelling here gives up the export before a file is chosen.
      if (options.DoModal() != qxui::kIdOk) return;
    }
  }

  SlideMovieRequest request;
  if (!ChooseMovieFile("新しいスライドショー動画", &movieFilter_, &request.path, &request.format)) return;
  // This follows the setting alone. If no playable file was found it can be true while musicPath
  // is empty.
  request.music = settings.useMusic != 0;
  request.musicPath = music;
  request.choice =
      SlideMovieChoice{config.slideMovieLengthRule, config.slideMovieNoSlideLoop, config.slideMovieNoMusicLoop};
  request.options = ShowOptions(config);
  CDreampaintboxApp* app = TheApp();
  request.settings = MovieSettingsOf(config, doc->Core().Environment().Config1(), app ? &app->config1Tail : nullptr);
  request.seed = qx::TickCount();
  int32_t current;
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    current = doc->Core().currentItem;
  }
  DocumentSlideHost& host = *host_;
  std::string failure;
  // Only a finished movie ends the dialog as done; a stop or a failure
  // closes it.
  RunUnderProgress(
      view_.TopWindow(), kSlideMovieProgressText,
      [&](CDlgProgress1& dialog) {
        DialogCreatorProgress progress(dialog);
        SlideMovieRun run(host, request, progress);
        // The flag is raised only if it is still 0, so a stop the user has already asked for is
        // not overwritten.
        if (run.Run() == MovieWriteResult::kWritten && dialog.stopFlag.load() == 0) dialog.stopFlag = 1;
        // Copied out because run ends with this function, while the message is shown after the
        // progress dialog has gone.
        failure = run.FailureText();
      },
      [](CDlgProgress1& dialog) { dialog.PostMessage(qxui::kWmClose); });
  if (!failure.empty()) qxui::MessageBox(failure, qxui::kMbOk | qxui::kMbIconError);
  // Done after success, stop and failure alike, so the view ends on the item it had before the
  // export.
  doc->Core().GoToItem(current);
  doc->Core().UpdateTitle();
}

}  // namespace qx::picture
