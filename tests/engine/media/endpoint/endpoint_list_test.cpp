// The QX_AUDIO_ENDPOINTS file: its parser, and the fake it makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/media/endpoint/endpoints.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "tests/support/test_support.h"

namespace {

using qx::endpoint::EndpointLine;
using qx::endpoint::FakeFlow;

TEST(EndpointList, ParsesTheSevenFieldsAndNamesTheBadLine) {
  // Mixes CRLF and LF endings, a comment, a blank line, a UTF-8 name, hexadecimal and decimal
  // masks, and a last line without a newline. Only the three endpoint lines may become entries.
  const std::string good =
      "# flow\tname\trate\tchannels\tformat\tmask\tsource\r\n"
      "render\tSpeakers (USB)\t48000\t8\tf32\t0x63F\tsilence\n"
      "\n"
      "capture\tマイク\t22050\t1\ts24\t4\t/tmp/mic.raw\r\n"
      "output\tOut\t44100\t2\ts16\t3\t/tmp/out.raw";
  std::vector<EndpointLine> lines;
  std::string error;
  ASSERT_TRUE(qx::endpoint::ParseEndpointList(good.data(), good.size(), &lines, &error)) << error;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].flow, FakeFlow::kRender);
  EXPECT_EQ(lines[0].name, "Speakers (USB)");
  EXPECT_EQ(lines[0].format.rate, 48000);
  EXPECT_EQ(lines[0].format.channels, 8);
  EXPECT_EQ(lines[0].format.bits, 32);
  EXPECT_TRUE(lines[0].format.isFloat);
  EXPECT_EQ(lines[0].format.mask, 0x63Fu);
  EXPECT_EQ(lines[0].source, "");
  EXPECT_EQ(lines[1].flow, FakeFlow::kCapture);
  EXPECT_EQ(lines[1].name, "マイク");
  EXPECT_EQ(lines[1].format.bits, 24);
  EXPECT_FALSE(lines[1].format.isFloat);
  EXPECT_EQ(lines[1].source, "/tmp/mic.raw");
  EXPECT_EQ(lines[2].flow, FakeFlow::kOutput);
  EXPECT_EQ(lines[2].source, "/tmp/out.raw");

  struct Case {
    // A std::string with an explicit length, because one case holds a NUL in its middle, where a
    // plain C string would end.
    std::string text;
    const char* error;
  } cases[] = {
      {"render\tA\t44100\t2\ts16\t3", "line 1: 7 tab-separated fields expected"},
      {"render\tA\t44100\t2\ts16\t3\tsilence\textra", "line 1: 7 tab-separated fields expected"},
      {"\nspeaker\tA\t44100\t2\ts16\t3\tsilence", "line 2: flow must be render, capture or output"},
      {"render\t\t44100\t2\ts16\t3\tsilence", "line 1: empty name"},
      {"render\tA\t0\t2\ts16\t3\tsilence", "line 1: rate must be 1..768000"},
      {"render\tA\t768001\t2\ts16\t3\tsilence", "line 1: rate must be 1..768000"},
      {"render\tA\t-1\t2\ts16\t3\tsilence", "line 1: rate must be 1..768000"},
      {"render\tA\t44100\t9\ts16\t3\tsilence", "line 1: channels must be 1..8"},
      {"render\tA\t44100\t2\tu8\t3\tsilence", "line 1: format must be s16, s24, s32 or f32"},
      {"render\tA\t44100\t2\ts16\t0x1FFFFFFFF\tsilence", "line 1: bad mask"},
      {"render\tA\t44100\t2\ts16\t3\t", "line 1: empty source"},
      {std::string(5000, 'x'), "line 1: longer than 4096 bytes"},
      {std::string("render\tA\0\t44100\t2\ts16\t3\tsilence", 32), "line 1: NUL byte"},
  };
  for (const Case& c : cases) {
    // The good list left three entries here; without clearing them, the check for an empty result
    // would fail on the first case.
    lines.clear();
    error.clear();
    EXPECT_FALSE(qx::endpoint::ParseEndpointList(c.text.data(), c.text.size(), &lines, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(lines.empty());
  }
  std::string many;
  for (int i = 0; i < 65; ++i) many += "render\tA\t44100\t2\ts16\t3\tsilence\n";
  EXPECT_FALSE(qx::endpoint::ParseEndpointList(many.data(), many.size(), &lines, &error));
  EXPECT_EQ(error, "line 65: more than 64 entries");
}

TEST(EndpointList, TheFileMakesTheFakeForTheProcessAndTheHelper) {
  qxtest::ScratchDir dir("endpoint_list");
  {
    // The scope closes the file, so its text is flushed before the endpoint layer or the helper
    // reads it.
    std::ofstream f(dir.File("endpoints.txt"));
    f << "render\tSpeakers\t48000\t8\tf32\t0x63F\tsilence\n"
      << "render\tHeadphones\t44100\t2\ts16\t3\t" << dir.File("missing.raw") << "\n"
      << "capture\tMicrophone\t44100\t1\ts16\t4\tsilence\n"
      << "output\tOut\t44100\t2\ts16\t3\t" << dir.File("out.raw") << "\n";
  }
  // Set before the reset, so that the next use of the endpoint layer finds the variable. The
  // helper started below inherits it and reads the same file in its own process.
  setenv("QX_AUDIO_ENDPOINTS", dir.File("endpoints.txt").c_str(), 1);
  qx::endpoint::ResetEndpoints();
  EXPECT_STREQ(qx::endpoint::Endpoints()->Name(), "fake");
  CWasapiCapture endpoints;
  // 1 asks for render endpoints and 0 for capture ones. The output entry counts as neither, and
  // Headphones is listed although its source file was not created.
  EXPECT_EQ(endpoints.CountEndpoints(1), 2);
  EXPECT_EQ(endpoints.GetEndpointName(1, 1), "Headphones");
  EXPECT_EQ(endpoints.CountEndpoints(0), 1);
  EXPECT_EQ(qx::endpoint::OutputDevices(), std::vector<std::string>{"Out"});

  const std::string tool = qxtest::BuildDir() + "/engine/media/endpoint/endpoint_tool";
  std::string out;
  // The helper must print the render names in the order of the file, one to a line.
  EXPECT_EQ(qxtest::RunCommand("'" + tool + "' list render", &out), 0);
  EXPECT_EQ(out, "Speakers\nHeadphones\n");

  // A file that does not parse gives no endpoints at all, never the system's.
  {
    // Opening the stream truncates the file, which now holds a single line of two fields instead
    // of seven.
    std::ofstream f(dir.File("endpoints.txt"));
    f << "render\tSpeakers\n";
  }
  qx::endpoint::ResetEndpoints();
  EXPECT_STREQ(qx::endpoint::Endpoints()->Name(), "fake");
  // The same CWasapiCapture object as before the reset now counts none, so it must not hold on to
  // the earlier list.
  EXPECT_EQ(endpoints.CountEndpoints(1), 0);
  // Unset first, then reset, so that later tests in this process do not pick up the fake from this
  // file.
  unsetenv("QX_AUDIO_ENDPOINTS");
  qx::endpoint::ResetEndpoints();
}

}  // namespace
