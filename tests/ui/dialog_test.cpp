/*
 * Runs dialogs and property sheets built from in-memory templates and checks layout, painting,
 * value exchange, validation, keyboard and page order. DoModal blocks, so a modal test puts its
 * clicks and reads in a callback posted to the UI queue; it runs once the dialog is up, and
 * something in it has to close the dialog or DoModal does not return. What the callback sees goes
 * into locals captured by reference and is mostly compared after DoModal is back. Values travel
 * from a dialog's fields into its controls on init and return on OK through one DoDataExchange.
 */
#include "ui/dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <vector>

#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace {

using qxui::Ctl;

// Positions and sizes are dialog units, which the layout test converts to pixels by its own
// formula, and the ids recur in SettingsDlg and the tests, so a change here has to be carried
// there. Spin 1244 starts at 110, where edit 1243 ends (70 + 40). kCsGroup on 1400 opens the run
// of radios 1400 to 1402 that is exchanged as one index.
const qxui::DialogTemplate kSettings{194,
                                     "サムネイル",
                                     "MS UI Gothic",
                                     9,
                                     200,
                                     120,
                                     0,
                                     {
                                         {Ctl::Static, -1, "ページ表示数(&P)", 7, 9, 60, 8},
                                         {Ctl::Edit, 1243, "", 70, 7, 40, 12, qxui::kCsNumber},
                                         {Ctl::Spin, 1244, "", 110, 7, 10, 12, qxui::kCsBuddySpin},
                                         {Ctl::Edit, 1300, "", 70, 22, 40, 12},
                                         {Ctl::CheckBox, 1257, "拡大表示を許可(&E)", 7, 38, 100, 10},
                                         {Ctl::Radio, 1400, "行わない", 7, 52, 50, 10, qxui::kCsGroup},
                                         {Ctl::Radio, 1401, "ファイル名", 60, 52, 50, 10},
                                         {Ctl::Radio, 1402, "作成日時", 113, 52, 50, 10},
                                         {Ctl::ComboBox, 1313, "", 7, 66, 80, 60},
                                         {Ctl::Slider, 1136, "", 7, 82, 100, 12},
                                         {Ctl::DefPushButton, 1292, "入力", 150, 7, 40, 14, qxui::kCsHidden},
                                         {Ctl::PushButton, qxui::kIdOk, "OK", 90, 100, 50, 14},
                                         {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 143, 100, 50, 14},
                                     }};

// The exchanged fields are both input and result: they fill the controls on init and are
// overwritten by an accepted OK. Indexes count from 0, so order 2 means radio 1402 and sort 1 the
// second combo string.
class SettingsDlg : public qxui::Dialog {
 public:
  SettingsDlg() : Dialog(kSettings) {
    OnCommand(1292, [this] { ++hiddenDefaultPresses; });
    // The step is read inside the notification, so spinDeltas gets one signed entry per step asked
    // for.
    OnNotify(1244, qxui::kNotifyDeltaPos, [this] { spinDeltas.push_back(LastSpinDelta()); });
  }
  int perPage = 8;
  double ratio = 1.5;
  int enlarge = 1;
  int order = 2;
  int sort = 1;
  int size = 30;
  int hiddenDefaultPresses = 0;
  std::vector<int> spinDeltas;
  // The test's script for the open dialog; left empty, nothing is posted.
  std::function<void(SettingsDlg&)> onShown;

 protected:
  // The combo strings and ranges go in before the base call, so they are in place when the values
  // are loaded: sort 1 needs two strings to select from, and position 30 needs the slider's
  // 16..256.
  bool OnInitDialog() override {
    Item(1313).AddString("昇順");
    Item(1313).AddString("降順");
    Item(1244).SetRange(1, 1000);
    Item(1136).SetRange(16, 256);
    Dialog::OnInitDialog();
    // Posted rather than called, so it runs after initialisation has returned and the dialog is in
    // its modal loop; a direct call would click buttons in a half-built dialog.
    if (onShown) qxui::PostToUi([this] { onShown(*this); });
    return true;
  }
  // Serves both directions, so a control and its field are paired in one place. The limits bind on
  // the way back: perPage is accepted from 2, although the spin itself goes down to 1.
  void DoDataExchange(qxui::DataExchange& dx) override {
    dx.Int(1243, perPage, 2, 1000);
    dx.Real(1300, ratio, 0.5, 4.0);
    dx.Check(1257, enlarge);
    dx.Radio(1400, order);
    dx.ComboIndex(1313, sort);
    dx.SliderPos(1136, size);
  }
};

// Geometry is collected while the dialog is open and compared afterwards with pixel values worked
// out here from the base units.
TEST(Dialog, ControlsSitAtDialogUnitsOfTheFont) {
  SettingsDlg dlg;
  std::vector<qxui::Rect> bounds;
  qxui::Size base;
  dlg.onShown = [&](SettingsDlg& d) {
    base = d.BaseUnits();
    // This order fixes the indexes used below: bounds[0] is the edit, [1] the check box, [2] the
    // first radio, [3] the slider, [4] the OK button.
    for (int id : {1243, 1257, 1400, 1136, static_cast<int>(qxui::kIdOk)}) bounds.push_back(d.Item(id).Bounds());
    d.SaveScreenshot(qxuitest::ArtifactPath("ui", "dialog_194.png"));
    d.Item(qxui::kIdCancel).Click();
  };
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);

  // The mapped face's line across 8 units, half of it across 4: the
  // template's proportions and a line of text in every 8 units of height.
  qxui::FontSpec fs;
  fs.height = -qxui::PointsToPixels(9);
  const QFontMetrics fm(qxui::ToQFont(fs));
  // fs names no face, so this pins the default face's mapping; it holds just where that font is
  // installed.
  EXPECT_EQ(QFontInfo(qxui::ToQFont(fs)).family(), "Noto Sans CJK JP");
  // cy is twice cx and therefore even, while the line height may be odd. The two bounds below
  // leave exactly one even value: a line of 17 gives cy 18 and cx 9, a line of 18 gives the same.
  EXPECT_EQ(base.cy, 2 * base.cx);
  EXPECT_GE(base.cy, fm.height());
  EXPECT_LE(base.cy, fm.height() + 1);
  const int bx = base.cx, by = base.cy;
  // Scales v units by b/d and rounds to the nearest pixel by adding half the divisor first: with
  // bx 9, 7 units across are (63 + 2) / 4 = 16.
  auto px = [&](int v, int b, int d) { return (v * b + d / 2) / d; };
  ASSERT_EQ(bounds.size(), 5u);
  // The edit gave up the spin's width (the spin sits inside its right edge).
  EXPECT_EQ(bounds[0].left, px(70, bx, 4));
  EXPECT_EQ(bounds[0].top, px(7, by, 8));
  // Widths are differences of rounded edges, not rounded widths, which keeps neighbours flush.
  // With bx 9 the edges 70, 110 and 120 fall on 158, 248 and 270, so the edit is 90 - 22 = 68
  // pixels wide.
  EXPECT_EQ(bounds[0].Width(), (px(110, bx, 4) - px(70, bx, 4)) - (px(120, bx, 4) - px(110, bx, 4)));
  EXPECT_EQ(bounds[1].left, px(7, bx, 4));
  EXPECT_EQ(bounds[1].top, px(38, by, 8));
  EXPECT_EQ(bounds[2].left, px(7, bx, 4));
  EXPECT_EQ(bounds[2].top, px(52, by, 8));
  EXPECT_EQ(bounds[3].Width(), px(107, bx, 4) - px(7, bx, 4));
  EXPECT_EQ(bounds[4].left, px(90, bx, 4));
  EXPECT_EQ(bounds[4].top, px(100, by, 8));
  EXPECT_EQ(bounds[4].Height(), px(114, by, 8) - px(100, by, 8));
}

// The dialog is created without a modal loop, so the test can change controls and ask for the
// faults again in plain sequence.
TEST(Dialog, TheFitCheckFindsTextsWithoutRoomAndControlsMovedOntoEachOther) {
  const qxui::DialogTemplate cramped{195,
                                     "窮屈",
                                     "MS UI Gothic",
                                     9,
                                     120,
                                     60,
                                     0,
                                     {
                                         {Ctl::Static, 1501, "この説明文はとても長いので欄に収まりません", 7, 7, 40, 8},
                                         {Ctl::CheckBox, 1502, "有効", 7, 20, 60, 10},
                                         {Ctl::PushButton, qxui::kIdOk, "OK", 63, 40, 50, 14},
                                     }};
  qxui::Dialog d(cramped);
  ASSERT_TRUE(d.Create());
  std::vector<std::string> faults = qxui::CheckDialogFit(d);
  // One fault for three controls: the short texts of 1502 and OK fit. The assertion also guards
  // the index below.
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("dialog 195: Static 1501"), std::string::npos) << faults[0];
  EXPECT_NE(faults[0].find("its text needs"), std::string::npos) << faults[0];
  // Shrunk as far as it may go: 70 % of the dialog's size.
  EXPECT_EQ(qxui::WidgetOf(d)->findChildren<QLabel*>().front()->font().pixelSize(), qxui::PointsToPixels(9) * 7 / 10);
  // A text that fits a little shrunk is drawn smaller instead of cut.
  d.Item(1501).SetText("長めの説明文です");
  // The list is worked out anew on each call, so the earlier fault is gone once the text fits.
  EXPECT_TRUE(qxui::CheckDialogFit(d).empty());

  // Gives the check box exactly the button's rectangle. The pair is reported once, not once from
  // either side.
  d.Item(1502).Move(d.Item(qxui::kIdOk).Bounds());
  faults = qxui::CheckDialogFit(d);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("CheckBox 1502 \"有効\" and PushButton 1 \"OK\" overlap"), std::string::npos) << faults[0];
  // No modal loop ends this dialog, so the test takes the window down itself.
  d.DestroyWindow();
}

// One round trip: the first half reads what init put into the controls, the second changes the six
// values and leaves by OK.
TEST(Dialog, ValuesGoInOnInitAndComeBackOnOk) {
  SettingsDlg dlg;
  dlg.onShown = [](SettingsDlg& d) {
    EXPECT_EQ(d.Item(1243).Text(), "8");
    EXPECT_EQ(d.Item(1300).Text(), "1.5");
    EXPECT_EQ(d.Item(1257).Check(), 1);
    EXPECT_EQ(d.Item(1402).Check(), 1);
    EXPECT_EQ(d.Item(1313).CurSel(), 1);
    EXPECT_EQ(d.Item(1136).Pos(), 30);
    d.Item(1243).Type("250");
    // Blanks around a number are accepted; the field ends up as 2.25.
    d.Item(1300).Type(" 2.25 ");
    d.Item(1257).Click();
    d.Item(1400).Click();
    d.Item(1313).Select(0);
    d.Item(1136).Slide(300);  // beyond the range: clamped to 256
    d.Item(qxui::kIdOk).Click();
  };
  // Asserted, because the fields below hold new values only if OK was accepted.
  ASSERT_EQ(dlg.DoModal(), qxui::kIdOk);
  EXPECT_EQ(dlg.perPage, 250);
  EXPECT_DOUBLE_EQ(dlg.ratio, 2.25);
  EXPECT_EQ(dlg.enlarge, 0);
  EXPECT_EQ(dlg.order, 0);
  EXPECT_EQ(dlg.sort, 0);
  EXPECT_EQ(dlg.size, 256);
}

TEST(Dialog, RejectedNumbersKeepTheDialogOpenWithTheMessages) {
  struct Case {
    int id;
    const char* text;
    const char* message;
  };
  // Text that is no number and a number out of range give different messages. 99999999999 does not
  // fit a 32-bit int and counts as no integer, not as too large; "nan" counts as no number. The
  // upper limit 4.0 is printed as 4.
  const Case cases[] = {
      {1243, "12a", "整数を入力してください。"},
      {1243, "", "整数を入力してください。"},
      {1243, "99999999999", "整数を入力してください。"},
      {1243, "1", "2 から 1000 までの整数を入力してください。"},
      {1243, "1001", "2 から 1000 までの整数を入力してください。"},
      {1300, "x", "数字を入力してください。"},
      {1300, "nan", "数字を入力してください。"},
      {1300, "4.5", "0.5 から 4 までの数字を入力してください。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each case and before the dialog runs, so it catches the message box and its
    // count starts at zero.
    qxui::PromptScript script;
    SettingsDlg dlg;
    bool stillOpen = false, focused = false;
    dlg.onShown = [&](SettingsDlg& d) {
      d.Item(c.id).SetText(c.text);
      d.Item(qxui::kIdOk).Click();
      // Read right after the click: the message has been answered by then, and the Cancel below
      // would hide the difference between a refused and an accepted OK.
      stillOpen = d.IsVisible();
      focused = d.Item(c.id).HasFocus();
      d.Item(qxui::kIdCancel).Click();
    };
    EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(focused);
    ASSERT_EQ(script.Count(qxui::PromptKind::MessageBox), 1u);
    EXPECT_EQ(script.Records()[0].text, c.message);
    EXPECT_EQ(dlg.perPage, 8) << "a rejected OK stores nothing";
  }
}

// From 999 the first step reaches 1000 and the second stays there; from a typed 5 a step down
// gives 4.
TEST(Dialog, SpinMovesItsBuddyWithinItsRange) {
  SettingsDlg dlg;
  dlg.perPage = 999;
  std::vector<std::string> texts;
  dlg.onShown = [&](SettingsDlg& d) {
    d.Item(1244).SpinBy(+1);
    texts.push_back(d.Item(1243).Text());
    d.Item(1244).SpinBy(+1);  // at the top of 1..1000
    texts.push_back(d.Item(1243).Text());
    d.Item(1243).Type("5");
    d.Item(1244).SpinBy(-1);  // starts from the number typed
    texts.push_back(d.Item(1243).Text());
    d.Item(qxui::kIdCancel).Click();
  };
  dlg.DoModal();
  EXPECT_EQ(texts, (std::vector<std::string>{"1000", "1000", "4"}));
  // The second step is notified although the text could not move, so the list holds the steps
  // requested, not the changes made.
  EXPECT_EQ(dlg.spinDeltas, (std::vector<int>{1, 1, -1}));
}

TEST(Dialog, EnterPressesTheHiddenDefaultButtonAndEscCancels) {
  SettingsDlg dlg;
  bool hidden = false;
  dlg.onShown = [&](SettingsDlg& d) {
    // Read while the dialog is on screen, as a closed dialog would make the button look hidden
    // too.
    hidden = !d.Item(1292).IsVisible();
    d.Item(1243).SetFocus();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // sendEvent delivers before it returns and does not take the event over, so a local is enough.
    // Enter goes first: had it pressed OK or Cancel, the press count below would stay 0.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(focus, &enter);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(focus, &esc);
  };
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(dlg.hiddenDefaultPresses, 1);
}

// A push button the dialog paints: it is painted with its states (disabled,
// focus, pressed), and it still clicks by id.
const qxui::DialogTemplate kPainted{196,
                                    "描画",
                                    "MS UI Gothic",
                                    9,
                                    120,
                                    40,
                                    0,
                                    {{Ctl::PushButton, 1301, "録画(&R)", 10, 10, 60, 14, qxui::kCsOwnerDrawButton},
                                     {Ctl::PushButton, 1302, "OK", 75, 10, 40, 14}}};

// Closes itself with kIdOk after onShown, so its test needs no closing click.
class PaintedDlg : public qxui::Dialog {
 public:
  PaintedDlg() : Dialog(kPainted) {
    OnCommand(1301, [this] { ++clicks; });
  }
  std::vector<uint32_t> states;
  int clicks = 0;
  std::function<void(PaintedDlg&)> onShown;

 protected:
  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    // The call waits until init is over; EndDialog follows onShown in the same call, which keeps
    // the dialog open for as long as the test's steps last.
    PostCall([this] {
      if (onShown) onShown(*this);
      EndDialog(qxui::kIdOk);
    });
    return true;
  }
  void OnDrawButton(int id, qxui::Canvas& canvas, uint32_t state) override {
    if (id != 1301) return;
    // One entry per paint, so a test clears the list before the paint it cares about and takes the
    // last entry.
    states.push_back(state);
    canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), qxui::Rgb(200, 0, 0));
  }
};

TEST(Dialog, OwnerDrawnButtonsArePaintedWithTheirStatesAndStillClick) {
  PaintedDlg dlg;
  uint32_t disabledState = 0, focusState = 0;
  qxui::Canvas shot;
  dlg.onShown = [&](PaintedDlg& d) {
    d.Item(1301).Click();
    d.Item(1301).SetFocus();
    // Drops the states of earlier paints, so that what Grab triggers is what gets read.
    d.states.clear();
    d.Grab(&shot);
    // With no paint the state stays 0 and the focus check below fails instead of reading from an
    // empty list.
    if (!d.states.empty()) focusState = d.states.back();
    d.Item(1301).Enable(false);
    d.states.clear();
    // A second canvas, since shot has to keep the picture of the enabled button for the pixel
    // check.
    qxui::Canvas again;
    d.Grab(&again);
    if (!d.states.empty()) disabledState = d.states.back();
    d.Item(1301).Click();  // disabled: no command
  };
  EXPECT_EQ(dlg.DoModal(), qxui::kIdOk);
  EXPECT_EQ(dlg.clicks, 1);
  EXPECT_TRUE(focusState & qxui::kOdsFocus);
  EXPECT_FALSE(focusState & qxui::kOdsDisabled);
  EXPECT_TRUE(disabledState & qxui::kOdsDisabled);
  // The dialog's painting covers the button.
  const qxui::Rect r = dlg.DluToPixels(10, 10, 60, 14);
  // Address of the button's centre pixel: whole rows of Stride bytes down to the middle, then 4
  // bytes per pixel across.
  const uint8_t* px = shot.Bits() + (r.top + r.Height() / 2) * shot.Stride() + (r.left + r.Width() / 2) * 4;
  // The bytes lie as blue, green, red, hence the reversed indexes.
  EXPECT_EQ(qxui::Rgb(px[2], px[1], px[0]), qxui::Rgb(200, 0, 0));
}

// ---- property sheet ----------------------------------------------------------

const qxui::DialogTemplate kPageA{
    193, "拡張ツールバー", "MS UI Gothic", 9, 180, 80, 0, {{Ctl::Edit, 1417, "", 10, 10, 40, 12}}};
const qxui::DialogTemplate kPageB{
    195, "システム", "MS UI Gothic", 9, 180, 80, 0, {{Ctl::CheckBox, 1314, "遅延書き込み(&L)", 10, 10, 100, 10}}};

// One list shared by both pages, so the order of calls between them shows. Pages keep a plain
// pointer, so the log is declared before them and outlives them.
struct Log {
  std::vector<std::string> events;
};

class PageA : public qxui::PropertyPage {
 public:
  explicit PageA(Log* log) : PropertyPage(kPageA), log_(log) {}
  int count = 8;

 protected:
  bool OnInitDialog() override {
    log_->events.push_back("initA");
    return PropertyPage::OnInitDialog();
  }
  void DoDataExchange(qxui::DataExchange& dx) override { dx.Int(1417, count, 1, 26); }
  // Logs without storing anything; count is not checked by the sheet test.
  void OnOK() override { log_->events.push_back("okA"); }
  void OnCancel() override { log_->events.push_back("cancelA"); }

 private:
  Log* log_;
};

class PageB : public qxui::PropertyPage {
 public:
  explicit PageB(Log* log) : PropertyPage(kPageB), log_(log) {}
  int lazy = 0;
  bool OnSetActive() override {
    log_->events.push_back("activeB");
    return true;
  }

 protected:
  bool OnInitDialog() override {
    log_->events.push_back("initB");
    return PropertyPage::OnInitDialog();
  }
  void DoDataExchange(qxui::DataExchange& dx) override { dx.Check(1314, lazy); }
  void OnOK() override {
    // Brings the check box into lazy through DoDataExchange before the event is logged.
    UpdateData(true);
    log_->events.push_back("okB");
  }

 private:
  Log* log_;
};

// Opens on page B, moves to A, is refused on the way back, then corrects the number and presses
// OK.
TEST(PropertySheet, PagesAreMadeOnFirstShowAndValidatedBeforeLeaving) {
  qxui::PromptScript script;
  Log log;
  PageA a(&log);
  PageB b(&log);
  qxui::PropertySheet sheet("環境設定");
  sheet.AddPage(&a);
  sheet.AddPage(&b);
  sheet.SetActivePage(1);
  // Queued before DoModal and run by its loop, when the sheet and its first page exist.
  qxui::PostToUi([&] {
    EXPECT_EQ(sheet.ActiveIndex(), 1);
    b.Item(1314).Click();
    sheet.SetActivePage(0);  // page A made now
    a.Item(1417).SetText("40");
    sheet.SetActivePage(1);  // refused: 40 is outside 1..26
    EXPECT_EQ(sheet.ActiveIndex(), 0);
    sheet.SaveScreenshot(qxuitest::ArtifactPath("ui", "sheet.png"));
    a.Item(1417).SetText("3");
    sheet.PressOk();
  });
  EXPECT_EQ(sheet.DoModal(), qxui::kIdOk);
  // activeB appears once because the refused switch never got as far as activating B. The OK calls
  // follow the order of adding, not of showing.
  EXPECT_EQ(log.events, (std::vector<std::string>{"initB", "activeB", "initA", "okA", "okB"}));
  EXPECT_EQ(b.lazy, 1);
  ASSERT_EQ(script.Count(qxui::PromptKind::MessageBox), 1u);
  EXPECT_EQ(script.Records()[0].text, "1 から 26 までの整数を入力してください。");
}

// Page A is shown by default and B is not visited, so there is no initB in the log.
TEST(PropertySheet, CancelReachesOnlyThePagesThatWereShown) {
  Log log;
  PageA a(&log);
  PageB b(&log);
  qxui::PropertySheet sheet("環境設定");
  sheet.AddPage(&a);
  sheet.AddPage(&b);
  qxui::PostToUi([&] { sheet.PressCancel(); });
  EXPECT_EQ(sheet.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(log.events, (std::vector<std::string>{"initA", "cancelA"}));
}

}  // namespace
