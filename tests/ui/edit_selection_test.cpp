// An edit's selection as the speech creator drives it: read and set in
// UTF-16 units (a character beyond the basic plane counts two), replaced as
// one step that undo takes back, and the edit switched read-only.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/ui/support/ui_test.h"
#include "ui/dialog.h"
#include "ui/ui_thread.h"

namespace edit_selection_test {

using qxui::Ctl;

const qxui::DialogTemplate kEdits{900,
                                  "選択",
                                  "MS UI Gothic",
                                  9,
                                  200,
                                  120,
                                  0,
                                  {
                                      {Ctl::Edit, 1272, "", 7, 7, 186, 60, qxui::kCsMultiline},
                                      {Ctl::Edit, 1273, "", 7, 72, 186, 12},
                                      {Ctl::PushButton, qxui::kIdOk, "OK", 143, 100, 50, 14},
                                  }};

class EditsDlg : public qxui::Dialog {
 public:
  EditsDlg() : Dialog(kEdits) {}
  std::function<void(EditsDlg&)> onShown;

 protected:
  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    if (onShown) qxui::PostToUi([this] { onShown(*this); });
    return true;
  }
};

std::pair<int, int> Sel(qxui::Control c) {
  int start = -2, end = -2;
  c.GetSel(&start, &end);
  return {start, end};
}

TEST(EditSelection, ReadSetReplaceUndoAndReadOnly) {
  EditsDlg dlg;
  dlg.onShown = [](EditsDlg& d) {
    for (int id : {1272, 1273}) {
      SCOPED_TRACE(id);
      qxui::Control e = d.Item(id);
      e.SetText(
          "a\xF0\x9D\x84\x9E"
          "b world");  // a, U+1D11E, b, space, world
      e.SetSel(4, 10);
      EXPECT_EQ(Sel(e), std::make_pair(4, 10));
      // Beyond the text: clamped to its 10 units.
      e.SetSel(5, 50);
      EXPECT_EQ(Sel(e), std::make_pair(5, 10));
      // A caret after the pair, and text put in there as one undoable step.
      e.SetSel(3, 3);
      EXPECT_EQ(Sel(e), std::make_pair(3, 3));
      e.ReplaceSel("<emph></emph>");
      EXPECT_EQ(e.Text(),
                "a\xF0\x9D\x84\x9E"
                "<emph></emph>b world");
      EXPECT_EQ(Sel(e), std::make_pair(16, 16));
      EXPECT_TRUE(e.Undo());
      EXPECT_EQ(e.Text(),
                "a\xF0\x9D\x84\x9E"
                "b world");
      // A selection is replaced whole.
      e.SetSel(4, 10);
      e.ReplaceSel("x");
      EXPECT_EQ(e.Text(),
                "a\xF0\x9D\x84\x9E"
                "bx");
      EXPECT_FALSE(e.IsReadOnly());
      e.SetReadOnly(true);
      EXPECT_TRUE(e.IsReadOnly());
      e.ScrollCaret();
      e.SetReadOnly(false);
      EXPECT_FALSE(e.IsReadOnly());
    }
    // Not an edit: no selection.
    EXPECT_EQ(Sel(d.Item(qxui::kIdOk)), std::make_pair(-1, -1));
    d.Item(qxui::kIdOk).Click();
  };
  ASSERT_EQ(dlg.DoModal(), qxui::kIdOk);
}

}  // namespace edit_selection_test
