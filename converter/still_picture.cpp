// The still picture: one picture of the first input, taken at -ss, saved as
// JPEG (libjpeg-turbo, quality 75) or PNG (libpng, 24-bit).
#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "converter/console.h"
#include "converter/convert_options.h"
#include "converter/convert_sink.h"
#include "converter/convert_source.h"
#include "platform/file.h"
#include "platform/time.h"

namespace {

// Time allowed for the first picture to arrive.
constexpr uint32_t kPictureWaitMs = 2000;
// The JPEG encoder's default quality.
constexpr int kJpegQuality = 75;

bool SaveJpeg(const char* path, const uint8_t* pixels, int32_t width, int32_t height) {
  tjhandle handle = tjInitCompress();
  if (!handle) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  bool ok =
      tjCompress2(handle, pixels, width, width * 4, height, TJPF_BGRA, &jpeg, &size, TJSAMP_420, kJpegQuality, 0) == 0;
  tjDestroy(handle);
  ok = ok && qx::ReplaceFile(path, jpeg, size);
  tjFree(jpeg);
  return ok;
}

bool WritePng(FILE* f, const uint8_t* pixels, int32_t width, int32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(size_t(width) * 3);
  bool ok = info != nullptr;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* p = pixels + size_t(y) * width * 4;
      for (int32_t x = 0; x < width; ++x) {
        row[x * 3 + 0] = p[x * 4 + 2];
        row[x * 3 + 1] = p[x * 4 + 1];
        row[x * 3 + 2] = p[x * 4 + 0];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

bool SavePng(const char* path, const uint8_t* pixels, int32_t width, int32_t height) {
  return qx::ReplaceFile(path, [&](FILE* f) { return WritePng(f, pixels, width, height); });
}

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
  const bool saved = jpeg ? SaveJpeg(o.outputPath.c_str(), pixels, width, height)
                          : SavePng(o.outputPath.c_str(), pixels, width, height);
  if (!saved) {
    ConsolePrint("Image File Output Error (%s)\n", o.outputPath.c_str());
    RemoveOutput(o.outputPath);
    return -1;
  }
  VerboseLine("Image File Output End\n");
  return 0;
}
