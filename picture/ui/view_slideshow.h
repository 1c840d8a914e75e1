// The view's slide show: Ctrl+P (kSlideShow) plays the list in the view on
// the show's timer thread; kSlideShowToTemporary renders every frame of the
// show into PNG temporary items of the list on a worker under the progress
// dialog; kSlideShowToMovie writes the show with its music as a movie on a
// worker under it. A part the view holds (SlideShow()): the document is the
// engine's host, the driver's timer thread composes into the document's
// picture buffer, and the drawing is held off while a show starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "picture/ui/slide_dialogs.h"

namespace qx::picture {

class CDreampaintboxView;
class DocumentSlideHost;
class SlideShowLiveDriver;

class ViewSlideShow {
 public:
  explicit ViewSlideShow(CDreampaintboxView& view);
  ~ViewSlideShow();
  ViewSlideShow(const ViewSlideShow&) = delete;
  ViewSlideShow& operator=(const ViewSlideShow&) = delete;

  // The three commands, registered on the view.
  void RegisterCommands();
  // From the start until the end message was handled (the drawing then
  // shows the show's frames; the list is not shown).
  bool Running() const;
  bool Open() const;
  bool Showing(int32_t* itemIndex, int32_t* slideNumber) const;
  // Plays the document's files (or the selected ones) from the current
  // item in the view at the show's output size: the document's picture
  // buffer is the frame the show's timer thread composes into. False, with
  // nothing changed, when there is nothing to show.
  bool Start();
  // A running show ends at its next frame period.
  void RequestStop();
  // The frame's close during a show: the show is asked to stop, and its end
  // closes the frame again.
  void StopThenClose();
  // kWmSlideShowEnd: the show's buffers go and the slide it showed becomes
  // the current item.
  void OnEnd();
  // The paint of a show's frame: false when the frame is not to be drawn
  // now (the last client picture is shown again).
  bool BeginPaint();
  void EndPaint();
  // The show's frames drawn so far (tests).
  int32_t FramesDrawn() const { return framesDrawn_.load(); }
  // Every frame of the show as a PNG temporary item at the end of the list,
  // under the progress dialog; then the first one written (or, when opened
  // files go to the end of the list, the item current before) is shown.
  void OutputToTempFiles();
  // The show with its background music as a QXV, WMV, AVI or MP4 movie
  // (dialog 181 when the music is found, then the save chooser), written
  // under the progress dialog; then the item current before is shown again.
  void ExportMovie();
  // The driver's timer ends (before the window its callbacks reach).
  void EndDriver();

 private:
  CDreampaintboxView& view_;
  std::unique_ptr<DocumentSlideHost> host_;
  std::unique_ptr<SlideShowLiveDriver> driver_;
  std::atomic<bool> starting_{false};
  bool closeAfterShow_ = false;
  std::atomic<int32_t> framesDrawn_{0};
  // 181's state and the movie save chooser's filter chosen last.
  SlideAviState avi_;
  int movieFilter_ = 1;
};

}  // namespace qx::picture
