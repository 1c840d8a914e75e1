// Fuzz target for the DCT frame parser and decoder.
//
// Input: one control byte, then a coded frame. Control bits: 0 key frame,
// 1 decode a second time one frame back, 2 two decoder workers, 3..5 output
// format. The decoder is set up with the padded size the frame's header
// claims (up to 256 x 256) so that the fuzzer gets past the size check and
// into the streams; the frame is copied into a buffer of exactly its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/pixel/dct/dct_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const std::vector<uint8_t> frame(data + 1, data + size);
  int32_t w = 32, h = 32;
  if (frame.size() >= 8) {
    int32_t hw, hh;
    std::memcpy(&hw, frame.data(), 4);
    std::memcpy(&hh, frame.data() + 4, 4);
    if (hw != INT32_MIN && hh != INT32_MIN && std::abs(hw) >= 1 && std::abs(hw) <= 256 && std::abs(hh) >= 1 &&
        std::abs(hh) <= 256) {
      w = std::abs(hw);
      h = std::abs(hh);
    }
  }
  auto codec = std::make_unique<CDctCodec>();
  if (!codec->InitDecoder(w, h, control & 4 ? 2 : 1)) return 0;
  codec->outputFormat = static_cast<uint8_t>((control >> 3) & 7);
  std::vector<uint8_t> picture(static_cast<size_t>(codec->PaddedWidth()) * codec->PaddedHeight() * 4);
  const int32_t length = static_cast<int32_t>(frame.size());
  const int32_t key = control & 1;
  codec->DecodeFrame(frame.data(), length, picture.data(), key, 0);
  codec->DecodeFrame(frame.data(), length, picture.data(), 0, 0);
  if (control & 2) codec->DecodeFrame(frame.data(), length, picture.data(), 0, 1);
  codec->ApplyFrameCoefficients(frame.data(), length, key);
  codec->OutputPicture(picture.data());
  codec->ReleaseDecoder();
  return 0;
}
