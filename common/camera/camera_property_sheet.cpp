/*
 * Turns a camera's control list into dialog pages and keeps list, dialog and device in step. The
 * constructor snapshots the opening values and deals row indexes out to pages; a page holds only
 * indexes and reads controls_ through the sheet. A user action goes from a page's handler to
 * Change, which writes to the device, and ReadBack then refreshes each row from the device and
 * passes it to its page. Run writes the snapshot back unless the dialog ended with OK.
 */
#include "common/camera/camera_property_sheet.h"

#include <algorithm>

namespace qx {

namespace {

constexpr int kRowHeight = 18;  // dialog units
constexpr int kPageWidth = 300;

const char* PageTitle(CameraControlClass c) {
  return c == CameraControlClass::kUser ? "映像" : "カメラ制御";
}

bool IsSlider(const CameraControl& c) {
  return c.type == CameraControlType::kInteger;
}
bool IsMenu(const CameraControl& c) {
  return c.type == CameraControlType::kMenu || c.type == CameraControlType::kIntegerMenu;
}

}  // namespace

class CameraPropertySheet::ControlPage : public qxui::PropertyPage {
 public:
  // The base is initialised first, so Template reads rows before it is moved into rows_. Handlers
  // capture the row index by value and look the control up in the sheet when they fire.
  ControlPage(CameraPropertySheet& sheet, CameraControlClass cls, std::vector<size_t> rows)
      : PropertyPage(Template(sheet, cls, rows)), sheet_(sheet), rows_(std::move(rows)) {
    for (size_t row : rows_) {
      const CameraControl& c = sheet_.controls_[row];
      const int id = ControlId(row);
      if (IsSlider(c)) {
        OnNotify(id, qxui::kNotifyScroll, [this, row, id] { sheet_.Change(row, Item(id).Pos()); });
      } else if (IsMenu(c)) {
        OnNotify(id, qxui::kNotifySelChange, [this, row, id] {
          const int sel = Item(id).CurSel();
          // The item data carries the driver's menu index, which can differ from the list position
          // when a menu has gaps. A negative sel means nothing is selected.
          if (sel >= 0) sheet_.Change(row, static_cast<int32_t>(Item(id).ItemData(sel)));
        });
      } else if (c.type == CameraControlType::kBoolean) {
        OnCommand(id, [this, row, id] { sheet_.Change(row, Item(id).Check()); });
      } else {
        OnCommand(id, [this, row] { sheet_.Change(row, 1); });
      }
    }
  }

  bool Shown() const { return shown_; }

  // Shows row's control as the sheet holds it.
  void ShowRow(size_t row) {
    // Until OnInitDialog has run there is nothing to update; the page picks up the current values
    // from the sheet when it opens.
    if (!shown_) return;
    const CameraControl& c = sheet_.controls_[row];
    const int id = ControlId(row);
    qxui::Control item = Item(id);
    if (IsSlider(c)) {
      item.SetPos(c.value);
      Item(id + 1).SetText(std::to_string(c.value));
    } else if (IsMenu(c)) {
      // Stays -1, no selection, when the device holds a value that no menu entry has.
      int sel = -1;
      for (int i = 0; i < item.Count(); ++i)
        if (item.ItemData(i) == c.value) sel = i;
      item.SetCurSel(sel);
    } else if (c.type == CameraControlType::kBoolean) {
      item.SetCheck(c.value != 0 ? 1 : 0);
    }
    item.Enable(!c.Greyed());
    Item(id + 1).Enable(!c.Greyed());
    Item(id + 2).Enable(!c.Greyed());
  }

 protected:
  bool OnInitDialog() override {
    for (size_t row : rows_) {
      const CameraControl& c = sheet_.controls_[row];
      qxui::Control item = Item(ControlId(row));
      if (IsSlider(c)) {
        item.SetRange(c.minimum, c.maximum);
        // A page step is a tenth of the range but at least one step: 0 to 255 with step 1 gives
        // 25.
        item.SetPageSize(std::max(c.step, (c.maximum - c.minimum) / 10));
      } else if (IsMenu(c)) {
        for (const CameraMenuItem& m : c.menu) item.SetItemData(item.AddString(m.name), m.index);
      }
    }
    // Must be set before the loop, or each ShowRow would return at once. Ranges and menu entries
    // are already in place, so positions and selections can be applied.
    shown_ = true;
    for (size_t row : rows_) ShowRow(row);
    return true;
  }

 private:
  static qxui::DialogTemplate Template(const CameraPropertySheet& sheet, CameraControlClass cls,
                                       const std::vector<size_t>& rows) {
    using qxui::Ctl;
    // The height allows for a full page, 10 + 18 * 12 = 226 units, whatever the number of rows, so
    // all pages are the same size.
    qxui::DialogTemplate t{0, PageTitle(cls), "MS UI Gothic", 9, kPageWidth, 10 + kRowHeight * kCameraRowsPerPage, 0,
                           {}};
    int y = 7;
    for (size_t row : rows) {
      const CameraControl& c = sheet.controls_[row];
      const int id = ControlId(row);
      const char* name = c.name.c_str();  // the sheet's list outlives its pages
      if (c.type == CameraControlType::kButton) {
        t.controls.push_back({Ctl::PushButton, id, name, 7, y, 130, 14});
      } else {
        t.controls.push_back({Ctl::Static, id + 2, name, 7, y + 3, 128, 8});
        if (IsSlider(c)) {
          t.controls.push_back({Ctl::Slider, id, "", 140, y, 110, 14});
          t.controls.push_back({Ctl::Static, id + 1, "", 254, y + 3, 40, 8, qxui::kCsRight});
        } else if (IsMenu(c)) {
          t.controls.push_back({Ctl::ComboBox, id, "", 140, y, 150, 100});
        } else {
          t.controls.push_back({Ctl::CheckBox, id, "", 140, y + 2, 12, 10});
        }
      }
      y += kRowHeight;
    }
    return t;
  }

  CameraPropertySheet& sheet_;
  std::vector<size_t> rows_;
  bool shown_ = false;
};

// controls_ is filled before the pages are built and never resized afterwards, because the page
// templates keep pointers to its name strings.
CameraPropertySheet::CameraPropertySheet(const std::string& deviceName, V4l2Queries& device, qxui::Window* parent)
    : PropertySheet(deviceName, parent), device_(device), controls_(ListCameraControls(device)) {
  opening_.reserve(controls_.size());
  for (const CameraControl& c : controls_) opening_.push_back(c.value);
  rowPage_.assign(controls_.size(), nullptr);
  for (CameraControlClass cls : {CameraControlClass::kUser, CameraControlClass::kCamera}) {
    std::vector<size_t> rows;
    // Runs one step past the end to flush the last, partly filled page. With 14 controls of a
    // class, the first 12 make a page when the twelfth is found and the other 2 at the end; with
    // exactly 12, rows is empty at the end and no blank page is added.
    for (size_t i = 0; i <= controls_.size(); ++i) {
      const bool end = i == controls_.size();
      if (!end && controls_[i].controlClass == cls) rows.push_back(i);
      if (rows.size() == size_t(kCameraRowsPerPage) || (end && !rows.empty())) {
        pages_.push_back(std::make_unique<ControlPage>(*this, cls, rows));
        for (size_t row : rows) rowPage_[row] = pages_.back().get();
        AddPage(pages_.back().get());
        rows.clear();
      }
    }
  }
}

// Defined here because destroying pages_ needs the complete ControlPage type, which the header
// only declares.
CameraPropertySheet::~CameraPropertySheet() = default;

int CameraPropertySheet::Run() {
  const int result = DoModal();
  if (result != qxui::kIdOk) RestoreOpening();
  return result;
}

void CameraPropertySheet::Change(size_t row, int32_t value) {
  CameraControl& c = controls_[row];
  // A notification that repeats the held value ends here without a device write. Buttons hold no
  // value, so each press goes through.
  if (c.type != CameraControlType::kButton && value == c.value) return;
  int error = 0;
  device_.SetControl(c.id, value, &error);
  // Whatever the answer, the rows show what the device holds now.
  ReadBack();
}

void CameraPropertySheet::ReadBack() {
  V4l2ControlInfo info;
  for (size_t row = 0; row < controls_.size(); ++row) {
    CameraControl& c = controls_[row];
    // Flags are taken only from an answer about this very control. All rows are read, since
    // setting one control can change the state or value of others.
    if (device_.QueryControl(c.id, false, &info) && info.id == c.id) c.SetFlags(info.flags);
    if (c.type != CameraControlType::kButton) device_.GetControl(c.id, &c.value);
    ShowRow(row);
  }
}

void CameraPropertySheet::ShowRow(size_t row) {
  // Null for a control whose class is neither user nor camera: it has no page, yet is still read
  // back and restored.
  if (rowPage_[row]) rowPage_[row]->ShowRow(row);
}

void CameraPropertySheet::RestoreOpening() {
  // Controls that follow an automatic one are put back first, while they
  // may still be set, then the others; a second pass takes what the first
  // left (a control freed by the first pass).
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < controls_.size(); ++k) {
      // With three controls the first pass visits rows 2, 1, 0 and the second 0, 1, 2.
      const size_t row = pass == 0 ? controls_.size() - 1 - k : k;
      const CameraControl& c = controls_[row];
      if (c.type == CameraControlType::kButton || c.disabled || c.readOnly) continue;
      int32_t now = 0;
      // Controls that cannot be read or already hold their opening value are not written.
      if (!device_.GetControl(c.id, &now) || now == opening_[row]) continue;
      int error = 0;
      device_.SetControl(c.id, opening_[row], &error);
    }
  }
  // Brings the list in line with the device for callers that use Controls() after Run; no page is
  // redrawn.
  for (size_t row = 0; row < controls_.size(); ++row) device_.GetControl(controls_[row].id, &controls_[row].value);
}

}  // namespace qx
