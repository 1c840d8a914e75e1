/*
 * Carries one camera from listing to delivery: enumerate, select, Use, Open, Start. Use builds the
 * format list, and a request made from one of its entries goes to Open, which settles the current
 * format and rate. Registered filters run through filter_ and other devices through video_, with
 * filterOpen_ telling Start which path was opened. Stop resets both paths, so Open has to come
 * again before the next Start.
 */
#include "engine/media/capture/video_input.h"

#include <cmath>

VideoInputDevice::VideoInputDevice() = default;

VideoInputDevice::~VideoInputDevice() {
  Stop();
}

const std::vector<std::string>& VideoInputDevice::EnumerateDevices() {
  deviceNames_.clear();
  duplicateNames_ = false;
  for (std::string& name : GetDeviceNames(DeviceCategory::kVideoInput)) {
    // Each name is compared with those before it, and the flag stays set once raised: A, B, A
    // raises it at the third name.
    for (const std::string& seen : deviceNames_) duplicateNames_ = duplicateNames_ || seen == name;
    deviceNames_.push_back(std::move(name));
  }
  return deviceNames_;
}

std::unique_ptr<MediaDevice> VideoInputDevice::SelectDevice(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= deviceNames_.size()) return nullptr;
  // Binding by name would always give the first of two twins, so the index is used. An unchanged
  // count is the sign that positions still hold.
  if (duplicateNames_ && CountDevices(DeviceCategory::kVideoInput) == static_cast<int32_t>(deviceNames_.size()))
    return BindDeviceByIndex(DeviceCategory::kVideoInput, index);
  // The positions may have shifted, so later selections go by name until the next enumeration.
  duplicateNames_ = false;
  return BindDeviceByName(DeviceCategory::kVideoInput, deviceNames_[static_cast<size_t>(index)].c_str());
}

void VideoInputDevice::Use(std::unique_ptr<MediaDevice> device) {
  // Must come first: BuildFormatList destroys filter_, and the device it was running is replaced
  // here.
  Stop();
  device_ = std::move(device);
  deviceName_ = device_ ? device_->name : std::string();
  current_ = CaptureFormat{};
  fps_ = 0;
  BuildFormatList();
}

void VideoInputDevice::BuildFormatList() {
  formats_.clear();
  filter_.reset();
  if (!device_) return;
  const MediaDevice& device = *device_;
  if (device.inputFormat == kFilterInput) {
    // A registered capture filter (the suite's virtual camera): its
    // capabilities as its pin offers them.
    filter_ = std::make_unique<FilterCapture>();
    if (filter_->Bind(device))
      formats_ = filter_->Formats();
    else
      filter_.reset();
    return;
  }
  if (device.inputFormat == "video4linux2") {
    std::unique_ptr<V4l2Queries> queries = openV4l2_ ? openV4l2_(device.url) : OpenV4l2Queries(device.url);
    if (queries) formats_ = ListCaptureFormats(*queries);
    return;
  }
  // A synthetic device offers its one format.
  VideoCapture probe;
  // The format is known only once the device is open, so a local capture opens it with an empty
  // request and video_ stays untouched.
  if (probe.Open(device, CaptureRequest{})) formats_.push_back(probe.Format());
}

CaptureRequest VideoInputDevice::RequestFor(const CaptureFormat& format) {
  CaptureRequest request;
  request.width = format.width;
  request.height = format.height;
  // An interval of 333333 units of 100 ns gives about 30.00003 frames per second; an unknown
  // interval gives 0.
  request.fps = format.minInterval > 0 ? 1e7 / double(format.minInterval) : 0;
  request.fourcc = format.fourcc;
  return request;
}

CaptureRequest VideoInputDevice::FirstRequest() const {
  return formats_.empty() ? CaptureRequest{} : RequestFor(formats_[0]);
}

std::vector<std::string> VideoInputDevice::FormatTexts() const {
  std::vector<std::string> texts;
  texts.reserve(formats_.size());
  for (const CaptureFormat& f : formats_) texts.push_back(f.Text());
  return texts;
}

int32_t VideoInputDevice::CurrentFormatIndex() const {
  for (size_t i = 0; i < formats_.size(); ++i) {
    const CaptureFormat& f = formats_[i];
    if (f.fourcc == current_.fourcc && f.width == current_.width && f.height == current_.height &&
        f.minInterval == current_.minInterval)
      return static_cast<int32_t>(i);
  }
  return -1;
}

bool VideoInputDevice::Open(const CaptureRequest& request) {
  Stop();
  if (!device_) return false;
  if (device_->inputFormat == kFilterInput) {
    if (!filter_ || formats_.empty()) return false;
    // The filter delivers its pin's format: the entry asked for when it is
    // listed, else the first.
    current_ = formats_[0];
    // Only the size is compared; the request's rate and layout have no say for a filter.
    for (const CaptureFormat& f : formats_)
      if (f.width == request.width && f.height == request.height) current_ = f;
    fps_ = current_.minInterval > 0 ? 1e7 / double(current_.minInterval) : 30;
    // Nothing runs yet: the pin is connected and the filter run in Start.
    filterOpen_ = true;
    return true;
  }
  if (!video_.Open(*device_, request)) return false;
  // The format the device now delivers: the list's entry that was asked
  // for when the device took its layout and size, else what it reports.
  current_ = video_.Format();
  for (const CaptureFormat& f : formats_) {
    // A request made by RequestFor repeats this same division, so its own entry matches. The
    // tolerance still tells neighbours apart: intervals 333333 and 333334 differ by about 0.00009
    // frames per second.
    if (f.fourcc == request.fourcc && f.width == current_.width && f.height == current_.height && f.minInterval > 0 &&
        std::abs(1e7 / double(f.minInterval) - request.fps) < 1e-6) {
      current_ = f;
      break;
    }
  }
  // Without a known interval the rate comes from the capture itself.
  fps_ = current_.minInterval > 0 ? 1e7 / double(current_.minInterval) : video_.Fps();
  return true;
}

bool VideoInputDevice::Start(CSampleGrabberCB* grabber) {
  if (filterOpen_) {
    if (!filter_ || !filter_->Start(grabber)) return false;
    filterRunning_ = true;
    return true;
  }
  return video_.Start(grabber);
}

void VideoInputDevice::Stop() {
  video_.Stop();
  if (filter_ && filterRunning_) filter_->Stop();
  filterRunning_ = false;
  filterOpen_ = false;
}
