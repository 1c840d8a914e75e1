// The document's modules the core does not link (the editing and creation
// commands) and its settings sheet "環境設定". A module adds itself once at
// start, before the first document (Add): every document then runs it after
// registering its own commands; it registers its commands with the
// document's RegisterCommand (a command registered again replaces the core's
// handler) and hands the document its object for the document (Adopt),
// which the document owns and ends before anything of its own. A module's
// settings page fills its slot of the sheet the same way (AddSettingsPage).
// A part the program's document holds (Extensions()); interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "ui/dialog.h"

namespace qx::picture {

class CDreampaintboxDoc;

// An object a module of the program keeps with each document.
class DocumentExtension {
 public:
  virtual ~DocumentExtension() = default;
};

class DocumentExtensions {
 public:
  explicit DocumentExtensions(CDreampaintboxDoc& doc) : doc_(doc) {}
  DocumentExtensions(const DocumentExtensions&) = delete;
  DocumentExtensions& operator=(const DocumentExtensions&) = delete;

  using Extension = void (*)(CDreampaintboxDoc& doc);
  static void Add(Extension extension);
  void Adopt(std::unique_ptr<DocumentExtension> extension);
  // The adopted object of type T; null when none.
  template <class T>
  T* Find() const {
    for (const auto& e : adopted_)
      if (T* t = dynamic_cast<T*>(e.get())) return t;
    return nullptr;
  }
  // The modules added, run on the document once its own commands are
  // registered.
  void RunAll();
  // The adopted objects end (the document's end, before its own parts).
  void EndAll() { adopted_.clear(); }

  // A page of a module the core does not link fills its slot (0..9, in the
  // order of kSettingsSlotTemplates) when the module adds its maker once at
  // start, before the first document; a slot without a page stays out.
  using SettingsPageMaker = std::unique_ptr<qxui::PropertyPage> (*)(CDreampaintboxDoc& doc);
  static void AddSettingsPage(int slot, SettingsPageMaker maker);
  // The sheet and its pages, kept with the document for its whole life
  // (doc_settings.cpp).
  void MakeSettingsSheet();
  // The settings command (kSettings): the sheet on the slot shown last; OK
  // applies the values, Cancel puts the settings back. kIdOk or kIdCancel.
  int RunSettingsSheet();

 private:
  struct SettingsSheetParts;

  CDreampaintboxDoc& doc_;
  std::vector<std::unique_ptr<DocumentExtension>> adopted_;
  SettingsSheetParts* settings_ = nullptr;  // adopted with the others
};

}  // namespace qx::picture
