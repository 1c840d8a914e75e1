// Dialogs described like the programs' dialog resources: an id, a caption, a
// font and controls by control id laid out in dialog units: x pixels =
// x · horizontal base / 4, y pixels = y · vertical base / 8, each edge
// rounded on its own.
//
// Dialogs fit their text. The Japanese faces the programs name are drawn
// with Noto Sans CJK JP, whose line is about 1.4 times as tall as theirs, so
// the platform's base units taken from the stand-in would stretch a template
// upwards and leave its texts too little room across. For those faces the
// vertical base unit is the stand-in's line height at the dialog's size and
// the horizontal one half of it (the original faces' cell is 1 : 2, 6 x 12 at
// 9 points): the template keeps its proportions and every control the room
// for a line of its text. Other faces follow the platform's rule on their own
// metrics: horizontal = (width of "A".."Z" "a".."z" / 26 + 1) / 2, vertical =
// the line height. A control whose text still does not fit is drawn at the
// largest smaller size that fits, down to 70 % (CheckDialogFit finds the
// rest).
//
// A Dialog runs modally (DoModal), modeless (Create), or as a child panel of
// another window (CreatePanel: dialog bars and property pages). Values move
// between members and controls in DoDataExchange, called by UpdateData: with
// save false on init, with save true on OK. Control handles find controls by
// id; tests drive them the same way offscreen (Click, Type, Select...).
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/window.h"

namespace qxui {

class Canvas;
class Dialog;

enum class Ctl {
  Static,
  Edit,
  PushButton,
  DefPushButton,
  CheckBox,
  Radio,
  GroupBox,
  ComboBox,   // drop-down list (no typing)
  ComboEdit,  // drop-down with an edit field
  ListBox,
  Slider,
  Spin,
  Progress,
  OwnerDraw,  // an area the dialog paints itself (OnDrawItem)
  Icon,
  ListView,  // report list: columns with a header, rows selected whole
};

enum ControlStyle : uint32_t {
  kCsHidden = 0x0001,
  kCsDisabled = 0x0002,
  kCsGroup = 0x0004,  // starts a new radio group
  kCsNumber = 0x0008,
  kCsReadOnly = 0x0010,
  kCsMultiline = 0x0020,
  kCsRight = 0x0040,
  kCsCenter = 0x0080,
  kCsVertical = 0x0100,     // slider
  kCsAutoBuddy = 0x0200,    // spin: the control before it is its buddy
  kCsSetBuddyInt = 0x0400,  // spin: writes its position into the buddy
  kCsAlignRight = 0x0800,   // spin: sits inside the buddy's right edge
  kCsBorder = 0x1000,
  kCsSort = 0x2000,
  kCsMultiSelect = 0x4000,  // list box
  kCsPassword = 0x8000,
  kCsOwnerDrawButton = 0x10000,  // push button the dialog paints (OnDrawButton)
};

// The usual spin of a number field: after its buddy, writing into it, inside
// its right edge.
constexpr uint32_t kCsBuddySpin = kCsAutoBuddy | kCsSetBuddyInt | kCsAlignRight;

// States handed to Dialog::OnDrawButton.
enum DrawItemState : uint32_t {
  kOdsSelected = 0x0001,  // pressed
  kOdsDisabled = 0x0004,
  kOdsFocus = 0x0010,
};

// Notification codes for CommandTarget::OnNotify. Button and check box
// clicks are commands (OnCommand with the control id) instead.
enum Notify : int {
  kNotifyChange = 1,     // edit text changed (also by SetText, like the platform)
  kNotifyKillFocus = 2,  // edit lost the focus
  kNotifySelChange = 3,  // combo or list selection changed by the user
  kNotifyScroll = 4,     // slider moved by the user (Dialog::LastScrollCode)
  kNotifyDeltaPos = 5,   // spin clicked (Dialog::LastSpinDelta)
  kNotifyDblClk = 6,     // list or owner-drawn area double-clicked
  kNotifyClick = 7,      // owner-drawn area clicked
};

// The platform's slider codes that a slider's kNotifyScroll carries
// (Dialog::LastScrollCode). A drag gives kTbThumbTrack at each move, then
// kTbThumbPosition and kTbEndTrack when the thumb is let go; a key, a page
// click or a wheel turn gives its own code, then kTbEndTrack. A spin's
// kNotifyScroll carries kTbThumbPosition.
enum SliderCode : int {
  kTbLineUp = 0,
  kTbLineDown = 1,
  kTbPageUp = 2,
  kTbPageDown = 3,
  kTbThumbPosition = 4,
  kTbThumbTrack = 5,
  kTbTop = 6,
  kTbBottom = 7,
  kTbEndTrack = 8,
};

struct ControlTemplate {
  Ctl kind;
  int id;  // -1 for labels nobody addresses
  const char* text;
  int x, y, cx, cy;  // dialog units
  uint32_t style = 0;
};

enum DialogStyle : uint32_t { kDsMinimizeBox = 0x01, kDsNoCloseBox = 0x02, kDsResizable = 0x04 };

struct DialogTemplate {
  int id;
  const char* caption;
  const char* font;  // face as the programs name it
  int pointSize;
  int cx, cy;  // client size in dialog units
  uint32_t style;
  std::vector<ControlTemplate> controls;
};

// A control of a dialog, addressed by id. Every call may come from any
// thread: the layer runs it on the interface thread. Calls on a control that
// does not exist do nothing and return 0 / empty.
class Control {  // the platform control's whole face, over 60 members, kept
 public:
  Control(Dialog* dialog, int id) : dialog_(dialog), id_(id) {}
  int Id() const { return id_; }
  bool Exists() const;

  void SetText(const std::string& text);
  std::string Text() const;
  void SetInt(int value);
  int Int(bool* ok = nullptr) const;
  void Enable(bool on = true);
  bool IsEnabled() const;
  void Show(bool on = true);
  bool IsVisible() const;
  void SetFocus();
  bool HasFocus() const;
  // Position in dialog client pixels.
  Rect Bounds() const;
  void Move(const Rect& r);
  void SetColors(Color text, Color background);
  // The tip shown while the pointer rests on the control (empty: none).
  void SetToolTip(const std::string& text);
  std::string ToolTip() const;

  // Check boxes and radio buttons: 0 off, 1 on.
  void SetCheck(int check);
  int Check() const;

  // Edits: the selection in UTF-16 units of Text() (start == end: the caret
  // alone; -1 for both when the control is no edit). SetSel clamps to the
  // text and puts the caret at end; ReplaceSel puts text in place of the
  // selection as one step that Undo takes back (the change is notified as
  // SetText's is). ScrollCaret brings the caret into view.
  void GetSel(int* start, int* end) const;
  void SetSel(int start, int end);
  void ReplaceSel(const std::string& text);
  bool Undo();
  void ScrollCaret();
  void SetReadOnly(bool on);
  bool IsReadOnly() const;

  // Combo boxes and list boxes.
  int AddString(const std::string& text);
  void ResetContent();
  int Count() const;
  void SetCurSel(int index);  // -1 clears
  int CurSel() const;
  std::string ItemText(int index) const;
  void SetItemData(int index, intptr_t data);
  intptr_t ItemData(int index) const;
  int FindStringExact(const std::string& text) const;  // -1 when absent
  std::vector<int> SelectedIndices() const;            // multi-select lists
  void SetSelected(int index, bool on);

  // Report lists (Ctl::ListView): AddString appends a row with its first
  // column, Count, ResetContent, SetCurSel, CurSel and ItemText work on rows;
  // the other columns by index. A width of kColumnFill makes the column take
  // what the list's width leaves after the columns before it.
  static constexpr int kColumnFill = -2;
  int InsertColumn(int index, const std::string& title, int widthPx);
  int ColumnCount() const;
  std::string ColumnTitle(int column) const;
  void SetColumnWidth(int column, int widthPx);
  int ColumnWidth(int column) const;
  void SetSubItemText(int row, int column, const std::string& text);
  std::string SubItemText(int row, int column) const;

  // Sliders, progress bars and spins.
  void SetRange(int lo, int hi);
  int RangeMin() const;
  int RangeMax() const;
  void SetPos(int pos);
  int Pos() const;
  void SetPageSize(int page);

  // Icon controls: the picture shown (an empty canvas when none).
  void SetImage(const Canvas& picture);
  Canvas Image() const;
  // Owner-drawn areas: paint again.
  void Invalidate();

  // Driving a control as the user would (tests and scripted use): a click on
  // a button or check box, typing into an edit (change notification, then the
  // focus leaves), picking an item of a list or combo, moving a slider, and
  // clicking a spin up (+1) or down (-1).
  void Click();
  void Type(const std::string& text);
  void Select(int index);
  // A slider dragged to pos and let go (kTbThumbPosition, kTbEndTrack); a
  // spin set to pos (kTbThumbPosition). False when the control is neither.
  bool Slide(int pos);
  // A slider's thumb dragged through the positions (kTbThumbTrack at each
  // move) and let go at the last one.
  void SliderDrag(const std::vector<int>& positions);
  // A slider stepped as by its key: kTbLineUp, kTbLineDown, kTbPageUp,
  // kTbPageDown, kTbTop or kTbBottom, then kTbEndTrack.
  void SliderKey(int code);
  void SpinBy(int delta);

 private:
  Dialog* dialog_;
  int id_;
};

// Fills a combo or list box with the items and selects one (-1: none).
inline void FillList(Control list, const std::vector<std::string>& items, int select) {
  list.ResetContent();
  for (const std::string& item : items) list.AddString(item);
  list.SetCurSel(select);
}
template <size_t N>
void FillList(Control list, const char* const (&items)[N], int select) {
  list.ResetContent();
  for (const char* item : items) list.AddString(item);
  list.SetCurSel(select);
}

// "「name」は N バイトまでで入力してください。" ("文字" for a field of UTF-16
// units): the message for a text longer than the field that keeps it.
std::string FieldTooLongText(const char* name, size_t limit, bool utf16 = false);

class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saveAndValidate) : dialog_(dialog), saving(saveAndValidate) {}
  Dialog& dialog_;
  const bool saving;
  bool failed = false;  // a value was rejected: the rest is skipped
  int failedId = 0;

  void Text(int id, std::string& value);
  // The text of a stored record's field that holds `limit` bytes (UTF-16
  // units when utf16 is set) before its end: a longer one is refused with
  // FieldTooLongText and left whole in the control, never cut.
  void FieldText(int id, std::string& value, size_t limit, const char* name, bool utf16 = false);
  // An integer: not an integer -> "整数を入力してください。"; outside lo..hi ->
  // "%1 から %2 までの整数を入力してください。" (when a range is given).
  void Int(int id, int& value, int lo = INT_MIN, int hi = INT_MAX);
  // A real: "数字を入力してください。" / "%1 から %2 までの数字を入力してください。".
  void Real(int id, double& value, double lo = -1e308, double hi = 1e308);
  void Check(int id, int& value);
  // The radio group starting at firstId: value = index of the checked one (-1 none).
  void Radio(int firstId, int& value);
  void ComboIndex(int id, int& index);
  void ComboText(int id, std::string& value);
  void ListIndex(int id, int& index);
  void SliderPos(int id, int& pos);

 private:
  void Fail(int id, const std::string& message);
};

class Dialog : public Window {
 public:
  explicit Dialog(const DialogTemplate& resource, Window* parent = nullptr);
  ~Dialog() override;

  int Id() const;
  const DialogTemplate& Resource() const;

  // Runs modally; returns the EndDialog result (kIdCancel when it could not
  // be created).
  int DoModal();
  // Modeless: creates and shows the dialog (visible false: creates it
  // hidden, for a later Show); DestroyWindow ends it.
  bool Create(Window* owner = nullptr, bool visible = true);
  // As a child panel of parent at (x, y) pixels (dialog bars, property pages).
  bool CreatePanel(Window* parent, int x, int y, bool visible = true);
  void DestroyWindow() { Destroy(); }
  // Ends a modal dialog with the result (any thread: it is posted).
  void EndDialog(int result);
  bool IsModalRunning() const;
  // EndDialog was called and the dialog is on its way out.
  bool IsEnding() const;

  bool UpdateData(bool saveAndValidate = true);
  Control Item(int id) { return Control(this, id); }

  // Dialog units to client pixels for this dialog's font, and the base units.
  Rect DluToPixels(int x, int y, int cx, int cy) const;
  Size BaseUnits() const;

  // The spin movement behind the last kNotifyDeltaPos (+1 up, -1 down).
  int LastSpinDelta() const;
  // The slider code (SliderCode) of the last kNotifyScroll.
  int LastScrollCode() const;

  // Routing: own tables first; OK and Cancel fall back to OnOK and OnCancel;
  // a panel hands what it does not handle to its parent.
  bool RouteCommand(int id) override;
  bool RouteNotify(int id, int code) override;
  bool RouteUpdate(CmdUI& ui) override;
  bool RouteHasCommand(int id) const override;

  struct DlgImpl;
  DlgImpl* dlg() const { return d_.get(); }

 protected:
  virtual bool OnInitDialog();  // default: UpdateData(false); true
  virtual void OnOK();          // default: UpdateData(true), then EndDialog(kIdOk)
  virtual void OnCancel();      // default: EndDialog(kIdCancel)
  virtual void DoDataExchange(DataExchange& dx);
  // Paints an owner-drawn area (canvas of the area's size, cleared to the
  // dialog's background).
  virtual void OnDrawItem(int id, Canvas& canvas);
  // Paints a push button of style kCsOwnerDrawButton (canvas of the
  // button's size, cleared to the dialog's background; state: DrawItemState
  // bits). The button still clicks, takes the focus and is driven by id.
  virtual void OnDrawButton(int id, Canvas& canvas, uint32_t state);

  // Esc -> OnCancel; Enter -> the default button (also when it is hidden),
  // else OK. The close box -> OnCancel.
  bool OnKeyDown(int vk, uint32_t flags) override;
  void OnClose() override;
  // Subclasses that override it call this one too.
  void OnDestroy() override;

 private:
  friend class Control;
  friend class PropertySheet;
  friend struct DialogAccess;
  bool WantsCloseMessage() const override;
  std::unique_ptr<DlgImpl> d_;
};

// Modal loops of dialogs and property sheets running now (interface thread).
int ModalDepth();

// Checks a shown dialog (any thread): every visible control's text fits the
// room its control gives it in the font it is drawn with, every control that
// the template puts inside the dialog is inside it, and no two visible
// controls overlap that the template does not overlap. One line per fault;
// empty when the dialog fits.
std::vector<std::string> CheckDialogFit(Dialog& dialog);

// The templates of every module, for the fit check: each module registers its
// templates where it defines them, with QXUI_DIALOG_TEMPLATE(function), the
// function returning the template.
struct RegisteredTemplate {
  const DialogTemplate& (*get)();
  const char* file;
};
bool RegisterDialogTemplate(const DialogTemplate& (*get)(), const char* file);
std::vector<RegisteredTemplate> RegisteredDialogTemplates();

#define QXUI_DIALOG_TEMPLATE_JOIN2(a, b) a##b
#define QXUI_DIALOG_TEMPLATE_JOIN(a, b) QXUI_DIALOG_TEMPLATE_JOIN2(a, b)
#define QXUI_DIALOG_TEMPLATE(function)                                                               \
  [[maybe_unused]] static const bool QXUI_DIALOG_TEMPLATE_JOIN(qxui_dialog_template_, __COUNTER__) = \
      ::qxui::RegisterDialogTemplate(&function, __FILE__)

// A property page: a dialog shown as one tab of a property sheet.
class PropertyPage : public Dialog {
 public:
  explicit PropertyPage(const DialogTemplate& resource) : Dialog(resource) {}
  // Called when the page becomes the shown one / is left (false keeps it).
  // The default OnKillActive validates with UpdateData(true).
  virtual bool OnSetActive() { return true; }
  virtual bool OnKillActive() { return UpdateData(true); }
  // OK stores the page's values; Cancel drops them. Called for every page
  // that was shown at least once.
  void OnOK() override {}
  void OnCancel() override {}

 private:
  friend class PropertySheet;
};

// A tabbed sheet of property pages with OK and キャンセル.
class PropertySheet : public Window {
 public:
  explicit PropertySheet(const std::string& caption, Window* parent = nullptr);
  ~PropertySheet() override;
  void AddPage(PropertyPage* page);  // not owned
  int PageCount() const;
  PropertyPage* Page(int index) const;
  void SetActivePage(int index);  // before or during DoModal
  int ActiveIndex() const;
  int DoModal();
  // Presses OK or Cancel (tests and scripted use).
  void PressOk();
  void PressCancel();
  // The sheet's modal loop runs and it is not ending.
  bool IsRunning() const;

 protected:
  // Called when page index became the shown page (after its OnSetActive).
  virtual void OnPageActivated(int index) { (void)index; }
  // The close box and Esc cancel the sheet.
  void OnClose() override;
  bool OnKeyDown(int vk, uint32_t flags) override;
  bool WantsCloseMessage() const override;

 private:
  void Finish(bool ok);
  struct SheetImpl;
  std::unique_ptr<SheetImpl> s_;
};

}  // namespace qxui
