// A folder of pictures made by ImageMagick with its list file, in the
// order given, for the editing tests' programs to start on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/picture/ui/file_edit_test_util.h"

namespace qx::picture {

// Each file made from ImageMagick's arguments (8 bits a channel).
inline void MakeToolFolder(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::create_directories(dir);
  std::ofstream list(dir + "/QXList.txt", std::ios::binary);
  for (const auto& [name, args] : files) {
    ASSERT_TRUE(Magick(args + " -depth 8 '" + dir + "/" + name + "'")) << args;
    list << name << "\r\n";
  }
}

}  // namespace qx::picture
