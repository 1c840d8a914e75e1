/*
 * Produces the virtual camera's frames and registers the camera as a device. The filter builds and
 * hands out one pin, which does the streaming work. Construction settles the settings and with
 * them the media type offered; Active readies the canvas and layers before the base class's own
 * Active, and Inactive undoes this in reverse. In between, each FillBuffer call polls for new
 * settings into pending_, merges them into active_, composes, writes RGB24 rows, stamps the sample
 * and sleeps until the next frame is due.
 */
#include "vcam/capture_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/media/dshow/device_registry.h"
#include "platform/time.h"

namespace qx::vcam {

using namespace dshow;

const GUID CLSID_QXVVMixer = {0x89DA37C1, 0xF6C4, 0x4208, {0xB8, 0x3C, 0x75, 0xD9, 0x63, 0x2A, 0x40, 0x57}};
const GUID IID_IQXVVMixer = CLSID_QXVVMixer;

namespace {
// The streaming thread's pacing sleep is cut into slices so that a stop
// is noticed within one of them.
constexpr uint32_t kSleepSliceMs = 50;
}  // namespace

// ---------------------------------------------------------------- the filter

CaptureSource::CaptureSource(HRESULT* hr, const StreamMemoryTimeouts& timeouts)
    : SourceFilter(u"Source", CLSID_QXVVMixer) {
  new CaptureStream(hr, this, timeouts);  // added to the filter's pins
}

IUnknown* CaptureSource::CreateInstance(IUnknown*, HRESULT* hr) {
  HRESULT result = S_OK;
  auto* filter = new (std::nothrow) CaptureSource(&result);
  if (!filter) {
    if (hr) *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (Failed(result)) {
    filter->Release();
    if (hr) *hr = result;
    return nullptr;
  }
  // IUnknown is reached through more than one base, IQXVVMixer being another, so the cast names
  // the path to take.
  return static_cast<IBaseFilter*>(filter);
}

HRESULT CaptureSource::NonDelegatingQueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IQualityControl) {
    return HandOut(static_cast<IQualityControl*>(this), out);
  }
  if (iid == IID_IQXVVMixer) {
    return HandOut(static_cast<IQXVVMixer*>(this), out);
  }
  return SourceFilter::NonDelegatingQueryInterface(iid, out);
}

CaptureSource::CaptureStream* CaptureSource::Stream() const {
  return static_cast<CaptureStream*>(pins_.front());
}

// ---------------------------------------------------------------- the pin

CaptureSource::CaptureStream::CaptureStream(HRESULT* hr, CaptureSource* filter, const StreamMemoryTimeouts& timeouts)
    : SourceStream(hr, filter, u"Output"), compositor_(timeouts) {
  // The live memory, else setup.bin, else the defaults.
  if (PollLive())
    active_ = pending_;
  else
    LoadVideoMixerSetup(VideoMixerSetupPath(), &active_);
  // The rate is in thousandths of a frame per second and durations are in 100 ns units: a rate of
  // 30000 gives 333333, about 33.3 ms.
  frameDuration_ = 10'000'000'000LL / active_.rate;
}

CaptureSource::CaptureStream::~CaptureStream() {
  // Called here while compositor_ and the settings still exist; they are gone by the time the base
  // class's destructor runs.
  Inactive();
}

HRESULT CaptureSource::CaptureStream::NonDelegatingQueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IKsPropertySet) {
    return HandOut(static_cast<IKsPropertySet*>(this), out);
  }
  if (iid == IID_IQualityControl) {
    return HandOut(static_cast<IQualityControl*>(this), out);
  }
  if (iid == IID_IAMStreamConfig) {
    return HandOut(static_cast<IAMStreamConfig*>(this), out);
  }
  return SourceStream::NonDelegatingQueryInterface(iid, out);
}

HRESULT CaptureSource::CaptureStream::Set(const GUID&, uint32_t, void*, uint32_t, void*, uint32_t) {
  return E_NOTIMPL;
}

HRESULT CaptureSource::CaptureStream::Get(const GUID& set, uint32_t id, void*, uint32_t, void* data,
                                          uint32_t dataLength, uint32_t* returned) {
  if (!(set == AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) return E_NOTIMPL;
  if (!data) return E_POINTER;
  if (dataLength != sizeof(GUID)) return E_INVALIDARG;
  std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
  if (returned) *returned = sizeof(GUID);
  return S_OK;
}

HRESULT CaptureSource::CaptureStream::QuerySupported(const GUID& set, uint32_t id, uint32_t* support) {
  if (!(set == AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) return E_NOTIMPL;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

HRESULT CaptureSource::CaptureStream::GetMediaType(MediaType* type) {
  if (!type) return E_POINTER;
  *type = MediaType{};
  type->majortype = MEDIATYPE_Video;
  type->subtype = MEDIASUBTYPE_RGB24;
  type->formattype = FORMAT_VideoInfo;
  type->format.assign(sizeof(VIDEOINFO), 0);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = frameDuration_;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = active_.width;
  // A positive height declares the rows bottom-up.
  vih.bmiHeader.biHeight = active_.height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = static_cast<uint32_t>(ImageBytes());
  std::memcpy(type->format.data(), &vih, sizeof vih);
  type->fixedSizeSamples = true;
  type->temporalCompression = false;
  type->sampleSize = vih.bmiHeader.biSizeImage;
  return S_OK;
}

HRESULT CaptureSource::CaptureStream::SetFormat(const MediaType* type) {
  if (!type) return E_POINTER;
  if (type->format.empty()) return E_UNEXPECTED;
  const VIDEOINFOHEADER* vih = type->VideoInfo();
  // Another format, another size, or a frame duration that is no duration
  // (which would pace nothing) is refused and changes nothing.
  if (!vih || vih->bmiHeader.biWidth != active_.width || vih->bmiHeader.biHeight != active_.height ||
      vih->AvgTimePerFrame <= 0)
    return VFW_E_INVALIDMEDIATYPE;
  // Only the duration is taken. FillBuffer paces by it and GetMediaType reports it, while
  // active_.rate, and so the interval in GetStreamCaps, stays as it was.
  frameDuration_ = vih->AvgTimePerFrame;
  return S_OK;
}

HRESULT CaptureSource::CaptureStream::GetFormat(MediaType** type) {
  if (!type) return E_POINTER;
  *type = new (std::nothrow) MediaType;
  if (!*type) return E_OUTOFMEMORY;
  return GetMediaType(*type);
}

HRESULT CaptureSource::CaptureStream::GetNumberOfCapabilities(int32_t* count, int32_t* size) {
  if (!count || !size) return E_POINTER;
  *count = 1;
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT CaptureSource::CaptureStream::GetStreamCaps(int32_t, MediaType** type, uint8_t* caps) {
  if (!type || !caps) return E_POINTER;
  HRESULT hr = GetFormat(type);
  if (Failed(hr)) return hr;
  VIDEO_STREAM_CONFIG_CAPS c;
  std::memset(static_cast<void*>(&c), 0, sizeof c);  // the padding too
  c.guid = FORMAT_VideoInfo;
  const SIZE size{active_.width, active_.height};
  c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = size;
  c.CropGranularityX = active_.width;
  c.CropGranularityY = active_.height;
  c.CropAlignX = c.CropAlignY = c.OutputGranularityX = c.OutputGranularityY = 1;
  c.MinFrameInterval = c.MaxFrameInterval = 10'000'000'000LL / active_.rate;
  // 32-bit arithmetic as stored; the settings' ranges keep it positive.
  const int64_t bits = int64_t{active_.rate} * active_.height * active_.width / 1000 * 24;
  // A rate beyond the 32-bit field is given as -1. 640 x 480 at 30000 gives 221184000, which fits;
  // 1920 x 1080 at 60000 would give 2985984000, which does not.
  c.MinBitsPerSecond = c.MaxBitsPerSecond = bits > INT32_MAX ? -1 : static_cast<int32_t>(bits);
  std::memcpy(caps, &c, sizeof c);
  return S_OK;
}

HRESULT CaptureSource::CaptureStream::DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request) {
  if (!allocator || !request) return E_POINTER;
  const VIDEOINFOHEADER* vih = ConnectedType().VideoInfo();
  const int32_t image = vih ? static_cast<int32_t>(vih->bmiHeader.biSizeImage) : ImageBytes();
  request->buffers = std::max(request->buffers, 1);
  request->bufferSize = std::max(request->bufferSize, image);
  AllocatorProperties actual;
  // The allocator may settle on other values than those asked for, so the granted size is checked
  // below: with a buffer under ImageBytes, FillBuffer would refuse the sample.
  HRESULT hr = allocator->SetProperties(*request, &actual);
  if (Failed(hr)) return hr;
  return actual.bufferSize < request->bufferSize ? E_FAIL : S_OK;
}

HRESULT CaptureSource::CaptureStream::Active() {
  // Canvas, layers, start tick and pacing count are all set before the base class's Active, since
  // FillBuffer may run from then on.
  compositor_.SetCanvas(active_.width, active_.height);
  compositor_.InitLayers(active_.sources, active_.count, active_.frontMostOnly);
  startTick_ = static_cast<uint32_t>(ClockMs());
  pacingCounter_ = 0;
  const HRESULT hr = SourceStream::Active();
  return Failed(hr) ? hr : S_OK;
}

HRESULT CaptureSource::CaptureStream::Inactive() {
  // The base class stops first; if that fails the layers stay, as FillBuffer may still be using
  // them.
  const HRESULT hr = SourceStream::Inactive();
  if (Failed(hr)) return hr;
  compositor_.DestroyLayers();
  compositor_.SetCanvas(0, 0);
  return S_OK;
}

HRESULT CaptureSource::CaptureStream::OnThreadStartPlay() {
  // Restarts the frame numbers only; the start tick and the pacing count run on from Active.
  mediaTimeCounter_ = 0;
  return S_OK;
}

void CaptureSource::CaptureStream::ApplyLiveSettings() {
  // The same sources in the same order are needed, so swapping two different ones leads to a
  // rebuild. The whole name array is compared, including bytes after the name's end.
  bool same = pending_.count == active_.count;
  for (int32_t i = 0; same && i < active_.count; ++i) {
    const VideoMixerSource &a = active_.sources[i], &p = pending_.sources[i];
    same = a.kind == p.kind && a.streamIndex == p.streamIndex && std::memcmp(a.name, p.name, sizeof a.name) == 0;
  }
  if (same) {
    for (int32_t i = 0; i < active_.count; ++i) {
      VideoMixerSource& a = active_.sources[i];
      const VideoMixerSource& p = pending_.sources[i];
      a.sizeMode = p.sizeMode, a.positionMode = p.positionMode, a.x = p.x, a.y = p.y;
      a.width = p.width, a.height = p.height;
      a.brightnessOn = p.brightnessOn, a.translucencyOn = p.translucencyOn, a.contrastOn = p.contrastOn;
      a.temperatureOn = p.temperatureOn, a.saturationOn = p.saturationOn;
      a.brightness = p.brightness, a.translucency = p.translucency, a.contrast = p.contrast;
      a.temperature = p.temperature, a.saturation = p.saturation;
    }
    active_.frontMostOnly = pending_.frontMostOnly;
    compositor_.UpdateInPlace(active_.sources, active_.count, active_.frontMostOnly);
    return;
  }
  compositor_.DestroyLayers();
  // The fixed values are put into pending_ before it replaces active_. With 640 x 480 connected
  // and 1280 x 720 newly set, active_ stays at 640 x 480, matching the connected type and the
  // canvas, which is not resized here.
  pending_.width = active_.width, pending_.height = active_.height, pending_.rate = active_.rate;
  pending_.mirror = active_.mirror, pending_.flip = active_.flip;
  pending_.previewShown = active_.previewShown, pending_.previewSelectedOnly = active_.previewSelectedOnly;
  active_ = pending_;
  compositor_.InitLayers(active_.sources, active_.count, active_.frontMostOnly);
}

// The buffer must hold ImageBytes bytes, which FillBuffer checks first. Flip and mirror only
// change where a pixel is read: at 640 x 480, row 0 then comes from canvas row 479 and column 0
// from column 639.
void CaptureSource::CaptureStream::WriteSample(uint8_t* out) const {
  const int32_t w = active_.width, h = active_.height, stride = SampleStride();
  const uint32_t* canvas = compositor_.Canvas();
  for (int32_t i = 0; i < h; ++i) {
    uint8_t* row = out + size_t(i) * stride;
    const uint32_t* src = canvas + size_t(active_.flip ? h - 1 - i : i) * w;
    for (int32_t j = 0; j < w; ++j) {
      const uint32_t p = src[active_.mirror ? w - 1 - j : j];
      // The low byte goes first: 0x112233 is stored as 0x33, 0x22, 0x11.
      row[3 * j] = static_cast<uint8_t>(p);
      row[3 * j + 1] = static_cast<uint8_t>(p >> 8);
      row[3 * j + 2] = static_cast<uint8_t>(p >> 16);
    }
    // Padding to 4 bytes: width 642 has 1926 pixel bytes in a stride of 1928, so two are zeroed.
    std::memset(row + 3 * w, 0, size_t(stride - 3 * w));
  }
}

HRESULT CaptureSource::CaptureStream::FillBuffer(IMediaSample* sample) {
  const VIDEOINFOHEADER* vih = ConnectedType().VideoInfo();
  const int32_t image = vih ? static_cast<int32_t>(vih->bmiHeader.biSizeImage) : ImageBytes();
  HRESULT hr = sample->SetActualDataLength(image);
  if (Failed(hr)) return hr;
  uint8_t* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (Failed(hr)) return hr;
  if (sample->GetSize() < ImageBytes()) return VFW_E_BUFFER_OVERFLOW;

  // New settings are taken before composing, on the same thread, so one frame does not mix old and
  // new ones.
  if (PollLive()) ApplyLiveSettings();
  compositor_.ComposeLayers();
  WriteSample(buffer);

  // The unsigned 32-bit subtraction survives a wrap of the clock: from 0xFFFFFF00 to 0x100 is 512
  // ms.
  const uint32_t elapsed = static_cast<uint32_t>(ClockMs()) - startTick_;
  // Milliseconds become 100 ns units: 100 ms elapsed and a duration of 333333 give 1000000 to
  // 1333333.
  REFERENCE_TIME start = REFERENCE_TIME{elapsed} * 10000, stop = start + frameDuration_;
  hr = sample->SetTime(&start, &stop);
  if (Failed(hr)) return hr;
  // Media times are frame numbers: the first frame is 0 to 1, the next 1 to 2.
  int64_t mediaStart = mediaTimeCounter_, mediaStop = mediaTimeCounter_ + 1;
  hr = sample->SetMediaTime(&mediaStart, &mediaStop);
  if (Failed(hr)) return hr;

  ++mediaTimeCounter_;
  ++pacingCounter_;
  // Whole milliseconds: 333333 gives 33, so the wait after the third frame ends 99 ms after the
  // start. A duration under 10000 gives 0 and no wait.
  const int64_t period = frameDuration_ / 10000;
  const int64_t due = pacingCounter_ * period;
  // Slept against the start tick, so that the rate does not drift.
  while (!StopRequested()) {
    const int64_t now = static_cast<uint32_t>(static_cast<uint32_t>(ClockMs()) - startTick_);
    if (now >= due) break;
    ClockSleep(static_cast<uint32_t>(std::min<int64_t>(due - now, kSleepSliceMs)));
  }
  return S_OK;
}

// ---------------------------------------------------------------- registration

HRESULT RegisterCaptureFilter(bool doRegister, const std::string& modulePath) {
  // Removal needs no module path: category and class id name the entry, the same pair that is
  // written below.
  if (!doRegister) {
    const HRESULT hr = UnregisterDevice(CLSID_VideoInputDeviceCategory, CLSID_QXVVMixer);
    return Failed(hr) ? hr : S_OK;
  }
  if (modulePath.empty()) return FromWin32(2);  // the module's own path cannot be had
  DeviceEntry entry;
  entry.category = CLSID_VideoInputDeviceCategory;
  entry.clsid = CLSID_QXVVMixer;
  entry.merit = kCameraMerit;
  entry.modulePath = modulePath;
  entry.name = kCameraFriendlyNameUtf8;
  return RegisterDevice(entry);
}

}  // namespace qx::vcam
