// The main frame's menu bar in the running program: its captions and a
// sample of items with their key texts, the states its popups show as the
// document changes, the keys the items name, the description in the status
// bar while an item is highlighted and the tool tips of the buttons. A
// screenshot of the frame with the View menu and its zoom submenu open stays
// under build/test-artifacts/picture/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QToolTip>

#include <filesystem>
#include <string>
#include <vector>

#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "tests/picture/core/shell_test_util.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/ui_test.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"

namespace qx::picture {
namespace {

struct MenuProgram {
  qxuitest::ProgramHarness h{"picture"};
  CMainFrame* frame = nullptr;
  CDreampaintboxView* view = nullptr;
  CDreampaintboxDoc* doc = nullptr;

  bool Start(const std::vector<std::string>& args) {
    if (!h.Start(std::make_unique<CDreampaintboxApp>(), args)) return false;
    frame = dynamic_cast<CMainFrame*>(h.App().MainFrame());
    view = frame ? dynamic_cast<CDreampaintboxView*>(frame->ActiveView()) : nullptr;
    doc = view ? view->Doc() : nullptr;
    return doc != nullptr;
  }
  QMenuBar* Bar() const {
    auto* mw = qobject_cast<QMainWindow*>(qxui::WidgetOf(*frame));
    return mw ? mw->menuBar() : nullptr;
  }
  // The popup of the bar with that caption, opened as a click on its title
  // opens it (its items then show their update states).
  QMenu* Open(const std::string& caption) const {
    QMenuBar* bar = Bar();
    for (QAction* a : bar->actions()) {
      if (a->text().toStdString() != caption || !a->menu()) continue;
      bar->setActiveAction(a);
      QMenu* m = a->menu();
      qxuitest::RunUntil([m] { return m->isVisible(); });
      return m;
    }
    return nullptr;
  }
};

QAction* MenuActionOf(QMenu* menu, int id) {
  for (QAction* a : menu->actions())
    if (a->data().isValid() && a->data().toInt() == id) return a;
  return nullptr;
}

// The item's state as its popup shows it; a missing item fails the test.
struct ShownItem {
  bool present = false, enabled = false, checked = false;
};
ShownItem ShownItemOf(QMenu* menu, int id) {
  QAction* a = menu ? MenuActionOf(menu, id) : nullptr;
  if (!a) {
    ADD_FAILURE() << "no item " << id;
    return {};
  }
  return {true, a->isEnabled(), a->isChecked()};
}

QMenu* SubmenuOf(QMenu* menu, const std::string& caption) {
  for (QAction* a : menu->actions())
    if (a->menu() && a->text().toStdString() == caption) return a->menu();
  return nullptr;
}

// A folder of three pictures made by ImageMagick.
std::string MakeMenuFolder(qxuitest::ProgramHarness& h) {
  const std::string folder = h.HomeFile("menu-pictures");
  std::filesystem::create_directories(folder);
  const std::string c = kConvert;
  const bool ok = Shell(c + " -size 64x48 gradient:'#20a0ff-#ff6020' -depth 8 " + Q(folder + "/a.png")) &&
                  Shell(c + " -size 50x40 xc:'#30c060' " + Q(folder + "/b.png")) &&
                  Shell(c + " -size 40x30 xc:'#c03030' " + Q(folder + "/c.png"));
  return ok ? folder : std::string();
}

TEST(PictureMainMenu, CaptionsAndItemsAsTheirTablesGiveThem) {
  MenuProgram p;
  ASSERT_TRUE(p.Start({}));
  qxui::MenuItem& root = p.frame->GetMenu().Root();
  std::vector<std::string> captions;
  for (const qxui::MenuItem& m : root.items) captions.push_back(m.text);
  EXPECT_EQ(captions, (std::vector<std::string>{"ファイル(&F)", "編集(&E)", "表示(&V)", "スライドショー(&S)",
                                                "作成(&C)", "ツール(&T)", "オプション(&O)", "ヘルプ(&H)"}));
  // Items with their texts, and the popup they stand in.
  struct Sample {
    std::vector<std::string> path;
    int id;
    const char* text;
  };
  const Sample samples[] = {
      {{"ファイル(&F)"}, 33261, "新規キャンバス(&N)...\tCtrl+N"},
      {{"ファイル(&F)", "開く(&O)"}, 32977, "フォルダ(&F)...\tCtrl+Alt+O"},
      {{"ファイル(&F)", "開く(&O)"}, 33032, "Zip形式フォルダ(&Z)...\tCtrl+Alt+Z"},
      {{"ファイル(&F)", "移動(&M)"}, 33134, "最初のファイルへ(&S)\tCtrl+Home"},
      {{"ファイル(&F)", "移動(&M)"}, 33007, "前のファイルへ(&B)\tCtrl+←"},
      {{"ファイル(&F)"}, 33055, "一時ファイルに展開(P)"},
      {{"ファイル(&F)"}, 33222, "アプリケーションの終了(&X)"},
      {{"編集(&E)"}, 33010, "元に戻す(&Z)\tCtrl+Z"},
      {{"編集(&E)"}, 32886, "貼り付け(&P)\tCtrl+V"},
      {{"表示(&V)"}, 33008, "サムネイル表示(&T)\tF1"},
      {{"表示(&V)"}, 32967, "シンプル表示(&I)\tF4"},
      {{"表示(&V)", "倍率(&Z)"}, 32798, "12.5%(&1)"},
      {{"表示(&V)", "倍率(&Z)"}, 32880, "幅と高さで指定(&I)...\tCtrl+I"},
      {{"表示(&V)", "倍率(&Z)"}, 32855, "ウインドウに合わせる(&F)\tF9"},
      {{"表示(&V)", "バー(&B)"}, 33170, "拡張ツールバー(E)"},
      {{"スライドショー(&S)"}, 33109, "開始/終了(&X)\tCtrl+P"},
      {{"作成(&C)"}, 33025, "アニメーションGif(&G)..."},
      {{"ツール(&T)", "回転/反転(&R)"}, 33342, "3D回転(&D)..."},
      {{"ツール(&T)", "透明レイヤー(&O)"}, 32960, "コピー(&W)"},
      {{"ツール(&T)", "フィルター(&F)"}, 33327, "エッジ保存平滑化(&F)..."},
      {{"オプション(&O)"}, 33329, "Exif情報による回転を禁止(&I)"},
      {{"ヘルプ(&H)"}, 33235, "バージョン情報(&A)..."},
  };
  for (const Sample& s : samples) {
    qxui::MenuItem* popup = &root;
    for (const std::string& caption : s.path) {
      popup = popup->Popup(caption);
      ASSERT_NE(popup, nullptr) << caption;
    }
    const qxui::MenuItem* item = nullptr;
    for (const qxui::MenuItem& m : popup->items)
      if (m.id == s.id) item = &m;
    ASSERT_NE(item, nullptr) << s.text;
    EXPECT_EQ(item->text, s.text);
  }
  // The four steps in the order of their table, then the two jumps.
  // The menu bar's toggle hides and shows the bar.
  ASSERT_NE(p.Bar(), nullptr);
  EXPECT_TRUE(p.Bar()->isVisible());
  EXPECT_TRUE(p.h.Command(cmd::kMenuBar));
  EXPECT_FALSE(p.Bar()->isVisible());
  EXPECT_EQ(p.h.State(cmd::kMenuBar).checked, 0);
  EXPECT_TRUE(p.h.Command(cmd::kMenuBar));
  EXPECT_TRUE(p.Bar()->isVisible());
  EXPECT_EQ(p.h.State(cmd::kMenuBar).checked, 1);

  const qxui::MenuItem* movePopup = root.items[0].Popup("移動(&M)");
  ASSERT_NE(movePopup, nullptr);
  std::vector<int> moves;
  for (const qxui::MenuItem& m : movePopup->items) moves.push_back(m.id);
  EXPECT_EQ(moves, (std::vector<int>{33134, 33135, 33007, 33006, qxui::kMenuSeparator, 33287, 33283}));
  EXPECT_EQ(p.h.Close(), 0);
}

// An item's state as its popup shows it when opened from the bar.
struct ShownState {
  std::vector<std::string> path;  // the bar's caption, then submenus
  int id;
  bool enabled;
  const char* what;
};

void ExpectShown(const MenuProgram& p, const std::vector<ShownState>& table) {
  for (const ShownState& s : table) {
    QMenu* menu = p.Open(s.path[0]);
    ASSERT_NE(menu, nullptr) << s.path[0];
    QMenu* top = menu;
    for (size_t i = 1; i < s.path.size(); ++i) {
      QMenu* sub = SubmenuOf(menu, s.path[i]);
      ASSERT_NE(sub, nullptr) << s.path[i];
      menu->setActiveAction(sub->menuAction());
      ASSERT_TRUE(qxuitest::RunUntil([sub] { return sub->isVisible(); })) << s.path[i];
      menu = sub;
    }
    EXPECT_EQ(ShownItemOf(menu, s.id).enabled, s.enabled) << s.what;
    top->hide();
  }
}

TEST(PictureMainMenu, StatesFollowTheDocumentAndKeysRunTheirItems) {
  if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
  const std::vector<std::string> file = {"ファイル(&F)"}, open = {"ファイル(&F)", "開く(&O)"},
                                 moves = {"ファイル(&F)", "移動(&M)"}, capture = {"ファイル(&F)", "取り込み(&I)"},
                                 edit = {"編集(&E)"}, views = {"表示(&V)"};
  // An empty list: nothing to save, close, step or undo; files open, views change.
  {
    MenuProgram p;
    ASSERT_TRUE(p.Start({}));
    ASSERT_EQ(p.doc->Core().itemCount, 0);
    ExpectShown(p, {{file, 32906, false, "save"},
                    {file, 32978, false, "close"},
                    {file, 33222, true, "exit"},
                    {open, 32785, true, "open a file"},
                    {open, 33238, false, "this folder: no current file"},
                    {moves, 33006, false, "next"},
                    {moves, 33134, false, "first"},
                    {edit, 33010, false, "undo"},
                    {views, 33008, true, "thumbnail view"}});
    QMenu* shown = p.Open("表示(&V)");
    EXPECT_FALSE(ShownItemOf(shown, 33008).checked);
    shown->hide();
    EXPECT_EQ(p.h.Close(), 0);
  }

  // A folder of three pictures at its first: save, close, next and last
  // enabled, previous and undo not; the webcam tool is there.
  MenuProgram p;
  const std::string folder = MakeMenuFolder(p.h);
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(p.Start({folder}));
  ASSERT_EQ(p.doc->Core().itemCount, 3);
  ASSERT_EQ(p.doc->Core().currentItem, 0);
  ExpectShown(p, {{file, 32906, true, "save"},
                  {file, 32978, true, "close"},
                  {open, 33238, true, "this folder"},
                  {moves, 33006, true, "next"},
                  {moves, 33135, true, "last"},
                  {moves, 33007, false, "previous"},
                  {capture, 33017, true, "webcam"},
                  {edit, 33010, false, "undo at the start"}});

  // The keys the items name, pressed in the main window.
  qxuitest::KeyClick(*p.frame, Qt::Key_F1);
  EXPECT_EQ(p.doc->Core().Environment().Config().viewMode & 1, 1) << "F1: thumbnail view";
  QMenu* shown = p.Open("表示(&V)");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(ShownItemOf(shown, 33008).checked);
  shown->hide();
  qxuitest::KeyClick(*p.frame, Qt::Key_F1);
  EXPECT_EQ(p.doc->Core().Environment().Config().viewMode & 1, 0) << "F1 again: normal view";
  EXPECT_TRUE(p.h.Command(cmd::kLastFile));
  ASSERT_EQ(p.doc->Core().currentItem, 2);
  qxuitest::KeyClick(*p.frame, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(p.doc->Core().currentItem, 0) << "Ctrl+Home: the first file";
  // A key the old hand-made table did not have: Ctrl+A selects the picture.
  qxuitest::KeyClick(*p.frame, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(p.view->input.regionSelected);
  EXPECT_EQ(p.view->input.region.right, p.doc->Core().edit.width - 1);
  EXPECT_EQ(p.view->input.region.bottom, p.doc->Core().edit.height - 1);
  // Ctrl+X cuts the region (transparent pixels), Ctrl+Z undoes the cut.
  const uint32_t before = p.doc->Core().edit.pixels()[0];
  ASSERT_EQ(before >> 24, 0xFFu);
  qxuitest::KeyClick(*p.frame, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(p.doc->Core().edit.pixels()[0] >> 24, 0u) << "cut";
  qxuitest::KeyClick(*p.frame, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(p.doc->Core().edit.pixels()[0], before) << "undone";
  qxuitest::MouseMove(*p.view, QPoint(5, 5));    // no modifiers held for what follows
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // the edited item is dropped
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureMainMenu, HighlightShowsTheDescriptionAndButtonsTheirToolTips) {
  if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
  MenuProgram p;
  const std::string folder = MakeMenuFolder(p.h);
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(p.Start({folder}));
  const std::string status = p.frame->StatusText();
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(p.frame->PaneText(0), status);

  QMenu* file = p.Open("ファイル(&F)");
  ASSERT_NE(file, nullptr);
  file->setActiveAction(MenuActionOf(file, 32906));
  EXPECT_EQ(p.frame->PaneText(0), "現在の画像を元のファイルに上書き保存します");
  // A disabled item (nothing modified to save) is described as well, and so
  // is an item of a submenu.
  ASSERT_FALSE(ShownItemOf(file, 33029).enabled);
  file->setActiveAction(MenuActionOf(file, 33029));
  EXPECT_EQ(p.frame->PaneText(0), "更新された全てのファイルを保存します");
  QMenu* capture = SubmenuOf(file, "取り込み(&I)");
  ASSERT_NE(capture, nullptr);
  file->setActiveAction(capture->menuAction());
  ASSERT_TRUE(qxuitest::RunUntil([capture] { return capture->isVisible(); }));
  capture->setActiveAction(MenuActionOf(capture, 33017));
  EXPECT_EQ(p.frame->PaneText(0), "Webカメラの映像を取り込みます");
  file->setActiveAction(SubmenuOf(file, "開く(&O)")->menuAction());
  EXPECT_EQ(p.frame->PaneText(0), status) << "a submenu's own item";
  QMenu* open = SubmenuOf(file, "開く(&O)");
  ASSERT_TRUE(qxuitest::RunUntil([open] { return open->isVisible(); }));
  open->setActiveAction(MenuActionOf(open, 32977));
  EXPECT_EQ(p.frame->PaneText(0), "フォルダ内の画像ファイルをリストに加えます");
  file->hide();
  EXPECT_EQ(p.frame->PaneText(0), status) << "the status text comes back when the menu closes";
  EXPECT_EQ(p.frame->StatusText(), status);

  // The buttons' tool tips, both bars.
  qxui::ToolBar* bar = p.frame->GetToolBar(cmd::kToolBar);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->ButtonToolTip(32785), "ファイルを開く");
  EXPECT_EQ(bar->ButtonToolTip(cmd::kZoomWhole), "全体を表示する");
  EXPECT_EQ(bar->ButtonToolTip(32898), "トリミング");
  // Pointing at a button: its description in the status bar and its tool
  // tip; leaving the bar: the status text again.
  QWidget* mw = qxui::WidgetOf(*p.frame);
  auto* qbar = mw->findChild<QToolBar*>(QString("bar%1").arg(cmd::kToolBar));
  ASSERT_NE(qbar, nullptr);
  QWidget* button = nullptr;
  for (QAction* a : qbar->actions())
    if (a->toolTip() == QString::fromStdString("ファイルを開く")) button = qbar->widgetForAction(a);
  ASSERT_NE(button, nullptr);
  const QPoint centre = button->rect().center();
  // (The pointer's arrival and departure as the platform reports them to
  // the button and the bar.)
  const QPointF local(centre), global(button->mapToGlobal(centre));
  QEnterEvent enter(local, local, global);
  QApplication::sendEvent(button, &enter);
  EXPECT_TRUE(qxuitest::RunUntil([&] { return p.frame->PaneText(0) == "画像ファイルを開いてリストに加えます"; }))
      << p.frame->PaneText(0);
  QHelpEvent help(QEvent::ToolTip, centre, button->mapToGlobal(centre));
  QApplication::sendEvent(button, &help);
  EXPECT_EQ(QToolTip::text().toStdString(), "ファイルを開く");
  QToolTip::hideText();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  QApplication::sendEvent(qbar, &leave);
  EXPECT_TRUE(qxuitest::RunUntil([&] { return p.frame->PaneText(0) == status; })) << p.frame->PaneText(0);

  qxui::ToolBar* ext = p.frame->GetToolBar(cmd::kExtToolBar);
  ASSERT_NE(ext, nullptr);
  ASSERT_FALSE(ext->Buttons().empty());
  const int extCommand = ext->Buttons()[0].id;
  const char* message = nullptr;
  std::string m;
  if (p.frame->GetMessageString(extCommand, &m)) message = m.c_str();
  ASSERT_NE(message, nullptr) << extCommand;
  EXPECT_EQ(ext->ButtonToolTip(extCommand), qxui::MessageToolTip(m));

  // The frame with the View menu and its zoom submenu open.
  QMenu* views = p.Open("表示(&V)");
  ASSERT_NE(views, nullptr);
  QMenu* zoom = SubmenuOf(views, "倍率(&Z)");
  views->setActiveAction(zoom->menuAction());
  ASSERT_TRUE(qxuitest::RunUntil([zoom] { return zoom->isVisible(); }));
  zoom->setActiveAction(MenuActionOf(zoom, cmd::kZoomWhole));
  EXPECT_EQ(p.frame->PaneText(0), "画像の全体がウインドウに収まるように表示します");
  QWidget* top = qxui::WidgetOf(*p.frame)->window();
  const QPoint origin = top->mapToGlobal(QPoint(0, 0));
  QRect area(QPoint(0, 0), top->size());
  area = area.united(QRect(views->pos() - origin, views->size())).united(QRect(zoom->pos() - origin, zoom->size()));
  QPixmap shot(area.size());
  shot.fill(Qt::black);
  {
    QPainter painter(&shot);
    painter.drawPixmap(-area.topLeft(), top->grab());
    painter.drawPixmap(views->pos() - origin - area.topLeft(), views->grab());
    painter.drawPixmap(zoom->pos() - origin - area.topLeft(), zoom->grab());
  }
  EXPECT_TRUE(shot.save(QString::fromStdString(qxuitest::ArtifactPath("picture", "menu-open.png"))));
  views->hide();
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
