// A document environment for tests (the default settings and the numbered
// files of a scratch folder) and an animated cursor made by our writer.
#pragma once

#include <string>
#include <vector>

#include "picture/core/settings.h"
#include "picture/create/icon/ani_cursor.h"
#include "picture/ui/document.h"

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

// An animated cursor of two 32 x 32 frames of one colour each, written by
// our writer; its result (0 when written).
inline int32_t WriteTwoFrameAni(const std::string& path) {
  CAniCursor ani;
  for (int f = 0; f < 2; ++f) {
    const int i = ani.AddFrame();
    std::vector<uint32_t> px(32 * 32, f ? 0xFF2080C0u : 0xFFC08020u);
    std::vector<uint8_t> map(32 * 32, 0);
    ani.SetFramePixels(i, px.data());
    ani.SetFrameXorMap(i, map.data());
    ani.SetFrameDepth(i, 8);
    ani.SetFrameHotspot(i, 1, 1);
  }
  ani.header = AniHeader{36, 2, 2, 32, 32, 0, 1, 6, 1};
  ani.stepCount = 2;
  ani.rates = {6, 6};
  ani.sequence = {0, 1};
  return ani.Save(path);
}

}  // namespace qx::picture
