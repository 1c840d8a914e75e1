// Questions to the user: message boxes, file and folder choosers, context
// menus and opening web pages. Callable from any thread: the question is
// asked on the interface thread and the caller waits for the answer.
//
// Tests script the answers with a PromptScript: while one exists nothing is
// shown, every question is recorded and answered from the script.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/graphics.h"

namespace qxui {

class Canvas;
class Window;
struct MenuItem;

// The caption of message boxes: the program's name.
void SetProgramName(const std::string& name);
std::string ProgramName();

enum MessageBoxFlags : uint32_t {
  kMbOk = 0x00,
  kMbOkCancel = 0x01,
  kMbAbortRetryIgnore = 0x02,
  kMbYesNoCancel = 0x03,
  kMbYesNo = 0x04,
  kMbRetryCancel = 0x05,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbDefButton2 = 0x100,
};

// Shows a modal message box (caption: the program's name unless one is given)
// and returns the button pressed (kIdOk, kIdYes, ... of ui/window.h).
int MessageBox(const std::string& text, uint32_t flags = kMbOk, const std::string& caption = std::string());

// The picture of a message box's icon (kMbIconError, kMbIconQuestion,
// kMbIconWarning or kMbIconInformation), size x size pixels, for a dialog's
// icon control (interface thread); an empty canvas for any other flag.
Canvas MessageIconPicture(uint32_t icon, int size);

// File choosers. filter lists "description|patterns" pairs separated by '|',
// patterns separated by ';' ("画像ファイル|*.jpg;*.png|すべてのファイル|*.*").
// An empty result (or list) means the user cancelled.
// filterIndex, when given, is the 1-based filter offered first and receives
// the one the user chose (kept when the user cancelled).
std::string ChooseOpenFile(const std::string& title, const std::string& filter, const std::string& initial = {},
                           int* filterIndex = nullptr);
std::vector<std::string> ChooseOpenFiles(const std::string& title, const std::string& filter,
                                         const std::string& initial = {}, int* filterIndex = nullptr);
std::string ChooseSaveFile(const std::string& title, const std::string& filter, const std::string& initial = {},
                           const std::string& defaultExtension = {}, int* filterIndex = nullptr);
std::string ChooseFolder(const std::string& title, const std::string& initial = {});

// The colour chooser, opened fully (custom colours shown) on *colour with the
// caption as its title. True and *colour set when the user chose a colour;
// false and *colour untouched when the user cancelled.
bool ChooseColor(Color* colour, const std::string& caption);

// A font as the platform's font records describe it: height (negative: the
// character height in pixels), width, weight (700 bold), escapement,
// orientation, the eight byte fields and the face name.
struct LogFont {
  int32_t height = -12, width = 0, weight = 400, escapement = 0, orientation = 0;
  uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 1, outPrecision = 0, clipPrecision = 0, quality = 0,
          pitchAndFamily = 0;
  std::string face;
};

// The font chooser on *font (screen fonts, without the effects part) with
// the caption as its title (empty: the chooser's own). True and the face,
// height, weight and italic of *font set when the user chose a font (the
// other values kept); false and *font untouched when the user cancelled.
bool ChooseFont(LogFont* font, const std::string& caption = {});

// Opens a web page in the default browser (xdg-open); false when it could not
// be started.
bool OpenUrl(const std::string& url);
// A file URL of a local path: "file://" and the path's bytes, each byte
// outside the unreserved set and "/" as %XX (so a "#", "?" or "%" in a folder
// name stays part of the path).
std::string FileUrlOf(const std::string& path);

// Shows a popup menu whose items already hold their states; returns the
// chosen command id, 0 for none. (Window::TrackPopupMenu runs the updates.)
int ShowPopupMenu(const MenuItem& popup, Window* owner, int screenX, int screenY);

enum class PromptKind { MessageBox, OpenFile, OpenFiles, SaveFile, Folder, Url, Menu, Color, Font };

struct PromptRecord {
  PromptKind kind;
  std::string text;                 // message, title, or URL
  std::string caption;              // message box, colour and font chooser caption
  uint32_t flags = 0;               // message box flags; the colour chooser's starting colour;
                                    // the file choosers' filter offered first (0: none given)
                                    // (the font chooser's starting face is in text)
  bool onUiThread = false;          // where the question was asked
  std::vector<int> enabledMenuIds;  // Menu: the enabled command items offered
  std::string initial;              // the file choosers' starting folder or path
};

class PromptScript {
 public:
  PromptScript();   // becomes the active script
  ~PromptScript();  // the previous state returns
  PromptScript(const PromptScript&) = delete;
  PromptScript& operator=(const PromptScript&) = delete;

  // Answers in order of the questions of each kind. Without a queued answer:
  // message boxes return kIdOk for OK-only boxes and kIdCancel/kIdNo
  // otherwise, choosers return nothing, URLs open (true), menus return 0,
  // the colour and font choosers are cancelled.
  void AnswerMessageBox(int answer);
  void AnswerPath(const std::string& path);  // open, save and folder choosers
  void AnswerPaths(const std::vector<std::string>& paths);
  void AnswerFilterIndex(int index);  // the filter chosen in the next chooser given a filterIndex
  void AnswerUrl(bool opened);
  void AnswerMenu(int commandId);
  void AnswerColor(std::optional<Color> colour);  // none: cancelled
  void AnswerFont(std::optional<LogFont> font);   // none: cancelled; else the whole font chosen

  std::vector<PromptRecord> Records() const;
  size_t Count(PromptKind kind) const;
  void Clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qxui
