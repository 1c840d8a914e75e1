// Capture from a registered capture filter (a video input of the device
// registry, such as the suite's virtual camera): the filter is made from its
// module, its capabilities are read through IAMStreamConfig, and its output
// pin is connected to a receiver that hands every sample (RGB24, rows
// bottom-up) to a callback on the filter's streaming thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/media/capture/capture_formats.h"
#include "engine/media/capture/devices.h"

class CSampleGrabberCB;

class FilterCapture {
 public:
  // One sample: its start time in seconds, its bytes.
  using Delivery = std::function<void(double time, const uint8_t* data, long length)>;

  FilterCapture();
  ~FilterCapture();  // stops and lets go of the filter
  FilterCapture(const FilterCapture&) = delete;
  FilterCapture& operator=(const FilterCapture&) = delete;

  // Makes the filter of a registered device (inputFormat kFilterInput);
  // false when the module or the filter cannot be had.
  bool Bind(const MediaDevice& device);
  // The filter's capabilities: RGB24 ("BGR3") at each offered size with its
  // shortest frame interval.
  std::vector<CaptureFormat> Formats();
  // Connects the pin and runs the filter; every sample goes to deliver.
  bool Start(Delivery deliver);
  // The same into a sample grabber set up for RGB24 frames of the format's
  // size (sourceWidth, sourceHeight and subtype are set here).
  bool Start(CSampleGrabberCB* grabber);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
