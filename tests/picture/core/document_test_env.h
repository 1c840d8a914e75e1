// A document environment for tests: the default settings and the numbered
// files of a scratch folder.
#pragma once

#include <string>
#include <vector>

#include "picture/core/document.h"
#include "picture/core/settings.h"

namespace qx::picture {

class TestEnvironment : public DocumentEnvironment {
 public:
  explicit TestEnvironment(const std::string& folder) : folder_(folder + "/") {
    std::vector<uint8_t> tail;
    ConfigBlock1 c1{};
    SetDefaultSettings(SettingsEnvironment{1024, 768, folder_}, &config, &c1, &tail);
    config.thumbSpaceXActive = config.thumbSpaceX;
    config.thumbSpaceYActive = config.thumbSpaceX;
  }
  ConfigBlock& Config() override { return config; }
  int32_t NewTempNumber() override { return tmp_++; }
  std::string SpillFile(int32_t n) const override { return folder_ + "Tmp" + std::to_string(n) + ".tmp"; }
  int32_t NewUndoNumber() override { return bin_++; }
  std::string UndoFile(int32_t n) const override { return folder_ + "Bin" + std::to_string(n) + ".bin"; }
  std::string AppTitle() const override { return "Dreampaintbox"; }
  ConfigBlock config{};

 private:
  std::string folder_;
  int32_t tmp_ = 0, bin_ = 0;
};

}  // namespace qx::picture
