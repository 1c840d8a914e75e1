// CQXVEditDoc: the cutter's one document. It owns the three readers through
// which movies are probed and played (the system movie reader, the QXV movie
// engine and the media reader), the overlay entries and the zoom regions,
// decides how a file is read, and hands the view the description of each new
// item; it holds the current transition while the view shows one. The cut
// list itself lives in the view.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cutter/core/cut_list.h"
#include "cutter/core/movie_list.h"
#include "cutter/core/overlay.h"
#include "cutter/export/audio_track_mixer.h"
#include "cutter/export/item_reader.h"
#include "cutter/export/transition.h"
#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/sync.h"
#include "ui/frame.h"

namespace qx::cutter {

class CQXVEditView;

inline constexpr const char* kUnreadableText = "以下のファイルは本ソフトでは扱えません\n\n%s";

// A short-lived reader of one item for the seek preview (a transition item's
// reader holds its own transition).
struct PreviewReader {
  int32_t index = -1;
  int32_t kind = 0;
  std::unique_ptr<CMfReader> mf;
  std::unique_ptr<CMovieFile> movie;
  std::unique_ptr<CDShowReader> dshow;
  std::unique_ptr<ItemReader> reader;
};

class CQXVEditDoc : public qxui::Document {
 public:
  CQXVEditDoc();
  ~CQXVEditDoc() override;

  bool OnNewDocument() override;
  void OnCloseDocument() override;

  CQXVEditView* View() const;

  // Replaces the cut list by one movie; a file no reader takes is refused
  // with kUnreadableText and leaves the list empty.
  void OpenMovie(const std::string& path);
  // Appends one movie (on an empty list: OpenMovie), probing with readers of
  // its own so that the open readers and the playback are left alone; a
  // refused file leaves the list as it was.
  void AddMovie(const std::string& path);

  // The reader of an item kind (1 .. 5); null for any other kind.
  ItemReader* ReaderFor(int32_t kind);
  // Deletes the current transition and makes the one of list item index
  // (a transition) its current transition; its reader, or null when the
  // transition cannot be made.
  ItemReader* OpenTransition(const CutList& list, int32_t index);
  // The current transition, null when none.
  CCutTransition* CurrentTransition() const { return transitionReader_.Transition(); }
  // Closes the readers and deletes the current transition.
  void CloseReaders();

  std::unique_ptr<PreviewReader> OpenPreviewReader(double t);
  // The frame at list time t, rows top-down and alpha 0xFF; empty when t is
  // not inside the reader's item.
  std::vector<uint32_t> GetPreviewFrame(PreviewReader* reader, int* width, int* height, double t);
  void FreePreviewReader(std::unique_ptr<PreviewReader> reader) { reader.reset(); }

  // ---- commands (doc_commands.cpp) ----
  // New: a movie chosen and opened as a new cut; the movies' own sound, no
  // overlays, no zoom regions, every adjustment reset.
  void NewCut();
  // Audio track mode off: the movies' own sound again (the tracks stay).
  void UseMovieSound();
  // Audio track mode on: the mixer's output (44100 Hz, 2 channels, 16 bits)
  // is the view's sound in place of the movies'; title is the caption's
  // tag, the loop length the mixer's total length.
  void UseAudioTracks(const std::string& title);
  // Switches the simple display on or off, keeping the normal and the
  // simple placement.
  void ToggleSimpleDisplay(CQXVEditView& view);
  void ResetAllAdjustments();
  // Gives the open readers the trimming of the settings.
  void ApplyCrop();
  // The remembered filter index of a file command's chooser (see chooserFilter_).
  int* ChooserFilter(int commandId);
  // Removes the current item with the transitions on either side of it.
  void RemoveCurrentItem();
  // Puts a transition of a chosen period and effect after the current item.
  void AddTransition();
  // Replaces the overlay set: pictures decoded, QXV movies opened on engines
  // of their own, the bar's marks redrawn.
  void SetOverlaySet(std::vector<TelopPicEntry> entries);
  // Replaces the zoom set and the bar's zoom marks.
  void SetZoomSet(std::vector<ZoomRegion> regions);
  // The cut as a movie list would store it.
  MovieList CurrentMovieList() const;
  // The save options, the chooser and the file; the list read from a file.
  void SaveMovieList();
  void LoadMovieList(const std::string& path);

  // Writes the picture of the current position to path as JPEG, PNG or BMP
  // (StillFormat); false when there is no picture or the file cannot be
  // written.
  bool SaveStillPicture(const std::string& path, int format);

  // The periods of the overlay entries as the control bar marks them.
  std::vector<OverlayMark> OverlayMarks() const;

  CDShowReader dshow;
  CMovieFile movie;
  CMfReader mf;
  // The extra audio tracks; gone first at exit (it reads into the view's ring).
  CAudioTrackMixer mixer;
  std::vector<TelopPicEntry> overlays;
  std::vector<ZoomRegion> zooms;
  // The speed change chosen for the last export (the format choice).
  int32_t speedChangeOn = 0, pitchCorrectionOn = 0;
  double speedFactor = 2.0;
  // The trimming and aspect switches as they were when the trimming dialog
  // opened (both are off while it is open).
  int32_t savedTrimming = 0, savedAspect = 0;

 private:
  void Refuse(const std::string& path);
  qx::Mutex ownLock_;
  // The filter each file command's chooser offers first: the one last chosen
  // there in this run (1-based, by command id).
  std::map<int, int> chooserFilter_;
  // The main window before the simple display.
  qxui::Rect normalRect_;
  bool normalMaximized_ = false;  // in place of the view's frame lock when there is no view
  std::unique_ptr<ItemReader> dshowReader_, movieReader_, mfReader_;
  TransitionItemReader transitionReader_;  // the current transition
};

}  // namespace qx::cutter
