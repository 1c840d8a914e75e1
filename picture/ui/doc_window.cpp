// The document on the running program: the application's settings and
// temporary folder, the program's message boxes and shell, and the
// commands.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "picture/core/codec/picture_save.h"
#include "picture/core/music/background_music.h"
#include "picture/ui/app.h"
#include "picture/ui/capture_tools.h"
#include "picture/ui/document.h"
#include "picture/ui/ui_document_host.h"

namespace qx::picture {
namespace {

// The running application's settings and temporary folder. Without one (a
// document made outside the program) the defaults and a folder of the
// system's temporary directory serve.
class AppEnvironment : public DocumentEnvironment {
 public:
  // The app pointer is read once here, and its being null or not picks the branch in each later
  // method. Without an application the object fills its own two blocks with defaults and creates
  // its own folder. The tail bytes that come with the defaults are dropped.
  AppEnvironment() : app_(TheApp()) {
    if (app_) return;
    std::vector<uint8_t> tail;
    SetDefaultSettings(SettingsEnvironment{1024, 768, std::string()}, &config_, &config1_, &tail);
    std::error_code ec;
    // The process id keeps two running processes out of one folder. The closing slash is needed
    // because file names are appended directly: with /tmp and process 4321, number 3 spills to
    // /tmp/qxdoc4321/Tmp3.tmp.
    folder_ = std::filesystem::temp_directory_path(ec).string() + "/qxdoc" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder_, ec);
  }
  ~AppEnvironment() override {
    // A running application's folder is not this object's to delete. Only the fallback folder
    // goes, and a failure ends up in ec instead of being thrown from the destructor.
    if (app_) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ConfigBlock& Config() override { return app_ ? app_->config : config_; }
  ConfigBlock1* Config1() override { return app_ ? &app_->config1 : &config1_; }
  int32_t NewTempNumber() override { return app_ ? app_->tmpCounter++ : tmp_++; }
  int32_t NewZipNumber() override { return app_ ? app_->zipCounter++ : DocumentEnvironment::NewZipNumber(); }
  std::string SpillFile(int32_t n) const override {
    return (app_ ? app_->TempFilePath(n) : folder_ + "Tmp" + std::to_string(n)) + ".tmp";
  }
  int32_t NewUndoNumber() override { return app_ ? app_->binCounter++ : bin_++; }
  std::string UndoFile(int32_t n) const override {
    return (app_ ? app_->UndoFilePath(n) : folder_ + "Bin" + std::to_string(n)) + ".bin";
  }
  std::string AppTitle() const override { return kAppTitle; }

 private:
  CDreampaintboxApp* app_;
  ConfigBlock config_{};
  ConfigBlock1 config1_{};
  std::string folder_;
  // The counters are atomic so that threads asking at the same moment get different numbers, and
  // so different file names. Post-increment makes the first number 0.
  std::atomic<int32_t> tmp_{0};
  std::atomic<int32_t> bin_{0};
};

}  // namespace

CDreampaintboxDoc::CDreampaintboxDoc()
    : core_(std::make_unique<AppEnvironment>(), &UiDocumentHost::Instance(), &shell_),
      captures_(std::make_unique<CaptureTools>(*this)),
      music_(std::make_unique<BackgroundMusic>()) {
  RegisterCommands();
}

CDreampaintboxDoc::CDreampaintboxDoc(DocumentEnvironment* environment, DocumentHost* host)
    : core_(environment, host ? host : &UiDocumentHost::Instance(), &shell_),
      captures_(std::make_unique<CaptureTools>(*this)),
      music_(std::make_unique<BackgroundMusic>()) {
  RegisterCommands();
}

CDreampaintboxDoc::~CDreampaintboxDoc() {
  // The modules' objects go first, while everything of the document is
  // there.
  captures_.reset();
  // Left to the compiler, members would end in reverse order of declaration, music_ first. The
  // explicit calls end the capture tools, then the modules, then the music, all before core_ goes.
  extensions_.EndAll();
  music_.reset();
}

bool CDreampaintboxDoc::RenderCurrentToBitmap(qxui::Canvas* out) {
  qx::MutexLock lock(core_.DocumentMutex());
  // The buffer is tested first, so the canvas stays untouched when there is no picture. The lock
  // taken above keeps the size and the pixels consistent until the blit is done.
  if (!core_.edit.bytes || !out->Create(core_.edit.width, core_.edit.height)) return false;
  std::vector<uint32_t> drawn(static_cast<size_t>(core_.edit.width) * static_cast<size_t>(core_.edit.height));
  RenderPixelsToBitmap(core_.edit.pixels(), core_.edit.width, core_.edit.height,
                       core_.Environment().Config().transparentBackColor, drawn.data());
  out->Blit(reinterpret_cast<const uint8_t*>(drawn.data()), core_.edit.width, core_.edit.height, false, 0, 0);
  return true;
}

}  // namespace qx::picture
