// The settings sheet "環境設定" and its command (kSettings): ten slots of pages,
// the general four built here, the others added by the modules that make
// them; the block copied before the sheet opens and put back on Cancel, the
// new values applied on OK.
#include <array>

#include "picture/core/view/settings_rules.h"
#include "picture/ui/app.h"
#include "picture/ui/doc_extensions.h"
#include "picture/ui/document.h"
#include "picture/ui/env_output_pages.h"
#include "picture/ui/env_page_sshow.h"
#include "picture/ui/env_pages.h"
#include "picture/ui/ext_bar.h"

namespace qx::picture {

namespace {

// Builds the settings sheet once and runs it as a modal edit of the live settings block.
// AddSettingsPage fills a shared table of makers, one per slot, and MakeSettingsSheet reads it, so
// a maker added later has no effect on the sheet already built. Slots without a maker get a
// built-in page where one exists. RunSettingsSheet reuses the same pages each time: it copies the
// main block, shows the sheet, then either puts the copy back or refreshes what depends on the new
// values.
std::array<DocumentExtensions::SettingsPageMaker, kSettingsSlotCount>& PageMakers() {
  // The table is made on the first call, so makers can be added during static initialisation in
  // any order, and its slots start empty.
  static std::array<DocumentExtensions::SettingsPageMaker, kSettingsSlotCount> makers{};
  return makers;
}

// The sheet remembers the slot of the page shown last.
class CSettingsSheet : public qxui::PropertySheet {
 public:
  explicit CSettingsSheet(ConfigBlock* config) : PropertySheet("環境設定"), config_(config) {}
  std::vector<int> pageSlots;  // each page's slot, in sheet order

 protected:
  void OnPageActivated(int index) override {
    // The slot is stored instead of the sheet index because slots without a page are skipped. If
    // slot 2 gave no page, sheet index 2 is slot 3, and 3 is stored.
    if (index >= 0 && index < static_cast<int>(pageSlots.size())) config_->settingsLastPage = pageSlots[index];
  }

 private:
  ConfigBlock* config_;
};

// The output pages edit both settings blocks and the codec state after the
// second.
std::unique_ptr<qxui::PropertyPage> MakeOutputPage(int templateId, CDreampaintboxApp* app) {
  switch (templateId) {
    case 106: return std::make_unique<CEnvPageQxv>(&app->config, &app->config1);
    case 210:
      return std::make_unique<CEnvPageAvi>(&app->config1, &app->config1Tail,
                                           [app](const std::string& name) { return app->IsHiddenCodec(name); });
    case 234: return std::make_unique<CEnvPageMp4>(&app->config);
    case 211: return std::make_unique<CEnvPageWmv>(&app->config1);
    case 213: return std::make_unique<CEnvPageWma>(&app->config, &app->config1);
    default: return nullptr;
  }
}

}  // namespace

// The sheet and its pages, kept with the document for its whole life.
struct DocumentExtensions::SettingsSheetParts : DocumentExtension {
  // Owns the pages, while the sheet is given raw pointers to them. The sheet is declared last so
  // that it is destroyed first, while its pages still exist.
  std::vector<std::unique_ptr<qxui::PropertyPage>> pages;
  // Points into pages, and stays null if a registered maker takes that slot.
  CEnvPage2* thumbnailPage = nullptr;
  std::unique_ptr<CSettingsSheet> sheet;
};

// A slot outside the range is ignored without notice, and a second maker for the same slot
// replaces the first.
void DocumentExtensions::AddSettingsPage(int slot, SettingsPageMaker maker) {
  if (slot >= 0 && slot < kSettingsSlotCount) PageMakers()[static_cast<size_t>(slot)] = maker;
}

void DocumentExtensions::MakeSettingsSheet() {
  ConfigBlock* config = &doc_.Core().Environment().Config();
  auto parts = std::make_unique<SettingsSheetParts>();
  parts->sheet = std::make_unique<CSettingsSheet>(config);
  for (int slot = 0; slot < kSettingsSlotCount; ++slot) {
    std::unique_ptr<qxui::PropertyPage> page;
    // A registered maker wins over the built-in page. If it returns null the slot is skipped, with
    // no fallback.
    if (SettingsPageMaker maker = PageMakers()[static_cast<size_t>(slot)]) {
      page = maker(doc_);
    } else {
      switch (kSettingsSlotTemplates[slot]) {
        case 195: page = std::make_unique<CEnvPage4>(config); break;
        case 193: page = std::make_unique<CEnvPage1>(config); break;
        case 194: {
          auto thumbnails = std::make_unique<CEnvPage2>(config);
          parts->thumbnailPage = thumbnails.get();
          page = std::move(thumbnails);
          break;
        }
        case 107: page = std::make_unique<CEnvPage3>(config); break;
        case kIddEnvPageSShow:
          if (auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance()))
            page = std::make_unique<CEnvPageSShow>(&app->slideShow, app->masks, app->slideResFolder);
          break;
        case 106:
        case 210:
        case 234:
        case 211:
        case 213:
          if (auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance()))
            page = MakeOutputPage(kSettingsSlotTemplates[slot], app);
          break;
        default: break;
      }
    }
    if (!page) continue;
    parts->sheet->AddPage(page.get());
    parts->sheet->pageSlots.push_back(slot);
    parts->pages.push_back(std::move(page));
  }
  settings_ = parts.get();
  Adopt(std::move(parts));
}

int DocumentExtensions::RunSettingsSheet() {
  if (!settings_) return qxui::kIdCancel;
  ConfigBlock& c = doc_.Core().Environment().Config();
  const ConfigBlock saved = c;
  CSettingsSheet& sheet = *settings_->sheet;
  // The page outlives each run, so a flag left from an earlier run would drop the thumbnails again
  // on the next OK.
  if (settings_->thumbnailPage) settings_->thumbnailPage->changed = 0;
  sheet.SetActivePage(SettingsStartPage(c.settingsLastPage, sheet.pageSlots));
  if (sheet.DoModal() != qxui::kIdOk) {
    c = saved;
    return qxui::kIdCancel;
  }
  if (auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance()))
    RebuildExtBarAndAccelerators(c, &app->accelerators, app->MainFrame());
  // Thumbnails are dropped only when the page's flag is set, so other edits keep them.
  if (settings_->thumbnailPage && settings_->thumbnailPage->changed) {
    doc_.Core().ViewFrame().View().StopThumbnailThread();
    {
      qx::MutexLock lock(doc_.Core().DocumentMutex());
      for (int32_t i = 0; i < doc_.Core().itemCount; ++i) doc_.Core().Thumbnails().DropThumbnail(i);
    }
    c.thumbSpaceXActive = c.thumbSpaceX;
    c.thumbSpaceYActive = c.thumbSpaceX;
  }
  doc_.Core().RefreshViews(0);
  doc_.Core().ShowCurrentItem(0);
  return qxui::kIdOk;
}

}  // namespace qx::picture
