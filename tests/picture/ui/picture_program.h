// The picture program started in process on a folder of five BMPs, for the
// whole-program tests of its commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"

namespace qx::picture {

inline void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A plain 24-bit BMP of one colour.
inline void WriteBmp(const std::string& path, int32_t width, int32_t height, uint8_t shade) {
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  std::vector<uint8_t> b = {'B', 'M'};
  Put32(&b, 54 + stride * height);
  Put32(&b, 0);
  Put32(&b, 54);
  Put32(&b, 40);
  Put32(&b, static_cast<uint32_t>(width));
  Put32(&b, static_cast<uint32_t>(height));
  Put32(&b, 1 | (24 << 16));
  for (int i = 0; i < 6; ++i) Put32(&b, 0);
  b.resize(54 + stride * height, shade);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

struct Program {
  qxuitest::ProgramHarness h{"picture"};
  CMainFrame* frame = nullptr;
  CDreampaintboxView* view = nullptr;
  CDreampaintboxDoc* doc = nullptr;
  std::vector<std::string> specials;

  // A folder of five pictures, item i being (20 + 10 i) x 16; with
  // specialFiles also a pipe and a socket named like pictures (kept in
  // `specials`), which are no items.
  bool Start(bool specialFiles = false) {
    const std::string folder = h.HomeFile("pictures");
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 5; ++i)
      WriteBmp(folder + "/p" + std::to_string(i) + ".bmp", 20 + 10 * i, 16, static_cast<uint8_t>(40 * i));
    if (specialFiles) specials = qxtest::MakeSpecialFiles(folder, "p2", ".bmp");
    if (!h.Start(std::make_unique<CDreampaintboxApp>(), {folder})) return false;
    frame = dynamic_cast<CMainFrame*>(h.App().MainFrame());
    view = frame ? dynamic_cast<CDreampaintboxView*>(frame->ActiveView()) : nullptr;
    doc = view ? view->Doc() : nullptr;
    return doc && doc->Core().itemCount == 5;
  }
  ConfigBlock& Config() { return h.App<CDreampaintboxApp>().config; }
  std::string Name(int32_t i) const { return std::filesystem::path(doc->Core().items[i].path).filename().string(); }
  // The zoom text of the current picture at a ratio shown as percent.
  std::string ZoomText(int percent) const {
    const int32_t w = doc->Core().edit.width, hgt = doc->Core().edit.height;
    return "倍率: " + std::to_string(percent) + ".0% [表示:" + std::to_string(w * percent / 100) + "x" +
           std::to_string(hgt * percent / 100) + " / 原画:" + std::to_string(w) + "x" + std::to_string(hgt) + "]";
  }
};

}  // namespace qx::picture
