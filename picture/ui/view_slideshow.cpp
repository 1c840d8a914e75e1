// The view's slide show: Ctrl+P (kSlideShow) plays the list in the view on the
// show's timer thread; kSlideShowToTemporary renders every frame of the show into PNG
// temporary items of the list on a worker under the progress dialog; kSlideShowToMovie
// writes the show with its music as a movie on a worker under it.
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
#include "platform/time.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

constexpr const char* kTempFileProgressText = "スライドショー一時ファイル作成中";
constexpr const char* kFrameWriteFailedText = "書き込みに失敗しました";

SlideShowOptions ShowOptions(const ConfigBlock& c) {
  SlideShowOptions o;
  o.loop = c.slideLoop != 0;
  o.shuffle = c.slideShuffle != 0;
  o.selectedOnly = c.slideSelectedOnly != 0;
  return o;
}

}  // namespace

void CDreampaintboxView::RegisterSlideShowCommands() {
  auto state = [this](qxui::CmdUI& ui) {
    CDreampaintboxDoc* doc = Doc();
    ui.Enable(doc && CommandStateOf(ui.id, doc->Navigation().Facts()).enabled);
  };
  OnCommand(cmd::kSlideShow, [this] {
    CDreampaintboxDoc* doc = Doc();
    if (!doc || doc->AssignCommandToExtBar(cmd::kSlideShow)) return;
    if (SlideShowRunning())
      RequestSlideShowStop();
    else
      StartSlideShow();
  });
  qxui::CommandTarget::OnUpdate(cmd::kSlideShow, state);
  OnCommand(cmd::kSlideShowToTemporary, [this] {
    CDreampaintboxDoc* doc = Doc();
    if (!doc || doc->AssignCommandToExtBar(cmd::kSlideShowToTemporary)) return;
    OutputSlideShowToTempFiles();
  });
  qxui::CommandTarget::OnUpdate(cmd::kSlideShowToTemporary, state);
  OnCommand(cmd::kSlideShowToMovie, [this] {
    CDreampaintboxDoc* doc = Doc();
    if (!doc || doc->AssignCommandToExtBar(cmd::kSlideShowToMovie)) return;
    ExportSlideShowMovie();
  });
  qxui::CommandTarget::OnUpdate(cmd::kSlideShowToMovie, state);
}

bool CDreampaintboxView::SlideShowRunning() const {
  return slideShow_ && slideShow_->Running();
}

bool CDreampaintboxView::SlideShowOpen() const {
  return slideShow_ && slideShow_->Open();
}

bool CDreampaintboxView::SlideShowShowing(int32_t* itemIndex, int32_t* slideNumber) const {
  return slideShow_ && slideShow_->Showing(itemIndex, slideNumber);
}

bool CDreampaintboxView::StartSlideShow() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc || SlideShowOpen() || animating_) return false;
  StopThumbnailThread();
  if (!slideHost_) slideHost_ = std::make_unique<DocumentSlideHost>(*doc);
  slideHost_->TakeSettings();
  if (!slideShow_) slideShow_ = std::make_unique<SlideShowLiveDriver>(*slideHost_);
  const SlideShowSettings& settings = slideHost_->Settings();
  const int32_t w = std::max(settings.outputWidth, 1), h = std::max(settings.outputHeight, 1);

  // The document's picture buffer becomes the show's frame: opaque black
  // until the first frame is composed.
  PictureRecord frame;
  frame.bytes.reset(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]);
  if (!frame.bytes) return false;
  frame.width = w;
  frame.height = h;
  std::fill_n(frame.pixels(), size_t(w) * size_t(h), 0xFF000000u);
  slideStarting_.store(true);
  uint32_t* pixels = frame.pixels();
  {
    qx::MutexLock lock(doc->DocumentMutex());
    doc->edit = std::move(frame);
  }
  anchorX_ = w / 2;
  anchorY_ = h / 2;

  SlideShowCallbacks callbacks;
  callbacks.invalidate = [this] { Invalidate(); };
  callbacks.postEnd = [this] { PostMessage(kWmSlideShowEnd); };
  callbacks.prefetch = [doc](int32_t index) { doc->PrefetchItem(index); };
  callbacks.slideChanged = [this, doc] { PostCall([doc] { doc->UpdateTitle(); }); };
  callbacks.startMusic = [doc](const std::string& path, int32_t offsetMs) {
    return doc->Music().StartBgm(path, offsetMs) != 0;
  };
  callbacks.rewindMusicAtEnd = [doc] { doc->Music().RewindBgmAtEnd(); };
  callbacks.stopMusic = [doc] { doc->Music().StopBgm(); };
  const bool started = slideShow_->StartSlideShow(pixels, ShowOptions(doc->Environment().Config()), qx::TickCount(),
                                                  std::move(callbacks), true);
  if (!started) {
    slideStarting_.store(false);
    doc->ShowCurrentItem(1);
    return false;
  }
  // No files are taken in by dropping while the show plays.
  DragAcceptFiles(false);
  if (auto* frameWindow = dynamic_cast<CMainFrame*>(TopWindow())) frameWindow->SetSlideShowStrip(true);
  OnUpdate(nullptr, 0);
  doc->UpdateTitle();
  slideStarting_.store(false);
  Invalidate();
  return true;
}

void CDreampaintboxView::RequestSlideShowStop() {
  if (slideShow_) slideShow_->RequestSlideShowStop();
}

void CDreampaintboxView::StopSlideShowThenClose() {
  closeAfterShow_ = true;
  RequestSlideShowStop();
}

void CDreampaintboxView::OnSlideShowEnd() {
  if (!SlideShowOpen()) return;
  // The timer thread is joined first: nothing composes into the buffer
  // the current item's picture replaces below.
  const int32_t shown = slideShow_->OnSlideShowEnd();
  DragAcceptFiles(true);
  if (auto* frameWindow = dynamic_cast<CMainFrame*>(TopWindow())) frameWindow->SetSlideShowStrip(false);
  CDreampaintboxDoc* doc = Doc();
  if (doc && doc->ValidIndex(shown))
    doc->GoToItem(shown);
  else if (doc)
    doc->ShowCurrentItem(1);
  if (doc) doc->UpdateTitle();
  if (closeAfterShow_) {
    closeAfterShow_ = false;
    TopWindow()->PostMessage(qxui::kWmClose);
  }
}

bool CDreampaintboxView::BeginSlidePaint() {
  if (!SlideShowOpen()) return true;
  if (slideStarting_.load()) return false;
  return slideShow_->BeginPaint();
}

void CDreampaintboxView::EndSlidePaint() {
  if (!SlideShowOpen()) return;
  slideFramesDrawn_.fetch_add(1);
  slideShow_->EndPaint();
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
  engine.options = ShowOptions(doc.Environment().Config());
  engine.BuildStepAssignment(qx::TickCount());
  const int32_t frames = engine.SlideShowFrameCount();
  if (!engine.StartSlideShowOutput()) return;
  const int32_t w = engine.Width(), h = engine.Height();
  bool failed = false;
  engine.RunSimulatedClock(frames, nullptr, [&](const uint32_t* frame, int32_t position) {
    if (progress.StopRequested()) return false;
    const std::string path = doc.NewTempFilePath() + ".png";
    if (!doc.SaveImageFile(path, kImageFormatPNG, frame, w, h)) {
      failed = true;
      return false;
    }
    doc.AppendTempFile(path);
    progress.SetPos(position);
    return true;
  });
  engine.EndSlideShowOutput();
  if (failed) doc.Host().PostToUi([&doc] { doc.Host().ShowError(kFrameWriteFailedText); });
}

}  // namespace

void CDreampaintboxView::OutputSlideShowToTempFiles() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc || SlideShowOpen()) return;
  StopThumbnailThread();
  if (!slideHost_) slideHost_ = std::make_unique<DocumentSlideHost>(*doc);
  slideHost_->TakeSettings();
  int32_t before, current;
  {
    qx::MutexLock lock(doc->DocumentMutex());
    before = doc->itemCount;
    current = doc->currentItem;
  }
  DocumentSlideHost& host = *slideHost_;
  RunUnderProgress(TopWindow(), kTempFileProgressText,
                   [doc, &host](CDlgProgress1& progress) { SlideShowTempFileThread(*doc, host, progress); });
  doc->GoToItem(doc->Environment().Config().appendOpened ? current : before);
  doc->UpdateTitle();
}

// ---------------------------------------------------------------- movie output

void CDreampaintboxView::ExportSlideShowMovie() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc || SlideShowOpen()) return;
  StopThumbnailThread();
  if (!slideHost_) slideHost_ = std::make_unique<DocumentSlideHost>(*doc);
  slideHost_->TakeSettings();
  const SlideShowSettings& settings = slideHost_->Settings();
  ConfigBlock& config = doc->Environment().Config();

  // The music at its stored path, else under the slide-show resources;
  // the movie's options only when one of them has sound.
  slideAvi_.musicAvailable = false;
  std::string music;
  if (settings.useMusic) {
    const std::string stored(settings.musicPath, strnlen(settings.musicPath, sizeof settings.musicPath));
    for (const std::string& path : {stored, slideHost_->SlideResourceFolder() + "/" + stored}) {
      if (stored.empty() || !ProbeMovieSound(path)) continue;
      music = path;
      break;
    }
    if (!music.empty()) {
      slideAvi_.musicAvailable = true;
      CDlgSlideAVI options(&config, &slideAvi_, TopWindow());
      if (options.DoModal() != qxui::kIdOk) return;
    }
  }

  SlideMovieRequest request;
  if (!ChooseMovieFile("新しいスライドショー動画", &slideMovieFilter_, &request.path, &request.format)) return;
  request.music = settings.useMusic != 0;
  request.musicPath = music;
  request.choice =
      SlideMovieChoice{config.slideMovieLengthRule, config.slideMovieNoSlideLoop, config.slideMovieNoMusicLoop};
  request.options = ShowOptions(config);
  CDreampaintboxApp* app = TheApp();
  request.settings = MovieSettingsOf(config, doc->Environment().Config1(), app ? &app->config1Tail : nullptr);
  request.seed = qx::TickCount();
  int32_t current;
  {
    qx::MutexLock lock(doc->DocumentMutex());
    current = doc->currentItem;
  }
  DocumentSlideHost& host = *slideHost_;
  std::string failure;
  // Only a finished movie ends the dialog as done; a stop or a failure
  // closes it.
  RunUnderProgress(
      TopWindow(), kSlideMovieProgressText,
      [&](CDlgProgress1& dialog) {
        DialogCreatorProgress progress(dialog);
        SlideMovieRun run(host, request, progress);
        if (run.Run() == MovieWriteResult::kWritten && dialog.stopFlag.load() == 0) dialog.stopFlag = 1;
        failure = run.FailureText();
      },
      [](CDlgProgress1& dialog) { dialog.PostMessage(qxui::kWmClose); });
  if (!failure.empty()) qxui::MessageBox(failure, qxui::kMbOk | qxui::kMbIconError);
  doc->GoToItem(current);
  doc->UpdateTitle();
}

}  // namespace qx::picture
