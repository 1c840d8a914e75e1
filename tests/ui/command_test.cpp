/*
 * Exercises menus, command routing, tool bars, accelerators and status text through a small
 * document application. One flat menu table feeds the tree tests, the frame's menu and the
 * accelerator table. OpenDocument builds document, frame and view from the application's template;
 * a command then goes to view, document, frame and application until one handles it, and update
 * handlers on that route decide whether it may run. Later tests drive the event loop to check idle
 * updates, the exit code and the texts shown for highlighted items.
 */
#include "ui/command.h"

#include <gtest/gtest.h>

#include "tests/ui/support/ui_test.h"
#include "ui/app.h"
#include "ui/canvas.h"
#include "ui/frame.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace {

using qxui::kMenuEnd;
using qxui::kMenuPopup;
using qxui::kMenuSeparator;

// A popup entry opens a level and kMenuEnd closes the innermost open one, so the four popups need
// four ends. The recent-files popup is nested in the first, which leaves three at the top. Text
// after a tab names the item's key.
const qxui::MenuEntry kMenu128[] = {
    {kMenuPopup, "ファイル(&F)"},
    {32785, "開く(&O)...\tCtrl+O"},
    {32787, "保存(&S)\tCtrl+S"},
    {kMenuSeparator, nullptr},
    {kMenuPopup, "最近使ったファイル(&R)"},
    {33001, "a.jpg"},
    {kMenuEnd, nullptr},
    {57665, "終了(&X)"},
    {kMenuEnd, nullptr},
    {kMenuPopup, "表示(&V)"},
    {32801, "サムネイル(&T)"},
    {32856, "見開き(&W)"},
    {kMenuEnd, nullptr},
    {kMenuPopup, "ヘルプ(&H)"},
    {33235, "バージョン情報(&A)..."},
    {kMenuEnd, nullptr},
};

TEST(Menu, TablesBecomeATreeThatListsItsCommandsInOrder) {
  qxui::Menu menu(kMenu128);
  ASSERT_EQ(menu.Root().items.size(), 3u);
  EXPECT_EQ(menu.SubMenu(0)->text, "ファイル(&F)");
  ASSERT_NE(menu.Root().Find(33001), nullptr);
  EXPECT_EQ(menu.Root().Find(33001)->text, "a.jpg");
  EXPECT_EQ(menu.Root().Find(4242), nullptr);
  std::vector<const qxui::MenuItem*> cmds;
  menu.Root().CollectCommands(&cmds);
  std::vector<int> ids;
  for (const auto* m : cmds) ids.push_back(m->id);
  // Depth first: 33001 from the nested popup comes between its neighbours 32787 and 57665.
  // Separators and the popups themselves are not listed.
  EXPECT_EQ(ids, (std::vector<int>{32785, 32787, 33001, 57665, 32801, 32856, 33235}));
}

TEST(Menu, ItemsAreRemovedByPosition) {
  // File: 32785, 32787, separator, the recent-files popup, 57665. Removing
  // at one position twice takes the separator and then the whole popup.
  qxui::Menu menu(kMenu128);
  // A reference into the tree itself, so that removals made through it show up in the search from
  // the root below.
  qxui::MenuItem& file = *menu.SubMenu(0);
  ASSERT_EQ(file.items.size(), 5u);
  EXPECT_TRUE(file.RemoveAt(2));
  EXPECT_TRUE(file.RemoveAt(2));
  // Three items are left, at positions 0 to 2.
  EXPECT_FALSE(file.RemoveAt(3)) << "past the end";
  std::vector<int> ids;
  for (const qxui::MenuItem& m : file.items) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<int>{32785, 32787, 57665}));
  EXPECT_EQ(menu.Root().Find(33001), nullptr) << "the popup went with its items";
}

// The update handlers read modified and thumbs each time they run, so a test changes a command's
// state by setting the field and then asking again.
class Doc : public qxui::Document {
 public:
  Doc() {
    OnCommand(32787, [this] { log.push_back("doc save"); });
    OnUpdate(32787, [this](qxui::CmdUI& ui) { ui.Enable(modified); });
    OnCommand(32801, [this] { log.push_back("doc thumbs"); });
    OnUpdate(32801, [this](qxui::CmdUI& ui) { ui.SetCheck(thumbs ? 1 : 0); });
  }
  bool modified = false;
  bool thumbs = true;
  std::vector<std::string> log;
};

class PicView : public qxui::View {
 public:
  PicView() {
    OnCommand(32801, [this] { log.push_back("view thumbs"); });  // the view is asked first
  }
  std::vector<std::string> log;
};

class Frame : public qxui::FrameWindow {
 public:
  Frame() {
    OnCommand(32856, [this] { log.push_back("frame spread"); });
    // Only an update handler: it renames the recent-file items, but no one here handles their
    // commands.
    OnUpdateRange(33001, 33010, [](qxui::CmdUI& ui) { ui.SetText("b.png"); });
  }
  std::vector<std::string> log;

 protected:
  bool OnCreateFrame() override {
    SetMenu(qxui::Menu(kMenu128));
    // Three 16 by 15 images side by side, one for each command id given to SetButtons below; the 0
    // in that list has none.
    qxui::Canvas strip(16 * 3, 15);
    strip.FillRect(0, 0, 48, 15, qxui::Rgb(0, 128, 255));
    qxui::ToolBar* bar = AddToolBar(128);
    bar->LoadBitmap(strip, 16, 15);
    bar->SetButtons(std::vector<int>{32785, 32787, 0, 32801});
    SetAccelerators({{qxui::kFVirtKey | qxui::kFControl, 'S', 32787},
                     {qxui::kFVirtKey, qxui::kVkF1, 33235},
                     {qxui::kFVirtKey | qxui::kFControl | qxui::kFShift, 'T', 32801}});
    return CreateStatusBar({{0, 200, true}, {105, 18, false}, {104, 18, false}});
  }
};

class App : public qxui::Application {
 public:
  App() : Application("Dreampaintbox") {
    OnCommand(33235, [this] { ++about; });
    // OpenDocument gets its three objects from these factories, which is why the tests can cast
    // them to Doc, Frame and PicView with static_cast.
    SetDocTemplate({128, [] { return std::make_unique<Doc>(); }, [] { return std::make_unique<Frame>(); },
                    [] { return std::make_unique<PicView>(); }});
  }
  int about = 0;
  int idleCalls = 0;
  // Returning true asks for another call: counts 0 and 1 continue and 2 stops. The base runs
  // first, so its work for a pass is done before idleCalls counts it.
  bool OnIdle(int count) override {
    Application::OnIdle(count);
    ++idleCalls;
    return count < 2;  // three calls per idle phase
  }
};

TEST(Frame, CommandsRouteViewDocumentFrameApplicationAndHonourTheirUpdates) {
  App app;
  ASSERT_TRUE(app.OpenDocument());
  auto* frame = static_cast<Frame*>(app.MainFrame());
  auto* doc = static_cast<Doc*>(app.ActiveDocument());
  auto* view = static_cast<PicView*>(app.ActiveView());
  ASSERT_TRUE(frame && doc && view);
  EXPECT_EQ(doc->FirstView(), view);
  EXPECT_EQ(view->GetDocument(), doc);

  // View and document both handle 32801, and the view wins. Its update handler is only in the
  // document, so the state request passes the view by and is answered further along the route.
  EXPECT_TRUE(frame->ExecuteCommand(32801));
  EXPECT_EQ(view->log, (std::vector<std::string>{"view thumbs"}));
  EXPECT_TRUE(doc->log.empty());
  // modified is still false, so the update handler disables the command and its handler is not
  // run.
  EXPECT_FALSE(frame->ExecuteCommand(32787)) << "disabled by its update handler";
  doc->modified = true;
  EXPECT_TRUE(frame->ExecuteCommand(32787));
  EXPECT_TRUE(frame->ExecuteCommand(32856));
  EXPECT_TRUE(frame->ExecuteCommand(33235));
  EXPECT_EQ(app.about, 1);
  EXPECT_FALSE(frame->ExecuteCommand(57665)) << "nobody handles it: disabled";
  // A single entry, from the second attempt: the refused save left no trace.
  EXPECT_EQ(doc->log, (std::vector<std::string>{"doc save"}));
  EXPECT_EQ(frame->log, (std::vector<std::string>{"frame spread"}));

  // Menus show the same states without being opened.
  doc->modified = false;
  // The menu keeps the states of its last update, so it must be refreshed after modified changes.
  frame->UpdateMenu();
  qxui::MenuItem& root = frame->GetMenu().Root();
  EXPECT_FALSE(root.Find(32787)->enabled);
  EXPECT_TRUE(root.Find(32785)->enabled == false) << "no handler for Open here";
  EXPECT_EQ(root.Find(32801)->checked, 1);
  EXPECT_EQ(root.Find(33001)->text, "b.png");
  EXPECT_FALSE(root.Find(57665)->enabled);

  // Accelerators go through the same route.
  EXPECT_TRUE(frame->TranslateAccelerator(qxui::kVkF1, 0));
  EXPECT_EQ(app.about, 2);
  EXPECT_TRUE(frame->TranslateAccelerator('T', qxui::kMkControl | qxui::kMkShift));
  EXPECT_EQ(view->log.size(), 2u);
  // The modifiers must match as a whole: the entry for T wants Ctrl and Shift, so Ctrl alone finds
  // nothing.
  EXPECT_FALSE(frame->TranslateAccelerator('T', qxui::kMkControl));

  // Context menus: states from the route, the chosen command routed.
  qxui::PromptScript script;
  // The answer is queued before the menu is tracked, because the call returns the chosen command
  // directly.
  script.AnswerMenu(32856);
  qxui::Menu popup(kMenu128);
  // This popup comes from a second Menu, not the frame's own, yet its states and the chosen
  // command still go through the frame's route. Submenu 1 is the view menu.
  EXPECT_EQ(frame->TrackPopupMenu(*popup.SubMenu(1), 10, 10), 32856);
  EXPECT_EQ(frame->log.size(), 2u);
  ASSERT_EQ(script.Count(qxui::PromptKind::Menu), 1u);
  EXPECT_EQ(script.Records()[0].enabledMenuIds, (std::vector<int>{32801, 32856}));
}

TEST(Frame, IdleUpdatesToolBarsAndStatusPanesHoldText) {
  App app;
  ASSERT_TRUE(app.OpenDocument());
  // This test does not call Run, so the hook is what brings OnIdle into the event loop that
  // RunUntil turns.
  app.InstallIdleHook();
  auto* frame = static_cast<Frame*>(app.MainFrame());
  auto* doc = static_cast<Doc*>(app.ActiveDocument());
  frame->Show(qxui::kSwShow);
  qxui::ToolBar* bar = frame->GetToolBar(128);
  ASSERT_NE(bar, nullptr);
  doc->modified = true;
  // Reset after modified is set, so the three passes waited for are ones that can see the new
  // state.
  app.idleCalls = 0;
  qxuitest::RunUntil([&] { return app.idleCalls >= 3; });
  // RunUntil's result is not used above; this check catches a wait that ended too early.
  EXPECT_GE(app.idleCalls, 3);
  EXPECT_TRUE(bar->ButtonState(32787).enabled);
  EXPECT_EQ(bar->ButtonState(32801).checked, 1);
  bar->Press(32787);
  EXPECT_EQ(doc->log, (std::vector<std::string>{"doc save"}));

  frame->SetPaneText(0, "3 / 120 ファイル");
  EXPECT_EQ(frame->PaneText(0), "3 / 120 ファイル");
  // The frame has three panes, so index 7 does not exist and reads as empty text.
  EXPECT_EQ(frame->PaneText(7), "");
  frame->SaveScreenshot(qxuitest::ArtifactPath("ui", "frame_128.png"));
}

}  // namespace

namespace {

class RunApp : public App {
 public:
  bool InitInstance() override {
    if (!OpenDocument()) return false;
    MainFrame()->Show(qxui::kSwShow);
    // The user closes the main window once the loop runs.
    qxui::PostToUi([this] { MainFrame()->PostMessage(qxui::kWmClose); });
    return true;
  }
  // Run must hand this value back to its caller. 7 cannot be mistaken for the usual exit code 0.
  int ExitInstance() override {
    exited = true;
    return 7;
  }
  bool exited = false;
};

TEST(Application, RunEndsWhenTheMainFrameClosesAndReturnsTheExitCode) {
  RunApp app;
  // A writable array, because argv holds char pointers to which a string literal does not convert.
  char name[] = "dreampaintbox";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(app.Run(1, argv), 7);
  EXPECT_TRUE(app.exited);
  EXPECT_EQ(app.Arguments(), (std::vector<std::string>{"dreampaintbox"}));
  // The program name is the one given to the Application constructor, capital letter included, not
  // argv[0].
  EXPECT_EQ(qxui::ProgramName(), "Dreampaintbox");
}

}  // namespace

// ---- accelerators named by menu texts, message strings and fly-by help ------

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "ui/qt_bridge.h"

namespace {

TEST(MenuAccelerators, KeyTextsNameTheirKeys) {
  using qxui::kFAlt;
  using qxui::kFControl;
  using qxui::kFShift;
  using qxui::kFVirtKey;
  struct Case {
    const char* text;
    bool ok;
    uint8_t flags;
    int key;
  };
  // The key text follows the tab: modifiers joined by plus signs, then one key. Function keys are
  // consecutive, so F12 is kVkF1 + 11. The refused texts have no tab, no key, an unknown modifier,
  // a function key past F24 or trailing characters.
  const Case cases[] = {
      {"開く(&O)...\tCtrl+O", true, kFVirtKey | kFControl, 'O'},
      {"フォルダ(&F)...\tCtrl+Alt+O", true, kFVirtKey | kFControl | kFAlt, 'O'},
      {"サムネイル表示(&T)\tF1", true, kFVirtKey, qxui::kVkF1},
      {"x\tF12", true, kFVirtKey, qxui::kVkF1 + 11},
      {"最初のファイルへ(&S)\tCtrl+Home", true, kFVirtKey | kFControl, qxui::kVkHome},
      {"前のファイルへ(&B)\tCtrl+←", true, kFVirtKey | kFControl, qxui::kVkLeft},
      {"次のファイルへ(&N)\tCtrl+→", true, kFVirtKey | kFControl, qxui::kVkRight},
      {"x\tShift+Del", true, kFVirtKey | kFShift, qxui::kVkDelete},
      {"x\tCtrl+Shift+1", true, kFVirtKey | kFControl | kFShift, '1'},
      {"閉じる(&C)", false, 0, 0},
      {"x\tCtrl+", false, 0, 0},
      {"x\tHyper+X", false, 0, 0},
      {"x\tF25", false, 0, 0},
      {"x\tF1x", false, 0, 0},
      {"x\t", false, 0, 0},
  };
  for (const Case& c : cases) {
    qxui::Accel a{};
    EXPECT_EQ(qxui::AccelFromMenuText(c.text, 100, &a), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(a.flags, c.flags) << c.text;
    EXPECT_EQ(a.key, c.key) << c.text;
    EXPECT_EQ(a.cmd, 100) << c.text;
  }
  // A menu's table: its items' keys in menu order, submenus included.
  const std::vector<qxui::Accel> table = qxui::MenuAccelerators(qxui::Menu(kMenu128).Root());
  // Only Open and Save carry a key after a tab in this table, so the other items add no entry.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].cmd, 32785);
  EXPECT_EQ(table[0].key, 'O');
  EXPECT_EQ(table[1].cmd, 32787);
  EXPECT_EQ(table[1].key, 'S');

  // The part before the line break is the status description and the part after it the tool tip.
  // Without a break the whole text is the description and the tool tip is empty.
  EXPECT_EQ(qxui::MessageDescription("画像を開きます\n開く"), "画像を開きます");
  EXPECT_EQ(qxui::MessageToolTip("画像を開きます\n開く"), "開く");
  EXPECT_EQ(qxui::MessageDescription("説明だけ"), "説明だけ");
  EXPECT_EQ(qxui::MessageToolTip("説明だけ"), "");
}

// A frame that answers message strings: the status text stays in pane 0
// when nothing is highlighted.
class FlyByFrame : public Frame {
 public:
  std::string idle = "準備完了";
  // False means the id has no string. Save, 32787, takes that path, which gives an empty pane when
  // it is highlighted and an empty tool tip on its button.
  bool GetMessageString(int id, std::string* message) const override {
    if (id == qxui::kIdleMessage) {
      *message = idle;
      return true;
    }
    if (id == 32785) {
      *message = "画像ファイルを開きます\n開く";
      return true;
    }
    if (id == 33001) {
      *message = "最近のファイルを開きます\n最近のファイル";
      return true;
    }
    return false;
  }
};

// Reuses Doc and PicView and changes only the frame. FlyByFrame inherits OnCreateFrame, so menu,
// tool bar 128 and status panes are those of Frame.
class FlyByApp : public qxui::Application {
 public:
  FlyByApp() : Application("Dreampaintbox") {
    SetDocTemplate({128, [] { return std::make_unique<Doc>(); }, [] { return std::make_unique<FlyByFrame>(); },
                    [] { return std::make_unique<PicView>(); }});
  }
};

TEST(Frame, HighlightedItemsShowTheirDescriptionAndButtonsTheirToolTips) {
  FlyByApp app;
  ASSERT_TRUE(app.OpenDocument());
  auto* frame = static_cast<FlyByFrame*>(app.MainFrame());
  frame->Show(qxui::kSwShow);
  frame->SetPaneText(0, frame->idle);
  qxui::ToolBar* bar = frame->GetToolBar(128);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->ButtonToolTip(32785), "開く");
  EXPECT_EQ(bar->ButtonToolTip(32787), "") << "no message string";

  auto* mw = qobject_cast<QMainWindow*>(qxui::WidgetOf(*frame));
  ASSERT_NE(mw, nullptr);
  QMenu* file = mw->menuBar()->actions().at(0)->menu();
  ASSERT_NE(file, nullptr);
  // popup() returns at once, unlike exec(), so the test can go on to move the highlight itself.
  file->popup(mw->mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(qxuitest::RunUntil([&] { return file->isVisible(); }));
  auto actionOf = [](QMenu* m, int id) -> QAction* {
    // Actions carry their command id as data. The isValid test is needed because toInt() on empty
    // data gives 0, which would look like an id.
    for (QAction* a : m->actions())
      if (a->data().isValid() && a->data().toInt() == id) return a;
    return nullptr;
  };
  QAction* open = actionOf(file, 32785);
  ASSERT_NE(open, nullptr);
  // Open has no command handler and Save is off while the document is unmodified, so both are
  // enabled by hand before being made active.
  open->setEnabled(true);
  file->setActiveAction(open);
  EXPECT_EQ(frame->PaneText(0), "画像ファイルを開きます");
  QAction* save = actionOf(file, 32787);
  ASSERT_NE(save, nullptr);
  save->setEnabled(true);
  file->setActiveAction(save);
  EXPECT_EQ(frame->PaneText(0), "") << "a command without a message string";
  // An item of a submenu reaches the top popup.
  QMenu* recent = nullptr;
  // The recent-files popup is the only action in this menu with a submenu, so the search needs no
  // id.
  for (QAction* a : file->actions())
    if (a->menu()) recent = a->menu();
  ASSERT_NE(recent, nullptr);
  file->setActiveAction(recent->menuAction());
  EXPECT_EQ(frame->PaneText(0), frame->idle) << "a submenu's own item";
  // Highlighting the submenu's item opens it; the wait makes sure it is visible before one of its
  // own items is made active.
  ASSERT_TRUE(qxuitest::RunUntil([&] { return recent->isVisible(); }));
  QAction* a1 = actionOf(recent, 33001);
  ASSERT_NE(a1, nullptr);
  recent->setActiveAction(a1);
  EXPECT_EQ(frame->PaneText(0), "最近のファイルを開きます");
  // The inner popup is closed before the outer one, and the pane is checked once both are gone.
  recent->hide();
  file->hide();
  EXPECT_EQ(frame->PaneText(0), frame->idle) << "the status text comes back when the menu closes";
}

}  // namespace
