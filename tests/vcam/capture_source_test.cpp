// The camera filter's core with a fake sample: media type, capabilities,
// format and property requests, buffer sizes, the frame conversion, time
// stamps and pacing on the manual clock, and the live settings.
#include "vcam/capture_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "platform/manual_clock.h"
#include "tests/common/compositor/compositor_test_util.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

using namespace qx::dshow;
using qx::VideoMixerConfig;
using qx::vcam::CaptureSource;

// A sample over a buffer of its own that records what the filter sets.
class FakeSample : public IMediaSample {
 public:
  // The buffer starts as 0xEE bytes, so a byte the filter never wrote can be told from one it set
  // to 0. In the 1000-byte samples below the image takes 60 bytes, and byte 60 must still be 0xEE.
  explicit FakeSample(size_t size) : buffer(size, 0xEE) {}
  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  // The counts are fixed and nothing is ever deleted here: the test owns the sample, mostly as a
  // local variable, and references taken by the filter don't affect its life.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT GetPointer(uint8_t** p) override {
    if (failPointer) return E_FAIL;
    *p = buffer.data();
    return S_OK;
  }
  int32_t GetSize() override { return static_cast<int32_t>(buffer.size()); }
  HRESULT SetActualDataLength(int32_t n) override {
    // The length is recorded even when the call is set to fail.
    length = n;
    return failLength ? VFW_E_BUFFER_OVERFLOW : S_OK;
  }
  int32_t GetActualDataLength() override { return length; }
  HRESULT SetTime(const REFERENCE_TIME* s, const REFERENCE_TIME* e) override {
    start = *s, stop = *e;
    return S_OK;
  }
  HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT SetMediaTime(const int64_t* s, const int64_t* e) override {
    mediaStart = *s, mediaStop = *e;
    return S_OK;
  }
  HRESULT GetMediaTime(int64_t*, int64_t*) override { return E_NOTIMPL; }

  std::vector<uint8_t> buffer;
  // The lengths and times start at -1, which no correct frame sets, so a setter that was not
  // called shows up in the checks.
  int32_t length = -1;
  bool failPointer = false, failLength = false;
  REFERENCE_TIME start = -1, stop = -1;
  int64_t mediaStart = -1, mediaStop = -1;
};

// An allocator that grants less than it is asked for.
class StingyAllocator : public IMemAllocator {
 public:
  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // The grant is one byte short but the call still returns S_OK, so a caller notices only by
  // comparing the granted size with what it needs. The request is kept in asked for the test to
  // read.
  HRESULT SetProperties(const AllocatorProperties& r, AllocatorProperties* a) override {
    asked = r;
    *a = r;
    a->bufferSize = r.bufferSize - 1;
    return S_OK;
  }
  HRESULT GetProperties(AllocatorProperties*) override { return E_NOTIMPL; }
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample**) override { return E_FAIL; }
  AllocatorProperties asked;
};

// Each test gets its own data home (setup.bin, the device registry) and
// its own names of shared objects.
class Camera : public ::testing::Test {
 protected:
  // The environment is changed before the test body saves a setup or makes a camera. The old value
  // is copied into a string because a later setenv may invalidate the pointer getenv returned.
  Camera() {
    const char* old = getenv("XDG_DATA_HOME");
    if (old) saved_ = old, hadOld_ = true;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~Camera() override {
    if (hadOld_)
      setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  // A failed ASSERT returns only from this helper: the test is marked as failed but its body goes
  // on.
  void SaveSetup(const VideoMixerConfig& c) { ASSERT_TRUE(qx::SaveVideoMixerSetup(qx::VideoMixerSetupPath(), c)); }
  // A camera whose pin is ready to be filled without a connection.
  static std::unique_ptr<CaptureSource, void (*)(CaptureSource*)> NewCamera() {
    HRESULT hr = S_OK;
    // The source is reference counted, so the deleter calls Release instead of delete. Tests save
    // the setup or publish settings before they call this, as a new camera starts from what it
    // finds then.
    auto* source = new CaptureSource(&hr);
    EXPECT_FALSE(Failed(hr));
    return {source, [](CaptureSource* s) { s->Release(); }};
  }
  // Pixels are 0xAARRGGBB, row by row from the top. The path returned lies in the scratch
  // directory and goes into a mixer source as its name.
  std::string Picture(const std::string& name, int w, int h, const std::vector<uint32_t>& px) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(vcamtest::WritePicture(path, w, h, px));
    return path;
  }
  static qx::VideoMixerSource PictureSource(const std::string& path, int sizeMode, int positionMode) {
    // The braces zero every field not set here, so a caller adds only what its case needs, such as
    // a width and height with size mode 6.
    qx::VideoMixerSource r{};
    r.sizeMode = sizeMode;
    r.positionMode = positionMode;
    qx::SetMixerSourceName(&r, path);
    return r;
  }

  qxtest::ScratchDir dir_{"vcam-camera"};
  qxtest::IpcNamespace ipc_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(Camera, MediaTypeCapabilitiesAndFormats) {
  VideoMixerConfig c;
  // A width of 642 makes the row padding visible: 3 x 642 = 1926 bytes is no multiple of 4, so a
  // row takes 1928.
  c.width = 642;
  c.height = 480;
  c.rate = 30000;
  SaveSetup(c);
  auto camera = NewCamera();
  CaptureSource::CaptureStream* pin = camera->Stream();
  EXPECT_EQ(camera->Name(), u"Source");
  EXPECT_EQ(pin->Name(), u"Output");
  // The rate is in thousandths of a frame per second and the duration in units of 100 ns:
  // 10,000,000 x 1000 / 30000 = 333333.3, cut to a whole number.
  EXPECT_EQ(pin->FrameDuration(), 333333);

  MediaType mt;
  ASSERT_EQ(pin->GetMediaType(&mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
  ASSERT_EQ(mt.format.size(), 1128u);
  const VIDEOINFOHEADER* vih = mt.VideoInfo();
  EXPECT_EQ(vih->bmiHeader.biSize, 40u);
  EXPECT_EQ(vih->bmiHeader.biWidth, 642);
  EXPECT_EQ(vih->bmiHeader.biHeight, 480) << "positive: rows bottom-up";
  EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 1928u * 480) << "rows of 3 x 642 bytes rounded up to 4";
  EXPECT_EQ(vih->AvgTimePerFrame, 333333);
  EXPECT_TRUE(mt.fixedSizeSamples);
  EXPECT_EQ(mt.sampleSize, 1928u * 480);
  // The format block is longer than the header it begins with; the rest must be zero, not left
  // over memory.
  for (size_t i = sizeof(VIDEOINFOHEADER); i < mt.format.size(); ++i) ASSERT_EQ(mt.format[i], 0);

  int32_t count = 0, size = 0;
  EXPECT_EQ(pin->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
  ASSERT_EQ(pin->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(size, 128);
  MediaType* capType = nullptr;
  uint8_t capsBytes[128];
  // The block is filled with 0xAB first, so that the zero check on bytes 100 to 103 proves that
  // they were written. They are the gap before the 8-byte aligned MinFrameInterval.
  std::memset(capsBytes, 0xAB, sizeof capsBytes);
  ASSERT_EQ(pin->GetStreamCaps(3, &capType, capsBytes), S_OK) << "every index gives the one capability";
  // The caller owns the media type it gets back; the pointer frees it even if a later ASSERT
  // leaves the test.
  std::unique_ptr<MediaType> owned(capType);
  EXPECT_EQ(capType->format, mt.format);
  VIDEO_STREAM_CONFIG_CAPS caps;
  // The bytes are copied into a real structure because a plain byte array need not have the
  // alignment its 64-bit fields ask for.
  std::memcpy(static_cast<void*>(&caps), capsBytes, sizeof caps);
  EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
  EXPECT_EQ(caps.InputSize.cx, 642);
  EXPECT_EQ(caps.MaxOutputSize.cy, 480);
  EXPECT_EQ(caps.CropGranularityX, 642);
  EXPECT_EQ(caps.OutputGranularityY, 1);
  EXPECT_EQ(caps.StretchTapsX, 0);
  EXPECT_EQ(caps.MinFrameInterval, 333333);
  // The bit rate counts the visible pixels at 24 bits each, without the two padding bytes of a
  // row: 30 x 480 x 642 x 24 = 221,875,200.
  EXPECT_EQ(caps.MaxBitsPerSecond, 30 * 480 * 642 * 24);
  EXPECT_EQ(capsBytes[100] | capsBytes[101] | capsBytes[102] | capsBytes[103], 0) << "padding zeroed";

  // SetFormat: only the settings' size, and a real frame duration.
  EXPECT_EQ(pin->SetFormat(nullptr), E_POINTER);
  MediaType empty;
  EXPECT_EQ(pin->SetFormat(&empty), E_UNEXPECTED);
  // Gives a copy of the pin's own type with three header fields replaced. The header is copied out
  // and back because the format is a vector of bytes; everything else, the sample size included,
  // stays as it was.
  auto with = [&](int32_t w, int32_t h, int64_t duration) {
    MediaType t = mt;
    VIDEOINFOHEADER v;
    std::memcpy(&v, t.format.data(), sizeof v);
    v.bmiHeader.biWidth = w, v.bmiHeader.biHeight = h, v.AvgTimePerFrame = duration;
    std::memcpy(t.format.data(), &v, sizeof v);
    return t;
  };
  // Each case is wrong in one respect only: width, height, a zero duration, a negative one. The
  // duration is read again after each, since a refused format must leave the pin unchanged.
  for (const MediaType& bad :
       {with(640, 480, 400000), with(642, 360, 400000), with(642, 480, 0), with(642, 480, -333333)}) {
    EXPECT_TRUE(Failed(pin->SetFormat(&bad)));
    EXPECT_EQ(pin->FrameDuration(), 333333);
  }
  MediaType shortBlock = with(642, 480, 400000);
  // One byte less than the 88 of a VIDEOINFOHEADER. Size and duration are ones the pin accepts
  // just below, so only the length can be the reason for refusing.
  shortBlock.format.resize(87);
  EXPECT_TRUE(Failed(pin->SetFormat(&shortBlock)));
  const MediaType good = with(642, 480, 400000);
  EXPECT_EQ(pin->SetFormat(&good), S_OK);
  // A duration of 400000 is 40 ms, or 25 frames per second: a client may choose another rate than
  // the settings give, though not another size.
  EXPECT_EQ(pin->FrameDuration(), 400000);
  MediaType* now = nullptr;
  ASSERT_EQ(pin->GetFormat(&now), S_OK);
  EXPECT_EQ(now->VideoInfo()->AvgTimePerFrame, 400000);
  EXPECT_EQ(now->VideoInfo()->bmiHeader.biWidth, 642);
  delete now;

  // The pin category through IKsPropertySet.
  IKsPropertySet* props = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)), S_OK);
  uint32_t support = 0, returned = 0;
  EXPECT_EQ(props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET);
  EXPECT_EQ(props->QuerySupported(AMPROPSETID_Pin, 1, &support), E_NOTIMPL);
  GUID category;
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 16, &returned), E_POINTER);
  // One byte less than a GUID needs. The calls around it each spoil one other argument, a null
  // destination and a foreign property set, so each error code has a single cause.
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 15, &returned), E_INVALIDARG);
  EXPECT_EQ(props->Get(FORMAT_VideoInfo, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, &returned), E_NOTIMPL);
  ASSERT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, &returned), S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(props->Set(AMPROPSETID_Pin, 0, nullptr, 0, &category, 16), E_NOTIMPL);
  props->Release();

  // The filter answers its marker; the pin its configuration.
  void* out = nullptr;
  EXPECT_EQ(camera->QueryInterface(qx::vcam::IID_IQXVVMixer, &out), S_OK);
  // A successful QueryInterface adds a reference, which has to be given back or the camera would
  // outlive its deleter's Release.
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(camera->QueryInterface(IID_IQualityControl, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  // The stream configuration belongs to the pin, so the filter must refuse it.
  EXPECT_EQ(camera->QueryInterface(IID_IAMStreamConfig, &out), E_NOINTERFACE);
  EXPECT_EQ(camera->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Buffers: one of at least the image, a larger request kept; a short grant fails.
  StingyAllocator stingy;
  AllocatorProperties request;
  EXPECT_EQ(pin->DecideBufferSize(nullptr, &request), E_POINTER);
  // 1928 x 480 = 925440 bytes are asked for and 925439 granted. The pin has to compare the two
  // itself, as the allocator reported success.
  EXPECT_EQ(pin->DecideBufferSize(&stingy, &request), E_FAIL);
  EXPECT_EQ(stingy.asked.buffers, 1);
  EXPECT_EQ(stingy.asked.bufferSize, 1928 * 480);
  IMemAllocator* real = NewMemAllocator();
  request = AllocatorProperties{};
  // More than the 925440 bytes of the image, so the pin must not lower it.
  request.bufferSize = 5'000'000;
  EXPECT_EQ(pin->DecideBufferSize(real, &request), S_OK);
  AllocatorProperties actual;
  real->GetProperties(&actual);
  EXPECT_EQ(actual.bufferSize, 5'000'000);
  real->Release();
}

TEST_F(Camera, FramesMirrorFlipTimeStampsAndPacing) {
  // A 4 x 2 picture whose pixels are all different, at its own size in the
  // top-left corner of a 6 x 3 canvas.
  std::vector<uint32_t> px(8);
  // Pixel i has red 10 x (i + 1), green 0 and blue i + 1: the first is red 10, blue 1, the last
  // red 80, blue 8. A byte in the output thus tells which pixel and channel it came from.
  for (int i = 0; i < 8; ++i) px[i] = 0xFF000000u | uint32_t(10 * (i + 1)) << 16 | uint32_t(i + 1);
  VideoMixerConfig c;
  c.width = 6;
  c.height = 3;
  c.rate = 30000;
  c.count = 1;
  c.sources[0] = PictureSource(Picture("p.png", 4, 2, px), 3, 5);
  SaveSetup(c);

  qx::ManualClock clock;
  clock.SetSettleTime(20);
  // Each call saves its own setup and makes a new camera, since a running camera keeps the mirror
  // setting it was connected with.
  auto fill = [&](int mirror, int flip) {
    VideoMixerConfig m = c;
    m.mirror = mirror, m.flip = flip;
    SaveSetup(m);
    auto camera = NewCamera();
    CaptureSource::CaptureStream* pin = camera->Stream();
    EXPECT_EQ(pin->Active(), S_OK);
    FakeSample sample(1000);
    EXPECT_EQ(pin->FillBuffer(&sample), S_OK);
    EXPECT_EQ(sample.length, 20 * 3);
    pin->Inactive();
    return sample.buffer;
  };
  const std::vector<uint8_t> plain = fill(0, 0), turned = fill(1, 1);
  // Row stride 20 bytes (18 rounded up); rows bottom-up: the picture's top
  // row is sample row 2.
  EXPECT_EQ(plain[2 * 20 + 0], 1);
  // Byte 2 of a pixel is red, as the order is blue, green, red.
  EXPECT_EQ(plain[2 * 20 + 2], 10);
  // The picture's last pixel, x = 3 in its second row, lies in sample row 1 at byte 9.
  EXPECT_EQ(plain[1 * 20 + 3 * 3 + 0], 8);
  EXPECT_EQ(plain[2 * 20 + 3 * 4], 0) << "black outside the picture";
  EXPECT_EQ(plain[18] | plain[19] | plain[38] | plain[39], 0) << "row padding";
  // Row i, column j must equal row 2 - i, column 5 - j of the plain frame: the blue 1 at plain
  // byte 40 is found at turned byte 15. Padding is left out, as it stays at the end of the row.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 6; ++j)
      for (int b = 0; b < 3; ++b)
        ASSERT_EQ(turned[i * 20 + 3 * j + b], plain[(2 - i) * 20 + 3 * (5 - j) + b]) << "mirror and flip turn by 180";
  EXPECT_EQ(turned[60], 0xEE) << "nothing past the image";

  // Time stamps from the start tick; after 10 minutes 6000000000.
  SaveSetup(c);
  // Made after the plain setup is saved again, because the last fill left mirror and flip on in
  // it.
  auto camera = NewCamera();
  CaptureSource::CaptureStream* pin = camera->Stream();
  ASSERT_EQ(pin->Active(), S_OK);
  // Sets the start tick that stamps and pacing count from. No streaming thread runs here, so the
  // test makes the call itself.
  pin->OnThreadStartPlay();
  FakeSample sample(1000);
  clock.Advance(600'000);
  ASSERT_EQ(pin->FillBuffer(&sample), S_OK) << "far behind: no sleep";
  // 600,000 ms x 10,000 units of 100 ns, a value beyond 32 bits. It follows the clock although
  // this is the first frame, while the media time counts frames and so runs from 0 to 1.
  EXPECT_EQ(sample.start, 6'000'000'000LL);
  EXPECT_EQ(sample.stop, 6'000'000'000LL + 333333);
  EXPECT_EQ(sample.mediaStart, 0);
  EXPECT_EQ(sample.mediaStop, 1);
  pin->Inactive();

  // Pacing: frame k is not handed over before k x 33 ms after the start.
  ASSERT_EQ(pin->Active(), S_OK);
  // The start tick moves to the present and the frame count begins again; otherwise the first
  // frame would not be due 33 ms from now.
  pin->OnThreadStartPlay();
  std::atomic<int> filled{0};
  // FillBuffer sleeps on the manual clock, which only the main thread moves, so it needs a thread
  // of its own. The counter rises after the call returns: a value of k means k frames handed over.
  std::thread streaming([&] {
    for (int k = 0; k < 3; ++k) {
      FakeSample s(1000);
      pin->FillBuffer(&s);
      filled.fetch_add(1);
    }
  });
  for (int k = 1; k <= 3; ++k) {
    // The clock may move only once the thread is asleep, or the step could be over before the
    // sleep began. For the second frame it goes from 33 to 65, where the thread must still sleep,
    // and then to 66.
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    EXPECT_EQ(filled.load(), k - 1);
    clock.Advance(32);
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs)) << "still sleeping 1 ms before frame " << k << " is due";
    EXPECT_EQ(filled.load(), k - 1);
    clock.Advance(1);
    // The clock's step wakes the thread, but it still needs some real time to finish the frame.
    qxtest::WaitUntil([&] { return filled.load() >= k; });
    EXPECT_EQ(filled.load(), k);
  }
  streaming.join();
  pin->Inactive();

  // Errors of the sample are returned unchanged.
  ASSERT_EQ(pin->Active(), S_OK);
  FakeSample broken(1000);
  broken.failLength = true;
  EXPECT_EQ(pin->FillBuffer(&broken), VFW_E_BUFFER_OVERFLOW);
  // The first fault is cleared before the second is set, so each code comes from one call. As the
  // two codes differ, a single general error would not pass.
  broken.failLength = false;
  broken.failPointer = true;
  EXPECT_EQ(pin->FillBuffer(&broken), E_FAIL);
  pin->Inactive();
}

TEST_F(Camera, LiveSettingsInPlaceRebuildAndKeptSize) {
  // Pictures of one colour stay that colour when scaled, so a single byte is enough to check a
  // layer.
  const std::string red = Picture("r.png", 2, 2, std::vector<uint32_t>(4, 0xFFFF0000u)),
                    blue = Picture("b.png", 2, 2, std::vector<uint32_t>(4, 0xFF0000FFu));
  VideoMixerConfig fromFile;
  // 320 is neither the default width nor the live one used later, so the width alone tells where a
  // camera's settings came from.
  fromFile.width = 320;
  fromFile.height = 240;
  SaveSetup(fromFile);
  {
    auto camera = NewCamera();
    EXPECT_EQ(camera->Stream()->Settings().width, 320) << "setup.bin without a live memory";
  }

  qx::VideoMixerPublisher publisher;
  ASSERT_TRUE(publisher.Create());
  {
    auto camera = NewCamera();
    EXPECT_EQ(camera->Stream()->Settings().width, 320) << "counter 0: setup.bin still";
  }
  VideoMixerConfig live;
  live.width = 64;
  live.height = 48;
  live.rate = 15000;
  live.count = 1;
  live.sources[0] = PictureSource(red, 6, 5);
  live.sources[0].width = 10, live.sources[0].height = 10;
  publisher.Publish(live);
  auto camera = NewCamera();
  CaptureSource::CaptureStream* pin = camera->Stream();
  EXPECT_EQ(pin->Settings().width, 64) << "a published memory comes first";
  EXPECT_EQ(pin->FrameDuration(), 666666);
  ASSERT_EQ(pin->Active(), S_OK);
  // Rows of 3 x 64 = 192 bytes need no padding, and the buffer holds exactly one image.
  FakeSample sample(64 * 3 * 48);
  ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
  // The address of the decoded pixels is kept for comparison: if it is the same after the next
  // publish, the layer was changed in place.
  const uint8_t* picture = pin->Compositor().Layers()[0].picture.data();
  // Top-left pixel is sample row 47.
  EXPECT_EQ(sample.buffer[47 * 192 + 2], 255);

  // Moved and recoloured: in place, the picture is not decoded again.
  live.sources[0].x = 20;
  live.sources[0].brightnessOn = 1;
  live.sources[0].brightness = -100;
  live.width = 128;  // the size stays as connected
  // Nothing is called on the pin: the next FillBuffer finds the new settings by itself.
  publisher.Publish(live);
  ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
  EXPECT_EQ(pin->Settings().width, 64);
  EXPECT_EQ(pin->Compositor().Layers()[0].picture.data(), picture);
  EXPECT_EQ(sample.buffer[47 * 192 + 2], 0) << "moved away";
  EXPECT_EQ(sample.buffer[47 * 192 + 60 + 2], 128) << "255 - 127 at x = 20";

  // A second source: every layer rebuilt, size and mirror still as connected.
  live.count = 2;
  // Published but not taken over: mirror, like the size, is fixed while the camera is connected,
  // and the check below expects 0.
  live.mirror = 1;
  live.sources[1] = PictureSource(blue, 6, 5);
  live.sources[1].width = 4, live.sources[1].height = 4;
  publisher.Publish(live);
  ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
  ASSERT_EQ(pin->Compositor().Layers().size(), 2u);
  EXPECT_EQ(pin->Settings().width, 64);
  EXPECT_EQ(pin->Settings().mirror, 0);
  EXPECT_EQ(sample.buffer[47 * 192 + 0], 255) << "blue in front at (0, 0)";
  pin->Inactive();

  // The settings program ends: the camera keeps what it has.
  publisher.End();
  ASSERT_EQ(pin->Active(), S_OK);
  // Even after a restart the pin must neither drop its layers nor go back to setup.bin, which was
  // saved here without any source set.
  ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
  EXPECT_EQ(pin->Compositor().Layers().size(), 2u);
  pin->Inactive();
}

}  // namespace
