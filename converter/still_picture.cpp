// The still picture: one picture of the first input, taken at -ss, saved as
// JPEG (4:2:0, at the -vq quality, else 75) or 24-bit PNG through the
// suite's picture codecs.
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
// The JPEG encoder's quality without -vq.
constexpr int kJpegQuality = 75;

}  // namespace

int ConvertToStill(ConvertOptions* options, int jpeg) {
  const ConvertOptions& o = *options;
  const std::string& input = o.inputPaths[0];
  // The picture comes from the seek to -ss (or to 0): the general reader
  // goes to the key frame before it and decodes from there, and nothing at
  // the file's start first.
  SourcePtr source(OpenConvertSource(input.c_str(), true));
  if (!source) {
    ConsolePrint("Open Fail (%s)\n", input.c_str());
    return -1;
  }
  MediaVideoFacts video;
  if (!source->Video(&video)) {
    ConsolePrint("No Video Track (%s)\n", input.c_str());
    return -1;
  }
  const double duration = GetSourceDuration(source.get());
  if (o.start >= 0 && duration < o.start) {
    ConsolePrint("Illegal Start Time %lf > %lf (%s)\n", o.start, duration, input.c_str());
    return -1;
  }
  if (!CheckOutputPath(o)) return -1;
  RemoveOutput(o.outputPath);
  // A start inside the last picture's time gives that picture; at the end
  // (a movie's length, not a single picture's) nothing shows.
  const bool atEnd = o.start > 0 && duration > 0 && o.start >= duration;
  const bool positioned = !atEnd && SeekSource(source.get(), o.start > 0 ? o.start : 0);

  // The picture comes in the size the reader delivers. The general reader's
  // seek has decoded it already; the other sources deliver it, waited for
  // at most kPictureWaitMs.
  std::vector<uint8_t> picture(size_t(video.width) * video.height * 4);
  bool got = positioned && source.get()->kind == kSourceGeneral && source->SoughtPicture(picture.data());
  if (!got) StartSourceOutput(source.get(), kPictureRgb32, -1, -1, 0, -1);
  const uint32_t t0 = qx::TickCount();
  while (positioned && !got) {
    if (FetchFrameCopy(source.get(), picture.data())) {
      got = true;
      break;
    }
    MediaState st;
    GetSourceState(source.get(), &st);
    const uint32_t spent = qx::TickCount() - t0;
    if (st.videoEnded || spent > kPictureWaitMs - 1) break;
    source->Wait(kPictureWaitMs - spent);
  }
  source.reset();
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
  const bool saved = (jpeg ? qx::SaveJpeg(o.outputPath, view, o.quality >= 0 ? o.quality : kJpegQuality)
                           : qx::SavePng(o.outputPath, view, qx::PngColor::kRgb)) == qx::kPictureOk;
  if (!saved) {
    ConsolePrint("Image File Output Error (%s)\n", o.outputPath.c_str());
    RemoveOutput(o.outputPath);
    return -1;
  }
  VerboseLine("Image File Output End\n");
  return 0;
}
