// What the settings pages offer from the writers' lists: the AVI choices
// with hidden names left out, the format texts, and the WMA entry a stored
// description selects.
#include "engine/media/avout/output_choices.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(OutputChoices, AviListsLeaveOutHiddenNamesAndFormatsReadAsText) {
  const std::vector<std::string> all = AviVideoChoices(nullptr);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], "無圧縮");
  EXPECT_TRUE(Has(all, "MJPEG Compressor"));
  const std::vector<std::string> some =
      AviVideoChoices([](const std::string& name) { return name.rfind("MJPEG", 0) == 0; });
  EXPECT_FALSE(Has(some, "MJPEG Compressor"));
  EXPECT_EQ(some.size() + 1, all.size());

  const std::vector<std::string> audio = AviAudioChoices(nullptr);
  EXPECT_TRUE(Has(audio, "PCM"));
  const std::vector<AviMediaType> pcm = AviAudioFormats("PCM");
  ASSERT_FALSE(pcm.empty());
  EXPECT_TRUE(AviAudioFormats("no such compressor").empty());

  const struct {
    AviMediaType type;
    const char* text;
  } texts[] = {
      {{1, 2, 44100, 176400, 4, 16}, "44100Hz 2Ch 16Bits 1411kbps"},
      {{0x55, 2, 48000, 16000, 1, 0}, "48000Hz 2Ch 128kbps"},
      // The top bits of the byte rate are not part of the rate.
      {{0x55, 1, 22050, 0xE0000000u | 4000u, 1, 0}, "22050Hz 1Ch 32kbps"},
  };
  for (const auto& t : texts) EXPECT_EQ(AviAudioFormatText(t.type), t.text);
}

TEST(OutputChoices, StoredWmaDescriptionsSelectTheirEntry) {
  const std::vector<WmaFormatInfo> cbr = WmaFormatList(0);
  ASSERT_FALSE(cbr.empty());
  for (const char* stored : {"160 kbps, 44 kHz, stereo (A/V) CBR", "160 kbps, 44 kHz, stereo CBR"}) {
    const int32_t i = WmaFormatChoice(0, 0, stored);
    ASSERT_GE(i, 0) << stored;
    const WmaFormatInfo& f = cbr[static_cast<size_t>(i)];
    EXPECT_EQ(f.sampleRate, 44100) << stored;
    EXPECT_EQ(f.channels, 2) << stored;
    EXPECT_EQ(f.bitRate, 160000) << stored;
    EXPECT_EQ(WmaDescription(f), "160 kbps, 44 kHz, stereo CBR");
  }
  EXPECT_EQ(WmaFormatChoice(0, 0, "nothing listed"), 0);
  EXPECT_EQ(WmaFormatChoice(0, 0, ""), 0);
  EXPECT_EQ(WmaFormatList(1, 1).size(), CountWmaFormats(1, 1));
}

}  // namespace
