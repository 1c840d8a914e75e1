// The virtual camera: a capture source filter whose one output pin produces
// RGB24 frames (rows bottom-up) at the video mixer settings' size and rate,
// each composed from the settings' layers. Its module qxvvmixer64.ax
// registers it in the device registry as a video input, where the suite's
// capture layer lists it after the V4L2 devices.
//
// Settings: at construction the live memory, else setup.bin, else 640 x 480
// at 30 frames per second with no sources. While streaming, each frame
// polls the live memory: a change that keeps the sources (kind, name and
// stream index) moves and recolours the layers in place; any other change
// rebuilds them. Size, rate, mirror and flip stay as they were at
// construction, since they fix the connected media type.
#pragma once

#include <cstdint>

#include "common/compositor/layers.h"
#include "common/mixer_settings/module_registration.h"
#include "common/mixer_settings/video_mixer_settings.h"
#include "engine/media/dshow/source.h"

namespace qx::vcam {

using dshow::GUID;
using dshow::HRESULT;

// {89DA37C1-F6C4-4208-B83C-75D9632A4057}
extern const GUID CLSID_QXVVMixer;
// The marker interface: its IID is the filter's CLSID.
extern const GUID IID_IQXVVMixer;
inline constexpr char16_t kCameraFriendlyName[] = u"ビデオミキサー (QXV Video Mixer)";
inline constexpr const char* kCameraFriendlyNameUtf8 = kMixerCameraName;
inline constexpr uint32_t kCameraMerit = 0x200000;

class IQXVVMixer : public dshow::IUnknown {};

class CaptureSource : public dshow::SourceFilter, public dshow::IQualityControl, public IQXVVMixer {
 public:
  class CaptureStream;

  // The class factory's creation routine: null with *hr set on failure.
  static dshow::IUnknown* CreateInstance(dshow::IUnknown* outer, HRESULT* hr);

  HRESULT QueryInterface(const GUID& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  uint32_t AddRef() override { return SourceFilter::AddRef(); }
  uint32_t Release() override { return SourceFilter::Release(); }
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** out) override;

  HRESULT Notify(dshow::IUnknown*, int64_t) override { return dshow::S_OK; }
  HRESULT SetSink(dshow::IQualityControl*) override { return dshow::S_OK; }

  CaptureStream* Stream() const;

  // Builds the filter and its pin (for the factory and for tests).
  explicit CaptureSource(HRESULT* hr, const StreamMemoryTimeouts& timeouts = {});
};

class CaptureSource::CaptureStream : public dshow::SourceStream,
                                     public dshow::IKsPropertySet,
                                     public dshow::IAMStreamConfig,
                                     public dshow::IQualityControl {
 public:
  CaptureStream(HRESULT* hr, CaptureSource* filter, const StreamMemoryTimeouts& timeouts);
  ~CaptureStream() override;

  HRESULT QueryInterface(const GUID& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  uint32_t AddRef() override { return SourceStream::AddRef(); }
  uint32_t Release() override { return SourceStream::Release(); }
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** out) override;

  // IKsPropertySet: the pin category (capture), read only.
  HRESULT Set(const GUID& set, uint32_t id, void* instanceData, uint32_t instanceLength, void* data,
              uint32_t dataLength) override;
  HRESULT Get(const GUID& set, uint32_t id, void* instanceData, uint32_t instanceLength, void* data,
              uint32_t dataLength, uint32_t* returned) override;
  HRESULT QuerySupported(const GUID& set, uint32_t id, uint32_t* support) override;

  // IAMStreamConfig: the single capability of the settings' size and rate.
  HRESULT SetFormat(const dshow::MediaType* type) override;
  HRESULT GetFormat(dshow::MediaType** type) override;
  HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) override;
  HRESULT GetStreamCaps(int32_t index, dshow::MediaType** type, uint8_t* caps) override;

  HRESULT Notify(dshow::IUnknown*, int64_t) override { return dshow::S_OK; }
  HRESULT SetSink(dshow::IQualityControl*) override { return dshow::S_OK; }

  // The source stream's parts.
  HRESULT GetMediaType(dshow::MediaType* type) override;
  HRESULT DecideBufferSize(dshow::IMemAllocator* allocator, dshow::AllocatorProperties* request) override;
  HRESULT FillBuffer(dshow::IMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Takes the pending settings: in place when the sources are the same,
  // else a rebuild of the layers that keeps size, rate, mirror and flip.
  void ApplyLiveSettings();

  const VideoMixerConfig& Settings() const { return active_; }
  int64_t FrameDuration() const { return frameDuration_; }
  const LayerCompositor& Compositor() const { return compositor_; }
  // The row stride of a sample: 3 x width rounded up to 4 bytes.
  int32_t SampleStride() const { return (3 * active_.width + 3) & ~3; }
  int32_t ImageBytes() const { return SampleStride() * active_.height; }

 private:
  bool PollLive() { return reader_.Poll(&pending_); }
  void WriteSample(uint8_t* out) const;

  VideoMixerConfig active_;
  VideoMixerConfig pending_;
  VideoMixerReader reader_;
  LayerCompositor compositor_;
  int64_t frameDuration_ = 0;
  int64_t mediaTimeCounter_ = 0;
  int64_t pacingCounter_ = 0;
  uint32_t startTick_ = 0;
};

// Writes or removes the camera's entry in the device registry, with
// modulePath as the module that holds it.
HRESULT RegisterCaptureFilter(bool doRegister, const std::string& modulePath);

}  // namespace qx::vcam
