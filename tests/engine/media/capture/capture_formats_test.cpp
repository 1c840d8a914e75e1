// Capture formats from a table of V4L2 answers, the layout names and the
// proposed audio buffer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/media/capture/capture_formats.h"
#include "tests/engine/media/capture/v4l2_format_table.h"

namespace {

TEST(CaptureFormats, ListFromV4l2Answers) {
  TableDevice d;
  d.formats = {
      {CaptureFourCC("YUYV"), {{640, 480, {{1, 30}, {1, 15}}}, {1280, 720, {{1, 10}}}, {320, 240, {{1, 30}}}}},
      {CaptureFourCC("MJPG"), {{1920, 1080, {{1, 30}, {1001, 30000}}}}},
      {CaptureFourCC("H264"), {{1920, 1080, {{1, 30}}}}},
      {CaptureFourCC("NV12"), {{640, 480, {{1, 30}}}, {0, 480, {{1, 30}}}}},
      {CaptureFourCC("BGR3"), {{640, 480, {}}}},  // no interval: left out
  };
  // This size has a valid interval in the table, yet it is missing from the expected texts because
  // the device refuses it.
  d.refused = {{CaptureFourCC("YUYV"), 320, 240}};
  std::vector<std::string> texts;
  for (const CaptureFormat& f : ListCaptureFormats(d)) texts.push_back(f.Text());
  // Each size gives one line at its fastest rate: 640 x 480 YUYV offers 1/30 and 1/15 s and reads
  // 30. The NV12 size with width 0 gives none.
  const std::vector<std::string> expect = {
      "640 x 480  30 Frame/Sec (YUYV)",   "1280 x 720  10 Frame/Sec (YUYV)",        "1920 x 1080  30 Frame/Sec (MJPG)",
      "1920 x 1080  30 Frame/Sec (H264)", "640 x 480  30 Frame/Sec (Unknown Type)",
  };
  EXPECT_EQ(texts, expect);
  // 29.97 and 30 frames a second both read as 30; the shortest interval counts.
  EXPECT_EQ(ListCaptureFormats(d)[2].minInterval, 333333);
}

TEST(CaptureFormats, SubtypeNames) {
  struct Case {
    const char* code;
    const char* name;
  } cases[] = {{"YUYV", "YUYV"},         {"MJPG", "MJPG"},        {"H264", "H264"},  {"YUY2", "YUY2"},
               {"Plum", "Plum"},         {"BGR3", "RGB24"},       {"BGR4", "RGB32"}, {"XR24", "RGB32"},
               {"NV12", "Unknown Type"}, {"YU12", "Unknown Type"}};
  for (const Case& c : cases) {
    // The first character goes into the lowest byte, so "YUYV" becomes 0x56595559. Going through
    // uint8_t keeps a negative char from spreading its sign bits over the other bytes.
    const uint32_t code = static_cast<uint32_t>(static_cast<uint8_t>(c.code[0])) |
                          static_cast<uint32_t>(static_cast<uint8_t>(c.code[1])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(c.code[2])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(c.code[3])) << 24;
    // Compares the characters, not the pointers.
    EXPECT_STREQ(MediaSubtypeName(code), c.name) << c.code;
  }
}

// The arguments are channels, bits per sample, rate and milliseconds. For the first case, 44100 *
// 20 / 1000 = 882 frames of 4 bytes make 3528; one millisecond of 48 kHz mono is 48 frames of 2
// bytes, 96.
TEST(CaptureFormats, ProposedAudioBuffer) {
  EXPECT_EQ(ProposedAudioBufferBytes(2, 16, 44100, 20), 3528u);
  EXPECT_EQ(ProposedAudioBufferBytes(1, 16, 48000, 1), 96u);
  EXPECT_EQ(ProposedAudioBufferBytes(2, 16, 48000, 100), 19200u);
}

}  // namespace
