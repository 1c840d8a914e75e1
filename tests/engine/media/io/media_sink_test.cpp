// The sink kinds the recorder added: what they take, and an AVI writer whose
// finish is waited for with a limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/media/io/media_sink.h"
#include "tests/support/test_support.h"

namespace {

TEST(MediaSinkKinds, PictureFormatsTaken) {
  struct Case {
    MediaSinkKind kind;
    FrameFormat format;
    bool takes;
  } cases[] = {
      {MediaSinkKind::kQxv, FrameFormat::kRgb32BottomUp, true},
      {MediaSinkKind::kMp4, FrameFormat::kRgb32BottomUp, true},
      {MediaSinkKind::kAvi, FrameFormat::kRgb32BottomUp, true},
      {MediaSinkKind::kWmv, FrameFormat::kRgb32BottomUp, true},
      {MediaSinkKind::kAvi, FrameFormat::kRgb32TopDown, false},
      {MediaSinkKind::kWmv, FrameFormat::kI420Codec, false},
      {MediaSinkKind::kMp4, FrameFormat::kNv12, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediaSink::Takes(c.kind, c.format), c.takes) << int(c.kind) << " " << int(c.format);
  }
}

TEST(MediaSinkKinds, AviFinishWithinALimit) {
  if (!qxtest::HaveProgram("ffprobe")) {
    QX_SKIP_WITHOUT_TOOL("ffprobe");
  }
  qxtest::ScratchDir dir("media_sink_avi");
  const std::string path = dir.File("limit.avi");
  MediaSinkParams p;
  p.kind = MediaSinkKind::kAvi;
  p.path = path.c_str();
  p.width = 640;
  p.height = 480;
  p.fps = 25;
  p.pictureFormat = FrameFormat::kRgb32BottomUp;
  p.aviVideoCodec = "MJPEG Compressor";
  p.keyRatio = 10;
  auto sink = MediaSink::Create(p);
  ASSERT_TRUE(sink);
  std::vector<uint8_t> picture(size_t(640) * 480 * 4, 0x80);
  for (int i = 0; i < 8; ++i) {
    picture[size_t(i) * 4000] = 0xFF;
    ASSERT_TRUE(sink->WriteFrame(picture.data()));
    ASSERT_TRUE(sink->WriteRepeat());
  }
  // Eight queued pictures cannot all be encoded in no time: the finish goes
  // on, and a later call waits for the rest.
  EXPECT_EQ(sink->Finish(0), -1);
  EXPECT_FALSE(sink->WriteFrame(picture.data()));
  EXPECT_EQ(sink->Finish(10000), 1);
  EXPECT_EQ(sink->Finish(0), 1);
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 '" + path + "'",
      &out);
  EXPECT_EQ(out, "mjpeg,16\n");
}

}  // namespace
