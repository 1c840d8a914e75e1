// The codec context and its frame operations: sizes and bands, quality
// choice, the encoder's reconstruction against the decoder's output,
// worker counts, stepping back and skipping, scene cuts, PSNR, worker mode,
// and damaged frames.
#include "engine/pixel/dct/dct_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

#include "engine/pixel/colour.h"
#include "tests/engine/pixel/dct/dct_test_util.h"

namespace {

using dcttest::Bytes;
using dcttest::Coded;

std::unique_ptr<CDctCodec> NewCodec() {
  return std::make_unique<CDctCodec>();
}

const char* VariantName(int v) {
  static const char* names[] = {"QXV2-DCT", "QXV3-DCT", "QXV2-DCT+", "QXV3-DCT+"};
  return names[v & 3];
}

TEST(DctCodec, PaddingAndBands) {
  EXPECT_EQ(CDctCodec::PadSize(17), 32);
  EXPECT_EQ(CDctCodec::PadSize(32), 32);
  EXPECT_EQ(CDctCodec::PadSize(1), 16);
  EXPECT_EQ(CDctCodec::PadSize(1080), 1088);
  // Three workers on 16 rows: two empty bands, the last holds both block rows.
  int first, count;
  CDctCodec::BandOf(16, 3, 0, &first, &count);
  EXPECT_EQ(count, 0);
  CDctCodec::BandOf(16, 3, 1, &first, &count);
  EXPECT_EQ(count, 0);
  CDctCodec::BandOf(16, 3, 2, &first, &count);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 16);
  // Luma of 1088 rows on 8 workers: 17 block rows each, the last takes 17 too.
  CDctCodec::BandOf(1088, 8, 7, &first, &count);
  EXPECT_EQ(first, 7 * 136);
  EXPECT_EQ(count, 136);
  CDctCodec::BandOf(1088 / 2, 8, 7, &first, &count);  // 68 block rows: 8 per band, 12 in the last
  EXPECT_EQ(first, 7 * 64);
  EXPECT_EQ(count, 96);

  auto c = NewCodec();
  ASSERT_EQ(c->InitEncoder(1, 1, 3, 0, PictureFormat::kInPlanes, 1), 1);
  EXPECT_EQ(c->PaddedWidth(), 16);
  EXPECT_EQ(c->Macroblocks(), 1);
  EXPECT_EQ(c->EncoderInputPlane(0)[0], 0);
  EXPECT_EQ(c->EncoderInputPlane(1)[0], 128);
  EXPECT_EQ(c->encodeThreads, 3);
  c->ReleaseEncoder(1);
  c->ReleaseEncoder(1);  // the second release does nothing
  EXPECT_EQ(c->encodeThreads, 0);
  EXPECT_EQ(c->InitEncoder(17, 0, 1, 0, 0, 1), 0);
  EXPECT_EQ(c->InitEncoder(CDctCodec::kMaxSide + 1, 16, 1, 0, 0, 1), 0);
  ASSERT_EQ(c->InitEncoder(64, 48, 99, 0, 0, 1), 1);
  EXPECT_EQ(c->encodeThreads, CDctCodec::kMaxThreads);

  ASSERT_EQ(c->InitDecoder(17, 33, 1), 1);
  EXPECT_EQ(c->PaddedWidth(), 32);
  EXPECT_EQ(c->PaddedHeight(), 48);
  EXPECT_EQ(c->decodeThreads, 1);  // one decoder worker: no thread, the caller works
  ASSERT_EQ(c->InitDecoder(64, 64, 12), 1);
  EXPECT_EQ(c->decodeThreads, 8);
  c->ReleaseDecoder();
  EXPECT_EQ(c->decodeThreads, 0);
}

// The quality of each frame, read back from the frame headers.
TEST(DctCodec, FrameQualities) {
  struct Case {
    int variant, setting, height;
    int keyQuality;
    std::vector<int> inter;  // qualities of inter frames 1, 2, ...
  };
  std::vector<int> q85tall(15, 85);
  q85tall[14] = 90;  // inter frame 15 refreshes at 90
  const Case cases[] = {
      {2, 85, 1080, 90, q85tall},
      {2, 85, 480, 90, std::vector<int>(5, 95)},
      {2, 95, 480, 95, std::vector<int>(16, 100)},  // no 15-frame refresh above 90
      {0, 85, 480, 85, std::vector<int>(3, 85)},
  };
  for (const Case& c : cases) {
    auto enc = NewCodec();
    ASSERT_EQ(enc->InitEncoder(32, c.height, 2, c.variant, PictureFormat::kInPlanes, 1), 1);
    enc->qualitySetting = c.setting;
    Bytes frame(enc->MaxFrameBytes());
    enc->EncodeKeyFrame(nullptr);
    enc->WriteKeyFrame(frame.data());
    EXPECT_EQ(reinterpret_cast<int32_t*>(frame.data())[2], c.keyQuality) << VariantName(c.variant);
    for (size_t i = 0; i < c.inter.size(); ++i) {
      ASSERT_GE(enc->EncodeInterFrame(nullptr), 0);
      enc->WriteInterFrame(frame.data());
      EXPECT_EQ(reinterpret_cast<int32_t*>(frame.data())[2], c.inter[i])
          << VariantName(c.variant) << " q" << c.setting << " h" << c.height << " inter " << i + 1;
    }
    if (c.variant == 2 && c.setting == 85 && c.height == 1080) {
      EXPECT_EQ(enc->Tables().Active().lumaNatural[9], 3);  // frame 15: flat table of quality 90
    }
  }
  // A key frame that replaces a rejected DCT+ frame: 75 above 480 lines at q <= 75.
  auto enc = NewCodec();
  ASSERT_EQ(enc->InitEncoder(64, 720, 1, 3, PictureFormat::kInPlanes, 1), 1);
  enc->qualitySetting = 70;
  enc->forcedKeyFrame = 1;
  enc->EncodeKeyFrame(nullptr);
  EXPECT_EQ(enc->quality, 75);
  enc->forcedKeyFrame = 0;
  enc->EncodeKeyFrame(nullptr);
  EXPECT_EQ(enc->quality, 90);
}

// The strongest check: the decoder reproduces the encoder's reconstruction
// bit for bit after every DCT+ inter frame, with 1 and 8 workers on either
// side, for both layouts, on natural pictures with motion.
TEST(DctCodec, DecoderFollowsTheEncoderReconstruction) {
  const int w = 192, h = 144;
  const auto& frames = dcttest::SourceFrames("testsrc2", w, h, 16);
  if (frames.size() < 16) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  std::vector<Bytes> pictures(frames.begin(), frames.end());
  for (int variant : {2, 3}) {
    for (int threads : {1, 8}) {
      std::vector<Bytes> recon;
      const auto coded = dcttest::EncodeSequence(pictures, w, h, variant, 85, threads, &recon);
      ASSERT_EQ(coded.size(), pictures.size());
      int inter = 0;
      for (const Coded& c : coded) inter += !c.key;
      EXPECT_GE(inter, 12) << "the sequence should be mostly inter frames";
      for (int decThreads : {1, 8}) {
        auto dec = NewCodec();
        ASSERT_EQ(dec->InitDecoder(w, h, decThreads), 1);
        Bytes picture(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < coded.size(); ++i) {
          const Bytes f = dcttest::Padded(coded[i].data);
          ASSERT_GT(
              dec->DecodeFrame(f.data(), static_cast<int32_t>(coded[i].data.size()), picture.data(), coded[i].key, 0),
              0);
          ASSERT_EQ(dcttest::DecoderPlanes(*dec), recon[i])
              << VariantName(variant) << " frame " << i << " encoder threads " << threads << " decoder threads "
              << decThreads;
        }
      }
    }
  }
}

// Every worker count gives the same frames and the same pictures.
TEST(DctCodec, ResultsDoNotDependOnWorkerCounts) {
  const int w = 96, h = 80;
  std::vector<Bytes> pictures;
  for (int t = 0; t < 6; ++t) pictures.push_back(dcttest::MovingPicture(w, h, t));
  for (int variant = 0; variant < 4; ++variant) {
    const auto want = dcttest::EncodeSequence(pictures, w, h, variant, 80, 1);
    Bytes wantPicture;
    for (int threads = 1; threads <= 8; ++threads) {
      const auto got = dcttest::EncodeSequence(pictures, w, h, variant, 80, threads);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i].data, want[i].data) << VariantName(variant) << " threads " << threads << " frame " << i;
      auto dec = NewCodec();
      ASSERT_EQ(dec->InitDecoder(w, h, threads), 1);
      Bytes picture(static_cast<size_t>(w) * h * 4);
      for (const Coded& c : got) {
        const Bytes f = dcttest::Padded(c.data);
        dec->DecodeFrame(f.data(), static_cast<int32_t>(c.data.size()), picture.data(), c.key, 0);
      }
      if (threads == 1) wantPicture = picture;
      EXPECT_EQ(picture, wantPicture) << VariantName(variant) << " decoder threads " << threads;
    }
  }
}

// Plain variants take the coefficients of blocks that did not change since
// the last frame from a cache: every frame's coefficients must still be those
// of a fresh encoder's key frame of the same picture, through static and
// moving parts, a quality change and a run of frames that change everywhere
// (the cache rests, then fills again).
TEST(DctCodec, PlainBlockCacheGivesTheTransformsCoefficients) {
  const int w = 96, h = 64;
  std::vector<Bytes> pictures;
  const Bytes still = dcttest::MovingPicture(w, h, 0, 5);
  for (int t = 0; t < 26; ++t) {
    // Frames 0..5: the left half still; 6..22: everything moves; then still again.
    Bytes p = dcttest::MovingPicture(w, h, t, 5);
    if (t < 6 || t > 22)
      for (int y = 0; y < h; ++y)
        std::memcpy(&p[static_cast<size_t>(y) * w * 4], &still[static_cast<size_t>(y) * w * 4], w * 2);
    pictures.push_back(p);
  }
  for (int variant : {0, 1})
    for (int threads : {1, 3}) {
      auto enc = NewCodec();
      ASSERT_EQ(enc->InitEncoder(w, h, threads, variant, PictureFormat::kInRgb32, 1), 1);
      Bytes frame(enc->MaxFrameBytes() + 16);
      const size_t count = static_cast<size_t>(enc->LumaSamples() + 2 * enc->ChromaSamples());
      for (size_t i = 0; i < pictures.size(); ++i) {
        const int quality = i < 12 ? 80 : 60;
        enc->qualitySetting = quality;
        const bool key = i % 9 == 0;
        int16_t* got;
        if (key) {
          enc->EncodeKeyFrame(pictures[i].data());
          got = enc->coefficients;
        } else {
          ASSERT_GE(enc->EncodeInterFrame(pictures[i].data()), 0);
          got = enc->interCoefficients;
        }
        auto fresh = NewCodec();
        ASSERT_EQ(fresh->InitEncoder(w, h, 1, variant, PictureFormat::kInRgb32, 1), 1);
        fresh->qualitySetting = quality;
        fresh->EncodeKeyFrame(pictures[i].data());
        ASSERT_TRUE(std::equal(got, got + count, fresh->coefficients))
            << VariantName(variant) << " threads " << threads << " frame " << i;
        if (key)
          enc->WriteKeyFrame(frame.data());
        else
          enc->WriteInterFrame(frame.data());
      }
    }
}

// The movie engine may write the key version of a plain inter frame right
// after the inter frame: with workers (coded while transforming) and without.
TEST(DctCodec, KeyVersionAfterAnInterFrame) {
  const int w = 112, h = 80;
  std::vector<Bytes> pictures;
  for (int t = 0; t < 4; ++t) pictures.push_back(dcttest::MovingPicture(w, h, t, 7));
  for (int variant : {0, 1}) {
    std::vector<Bytes> want;
    for (int threads : {1, 8}) {
      auto enc = NewCodec();
      ASSERT_EQ(enc->InitEncoder(w, h, threads, variant, PictureFormat::kInRgb32, 1), 1);
      enc->qualitySetting = 85;
      Bytes frame(enc->MaxFrameBytes() + 16);
      std::vector<Bytes> got;
      enc->EncodeKeyFrame(pictures[0].data());
      got.emplace_back(frame.begin(), frame.begin() + enc->WriteKeyFrame(frame.data()));
      for (size_t i = 1; i < pictures.size(); ++i) {
        ASSERT_GE(enc->EncodeInterFrame(pictures[i].data()), 0);
        got.emplace_back(frame.begin(), frame.begin() + enc->WriteInterFrame(frame.data()));
        got.emplace_back(frame.begin(), frame.begin() + enc->WriteKeyFrame(frame.data()));
      }
      if (threads == 1)
        want = got;
      else
        EXPECT_EQ(got, want) << VariantName(variant);
    }
  }
}

// With several workers the 32-bit output is converted band by band while the
// frame is decoded; it must be the whole-picture conversion of the decoded
// planes, however the bands and the chroma planes finish.
TEST(DctCodec, BandedOutputEqualsTheWholePictureConversion) {
  const int w = 48, h = 40;
  std::vector<Bytes> pictures;
  for (int t = 0; t < 3; ++t) pictures.push_back(dcttest::MovingPicture(w, h, t, 9));
  for (int variant : {1, 3}) {
    const auto coded = dcttest::EncodeSequence(pictures, w, h, variant, 90, 1);
    for (int threads : {2, 3, 5}) {
      for (int round = 0; round < 15; ++round) {
        auto dec = NewCodec();
        ASSERT_EQ(dec->InitDecoder(w, h, threads), 1);
        dec->outputFormat = round & 1 ? PictureFormat::kOutRgb32Flipped : PictureFormat::kOutRgb32;
        for (const Coded& c : coded) {
          const Bytes f = dcttest::Padded(c.data);
          Bytes banded(static_cast<size_t>(w) * h * 4, 1), whole(banded.size(), 2);
          dec->DecodeFrame(f.data(), static_cast<int32_t>(c.data.size()), banded.data(), c.key, 0);
          dec->OutputPicture(whole.data());
          ASSERT_EQ(banded, whole) << VariantName(variant) << " threads " << threads << " round " << round;
        }
      }
    }
  }
}

// Plain variants: one step back gives frame n - 1, and skipping frames with
// ApplyFrameCoefficients lands on the same picture as decoding every frame.
TEST(DctCodec, ReverseStepAndSkipping) {
  const int w = 80, h = 64;
  std::vector<Bytes> pictures;
  for (int t = 0; t < 11; ++t) pictures.push_back(dcttest::MovingPicture(w, h, t, 3));
  for (int variant : {0, 1}) {
    const auto coded = dcttest::EncodeSequence(pictures, w, h, variant, 75, 2);
    ASSERT_TRUE(coded[0].key);
    for (int threads : {1, 4}) {
      auto dec = NewCodec();
      ASSERT_EQ(dec->InitDecoder(w, h, threads), 1);
      dec->outputFormat = PictureFormat::kOutI420;
      const size_t size = static_cast<size_t>(w) * h * 3 / 2;
      std::vector<Bytes> seq;
      for (const Coded& c : coded) {
        Bytes p(static_cast<size_t>(w) * h * 4);
        const Bytes f = dcttest::Padded(c.data);
        dec->DecodeFrame(f.data(), static_cast<int32_t>(c.data.size()), p.data(), c.key, 0);
        p.resize(size);
        seq.push_back(p);
      }
      // Back from frame 10 to 9, 8, ..., 1: each step undoes the frame after.
      for (int n = 10; n >= 2; --n) {
        Bytes p(static_cast<size_t>(w) * h * 4);
        const Bytes f = dcttest::Padded(coded[n].data);
        dec->DecodeFrame(f.data(), static_cast<int32_t>(coded[n].data.size()), p.data(), 0, 1);
        p.resize(size);
        ASSERT_EQ(p, seq[n - 1]) << VariantName(variant) << " back to " << n - 1;
      }
      // Then forward again incrementally, and a skip from the key frame.
      {
        Bytes p(static_cast<size_t>(w) * h * 4);
        const Bytes f = dcttest::Padded(coded[2].data);
        dec->DecodeFrame(f.data(), static_cast<int32_t>(coded[2].data.size()), p.data(), 0, 0);
        p.resize(size);
        EXPECT_EQ(p, seq[2]);
      }
      auto skip = NewCodec();
      ASSERT_EQ(skip->InitDecoder(w, h, threads), 1);
      skip->outputFormat = PictureFormat::kOutI420;
      for (int n = 0; n <= 9; ++n) {
        const Bytes f = dcttest::Padded(coded[n].data);
        ASSERT_EQ(skip->ApplyFrameCoefficients(f.data(), static_cast<int32_t>(coded[n].data.size()), coded[n].key), 1);
      }
      Bytes p(static_cast<size_t>(w) * h * 4);
      const Bytes f = dcttest::Padded(coded[10].data);
      skip->DecodeFrame(f.data(), static_cast<int32_t>(coded[10].data.size()), p.data(), 0, 0);
      p.resize(size);
      EXPECT_EQ(p, seq[10]) << VariantName(variant) << " after skipping 1..9";
    }
  }
}

// A scene cut in a DCT+ stream falls back to a key frame; a 16 x 16 picture
// has an intra threshold of 0, so every inter frame becomes a key frame.
TEST(DctCodec, SceneCutAndTinyPicturesFallBackToKeyFrames) {
  const int w = 192, h = 144;
  const auto& a = dcttest::SourceFrames("testsrc2", w, h, 4);
  const auto& b = dcttest::SourceFrames("mandelbrot", w, h, 4);
  if (a.size() < 4 || b.size() < 4) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  std::vector<Bytes> pictures = {a[0], a[1], a[2], b[0], b[1]};
  for (int variant : {2, 3}) {
    const auto coded = dcttest::EncodeSequence(pictures, w, h, variant, 85, 4);
    std::vector<bool> keys;
    for (const Coded& c : coded) keys.push_back(c.key);
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false})) << VariantName(variant);
  }
  auto enc = NewCodec();
  ASSERT_EQ(enc->InitEncoder(16, 16, 1, 2, PictureFormat::kInPlanes, 1), 1);
  enc->qualitySetting = 85;
  enc->EncodeKeyFrame(nullptr);
  EXPECT_EQ(enc->EncodeInterFrame(nullptr), -1);
}

// Quality floors on natural pictures for every variant, measured on the
// codec's own planes (the 4:2:0 conversion around it is not the codec's loss).
TEST(DctCodec, PsnrFloorsPerQuality) {
  const int w = 192, h = 144;
  const auto& fractal = dcttest::SourceFrames("mandelbrot", w, h, 4);
  const auto& pattern = dcttest::SourceFrames("testsrc2", w, h, 4);
  if (fractal.size() < 4 || pattern.size() < 4) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  struct Floor {
    int quality;
    double psnr;
  } floors[] = {{30, 23}, {60, 30}, {85, 34}, {95, 38}};
  for (const auto* source : {&fractal, &pattern}) {
    std::vector<Bytes> pictures(source->begin(), source->end());
    // The layout does not change the pictures: one plain and one DCT+ variant.
    for (int variant : {0, 3})
      for (const Floor& f : floors) {
        std::vector<Bytes> inputs;
        const auto coded = dcttest::EncodeSequence(pictures, w, h, variant, f.quality, 4, nullptr, &inputs);
        auto dec = NewCodec();
        ASSERT_EQ(dec->InitDecoder(w, h, 4), 1);
        double worst = 99;
        size_t bytes = 0;
        for (size_t i = 0; i < coded.size(); ++i) {
          const Bytes fr = dcttest::Padded(coded[i].data);
          dec->DecodeFrame(fr.data(), static_cast<int32_t>(coded[i].data.size()), nullptr, coded[i].key, 0);
          worst = std::min(worst, dcttest::Psnr(dcttest::DecoderPlanes(*dec), inputs[i]));
          bytes += coded[i].data.size();
        }
        EXPECT_GE(worst, f.psnr) << VariantName(variant) << " quality " << f.quality << " (" << bytes / coded.size()
                                 << " bytes per frame)";
        RecordProperty(std::string(source == &fractal ? "mandelbrot_" : "testsrc2_") + VariantName(variant) + "_q" +
                           std::to_string(f.quality),
                       std::to_string(worst));
      }
  }
}

// Worker mode: the caller's buffers with their tails, written on other
// threads while the encoding thread goes on, give the frames of the
// synchronous mode.
TEST(DctCodec, WorkerModeWritesTheSameFrames) {
  const int w = 64, h = 48;
  std::vector<Bytes> pictures;
  for (int t = 0; t < 6; ++t) pictures.push_back(dcttest::MovingPicture(w, h, t, 5));
  for (int variant = 0; variant < 4; ++variant) {
    const auto want = dcttest::EncodeSequence(pictures, w, h, variant, 70, 3);
    auto enc = NewCodec();
    ASSERT_EQ(enc->InitEncoder(w, h, 3, variant, PictureFormat::kInRgb32, 0), 1);
    enc->qualitySetting = 70;
    enc->SetQuality(70, 0);
    const size_t n = pictures.size();
    std::vector<std::vector<int16_t>> buffers(n, std::vector<int16_t>(enc->CoefficientBufferBytes() / 2 + 1));
    std::vector<Bytes> frames(n, Bytes(enc->MaxFrameBytes()));
    std::vector<int> key(n);
    std::vector<std::thread> writers;
    for (size_t i = 0; i < n; ++i) {
      enc->coefficients = enc->interCoefficients = buffers[i].data();
      key[i] = i == 0 || enc->EncodeInterFrame(pictures[i].data()) < 0;
      if (key[i]) {
        enc->interCount = 0;
        enc->forcedKeyFrame = i != 0;
        enc->EncodeKeyFrame(pictures[i].data());
        enc->forcedKeyFrame = 0;
      }
      // Buffers i and i - 1 are final now: write frame i elsewhere.
      writers.emplace_back([&, i] {
        const int32_t size = key[i]
                                 ? enc->WriteKeyFrameFrom(buffers[i].data(), frames[i].data())
                                 : enc->WriteInterFrameFrom(buffers[i].data(), buffers[i - 1].data(), frames[i].data());
        frames[i].resize(size);
      });
    }
    for (auto& t : writers) t.join();
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(key[i] != 0, want[i].key) << VariantName(variant) << " frame " << i;
      EXPECT_EQ(frames[i], want[i].data) << VariantName(variant) << " frame " << i;
    }
    enc->ReleaseEncoder(0);
  }
}

// Input and output picture formats: the planar and NV12 paths land on the
// same planes as the 32-bit path where the formats carry the same picture.
TEST(DctCodec, PictureFormatsRoundTrip) {
  const int w = 48, h = 32;
  const Bytes rgb = dcttest::MovingPicture(w, h, 2);
  auto enc = NewCodec();
  ASSERT_EQ(enc->InitEncoder(w, h, 2, 0, PictureFormat::kInRgb32, 1), 1);
  enc->qualitySetting = 100;
  enc->EncodeKeyFrame(rgb.data());
  Bytes frame(enc->MaxFrameBytes());
  frame.resize(enc->WriteKeyFrame(frame.data()));
  const Bytes f = dcttest::Padded(frame);
  auto dec = NewCodec();
  ASSERT_EQ(dec->InitDecoder(w, h, 2), 1);
  Bytes out(static_cast<size_t>(w) * h * 4);
  dec->DecodeFrame(f.data(), static_cast<int32_t>(frame.size()), out.data(), 1, 0);
  // At quality 100 the codec adds next to nothing to the loss of the 4:2:0
  // conversion itself.
  Bytes y(w * h), u(w * h / 4), v(w * h / 4), conv(out.size());
  ConvertRgb32ToPlanar420Banded(rgb.data(), w, h, w, h, y.data(), u.data(), v.data(), 0);
  ConvertPlanar420ToRgb32Banded(y.data(), u.data(), v.data(), conv.data(), w, h, w, h, 0);
  EXPECT_GE(dcttest::PsnrRgb(out, rgb), dcttest::PsnrRgb(conv, rgb) - 1.0);
  // Flipped output is the same picture upside down.
  dec->outputFormat = PictureFormat::kOutRgb32Flipped;
  Bytes flipped(out.size());
  dec->OutputPicture(flipped.data());
  for (int r = 0; r < h; ++r) ASSERT_EQ(0, std::memcmp(&flipped[r * w * 4], &out[(h - 1 - r) * w * 4], w * 4)) << r;
  // I420 out, then back in as I420: the planes come back unchanged.
  dec->outputFormat = PictureFormat::kOutI420;
  Bytes i420(static_cast<size_t>(w) * h * 3 / 2);
  dec->OutputPicture(i420.data());
  auto enc2 = NewCodec();
  ASSERT_EQ(enc2->InitEncoder(w, h, 1, 0, PictureFormat::kInI420, 1), 1);
  enc2->qualitySetting = 100;
  enc2->EncodeKeyFrame(i420.data());
  for (int r = 0; r < h; ++r)
    ASSERT_EQ(0, std::memcmp(enc2->EncoderInputPlane(0) + r * w, dec->DecoderPlane(0) + r * w, w)) << r;
  // NV12 and YV12 out and back in land near the same planes: the two flavour
  // exchanges shrink luma by a few percent, while swapped chroma or reversed
  // rows of this picture (gradients both ways) would be tens of levels off.
  for (uint8_t fmt : {PictureFormat::kOutNv12, PictureFormat::kOutYv12}) {
    dec->outputFormat = fmt;
    Bytes pic(static_cast<size_t>(w) * h * 3 / 2, 0xEE);
    dec->OutputPicture(pic.data());
    auto enc3 = NewCodec();
    ASSERT_EQ(enc3->InitEncoder(w, h, 1, 0,
                                fmt == PictureFormat::kOutNv12 ? PictureFormat::kInNv12 : PictureFormat::kInYv12, 1),
              1);
    enc3->EncodeKeyFrame(pic.data());
    for (int p = 0; p < 3; ++p) {
      const int n = p ? w * h / 4 : w * h;
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += std::abs(enc3->EncoderInputPlane(p)[i] - dec->DecoderPlane(p)[i]);
      EXPECT_LE(sum / n, 8.0) << "format " << int(fmt) << " plane " << p;
    }
  }
}

// Pictures one pixel wide or high, down to 1 x 1, fill one macroblock column
// or row: a key frame of them decodes back to the picture, colour included,
// on one worker as on several, and the decoder writes exactly width x height
// pixels. Quality 100: even then the black margins that share the blocks of
// so small a picture cost up to about 20 levels near its edges.
TEST(DctCodec, OnePixelWideOrHighPicturesRoundTrip) {
  struct Case {
    int w, h;
  } sizes[] = {{1, 1}, {1, 17}, {17, 1}, {2, 1}, {1, 2}};
  const int tolerance = 24;
  for (const Case& c : sizes) {
    // A saturated colour ramping along the picture: grey (lost chroma) is 50
    // levels or more off, reversed pixels up to 96.
    const int n = c.w * c.h;
    Bytes rgb(static_cast<size_t>(n) * 4);
    for (int i = 0; i < n; ++i) {
      rgb[4 * i] = static_cast<uint8_t>(40 + 6 * i);
      rgb[4 * i + 1] = static_cast<uint8_t>(110 - 3 * i);
      rgb[4 * i + 2] = static_cast<uint8_t>(210 - 6 * i);
      rgb[4 * i + 3] = 255;
    }
    for (int variant : {0, 3})
      for (int threads : {1, 4})
        for (uint8_t input : {PictureFormat::kInRgb32, PictureFormat::kInRgb32Flipped}) {
          SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << VariantName(variant) << " threads " << threads
                                          << " input " << int(input));
          auto enc = NewCodec();
          ASSERT_EQ(enc->InitEncoder(c.w, c.h, threads, variant, input, 1), 1);
          EXPECT_EQ(enc->Macroblocks(), c.w > 16 || c.h > 16 ? 2 : 1);
          enc->qualitySetting = 100;
          ASSERT_GT(enc->EncodeKeyFrame(rgb.data()), 0);
          Bytes frame(enc->MaxFrameBytes());
          frame.resize(enc->WriteKeyFrame(frame.data()));
          const Bytes f = dcttest::Padded(frame);
          auto dec = NewCodec();
          ASSERT_EQ(dec->InitDecoder(c.w, c.h, threads), 1);
          // Exactly w x h pixels with a guard behind them.
          Bytes out(static_cast<size_t>(n) * 4 + 16, 0xEE);
          ASSERT_EQ(dec->DecodeFrame(f.data(), static_cast<int32_t>(frame.size()), out.data(), 1, 0),
                    dec->PaddedWidth() * dec->PaddedHeight() * 4);
          for (int i = 0; i < n; ++i) {
            // Flipped input comes out upside down.
            const int x = i % c.w, y = i / c.w;
            const int from = input == PictureFormat::kInRgb32Flipped ? (c.h - 1 - y) * c.w + x : i;
            for (int ch = 0; ch < 3; ++ch)
              EXPECT_NEAR(out[4 * i + ch], rgb[4 * from + ch], tolerance) << "pixel " << i << " byte " << ch;
            EXPECT_EQ(out[4 * i + 3], 0) << "pixel " << i;
          }
          EXPECT_TRUE(std::all_of(out.end() - 16, out.end(), [](uint8_t v) { return v == 0xEE; }));
          // The flipped output is the same picture upside down.
          dec->outputFormat = PictureFormat::kOutRgb32Flipped;
          Bytes flipped(out.size(), 0xEE);
          dec->OutputPicture(flipped.data());
          for (int y = 0; y < c.h; ++y)
            ASSERT_EQ(0, std::memcmp(&flipped[static_cast<size_t>(y) * c.w * 4],
                                     &out[static_cast<size_t>(c.h - 1 - y) * c.w * 4], static_cast<size_t>(c.w) * 4))
                << "row " << y;
          EXPECT_TRUE(std::all_of(flipped.end() - 16, flipped.end(), [](uint8_t v) { return v == 0xEE; }));
          enc->ReleaseEncoder(1);
          dec->ReleaseDecoder();
        }
  }
}

// Motion search on planes of exactly 16 columns or rows stays inside the
// reference and keeps that component 0.
TEST(DctCodec, MotionSearchOnNarrowPlanes) {
  for (auto [w, h] : {std::pair{16, 256}, std::pair{256, 16}}) {
    auto enc = NewCodec();
    ASSERT_EQ(enc->InitEncoder(w, h, 2, 2, PictureFormat::kInPlanes, 1), 1);
    std::mt19937 rng(3);
    uint8_t* y = enc->EncoderInputPlane(0);
    for (int i = 0; i < w * h; ++i) y[i] = static_cast<uint8_t>(rng());
    enc->qualitySetting = 90;
    enc->EncodeKeyFrame(nullptr);
    // Shift the picture by 3 along the long axis.
    std::vector<uint8_t> old(y, y + w * h);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const int sx = w == 16 ? x : std::max(0, x - 3), sy = h == 16 ? r : std::max(0, r - 3);
        y[r * w + x] = old[sy * w + sx];
      }
    enc->RunMotionSearch();
    for (int m = 0; m < enc->Macroblocks(); ++m) {
      if (enc->motionX[m] == -34) continue;
      if (w == 16) {
        EXPECT_EQ(enc->motionX[m], 0);
      }
      if (h == 16) {
        EXPECT_EQ(enc->motionY[m], 0);
      }
      EXPECT_GE(enc->motionX[m], -18);
      EXPECT_LE(enc->motionX[m], 18);
    }
  }
}

// An intra macroblock whose blocks quantise to zero decodes as black, on
// one decoder thread as on several.
TEST(DctCodec, EmptyIntraMacroblockDecodesBlack) {
  const int w = 64, h = 64;
  auto enc = NewCodec();
  ASSERT_EQ(enc->InitEncoder(w, h, 1, 2, PictureFormat::kInPlanes, 1), 1);
  enc->qualitySetting = 85;
  for (int p = 0; p < 3; ++p) std::memset(enc->EncoderInputPlane(p), p ? 128 : 100, p ? w * h / 4 : w * h);
  enc->EncodeKeyFrame(nullptr);
  Bytes key(enc->MaxFrameBytes());
  key.resize(enc->WriteKeyFrame(key.data()));
  ASSERT_GE(enc->EncodeInterFrame(nullptr), 0);
  Bytes inter(enc->MaxFrameBytes());
  enc->motionX[5] = -34;  // mark one macroblock intra in the map
  enc->motionY[5] = 0;
  // All-zero residual coefficients: the intra macroblock carries nothing.
  std::memset(enc->interCoefficients, 0, 2 * (w * h * 3 / 2));
  inter.resize(enc->WriteInterFrame(inter.data()));
  for (int threads : {1, 4}) {
    auto dec = NewCodec();
    ASSERT_EQ(dec->InitDecoder(w, h, threads), 1);
    const Bytes k = dcttest::Padded(key), i = dcttest::Padded(inter);
    dec->DecodeFrame(k.data(), static_cast<int32_t>(key.size()), nullptr, 1, 0);
    dec->DecodeFrame(i.data(), static_cast<int32_t>(inter.size()), nullptr, 0, 0);
    const uint8_t* yPlane = dec->DecoderPlane(0);
    // Macroblock 5: column 1, row 1.
    for (int r = 16; r < 32; ++r)
      for (int x = 16; x < 32; ++x) ASSERT_EQ(yPlane[r * w + x], 0) << threads;
    EXPECT_NE(yPlane[0], 0);
    EXPECT_EQ(dec->DecoderPlane(1)[8 * 32 + 8], 0);
  }
}

// Damaged and hostile frames: wrong sizes, lengths past the data, random
// bytes, truncation at every length. Each decodes to something or is refused;
// none reads or writes outside its buffers (sizes are exact; ASan runs
// enforce it).
TEST(DctCodec, HostileFramesAreRefusedOrDecodedSafely) {
  const int w = 48, h = 32;
  std::vector<Bytes> pictures = {dcttest::MovingPicture(w, h, 0), dcttest::MovingPicture(w, h, 1)};
  for (int variant = 0; variant < 4; ++variant) {
    const auto coded = dcttest::EncodeSequence(pictures, w, h, variant, 80, 1);
    ASSERT_FALSE(coded[1].key) << VariantName(variant);
    auto dec = NewCodec();
    ASSERT_EQ(dec->InitDecoder(w, h, 2), 1);
    Bytes picture(static_cast<size_t>(w) * h * 4);
    const auto decode = [&](const Bytes& f, int key) {
      Bytes exact = f;  // no slack: the decoder may not read past the length
      return dec->DecodeFrame(exact.data(), static_cast<int32_t>(exact.size()), picture.data(), key, 0);
    };
    ASSERT_GT(decode(coded[0].data, 1), 0);
    // Header faults are refused.
    Bytes bad = coded[0].data;
    reinterpret_cast<int32_t*>(bad.data())[0] = 64;  // another padded width
    EXPECT_EQ(decode(bad, 1), 0);
    bad = coded[0].data;
    reinterpret_cast<int32_t*>(bad.data())[1] = INT32_MIN;
    EXPECT_EQ(decode(bad, 1), 0);
    bad = coded[0].data;
    reinterpret_cast<int32_t*>(bad.data())[2] = 101;
    EXPECT_EQ(decode(bad, 1), 0);
    bad = coded[0].data;
    reinterpret_cast<int32_t*>(bad.data())[4] = 0x7FFFFFFF;  // U length past the data
    EXPECT_EQ(decode(bad, 1), 0);
    bad = coded[0].data;
    reinterpret_cast<int32_t*>(bad.data())[5] = -1;
    EXPECT_EQ(decode(bad, 1), 0);
    // Truncations are refused (the lengths no longer fit).
    for (size_t n = 0; n < coded[1].data.size(); n += n < 64 ? 1 : 7)
      EXPECT_EQ(decode(Bytes(coded[1].data.begin(), coded[1].data.begin() + n), 0), 0) << n;
    // Random damage to the streams and maps still decodes.
    std::mt19937 rng(variant);
    for (int round = 0; round < 200; ++round) {
      Bytes d = coded[round & 1].data;
      for (int k = 0; k < 1 + round % 8; ++k) d[24 + rng() % (d.size() - 24)] = static_cast<uint8_t>(rng());
      if (round % 10 == 0) std::fill(d.begin() + 24, d.end(), 0xFF);
      decode(d, round & 1 ? 0 : 1);
      decode(d, 0);
    }
    // Refused frames leave the decoder usable.
    EXPECT_GT(decode(coded[0].data, 1), 0);
    EXPECT_GT(decode(coded[1].data, 0), 0);
    EXPECT_EQ(dec->DecodeFrame(nullptr, 100, picture.data(), 1, 0), 0);
  }
  auto idle = NewCodec();
  uint8_t junk[64] = {};
  EXPECT_EQ(idle->DecodeFrame(junk, sizeof junk, nullptr, 1, 0), 0);  // no decoder set up
  EXPECT_EQ(idle->EncodeKeyFrame(nullptr), 0);
}

}  // namespace
