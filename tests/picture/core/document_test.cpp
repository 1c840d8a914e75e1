// The picture document: the item array's steps, the title, the selection
// question, closing every item, opening, residency of every picture kind,
// spill files, the undo history (with and without the writer thread), its
// faults, and the read-ahead thread.
#include "picture/core/document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "picture/core/app_ids.h"
#include "picture/core/codec/picture_save.h"
#include "tests/common/picture_io/picture_io_test_util.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// The settings and the temporary folder of a test.
class DocEnvironment : public DocumentEnvironment {
 public:
  // Fills both settings blocks with the defaults for a 1024 x 768 screen and points the temporary
  // folder at the scratch directory. The slash is added because the path is handed over as a
  // folder prefix. The tail bytes are needed only for the call and are dropped. Tests change
  // config afterwards, and where a setting must hold from the start they do so before they build
  // the document.
  explicit DocEnvironment(const std::string& tag) : dir_(tag) {
    std::vector<uint8_t> tail;
    SetDefaultSettings(SettingsEnvironment{1024, 768, dir_.path() + "/"}, &config, &config1, &tail);
  }
  ConfigBlock& Config() override { return config; }
  // The counter is atomic, so calls from different threads never get the same number. The first
  // number is 0, which is why tests check a given spill number with >= 0 and an absent one with
  // -1.
  int32_t NewTempNumber() override { return tmp_++; }
  // The path is built anew at each call, so flipping failSpills affects spills whose path is asked
  // for later. The changed path lies in a subfolder that no test creates, so opening it for
  // writing fails like a disk fault.
  std::string SpillFile(int32_t n) const override {
    return dir_.path() + (failSpills ? "/missing/Tmp" : "/Tmp") + std::to_string(n) + ".tmp";
  }
  int32_t NewUndoNumber() override { return bin_++; }
  // The failure depends on the number, not on a switch: files numbered below failUndoFrom stay
  // readable while later ones cannot be written. A test can so break new undo steps and keep the
  // old ones.
  std::string UndoFile(int32_t n) const override {
    return dir_.path() + (n >= failUndoFrom ? "/missing/Bin" : "/Bin") + std::to_string(n) + ".bin";
  }
  std::string AppTitle() const override { return kAppTitle; }

  std::string File(const std::string& name) const { return dir_.File(name); }
  // The spill and undo files in the folder.
  std::vector<std::string> RawFiles() const {
    // Only names beginning with Tmp or Bin count, so pictures a test writes under other names do
    // not disturb the expected number of files. A picture named like Tmp90.png does count.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("Tmp", 0) == 0 || name.rfind("Bin", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ConfigBlock config{};
  ConfigBlock1 config1{};
  bool failSpills = false;
  // Undo files of this number on cannot be written.
  int32_t failUndoFrom = 1 << 30;
  // The number the next undo file will get. Assigning it to failUndoFrom makes each undo file from
  // now on fail and leaves those already written alone.
  int32_t NextUndoNumber() const { return bin_; }

 private:
  qxtest::ScratchDir dir_;
  // Spill and undo files are numbered separately, so Tmp0 and Bin0 can exist side by side.
  std::atomic<int32_t> tmp_{0};
  std::atomic<int32_t> bin_{0};
};

// Stands in for the window: the public fields are either answers the test sets beforehand or a
// record of what the document last told the frame. No locking is done, so a test reads them once
// no other thread can be calling.
class FakeViewFrame : public NullViewFrame {
 public:
  std::vector<int32_t> Selection() const override { return selection; }
  bool SlideShowShowing(int32_t* item, int32_t* slide) const override {
    // A negative showItem means that no slide show is running; the outputs are then left as they
    // were.
    if (showItem < 0) return false;
    *item = showItem;
    *slide = showSlide;
    return true;
  }
  int32_t ThumbnailLevel() const override { return level; }
  void SetPathToOpen(const std::string& path) override { opened = path; }
  void SetCaption(const std::string& caption) override { this->caption = caption; }
  void StopThumbnailThread() override { ++stops; }
  bool FrameMinimized() const override { return minimized; }
  bool FrameMaximized() const override { return maximized; }
  qx::Rect FrameRect() const override { return rect; }
  void RestoreNormalFrame(const qx::Rect& r, const BarsShown& bars, bool max) override {
    restoredTo = r;
    // Keeps only how many bars were asked for, not which ones. A test that cares about a single
    // bar has to look at the settings instead.
    restoredBars = bars.menuBar + bars.toolBar + bars.extToolBar + bars.statusBar + bars.pageBar;
    restoredMaximized = max;
  }

  std::vector<int32_t> selection;
  int32_t showItem = -1, showSlide = 0, level = 0, stops = 0;
  std::string opened, caption;
  bool minimized = false, maximized = false, restoredMaximized = false;
  // The corners are left, top, right, bottom: 10 to 810 and 20 to 620 give the 800 x 600 that the
  // placement test expects.
  qx::Rect rect{10, 20, 810, 620}, restoredTo;
  int restoredBars = -1;
};

// Compares sizes before bytes, so memcmp never runs past the smaller buffer. A record without
// pixels is equal to nothing, not even to another empty one, so a failed read cannot pass as a
// match.
bool Same(const PictureRecord& a, const PictureRecord& b) {
  return a.width == b.width && a.height == b.height && a.bytes && b.bytes &&
         std::memcmp(a.bytes.get(), b.bytes.get(), static_cast<size_t>(a.width) * a.height * 4) == 0;
}

// Makes a record with its own pixel buffer. Tests need this for states they compare later, because
// the edit buffer is replaced by the next edit or undo.
PictureRecord Copy(const PictureRecord& p) {
  PictureRecord c = Filled(p.width, p.height, 0);
  std::memcpy(c.bytes.get(), p.bytes.get(), static_cast<size_t>(p.width) * p.height * 4);
  return c;
}

// A PNG of w x h pixels of one colour plus the index, written by our saver.
std::string WritePng(const DocEnvironment& env, const std::string& name, int32_t w, int32_t h, uint32_t value) {
  const PictureRecord p = Filled(w, h, value | 0xFF000000u);
  // Sets the fourth byte of each pixel, the alpha, to full whatever the fill left there, so the
  // written picture is opaque and its colours come back unchanged.
  for (int32_t i = 0; i < w * h; ++i) p.bytes.get()[i * 4 + 3] = 0xFF;
  const std::string path = env.File(name);
  // An ASSERT cannot be used in a function that returns a value, so a failed save is noted here
  // and the test goes on with a path that may hold no picture.
  EXPECT_EQ(SaveImageFile(path, kImageFormatPNG, p.pixels(), w, h, 0xFFFFFF, 90), 1);
  return path;
}

// One edit of the current item as a tool makes it: the state before is
// pushed, the edit buffer changes, and is committed.
void Edit(PictureDocument& doc, const PictureRecord& next) {
  // The push must come first: it is given the edit buffer's own pixels, and the next line replaces
  // them. Pushed after that line, the undo step would hold the new picture instead of the old one.
  doc.Undo().PushUndo(doc.currentItem, doc.edit.pixels(), doc.edit.width, doc.edit.height);
  doc.edit = Copy(next);
  doc.CommitCurrentImage();
}

// Two 4 x 4 items; the first made resident and edited into the pixels given.
void EditFirstOfTwo(const DocEnvironment& env, PictureDocument& doc, const PictureRecord& edited) {
  doc.List().AppendItem(WritePng(env, "a.png", 4, 4, 0x111111), 0);
  doc.List().AppendItem(WritePng(env, "b.png", 4, 4, 0x222222), 0);
  // A failed ASSERT leaves only this helper, not the calling test, which would then go on without
  // the edit.
  ASSERT_TRUE(doc.GetPagePixels(0, 0, &doc.edit));
  Edit(doc, edited);
}

// ------------------------------------------------------------------ list

TEST(PictureDocumentCore, ItemArrayGrowsAndShrinksInStepsOfAThousand) {
  DocEnvironment env("doc_capacity");
  TestDocument doc(&env);
  struct Step {
    int32_t count;
    int32_t capacity;
  };
  const Step growth[] = {{1, 1000}, {1000, 1000}, {1001, 2000}};
  // The items are added on top of those of the step before, so the third step adds just one item,
  // the 1001st, and that one takes the capacity to 2000.
  for (const Step& s : growth) {
    while (doc.itemCount < s.count) doc.List().AppendItem("/x/" + std::to_string(doc.itemCount) + ".png", 0);
    EXPECT_EQ(doc.itemCapacity, s.capacity) << s.count;
  }
  const Step shrink[] = {{1000, 2000}, {999, 1000}, {1, 1000}, {0, 0}};
  for (const Step& s : shrink) {
    while (doc.itemCount > s.count) {
      // The shrink is called while itemCount still includes the item that leaves. Going from 1001
      // to 1000 therefore keeps 2000 slots, and the next removal, called at 1000, gives back the
      // second thousand. The call at count 1 releases the array altogether.
      doc.List().ShrinkItemArray();
      --doc.itemCount;
    }
    EXPECT_EQ(doc.itemCapacity, s.capacity) << s.count;
  }
  EXPECT_EQ(doc.items, nullptr);
  for (int i = 0; i < 4; ++i) doc.List().AppendItem("/x/" + std::to_string(i), 0);
  // The other items close the gap: 0 1 2 3 becomes 1 2 3 0. The second move then takes the last
  // item to index 1 and gives 1 0 2 3, so both directions are covered.
  doc.List().MoveItem(0, 3);
  EXPECT_EQ(doc.items[3].path, "/x/0");
  EXPECT_EQ(doc.items[0].path, "/x/1");
  doc.List().MoveItem(3, 1);
  EXPECT_EQ(doc.items[1].path, "/x/0");
  EXPECT_EQ(doc.items[2].path, "/x/2");
}

TEST(PictureDocumentCore, TitleInEveryMode) {
  DocEnvironment env("doc_title");
  TestDocument doc(&env);
  FakeViewFrame vf;
  doc.SetViewFrame(&vf);
  struct Case {
    int32_t count, current, viewMode, perPage, thumbPage, level, showItem;
    const char* title;
  };
  // Positions are shown from 1: current item 2 of 5 reads 3/5. The star stands for a modified item
  // and the # for one appended with the flag 1. In view mode 2 the total depends on the current
  // item too: four items read 2/3 at item 2 but 1/2 at item 1. In thumbnail mode 250 items at 100
  // a page make three pages, and an empty list still has one. The row at level 1 expects three
  // pages although perPage is 10.
  const Case cases[] = {
      {0, 0, 0, 100, 0, 0, -1, "Dreampaintbox"},
      {1, 0, 0, 100, 0, 0, -1, "a0.png - Dreampaintbox"},
      {5, 2, 0, 100, 0, 0, -1, "*#a2.png (3/5) - Dreampaintbox"},
      {5, 0, 0, 100, 0, 0, 2, "*#a2.png (1/5) - Dreampaintbox"},  // slide 0 of the show is item 2
      {4, 2, 2, 100, 0, 0, -1, "見開き表示 (2/3) - Dreampaintbox"},
      {4, 1, 2, 100, 0, 0, -1, "見開き表示 (1/2) - Dreampaintbox"},
      {0, 0, 2, 100, 0, 0, -1, "見開き表示 (0/0) - Dreampaintbox"},
      {250, 0, 1, 100, 1, 0, -1, "サムネイル表示 (2/3: 250ファイル) - Dreampaintbox"},
      {0, 0, 1, 100, 0, 0, -1, "サムネイル表示 (1/1: 0ファイル) - Dreampaintbox"},
      {250, 0, 1, 10, 0, 1, -1, "サムネイル表示-階層1 (1/3: 250ファイル) - Dreampaintbox"},
  };
  for (const Case& c : cases) {
    // Each row starts from an empty list; otherwise the items of the row before would add to the
    // count in the title.
    doc.List().CloseAllItems();
    for (int32_t i = 0; i < c.count; ++i) doc.List().AppendItem("/pictures/a" + std::to_string(i) + ".png", i == 2);
    // Only item 2 is ever flagged and modified, so rows that show another item prove that the
    // marks belong to the item shown and not to the document.
    if (c.count > 2) doc.items[2].modified = 1;
    doc.currentItem = c.current;
    env.config.viewMode = c.viewMode;
    env.config.thumbPerPage = c.perPage;
    doc.Thumbnails().thumbPage = c.thumbPage;
    vf.level = c.level;
    vf.showItem = c.showItem;
    doc.UpdateTitle();
    // The text sent to the frame and the text returned by Title must agree, so both are held
    // against the same row.
    EXPECT_EQ(vf.caption, c.title);
    EXPECT_EQ(doc.Title(), c.title);
  }
}

// The result is 1 only after a Yes. An empty selection and one that holds just the current item
// both give 0 without a box, so the caller then works on the current item alone.
TEST(PictureDocumentCore, AsksForTheSelectionOnlyWhenItHoldsAnotherItem) {
  DocEnvironment env("doc_selection");
  TestDocument doc(&env);
  FakeViewFrame vf;
  doc.SetViewFrame(&vf);
  for (int i = 0; i < 3; ++i) doc.List().AppendItem("/p/" + std::to_string(i), 0);
  doc.currentItem = 1;
  ScriptedHost& script = doc.Script();
  vf.selection = {};
  EXPECT_EQ(doc.AskApplyToSelection(), 0);
  vf.selection = {1};
  EXPECT_EQ(doc.AskApplyToSelection(), 0);
  EXPECT_TRUE(Boxes(script).empty());
  vf.selection = {1, 2};
  // Both answers are queued before the first question and are used in order, so the first call
  // gets Yes and the second No.
  script.AnswerMessageBox(kIdYes);
  script.AnswerMessageBox(kIdNo);
  EXPECT_EQ(doc.AskApplyToSelection(), 1);
  EXPECT_EQ(doc.AskApplyToSelection(), 0);
  const auto boxes = Boxes(script);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, kApplyToSelectionText);
  EXPECT_TRUE(boxes[0].question);
}

// A host that answers the document's questions from a script, keeps its
// messages, and runs what the document posts only when the test says so.
class ScriptHost : public DocumentHost {
 public:
  // Answers are taken from the front, one for each question. A question with no answer left fails
  // the test and counts as No; ADD_FAILURE does not leave the function, so the return after it is
  // needed.
  bool AskYesNo(const std::string& text) override {
    asked.push_back(text);
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    const bool yes = answers.front();
    answers.erase(answers.begin());
    return yes;
  }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void PostToUi(std::function<void()> task) override {
    // Tasks may be posted from the writer's thread while the test thread runs them, so the list is
    // touched only under this mutex.
    qx::MutexLock lock(mutex_);
    posted_.push_back(std::move(task));
  }
  bool IsUiThread() const override { return uiThread; }
  // Runs what was posted so far; the count.
  size_t RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
      qx::MutexLock lock(mutex_);
      // The list is swapped out under the lock and run after it is released. A task that posts
      // another one would otherwise wait for a lock its own thread holds; as it is, the new task
      // stays for the next call.
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }

  std::vector<bool> answers;
  std::vector<std::string> asked, errors;
  bool uiThread = true;

 private:
  qx::Mutex mutex_;
  std::vector<std::function<void()>> posted_;
};

// Every question and message of the document goes to its host: none opens
// a window of the interface layer, and a fault found off the interface
// thread waits for the host to run it there.
TEST(PictureDocumentCore, QuestionsAndMessagesGoThroughTheHost) {
  DocEnvironment env("doc_host");
  env.config.maxUndo = 1;
  // Declared outside the inner block, so the host outlives the document that points to it,
  // including whatever the document does while it is destroyed.
  ScriptHost host;
  // The host a document has when it is given none.
  ScriptedHost script;
  {
    TestDocument doc(&env, &host);
    EXPECT_EQ(&doc.Host(), &host);
    FakeViewFrame vf;
    doc.SetViewFrame(&vf);
    // The open test's failure.
    const std::string missing = env.File("missing.png");
    EXPECT_FALSE(doc.OnOpenDocument(missing));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find(missing), std::string::npos);
    // The selection question, answered Yes, then No.
    for (int i = 0; i < 2; ++i) doc.List().AppendItem(WritePng(env, std::to_string(i) + ".png", 3, 3, 0x202020), 0);
    // With both items selected, one of them differs from the current item whichever is current, so
    // the question has to be asked.
    vf.selection = {0, 1};
    host.answers = {true, false};
    EXPECT_EQ(doc.AskApplyToSelection(), 1);
    EXPECT_EQ(doc.AskApplyToSelection(), 0);
    EXPECT_EQ(host.asked, (std::vector<std::string>{kApplyToSelectionText, kApplyToSelectionText}));
    // Undo past the record asks before it goes back to the original.
    ASSERT_TRUE(doc.GetPagePixels(0, 0, &doc.edit));
    const PictureRecord original = Copy(doc.edit);
    // Three edits exceed the one step kept by maxUndo 1. The loop after this goes back without
    // questions until position 1; the step from there to the unedited picture passes over states
    // no longer held, and that is the step that asks.
    for (uint32_t k = 1; k <= 3; ++k) Edit(doc, Filled(3, 3, k << 24));
    while (doc.items[0].undoPos > 1) ASSERT_EQ(doc.Undo().UndoCurrentItem(), 1);
    host.asked.clear();
    host.answers = {true};
    EXPECT_EQ(doc.Undo().UndoCurrentItem(), 1);
    EXPECT_EQ(host.asked, std::vector<std::string>{kUndoBeforeRecordText});
    EXPECT_TRUE(Same(doc.edit, original));
    // Off the interface thread the views are left alone.
    const std::string caption = vf.caption;
    host.uiThread = false;
    doc.items[0].modified = 0;
    Edit(doc, Filled(3, 3, 0x7F000000u));
    EXPECT_EQ(vf.caption, caption);
    host.uiThread = true;
    // A spill that cannot be read is reported through what was posted.
    Edit(doc, Filled(3, 3, 0x11000000u));
    ASSERT_EQ(doc.LoadItem(1), 1);
    // The spill is on disk once the writer has taken it from its queue.
    doc.Undo().RawStore().WaitIdle();
    // The path is formed from the number the item got when it was spilled, so it can be asked for
    // only after item 1 has been loaded and item 0 has left memory.
    const std::string spill = env.SpillFile(doc.items[0].spillNumber);
    ASSERT_TRUE(std::filesystem::remove(spill));
    PictureRecord p;
    // The read still succeeds although the spill is gone: a placeholder picture is handed out, and
    // the loss is told only through the host.
    ASSERT_TRUE(doc.GetPagePixels(0, 0, &p));
    // The one error counted here is from the failed open at the start. The report of the lost
    // spill is posted even though the host says this is the interface thread, so it arrives only
    // with RunPosted.
    EXPECT_EQ(host.errors.size(), 1u) << "shown before the host ran it";
    EXPECT_EQ(host.RunPosted(), 1u);
    ASSERT_EQ(host.errors.size(), 2u);
    EXPECT_NE(host.errors[1].find(spill), std::string::npos);
  }
  // This host was never given to the document. Pumping it first lets anything posted to it appear,
  // so an empty list afterwards means that nothing got past the document's own host.
  script.Pump();
  EXPECT_TRUE(Boxes(script).empty()) << "the interface layer opened a box";
}

// A commit on a worker changes the item but leaves the caption and the
// views to the interface thread.
TEST(PictureDocumentCore, CommitsOfWorkersLeaveTheViewsAlone) {
  DocEnvironment env("doc_worker_commit");
  TestDocument doc(&env);
  FakeViewFrame vf;
  doc.SetViewFrame(&vf);
  doc.List().AppendItem(WritePng(env, "a.png", 4, 4, 0x111111), 0);
  std::thread worker([&] {
    // The lock covers the load and the edit together, so no other thread can change the edit
    // buffer between them.
    qx::MutexLock lock(doc.DocumentMutex());
    doc.GetPagePixels(0, 0, &doc.edit);
    Edit(doc, Filled(4, 4, 9));
  });
  // After the join nothing else touches the document, so the checks below need no lock.
  worker.join();
  EXPECT_EQ(doc.items[0].modified, 1);
  EXPECT_EQ(vf.caption, "");
  // The same refresh called from the interface thread brings the caption up to date, star
  // included, which shows that the worker's change was recorded and only its display put off.
  doc.RefreshViews(0);
  EXPECT_EQ(vf.caption, "*a.png - Dreampaintbox");
}

TEST(PictureDocumentCore, WindowPlacementOnClose) {
  DocEnvironment env("doc_placement");
  TestDocument doc(&env);
  FakeViewFrame vf;
  doc.SetViewFrame(&vf);
  ConfigBlock& c = env.config;
  // Minimised: nothing is saved.
  c.windowX = 1;
  vf.minimized = true;
  doc.Windows().SaveWindowPlacement();
  EXPECT_EQ(c.windowX, 1);
  vf.minimized = false;
  // Full screen: the bars shown before come back, the rectangle is not saved.
  c.fullScreen = 1;
  c.showStatusBar = 0;
  c.showToolBar = 0;
  // Only the status bar is remembered as shown. The tool bar stays 0 after the call, so the
  // settings are taken from the remembered bars and not simply all switched on.
  doc.Windows().fullScreenBars.statusBar = 1;
  doc.Windows().SaveWindowPlacement();
  EXPECT_EQ(c.fullScreen, 0);
  EXPECT_EQ(c.showStatusBar, 1);
  EXPECT_EQ(c.showToolBar, 0);
  // Still the value set at the top: leaving full screen must not store the screen-sized rectangle
  // as the normal window.
  EXPECT_EQ(c.windowX, 1);
  // Normal view: the rectangle, unless maximised.
  doc.Windows().SaveWindowPlacement();
  // The call before ended full screen and cleared its setting, so this second call, with nothing
  // else changed, takes the normal path and stores the frame rectangle. The width is 810 - 10 =
  // 800 and the height 620 - 20 = 600.
  EXPECT_EQ(c.windowMaximized, 0);
  EXPECT_EQ(c.windowX, 10);
  EXPECT_EQ(c.windowY, 20);
  EXPECT_EQ(c.windowWidth, 800);
  EXPECT_EQ(c.windowHeight, 600);
  // Simple view: its own rectangle, then the normal window comes back.
  c.simpleView = 1;
  vf.maximized = false;
  // Deliberately unlike the frame's current rectangle, so the test can tell the two apart: the
  // current one goes to the simple view's settings, and this one goes back to the frame.
  doc.Windows().normalRect = {5, 6, 105, 206};
  doc.Windows().normalMaximized = 1;
  doc.Windows().simpleViewBars = BarsShown{1, 1, 0, 0, 1};
  doc.Windows().SaveWindowPlacement();
  EXPECT_EQ(c.simpleWindowX, 10);
  EXPECT_EQ(c.simpleWindowWidth, 800);
  EXPECT_EQ(vf.restoredTo, (qx::Rect{5, 6, 105, 206}));
  // Three of the five flags in simpleViewBars are set. The fake keeps only their sum, so the page
  // bar is checked through the settings below.
  EXPECT_EQ(vf.restoredBars, 3);
  EXPECT_TRUE(vf.restoredMaximized);
  // The maximised state comes from normalMaximized, although the frame itself reports false while
  // the simple view is open.
  EXPECT_EQ(c.windowMaximized, 1);
  EXPECT_EQ(c.simpleView, 0);
  EXPECT_EQ(c.showPageBar, 1);
}

// Opening checks only that the path can be read and then hands it to the frame. A folder and a
// text file pass as well, so whether something is a picture has to be decided later.
TEST(PictureDocumentCore, OpeningTestsThePathForReading) {
  DocEnvironment env("doc_open");
  TestDocument doc(&env);
  FakeViewFrame vf;
  doc.SetViewFrame(&vf);
  ScriptedHost& script = doc.Script();
  const std::string missing = env.File("none.png");
  EXPECT_FALSE(doc.OnOpenDocument(missing));
  ASSERT_EQ(Boxes(script).size(), 1u);
  EXPECT_NE(Boxes(script)[0].text.find(missing), std::string::npos);
  EXPECT_EQ(vf.opened, "");

  const std::string folder = env.File("folder");
  std::filesystem::create_directory(folder);
  EXPECT_TRUE(doc.OnOpenDocument(folder));
  EXPECT_EQ(vf.opened, folder);
  const std::string text = env.File("notes.txt");
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before it is opened below.
  std::ofstream(text) << "not a picture";
  EXPECT_TRUE(doc.OnOpenDocument(text));
  EXPECT_EQ(vf.opened, text);
  // Boxes keeps what was shown earlier too, so a count of one means that the two successful opens
  // added nothing.
  EXPECT_EQ(Boxes(script).size(), 1u);
}

// ------------------------------------------------------------------ residency

// The fixtures of every kind, made by ImageMagick (the animated cursor by
// our own writer: ImageMagick writes none).
struct KindFixtures {
  std::string gif, ico, ani, png;
};

// The largest byte difference between a page and ImageMagick's R, G, B, A
// reading, where pixels both hold fully transparent count equal whatever
// their colour; -1 for other sizes. *where: the first pixel that differs.
int PageDifference(const PictureRecord& page, const std::vector<uint8_t>& rgba, std::string* where) {
  if (rgba.size() != static_cast<size_t>(page.width) * page.height * 4) return -1;
  int worst = 0;
  for (int32_t i = 0; i < page.width * page.height; ++i) {
    const uint32_t ours = page.pixels()[i];
    // Puts ImageMagick's R, G, B, A bytes in the order of a page pixel, alpha in the top byte,
    // then red, green and blue, so the two can be compared as numbers and channel by channel.
    const uint32_t theirs = uint32_t(rgba[i * 4 + 3]) << 24 | uint32_t(rgba[i * 4]) << 16 |
                            uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2];
    // The colour under a fully transparent pixel is not visible and may differ between the two
    // readers, so it is not compared when both alphas are 0.
    if (ours == theirs || (ours >> 24 == 0 && theirs >> 24 == 0)) continue;
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(int((ours >> shift) & 0xFF) - int((theirs >> shift) & 0xFF)));
    // Only the first difference is described, since a caller may pass the same string again; an
    // empty string on entry is what makes it the first.
    if (where->empty()) {
      char text[96];
      std::snprintf(text, sizeof text, "(%d, %d): %08X, ImageMagick %08X", i % page.width, i / page.width, ours,
                    theirs);
      *where = text;
    }
  }
  return worst;
}

KindFixtures MakeKinds(const DocEnvironment& env) {
  KindFixtures f;
  f.gif = env.File("anim.gif");
  f.ico = env.File("multi.ico");
  f.png = env.File("plain.png");
  f.ani = env.File("walk.ani");
  // The first frame fills the 24 x 18 screen, and the others are smaller and placed at offsets.
  // They use the disposal kinds none, background and previous, so a mistake in clearing or
  // restoring one frame shows up in the pages after it.
  EXPECT_TRUE(
      qxtest::Convert("-dispose none -size 24x18 xc:red -set page 24x18+0+0 \\( -size 10x8 xc:blue -set page "
                      "+3+2 -set dispose background \\) \\( -size 8x6 xc:lime -set page +12+9 -set dispose "
                      "previous \\) \\( -size 6x6 xc:yellow -set page +1+10 \\) -loop 0 '" +
                      f.gif + "'"));
  // The exclamation mark forces the exact size instead of keeping the proportions. The two images
  // differ in size, so the test can tell which one a page came from.
  EXPECT_TRUE(qxtest::Convert("src.png -resize 32x32! \\( src.png -resize 16x16! \\) -alpha off '" + f.ico + "'"));
  EXPECT_TRUE(qxtest::Convert("src.png -alpha off '" + f.png + "'"));
  CAniCursor ani;
  for (int i = 0; i < 2; ++i) {
    ani.AddFrame();
    // Each frame has its own opaque colour: 0x3040 for the first and 0x6080 for the second. The
    // residency test looks for the second to be sure that page 1 is not frame 0.
    std::vector<uint32_t> px(32 * 32, 0xFF000000u | static_cast<uint32_t>(0x3040 * (i + 1)));
    ani.SetFramePixels(i, px.data());
    ani.SetFrameDepth(i, 32);
  }
  // The counts, the sequence and the rates are set by hand and must agree with the two frames
  // added above.
  ani.header.frames = 2;
  ani.header.steps = 2;
  ani.stepCount = 2;
  ani.sequence = {0, 1};
  ani.rates = {10, 10};
  EXPECT_EQ(ani.Save(f.ani), 0);
  return f;
}

TEST(PictureDocumentResidency, PagesOfEveryKindAndRequestsOutOfRange) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  DocEnvironment env("doc_kinds");
  const KindFixtures f = MakeKinds(env);
  TestDocument doc(&env);
  // The order fixes the indexes used below: 0 is the GIF, 1 the icon, 2 the animated cursor and 3
  // the plain picture.
  for (const std::string& p : {f.gif, f.ico, f.ani, f.png}) doc.List().AppendItem(p, 0);

  // GIF pages: composed onto the screen as ImageMagick coalesces them.
  std::vector<uint8_t> coalesced;
  ASSERT_TRUE(qxtest::ImageMagickRgba(f.gif, &coalesced, "-coalesce"));
  PictureRecord page;
  ASSERT_TRUE(doc.GetPagePixels(0, 0, &page));
  EXPECT_EQ(doc.items[0].pageCount, 4);
  // The GIF's pages are all readable here and the field is still 1, so this value alone does not
  // tell that an item shows the placeholder.
  EXPECT_EQ(doc.items[0].loadError, 1);
  const size_t frameBytes = 24 * 18 * 4;
  // The frames lie one after another without headers: 24 * 18 * 4 is 1728 bytes each, 6912 for the
  // four. Frame k therefore starts at k * 1728. A wrong size would put the slices below out of
  // range, so the test stops here.
  ASSERT_EQ(coalesced.size(), 4 * frameBytes);
  for (int32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(doc.GetPagePixels(0, k, &page));
    ASSERT_EQ(page.width, 24);
    ASSERT_EQ(page.height, 18);
    std::vector<uint8_t> frame(coalesced.begin() + k * frameBytes, coalesced.begin() + (k + 1) * frameBytes);
    std::string where;
    EXPECT_EQ(PageDifference(page, frame, &where), 0) << where;
  }
  // Bare frames with noGifScreenCompose.
  env.config.noGifScreenCompose = 1;
  // The setting acts on the next request although the GIF has been read before. Page 1 is now the
  // bare 10 x 8 blue frame, without the screen or its offset.
  ASSERT_TRUE(doc.GetPagePixels(0, 1, &page));
  EXPECT_EQ(page.width, 10);
  EXPECT_EQ(page.height, 8);
  EXPECT_EQ(page.pixels()[0] & 0xFFFFFF, 0x0000FFu);
  // Set back before the current page is checked, because that check expects the full 24 x 18
  // screen.
  env.config.noGifScreenCompose = 0;

  // The current page of the current item becomes the edit buffer.
  doc.currentItem = 0;
  doc.SetCurrentPage(2);
  EXPECT_EQ(doc.items[0].currentPage, 2);
  EXPECT_EQ(doc.CurrentPageCount(), 4);
  EXPECT_EQ(doc.edit.width, 24);
  EXPECT_EQ(doc.edit.pixels()[9 * 24 + 12] & 0xFFFFFF, 0x00FF00u) << "the lime frame at (12, 9)";

  // Icon images at their own sizes, as ImageMagick reads them.
  ASSERT_TRUE(doc.GetPagePixels(1, 1, &page));
  EXPECT_EQ(doc.items[1].pageCount, 2);
  // Asking for an icon page pushed the GIF out of memory. It was not edited, so it can be read
  // again from its own file.
  EXPECT_EQ(doc.items[0].loaded, 0) << "one item resident";
  EXPECT_EQ(page.width, 16);
  std::vector<uint8_t> icon;
  // The suffix picks the second image in the icon, the one that page 1 stands for.
  ASSERT_TRUE(qxtest::ImageMagickRgba(f.ico + "[1]", &icon));
  std::string where;
  EXPECT_EQ(PageDifference(page, icon, &where), 0) << where;

  // An animated cursor's page is its frame's first image.
  ASSERT_TRUE(doc.GetPagePixels(2, 1, &page));
  EXPECT_EQ(doc.items[2].pageCount, 2);
  ASSERT_EQ(page.width, 32);
  EXPECT_EQ(page.pixels()[0], 0xFF000000u | 0x6080u);

  // A plain picture is a copy.
  ASSERT_TRUE(doc.GetPagePixels(3, 0, &page));
  std::vector<uint8_t> plain;
  ASSERT_TRUE(qxtest::ImageMagickRgba(f.png, &plain));
  EXPECT_EQ(PageDifference(page, plain, &where), 0) << where;

  struct Out {
    int32_t index, page;
  };
  // Indexes and pages just below and just beyond the valid range: item 4 of four, page 4 of the
  // four-page GIF, page 1 of the plain picture and page 2 of the two-image icon.
  for (const Out o : {Out{-1, 0}, Out{4, 0}, Out{0, 4}, Out{0, -1}, Out{3, 1}, Out{1, 2}}) {
    SCOPED_TRACE(std::to_string(o.index) + "/" + std::to_string(o.page));
    EXPECT_FALSE(doc.GetPagePixels(o.index, o.page, &page));
    // The record still holds the picture of the last good read when the loop starts. A refused
    // request must empty it, or a caller that ignores the result would draw an old page.
    EXPECT_EQ(page.bytes, nullptr);
    EXPECT_EQ(page.width, 0);
    EXPECT_EQ(page.height, 0);
    EXPECT_FALSE(doc.PeekPagePixels(o.index, o.page, &page));
    EXPECT_EQ(page.bytes, nullptr);
  }
}

// Peeking at an item that is not resident reads it aside: the item stays unloaded with no picture
// attached, and the resident item is not pushed out. That makes it fit for readers that must not
// disturb the current item.
TEST(PictureDocumentResidency, PeekLeavesResidencyAsItWas) {
  DocEnvironment env("doc_peek");
  TestDocument doc(&env);
  doc.List().AppendItem(WritePng(env, "a.png", 8, 6, 0x102030), 0);
  doc.List().AppendItem(WritePng(env, "b.png", 5, 7, 0x405060), 0);
  ASSERT_EQ(doc.LoadItem(0), 1);
  PictureRecord p;
  ASSERT_TRUE(doc.PeekPagePixels(1, 0, &p));
  EXPECT_EQ(p.width, 5);
  EXPECT_EQ(doc.items[0].loaded, 1);
  EXPECT_EQ(doc.items[1].loaded, 0);
  EXPECT_EQ(doc.items[1].picture, nullptr);
  ASSERT_TRUE(doc.PeekPagePixels(0, 0, &p));
  EXPECT_EQ(p.width, 8);
  EXPECT_EQ(doc.items[0].loaded, 1);
}

// An edited item, another, and back: the spill file brings the edited
// pixels back exactly and the item is clean; with the writer held, before
// the file exists.
TEST(PictureDocumentResidency, EditedItemsComeBackFromTheirSpillFiles) {
  for (const int32_t lazy : {0, 1}) {
    SCOPED_TRACE(lazy);
    DocEnvironment env("doc_spill");
    env.config.lazyWrite = lazy;
    TestDocument doc(&env);
    doc.List().AppendItem(WritePng(env, "a.png", 9, 4, 0x111111), 0);
    doc.List().AppendItem(WritePng(env, "b.png", 3, 3, 0x222222), 0);
    ASSERT_TRUE(doc.GetPagePixels(0, 0, &doc.edit));
    // The size differs from the 9 x 4 file, so reading the original back instead of the spill
    // would be noticed by the size as well as by the pixels.
    const PictureRecord edited = Filled(7, 5, 0xAB000000u);
    Edit(doc, edited);
    EXPECT_EQ(doc.items[0].dirty, 1);
    EXPECT_EQ(doc.items[0].modified, 1);
    // The writer is held before the load that pushes item 0 out, so the spill is sure to be still
    // in the queue at the checks that follow.
    if (lazy) doc.Undo().RawStore().HoldWriter(true);
    ASSERT_EQ(doc.LoadItem(1), 1);
    EXPECT_EQ(doc.items[0].loaded, 0);
    ASSERT_GE(doc.items[0].spillNumber, 0);
    const std::string spill = env.SpillFile(doc.items[0].spillNumber);
    // Without the writer the file is written before LoadItem returns. With the writer held the
    // number is already given out, but no file exists yet, and the read below has to find the
    // pixels in the queue.
    EXPECT_EQ(std::filesystem::exists(spill), !lazy);
    PictureRecord back;
    ASSERT_TRUE(doc.GetPagePixels(0, 0, &back));
    EXPECT_TRUE(Same(back, edited));
    // Clean means that the spill already holds these pixels, so the item could leave memory again
    // without a new write. It stays modified, because the user's own file has not been changed.
    EXPECT_EQ(doc.items[0].dirty, 0);
    EXPECT_EQ(doc.items[0].loaded, 1);
    EXPECT_EQ(doc.items[0].modified, 1);
    EXPECT_EQ(doc.items[1].loaded, 0);
    // The writer has to be let go before WaitIdle, which waits for the queued spill to be written.
    if (lazy) doc.Undo().RawStore().HoldWriter(false);
    doc.Undo().RawStore().WaitIdle();
    // The spill holds bare pixels with no header: 7 * 5 * 4 = 140 bytes.
    EXPECT_EQ(std::filesystem::file_size(spill), 7u * 5 * 4);
  }
}

// A spill file that is gone shows the placeholder and is reported; a spill
// that cannot be written keeps the item resident and dirty.
TEST(PictureDocumentResidency, SpillFaultsLoseNothingSilently) {
  DocEnvironment env("doc_spill_fault");
  // Without the writer thread the failure is known inside LoadItem, so the item can be kept in
  // memory at once.
  env.config.lazyWrite = 0;
  TestDocument doc(&env);
  ScriptedHost& script = doc.Script();
  const PictureRecord edited = Filled(4, 4, 0x55000000u);
  EditFirstOfTwo(env, doc, edited);

  env.failSpills = true;
  // The load of item 1 succeeds all the same. Both items are then resident, because dropping item
  // 0 would lose the only copy of the edit.
  ASSERT_EQ(doc.LoadItem(1), 1);
  EXPECT_EQ(doc.items[0].loaded, 1);
  EXPECT_EQ(doc.items[0].dirty, 1);
  EXPECT_EQ(doc.items[0].spillNumber, -1);
  PictureRecord p;
  // A peek is used because it does not change which items are resident, and the state after the
  // failed spill is what is being checked.
  ASSERT_TRUE(doc.PeekPagePixels(0, 0, &p));
  EXPECT_TRUE(Same(p, edited));
  script.Pump();
  ASSERT_EQ(Boxes(script).size(), 1u);
  EXPECT_EQ(Boxes(script)[0].text.rfind("一時ファイルに書き込めませんでした", 0), 0u);

  env.failSpills = false;
  // Now that the folder can be written, the same item is spilled on a second try. This shows that
  // the failed attempt left it in a state from which it can still be saved.
  doc.UnloadItem(0);
  ASSERT_GE(doc.items[0].spillNumber, 0);
  const std::string spill = env.SpillFile(doc.items[0].spillNumber);
  ASSERT_TRUE(std::filesystem::remove(spill));
  // The read gives true with the placeholder in place of the edit; only loadError and the report
  // tell the caller that the pixels are gone.
  ASSERT_TRUE(doc.GetPagePixels(0, 0, &p));
  EXPECT_EQ(doc.items[0].loadError, 1);
  const PictureRecord placeholder = MakePlaceholder();
  EXPECT_TRUE(Same(p, placeholder));
  script.Pump();
  ASSERT_EQ(Boxes(script).size(), 2u);
  EXPECT_NE(Boxes(script)[1].text.find(spill), std::string::npos);
}

// With the writer, a spill that fails on the disk keeps its pixels: the item
// comes back from them, and the fault is reported once on the interface
// thread.
TEST(PictureDocumentResidency, FailedQueuedSpillsComeBackFromMemory) {
  DocEnvironment env("doc_spill_fault_lazy");
  env.config.lazyWrite = 1;
  TestDocument doc(&env);
  ScriptedHost& script = doc.Script();
  const PictureRecord edited = Filled(4, 4, 0x66000000u);
  EditFirstOfTwo(env, doc, edited);
  env.failSpills = true;
  ASSERT_EQ(doc.LoadItem(1), 1);
  // The opposite of the case without the writer: the item counts as unloaded once its pixels are
  // queued, before anyone knows that the write will fail.
  EXPECT_EQ(doc.items[0].loaded, 0);
  doc.Undo().RawStore().WaitIdle();
  EXPECT_EQ(doc.Undo().RawStore().FailedPaths().size(), 1u);
  // The fault is found on the writer's thread and reaches the interface thread later, so the test
  // keeps pumping until the box appears instead of checking once.
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    script.Pump();
    return Boxes(script).size() == 1;
  }));
  EXPECT_EQ(Boxes(script)[0].text.rfind("一時ファイルに書き込めませんでした", 0), 0u);
  PictureRecord back;
  ASSERT_TRUE(doc.GetPagePixels(0, 0, &back));
  EXPECT_TRUE(Same(back, edited));
  // The pixels kept after the failed write are the real ones, so this is not counted as a failed
  // load.
  EXPECT_EQ(doc.items[0].loadError, 0);
  script.Pump();
  EXPECT_EQ(Boxes(script).size(), 1u);
}

// The view's render thread peeks at pages while the interface thread moves
// between items and edits them.
TEST(PictureDocumentResidency, PeeksFromAnotherThreadWhileItemsChange) {
  DocEnvironment env("doc_threads");
  env.config.lazyWrite = 1;
  TestDocument doc(&env);
  for (int i = 0; i < 3; ++i) doc.List().AppendItem(WritePng(env, std::to_string(i) + ".png", 6, 6, 0x10101 * i), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> peeks{0};
  std::thread render([&] {
    while (!stop) {
      PictureRecord p;
      // The counter moves on only after a successful peek, so a failed one is tried again on the
      // same item. It also means that the ten peeks awaited below are ten pages really read.
      if (doc.PeekPagePixels(peeks % 3, 0, &p)) ++peeks;
    }
  });
  for (int round = 0; round < 30; ++round) {
    const int32_t i = round % 3;
    {
      // The current item and the edit buffer have to change together. Another thread that takes
      // this lock never sees the index of one item with the pixels of another.
      qx::MutexLock lock(doc.DocumentMutex());
      doc.currentItem = i;
      doc.GetPagePixels(i, 0, &doc.edit);
    }
    Edit(doc, Filled(6, 6, 0x1000u * round));
  }
  while (peeks < 10) std::this_thread::yield();
  stop = true;
  // The render thread is ended before the final comparison, so those reads run alone.
  render.join();
  for (int i = 0; i < 3; ++i) {
    PictureRecord p;
    ASSERT_TRUE(doc.GetPagePixels(i, 0, &p));
    // Thirty rounds visit the items in turn, so item i was last edited in round 27 + i: rounds 27,
    // 28 and 29 for items 0, 1 and 2.
    EXPECT_TRUE(Same(p, Filled(6, 6, 0x1000u * (27 + i)))) << i;
  }
}

// ------------------------------------------------------------------ undo

// maxUndo 3: after six edits the history holds the unedited picture and the
// states before edits 3 to 6; undo reaches the unedited picture through
// the question.
TEST(PictureDocumentUndo, SixEditsWithThreeStepsAndTheQuestion) {
  for (const int32_t lazy : {0, 1}) {
    for (const int answer : {kIdNo, kIdYes}) {
      SCOPED_TRACE(std::to_string(lazy) + (answer == kIdYes ? " yes" : " no"));
      DocEnvironment env("doc_undo");
      env.config.maxUndo = 3;
      env.config.lazyWrite = lazy;
      TestDocument doc(&env);
      EXPECT_EQ(doc.Undo().undoLimit, 5);
      doc.List().AppendItem(WritePng(env, "a.png", 5, 3, 0x303030), 0);
      // An item never edited holds no undo slots; reading one gives an
      // empty entry.
      EXPECT_FALSE(std::as_const(doc.items[0]).undo.HasStorage());
      // The const access reads a slot without creating storage for it, and the number -1 marks an
      // entry that has no file.
      EXPECT_EQ(std::as_const(doc.items[0]).undo[4].binNumber, -1);
      ASSERT_TRUE(doc.GetPagePixels(0, 0, &doc.edit));
      std::vector<PictureRecord> states;
      // states[0] is the unedited picture and states[k] the one after edit k, so the numbers below
      // can be read as edit counts.
      states.push_back(Copy(doc.edit));
      for (uint32_t k = 1; k <= 6; ++k) {
        states.push_back(Filled(5, 3, k << 24));
        Edit(doc, states.back());
      }
      FileListItem& item = doc.items[0];
      EXPECT_EQ(item.undoPos, 5);
      EXPECT_EQ(item.undoTop, 5);
      EXPECT_EQ(item.undoTruncated, 1);
      // Six edits push states 0 to 5 into five slots. State 1 is dropped to make room and entry 0
      // keeps the unedited picture, so the way back to the original is never lost. The flag
      // undoTruncated marks the gap between entries 0 and 1.
      const int expected[5] = {0, 2, 3, 4, 5};  // states held by entries 0..4
      for (int e = 0; e < 5; ++e) {
        PictureRecord p;
        ASSERT_EQ(doc.Undo().LoadUndoImage(item.undo[e], &p), 1);
        EXPECT_TRUE(Same(p, states[expected[e]])) << e;
      }
      ScriptedHost& script = doc.Script();
      // Three undos from position 5 end at 1, not at 2. The first also stores the current state 6
      // for redo, and as the five slots are full, state 2 goes, leaving 0, 3, 4, 5, 6. They show
      // states 5, 4 and 3, and what is left below is only the unedited picture.
      for (const int shows : {5, 4, 3}) {
        ASSERT_EQ(doc.Undo().UndoCurrentItem(), 1);
        EXPECT_TRUE(Same(doc.edit, states[shows])) << shows;
      }
      EXPECT_EQ(item.undoPos, 1);
      EXPECT_TRUE(Boxes(script).empty());
      script.AnswerMessageBox(answer);
      // A No returns 0 and keeps picture, position and flag as they were, so the question can come
      // again. A Yes goes to the unedited picture and clears the flag.
      EXPECT_EQ(doc.Undo().UndoCurrentItem(), answer == kIdYes ? 1 : 0);
      ASSERT_EQ(Boxes(script).size(), 1u);
      EXPECT_EQ(Boxes(script)[0].text, kUndoBeforeRecordText);
      if (answer == kIdYes) {
        EXPECT_TRUE(Same(doc.edit, states[0]));
        EXPECT_EQ(item.undoPos, 0);
        EXPECT_EQ(item.undoTruncated, 0);
      } else {
        EXPECT_TRUE(Same(doc.edit, states[3]));
        EXPECT_EQ(item.undoPos, 1);
        EXPECT_EQ(item.undoTruncated, 1);
      }
      // Even back at the unedited picture the item stays modified and dirty: an undo is itself
      // treated as a change of the item.
      EXPECT_EQ(item.modified, 1);
      EXPECT_EQ(item.dirty, 1);
    }
  }
}

TEST(PictureDocumentUndo, RedoReturnsExactlyAndNewEditsDropTheRedoSteps) {
  for (const int32_t lazy : {0, 1}) {
    SCOPED_TRACE(lazy);
    DocEnvironment env("doc_redo");
    env.config.maxUndo = 10;
    env.config.lazyWrite = lazy;
    TestDocument doc(&env);
    doc.List().AppendItem(WritePng(env, "a.png", 4, 4, 0x101010), 0);
    ASSERT_TRUE(doc.GetPagePixels(0, 0, &doc.edit));
    // The second state has another size, so undo and redo must bring back width and height
    // together with the pixels.
    const PictureRecord e1 = Filled(4, 4, 1u << 24), e2 = Filled(6, 2, 2u << 24), e3 = Filled(4, 4, 3u << 24);
    Edit(doc, e1);
    Edit(doc, e2);
    FileListItem& item = doc.items[0];
    EXPECT_FALSE(doc.Undo().CanRedo());
    ASSERT_EQ(doc.Undo().UndoCurrentItem(), 1);
    EXPECT_TRUE(Same(doc.edit, e1));
    ASSERT_TRUE(doc.Undo().CanRedo());
    // The first undo saved the current state in the top entry. Its file name has to be taken now,
    // since the redo below drops that entry.
    const std::string saved = env.UndoFile(item.undo[item.undoTop - 1].binNumber);
    ASSERT_EQ(doc.Undo().RedoCurrentItem(), 1);
    EXPECT_TRUE(Same(doc.edit, e2));
    // File removal may still be waiting in the writer's queue, so the test waits before it looks
    // at the disk.
    doc.Undo().RawStore().WaitIdle();
    EXPECT_FALSE(std::filesystem::exists(saved)) << "the saved current state goes with its redo";
    EXPECT_EQ(item.undoTop, item.undoPos);
    PictureRecord resident;
    // The resident copy must follow the edit buffer, or a view that peeks at the page would go on
    // showing the picture from before the redo.
    ASSERT_TRUE(doc.PeekPagePixels(0, 0, &resident));
    EXPECT_TRUE(Same(resident, e2));

    // Two undos, then a new edit: the two redo files go.
    ASSERT_EQ(doc.Undo().UndoCurrentItem(), 1);
    ASSERT_EQ(doc.Undo().UndoCurrentItem(), 1);
    EXPECT_EQ(item.undoPos, 0);
    // Three entries although only two edits were made: the unedited picture, the state after the
    // first edit, and the state after the second, saved by the first undo. The three files counted
    // below are these.
    EXPECT_EQ(item.undoTop, 3);
    doc.Undo().RawStore().WaitIdle();
    EXPECT_EQ(env.RawFiles().size(), 3u);
    // Both names are read before the edit, which drops these entries and with them their numbers.
    const std::string redo1 = env.UndoFile(item.undo[1].binNumber), redo2 = env.UndoFile(item.undo[2].binNumber);
    Edit(doc, e3);
    doc.Undo().RawStore().WaitIdle();
    EXPECT_FALSE(std::filesystem::exists(redo1));
    EXPECT_FALSE(std::filesystem::exists(redo2));
    EXPECT_EQ(item.undoPos, 1);
    EXPECT_EQ(item.undoTop, 1);
    // The new edit starts from position 0, so the only state left to go back to is the one just
    // before it.
    EXPECT_EQ(env.RawFiles().size(), 1u);
  }
}

// With noUndoSave set, edits still go through the usual push and commit, but the push leaves no
// entry and no file, and an undo answers 0 without touching anything.
TEST(PictureDocumentUndo, NoUndoSaveRecordsNothing) {
  DocEnvironment env("doc_noundo");
  env.config.noUndoSave = 1;
  TestDocument doc(&env);
  doc.List().AppendItem(WritePng(env, "a.png", 4, 4, 0x101010), 0);
  ASSERT_TRUE(doc.GetPagePixels(0, 0, &doc.edit));
  Edit(doc, Filled(4, 4, 7));
  Edit(doc, Filled(4, 4, 8));
  EXPECT_EQ(doc.items[0].undoPos, 0);
  EXPECT_EQ(doc.items[0].undoTop, 0);
  EXPECT_FALSE(doc.Undo().CanUndo());
  EXPECT_EQ(doc.Undo().UndoCurrentItem(), 0);
  EXPECT_TRUE(env.RawFiles().empty());
}

// A step that cannot be read or written changes nothing and is reported.
TEST(PictureDocumentUndo, FaultsLeaveTheHistoryAndTheEditBufferAlone) {
  DocEnvironment env("doc_undo_fault");
  env.config.lazyWrite = 0;
  TestDocument doc(&env);
  ScriptedHost& script = doc.Script();
  doc.List().AppendItem(WritePng(env, "a.png", 4, 4, 0x101010), 0);
  ASSERT_TRUE(doc.GetPagePixels(0, 0, &doc.edit));
  const PictureRecord e1 = Filled(4, 4, 1u << 24), e2 = Filled(4, 4, 2u << 24);
  Edit(doc, e1);
  Edit(doc, e2);
  FileListItem& item = doc.items[0];

  // Entry 1 holds the state before the second edit, the very one the next undo would read.
  ASSERT_TRUE(std::filesystem::remove(env.UndoFile(item.undo[1].binNumber)));
  EXPECT_EQ(doc.Undo().UndoCurrentItem(), 0);
  // The position must not move when the read fails. Otherwise the history would point at a state
  // that is not the one in the edit buffer.
  EXPECT_EQ(item.undoPos, 2);
  EXPECT_EQ(item.undoTop, 2);
  EXPECT_TRUE(Same(doc.edit, e2));
  script.Pump();
  ASSERT_EQ(Boxes(script).size(), 1u);
  EXPECT_EQ(Boxes(script)[0].text.rfind("変更情報を読み込めませんでした", 0), 0u);

  // The current state cannot be saved for redo: the undo does not happen.
  env.failUndoFrom = env.NextUndoNumber();
  PictureRecord before = Copy(doc.edit);
  EXPECT_EQ(doc.Undo().PushUndo(0, e1.pixels(), 4, 4), 2) << "a failed push records nothing";
  // Moves past the entry whose file was removed, so that the undo has a readable target and needs
  // to store the current picture for redo first.
  item.undoPos = 1;  // step 0 is still there to go back to
  item.undoTop = 1;
  EXPECT_EQ(doc.Undo().UndoCurrentItem(), 0);
  EXPECT_EQ(item.undoPos, 1);
  EXPECT_EQ(item.undoTop, 1);
  EXPECT_TRUE(Same(doc.edit, before));
  script.Pump();
  // The failed push and the failed undo both have something to report, but only one box is added
  // to the earlier one.
  EXPECT_EQ(Boxes(script).size(), 2u) << "one report while one is shown";
}

// ------------------------------------------------------------------ closing and threads

TEST(PictureDocumentCore, ClosingAllItemsLeavesNoFiles) {
  for (const int32_t lazy : {0, 1}) {
    SCOPED_TRACE(lazy);
    DocEnvironment env("doc_close");
    env.config.lazyWrite = lazy;
    FakeViewFrame vf;
    {
      TestDocument doc(&env);
      doc.SetViewFrame(&vf);
      // The name starts with Tmp, so RawFiles counts it, and the list empties only if closing also
      // deletes the file of an item appended with the flag 1.
      const std::string temp = WritePng(env, "Tmp90.png", 4, 4, 0x1);
      doc.List().AppendItem(temp, 1);
      doc.List().AppendItem(WritePng(env, "b.png", 4, 4, 0x2), 0);
      ASSERT_TRUE(doc.GetPagePixels(0, 0, &doc.edit));
      Edit(doc, Filled(4, 4, 5));
      doc.currentItem = 1;
      ASSERT_TRUE(doc.GetPagePixels(1, 0, &doc.edit));
      Edit(doc, Filled(4, 4, 6));
      doc.LoadItem(0);
      doc.Undo().RawStore().WaitIdle();
      // The files made so far are on disk by now. From here on the writer stands still, so the
      // undo step of the next edit and the spill caused by the next load remain in the queue while
      // the list is closed.
      if (lazy) doc.Undo().RawStore().HoldWriter(true);  // two writes stay queued
      Edit(doc, Filled(4, 4, 7));
      doc.LoadItem(0);
      doc.List().CloseAllItems();
      EXPECT_EQ(doc.itemCount, 0);
      EXPECT_EQ(doc.itemCapacity, 0);
      // The thumbnail thread is stopped once when the items are closed, because it must not go on
      // reading a list that is being released.
      EXPECT_EQ(vf.stops, 1);
      // Released only after the close: a write still in the queue must not bring back a file that
      // closing has already given up.
      if (lazy) doc.Undo().RawStore().HoldWriter(false);
      doc.Undo().RawStore().WaitIdle();
      EXPECT_TRUE(env.RawFiles().empty());
      EXPECT_FALSE(std::filesystem::exists(temp));
    }
  }
}

// A request replaces one that has not been started, so quick moves through the list cost one read,
// not one for each item passed.
TEST(PictureDocumentCore, ReadAheadTakesTheLatestRequestAndEndsOnMinusOne) {
  DocEnvironment env("doc_read_ahead");
  TestDocument doc(&env);
  for (int i = 0; i < 3; ++i) doc.List().AppendItem(WritePng(env, std::to_string(i) + ".png", 4, 4, 0), 0);
  ReadAhead& reader = *doc.ReadAheadThread();
  // The reader is held so that both requests are made before it can start. Without this it might
  // already have read item 0, and the count would depend on timing.
  reader.Hold(true);
  doc.PrefetchItem(0);
  doc.PrefetchItem(2);
  doc.PrefetchItem(3);  // beyond the list: nothing changes
  reader.Hold(false);
  ASSERT_TRUE(qxtest::WaitUntil([&] { return reader.ReadCount() >= 1; }));
  EXPECT_EQ(reader.LastRead(), doc.items[2].path);
  // A single read means that item 0 was skipped altogether, not just read before item 2.
  EXPECT_EQ(reader.ReadCount(), 1);
  doc.PrefetchItem(-1);
  // The thread has ended by the time the request with -1 returns, so no wait is needed here.
  EXPECT_FALSE(reader.Running());
}

// The document's end waits for the writer's queued jobs.
TEST(PictureDocumentCore, TheEndWritesEveryQueuedJob) {
  DocEnvironment env("doc_end");
  env.config.lazyWrite = 1;
  std::vector<std::string> files;
  {
    TestDocument doc(&env);
    // The writer is still held when the block ends. The document's destruction therefore has to
    // get a held writer going again and see all three jobs through, not just wait for one that is
    // running.
    doc.Undo().RawStore().HoldWriter(true);
    const PictureRecord p = Filled(16, 16, 9);
    for (int i = 0; i < 3; ++i) {
      files.push_back(env.File("keep" + std::to_string(i) + ".raw"));
      doc.Undo().WriteRawFile(files.back(), p.pixels(), 16, 16);
    }
    // All three jobs are still queued, so the files found afterwards can only have been written
    // while the document was being destroyed.
    EXPECT_EQ(doc.Undo().RawStore().QueuedJobs(), 3);
  }
  // Each file holds 16 * 16 * 4 = 1024 bytes of bare pixels; a shorter one would mean that the end
  // cut a write off.
  for (const std::string& f : files) EXPECT_EQ(std::filesystem::file_size(f), 16u * 16 * 4) << f;
}

}  // namespace
}  // namespace qx::picture
