// The slide show's menu options in the running picture program, offscreen.
#include <gtest/gtest.h>

#include <string>

#include "tests/picture/ui/picture_program.h"

namespace qx::picture {
namespace {

TEST(SlideShowProgram, LoopAndShuffleAreTicked) {
  Program p;
  ASSERT_TRUE(p.Start());
  for (const auto& [id, setting] : {std::pair{33116, &ConfigBlock::slideLoop}, {33124, &ConfigBlock::slideShuffle}}) {
    const int32_t before = p.Config().*setting;
    ASSERT_TRUE(p.h.Command(id));
    EXPECT_EQ(p.Config().*setting, before ? 0 : 1);
    EXPECT_EQ(p.h.State(id).checked, before ? 0 : 1);
  }
}

}  // namespace
}  // namespace qx::picture
