/*
 * Drives a capture filter from the consumer's side. Binding makes the filter from a registry entry
 * and keeps its first pin, starting joins that pin to an in-process receiver, and the receiver
 * turns each sample into a call of the delivery function. The grabber form of Start only wraps the
 * delivery form. Without a successful Bind there are no formats and no start, and a stop undoes a
 * start in reverse order.
 */
#include "engine/media/capture/filter_capture.h"

#include "engine/media/av/sample_grabber.h"
#include "engine/media/dshow/device_registry.h"
#include "engine/media/dshow/source.h"

using namespace qx::dshow;

namespace {

// The downstream end of the connection.
class Receiver : public IMemInputPin {
 public:
  explicit Receiver(FilterCapture::Delivery deliver) : deliver_(std::move(deliver)) {}
  HRESULT Receive(IMediaSample* sample) override {
    uint8_t* data = nullptr;
    // A sample without a readable buffer is dropped, and the pin still gets S_OK.
    if (Failed(sample->GetPointer(&data))) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    // Times come in 100 ns units, so 5,000,000 becomes 0.5 s; a sample without a time is delivered
    // as 0.
    const double t = Failed(sample->GetTime(&start, &stop)) ? 0.0 : start / 1e7;
    deliver_(t, data, sample->GetActualDataLength());
    return S_OK;
  }

 private:
  FilterCapture::Delivery deliver_;
};

}  // namespace

struct FilterCapture::Impl {
  IBaseFilter* filter = nullptr;
  IPin* pin = nullptr;
  std::unique_ptr<Receiver> receiver;
  bool running = false;
};

FilterCapture::FilterCapture() : impl_(std::make_unique<Impl>()) {}

FilterCapture::~FilterCapture() {
  Stop();
  // The pin needs no release of its own: GetPin added no reference, and the pin lives as long as
  // the filter.
  if (impl_->filter) impl_->filter->Release();
}

bool FilterCapture::Bind(const MediaDevice& device) {
  if (impl_->filter || device.inputFormat != kFilterInput) return false;
  DeviceEntry entry;
  entry.category = CLSID_VideoInputDeviceCategory;
  if (!ParseGuid(device.clsid, &entry.clsid)) return false;
  entry.modulePath = device.url;
  entry.name = device.name;
  impl_->filter = CreateDeviceFilter(entry);
  if (!impl_->filter) return false;
  impl_->pin = impl_->filter->PinCount() > 0 ? impl_->filter->GetPin(0) : nullptr;
  return impl_->pin != nullptr;
}

std::vector<CaptureFormat> FilterCapture::Formats() {
  std::vector<CaptureFormat> out;
  IAMStreamConfig* config = nullptr;
  if (!impl_->pin || Failed(impl_->pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))))
    return out;
  int32_t count = 0, size = 0;
  // GetStreamCaps is told no buffer length, so a filter whose structure size differs from the caps
  // array must not be asked to fill it.
  if (!Failed(config->GetNumberOfCapabilities(&count, &size)) && size == sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
    for (int32_t i = 0; i < count && i < 64; ++i) {
      MediaType* type = nullptr;
      uint8_t caps[sizeof(VIDEO_STREAM_CONFIG_CAPS)];
      if (Failed(config->GetStreamCaps(i, &type, caps))) continue;
      const VIDEOINFOHEADER* vih = type->VideoInfo();
      if (vih && type->subtype == MEDIASUBTYPE_RGB24 && vih->AvgTimePerFrame > 0) {
        CaptureFormat f;
        f.fourcc = CaptureFourCC("BGR3");
        f.width = vih->bmiHeader.biWidth;
        f.height = vih->bmiHeader.biHeight;
        f.minInterval = vih->AvgTimePerFrame;
        out.push_back(f);
      }
      // The caller owns each type, listed or not. vih points into its format block and must not be
      // used after this.
      delete type;
    }
  }
  config->Release();
  return out;
}

bool FilterCapture::Start(Delivery deliver) {
  if (!impl_->pin || impl_->running) return false;
  impl_->receiver = std::make_unique<Receiver>(std::move(deliver));
  IMemAllocator* allocator = NewMemAllocator();
  const HRESULT hr = impl_->pin->Connect(impl_->receiver.get(), allocator);
  allocator->Release();
  if (Failed(hr)) return false;
  if (Failed(impl_->filter->Run())) {
    // Undoes the connection, so that a later Start finds the pin free.
    impl_->pin->Disconnect();
    return false;
  }
  impl_->running = true;
  return true;
}

bool FilterCapture::Start(CSampleGrabberCB* grabber) {
  const std::vector<CaptureFormat> formats = Formats();
  if (!grabber || formats.empty()) return false;
  // Set before the start, because the first sample can arrive on the streaming thread before Start
  // returns.
  grabber->sourceWidth = formats[0].width;
  grabber->sourceHeight = formats[0].height;
  grabber->subtype = kSubtypeRgb24;
  // The grabber is held as a bare pointer and has to outlive the delivery.
  return Start([grabber](double t, const uint8_t* data, long length) { grabber->BufferCB(t, data, length); });
}

void FilterCapture::Stop() {
  if (!impl_->running) return;
  impl_->filter->Stop();
  impl_->pin->Disconnect();
  impl_->running = false;
}
