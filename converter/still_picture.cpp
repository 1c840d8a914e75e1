// The still picture: one picture of the first input, taken at -ss, saved as
// JPEG (quality 75, 4:2:0) or 24-bit PNG through the suite's picture codecs.
#include <cstdio>
#include <memory>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "converter/console.h"
#include "converter/convert_options.h"
#include "converter/convert_sink.h"
#include "converter/convert_source.h"
#include "platform/time.h"

namespace {

// Time allowed for the first picture to arrive.
constexpr uint32_t kPictureWaitMs = 2000;
// The JPEG encoder's default quality.
constexpr int kJpegQuality = 75;

}  // namespace

int ConvertToStill(ConvertOptions* options, int jpeg) {
  const ConvertOptions& o = *options;
  const std::string& input = o.inputPaths[0];
  ConvertSource* source = OpenConvertSource(input.c_str());
  if (!source) {
    ConsolePrint("Open Fail (%s)\n", input.c_str());
    return -1;
  }
  SourceVideoInfo video;
  if (!GetSourceVideo(source, &video)) {
    ConsolePrint("No Video Track (%s)\n", input.c_str());
    CloseConvertSource(source);
    return -1;
  }
  const double duration = GetSourceDuration(source);
  if (o.start >= 0 && duration < o.start) {
    ConsolePrint("Illegal Start Time %lf > %lf (%s)\n", o.start, duration, input.c_str());
    CloseConvertSource(source);
    return -1;
  }
  if (!CheckOutputPath(o)) {
    CloseConvertSource(source);
    return -1;
  }
  RemoveOutput(o.outputPath);
  const bool positioned = SeekSource(source, o.start > 0 ? o.start : 0);
  StartSourceOutput(source, kPictureRgb32, -1, -1, -1);

  // The picture comes in the size the reader delivers.
  std::vector<uint8_t> picture(size_t(video.width) * video.height * 4);
  bool got = false;
  const uint32_t t0 = qx::TickCount();
  while (positioned) {
    if (FetchFrameCopy(source, picture.data())) {
      got = true;
      break;
    }
    SourceState st;
    GetSourceState(source, &st);
    if (st.videoEnded || qx::TickCount() - t0 > kPictureWaitMs - 1) break;
    qx::SleepMs(1);
  }
  CloseConvertSource(source);
  if (!got) {
    ConsolePrint("Can't Get Video (%s)\n", input.c_str());
    return -1;
  }

  int32_t width = video.width, height = video.height;
  const uint8_t* pixels = picture.data();
  std::vector<uint8_t> fitted;
  if (o.HasSize()) {
    fitted.resize(size_t(o.width) * o.height * 4);
    FitFrame(video.height, fitted.data(), o.width, o.height, o.aspect, picture.data(), video.width);
    width = o.width;
    height = o.height;
    pixels = fitted.data();
  }
  const qx::PixelsView view{pixels, width, height};
  const bool saved = (jpeg ? qx::SaveJpeg(o.outputPath, view, kJpegQuality)
                           : qx::SavePng(o.outputPath, view, qx::PngColor::kRgb)) == qx::kPictureOk;
  if (!saved) {
    ConsolePrint("Image File Output Error (%s)\n", o.outputPath.c_str());
    RemoveOutput(o.outputPath);
    return -1;
  }
  VerboseLine("Image File Output End\n");
  return 0;
}
