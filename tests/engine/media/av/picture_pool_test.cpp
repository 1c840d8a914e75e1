// The decoder picture pool: pictures decoded into its blocks are the pictures
// ffmpeg decodes, for the layouts that need care (high bit depth, 4:2:2 and
// 4:4:4, sizes that are no multiple of the codecs' blocks, grey, frame
// threads handing pictures over).
#include "engine/media/av/picture_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Decodes small generated movies in two ways and compares the results byte for byte: in this
// process through libavcodec with a DecoderPicturePool attached, and by the ffmpeg program writing
// raw video to a scratch file. DecodeThroughPool appends each picture to one byte string with its
// rows packed, the same arrangement as the raw file, so plain equality is enough. Decoding
// failures are not reported as such but leave fewer pictures or bytes, which the expectations at
// the end of the test catch.
struct Decoded {
  std::string pixelFormat;
  int pictures = 0;
  bool pooled = true;          // every picture in one block of the pool's layout
  std::vector<uint8_t> bytes;  // the pictures' planes, rows packed
};

// Decodes every picture of the file's video stream with `threads` frame
// threads, through the pool.
Decoded DecodeThroughPool(const std::string& path, int threads) {
  Decoded d;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
  const AVCodec* codec = nullptr;
  const int index = avformat_find_stream_info(fmt, nullptr) >= 0
                        ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                        : -1;
  // Declared at function scope so that it outlives the codec context and the frame, which are both
  // freed before the return.
  qx::av::DecoderPicturePool pool;
  AVCodecContext* ctx = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) >= 0) {
    // The thread settings and the pool must be in place before avcodec_open2, which sets up the
    // decoder and its threads from the context.
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME;
    pool.Attach(ctx);
    if (avcodec_open2(ctx, codec, nullptr) >= 0) {
      // Empties the decoder until it wants more input or is at its end. One packet need not give
      // one picture: with B-frames or frame threads the first packets may give none.
      auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
          const auto format = static_cast<AVPixelFormat>(frame->format);
          d.pixelFormat = av_get_pix_fmt_name(format);
          // A second buffer would mean planes allocated separately. One such picture turns the
          // flag false for the whole run.
          d.pooled = d.pooled && frame->buf[0] && !frame->buf[1];
          // Alignment 1 means no padding after a row. A 97x55 yuv420p picture takes 97 * 55 = 5335
          // bytes of luma and two chroma planes of 49 * 28 = 1372, the halves rounded up, so 8079
          // in all.
          const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
          const size_t at = d.bytes.size();
          d.bytes.resize(at + static_cast<size_t>(size));
          av_image_copy_to_buffer(d.bytes.data() + at, size, frame->data, frame->linesize, format, frame->width,
                                  frame->height, 1);
          ++d.pictures;
          av_frame_unref(frame);
        }
      };
      while (av_read_frame(fmt, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(ctx, packet);
        av_packet_unref(packet);
        take();
      }
      // The null packet starts draining; without it the pictures still held back for reordering or
      // by the frame threads would be lost.
      avcodec_send_packet(ctx, nullptr);
      take();
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return d;
}

// A file that cannot be opened gives an empty vector, which the test relies on to notice a missing
// movie.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(DecoderPicturePool, PicturesAreThoseFfmpegDecodes) {
  struct Case {
    const char* name;
    const char* recipe;  // the source picture is testsrc2, 2 s at 12 pictures a second
    const char* pixelFormat;
  };
  const Case cases[] = {
      {"h264_10bit.mkv", "-vf crop=66:38 -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le -bf 2", "yuv420p10le"},
      {"h264_422.mkv", "-vf crop=70:50 -c:v libx264 -preset ultrafast -pix_fmt yuv422p -bf 2", "yuv422p"},
      {"h264_444_odd.mkv", "-vf crop=63:47 -c:v libx264 -preset ultrafast -pix_fmt yuv444p", "yuv444p"},
      {"hevc.mkv", "-vf crop=130:74 -c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=error",
       "yuv420p"},
      {"vp9_odd.webm", "-vf crop=97:55 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p", "yuv420p"},
      {"mpeg4.avi", "-vf crop=100:60 -c:v mpeg4 -q:v 4 -bf 2", "yuv420p"},
      {"mjpeg_422.avi", "-vf crop=81:45 -c:v mjpeg -q:v 3 -pix_fmt yuvj422p", "yuvj422p"},
      {"ffv1_grey.mkv", "-vf crop=33:17 -c:v ffv1 -pix_fmt gray", "gray"},
  };
  ASSERT_TRUE(qxtest::HaveProgram("ffmpeg"));
  qxtest::ScratchDir scratch("picture_pool");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recipe writes to a temporary name: the container is named.
    const std::string name = c.name;
    // "hevc.mkv" gives "mkv", which ffmpeg's -f knows as "matroska"; "webm" and "avi" are already
    // format names.
    const std::string ext = name.substr(name.rfind('.') + 1);
    const std::string container = ext == "mkv" ? "matroska" : ext;
    const std::string movie =
        qxtest::MakeFixture("picture_pool", c.name,
                            std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x120:r=12:d=2 ") +
                                c.recipe + " -f " + container + " \"$OUT\"");
    ASSERT_FALSE(FileBytes(movie).empty());
    const std::string raw = scratch.File(std::string(c.name) + ".raw");
    ASSERT_EQ(qxtest::RunCommand("ffmpeg -nostdin -v error -y -i '" + movie + "' -f rawvideo -pix_fmt " +
                                 c.pixelFormat + " '" + raw + "'"),
              0);
    const std::vector<uint8_t> theirs = FileBytes(raw);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      const Decoded ours = DecodeThroughPool(movie, threads);
      EXPECT_EQ(ours.pixelFormat, c.pixelFormat);
      // 2 s at 12 pictures a second. This also guards the next check, since pooled stays true when
      // no picture was decoded.
      EXPECT_EQ(ours.pictures, 24);
      EXPECT_TRUE(ours.pooled);
      EXPECT_EQ(ours.bytes.size(), theirs.size());
      EXPECT_TRUE(ours.bytes == theirs);
    }
  }
}
