// One video input as a program runs it: the devices listed with the flag
// for repeated names, the selected one bound (by index while names repeat
// and the number of devices is unchanged, else by name), its format list
// (a V4L2 device's through V4l2Queries, a registered filter's capabilities,
// a synthetic device's one format) and the device run with a request into a
// sample grabber. The recorder's capture session and the picture program's
// webcam tool both run their camera through it.
//
// Every call comes from the owner's thread; the delivery runs on the
// device's own thread into the grabber.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/capture/capture_formats.h"
#include "engine/media/capture/capture_graph.h"
#include "engine/media/capture/devices.h"
#include "engine/media/capture/filter_capture.h"

class CSampleGrabberCB;

class VideoInputDevice {
 public:
  VideoInputDevice();
  ~VideoInputDevice();  // stops the delivery
  VideoInputDevice(const VideoInputDevice&) = delete;
  VideoInputDevice& operator=(const VideoInputDevice&) = delete;

  // The video input devices by friendly name, in the system's order;
  // DuplicateDeviceNames when two have the same name.
  const std::vector<std::string>& EnumerateDevices();
  const std::vector<std::string>& DeviceNames() const { return deviceNames_; }
  bool DuplicateDeviceNames() const { return duplicateNames_; }

  // Device `index` of the last enumeration: by index while names repeat and
  // the number of devices is unchanged, otherwise by name (and the flag is
  // cleared). Null when it names no device (any more). Nothing else changes.
  std::unique_ptr<MediaDevice> SelectDevice(int32_t index);
  // Makes `device` the bound one and builds its format list afresh: a
  // registered filter's capabilities, a V4L2 device's formats it takes, a
  // synthetic device's one format. Stops a running delivery first.
  void Use(std::unique_ptr<MediaDevice> device);

  // What answers a V4L2 device's questions when its list is built
  // (OpenV4l2Queries unless replaced; tests answer from a table).
  using V4l2Opener = std::function<std::unique_ptr<V4l2Queries>(const std::string& devicePath)>;
  void SetV4l2Opener(V4l2Opener opener) { openV4l2_ = std::move(opener); }

  // The request for one entry of the list.
  static CaptureRequest RequestFor(const CaptureFormat& format);
  // The request for the first entry (an empty one for an empty list).
  CaptureRequest FirstRequest() const;

  // Opens the bound device with a request (stopping a running delivery):
  // the current format becomes the list's entry that was asked for when the
  // device took its layout and size, else what the device reports (a
  // registered filter delivers its pin's format: the entry of the asked
  // size, else the first). False when there is no device or it does not open.
  bool Open(const CaptureRequest& request);
  // Starts the delivery of the opened device into the grabber (which is
  // told the source size and layout). False when it does not start.
  bool Start(CSampleGrabberCB* grabber);
  // Stops the delivery and closes the device; the list and the bound device
  // stay.
  void Stop();
  bool Running() const { return video_.Running() || filterRunning_; }

  const MediaDevice* Device() const { return device_.get(); }
  const std::string& DeviceName() const { return deviceName_; }
  const std::vector<CaptureFormat>& Formats() const { return formats_; }
  // One "%d x %d  %d Frame/Sec (%s)" line per entry.
  std::vector<std::string> FormatTexts() const;
  // The list entry equal to the current format, -1 when none.
  int32_t CurrentFormatIndex() const;
  const CaptureFormat& CurrentFormat() const { return current_; }
  double Fps() const { return fps_; }
  int32_t Width() const { return current_.width; }
  int32_t Height() const { return current_.height; }
  const VideoCapture& Video() const { return video_; }

 private:
  void BuildFormatList();

  V4l2Opener openV4l2_;
  VideoCapture video_;
  std::unique_ptr<FilterCapture> filter_;  // a registered capture filter's device
  bool filterOpen_ = false;
  bool filterRunning_ = false;
  std::vector<std::string> deviceNames_;
  bool duplicateNames_ = false;
  std::unique_ptr<MediaDevice> device_;
  std::string deviceName_;
  std::vector<CaptureFormat> formats_;
  CaptureFormat current_;
  double fps_ = 0;
};
