// Device categories of the suite: listing, naming and binding capture
// devices and compressors by index or by name.
//
// The video input category lists the V4L2 capture devices, then the capture
// filters of the device registry (engine/media/dshow: the suite's virtual
// camera once registered; a FilterCapture opens them), the audio input
// category the ALSA capture devices (listed from ALSA's name hints, opened
// through libavdevice like the cameras), followed by
// any synthetic device a host added (a libavdevice input such as lavfi that
// stands in for a camera). The compressor categories list the suite's
// compressors (engine/media/av/compressors.h) that this FFmpeg build has,
// under their stable friendly names. The n-th device is the n-th entry of a
// fresh enumeration, counted from 0.
//
// A bound capture device opens with qx::av::AvSource::Open(url, inputFormat):
// every function here first makes FFmpeg's capture inputs known to it, which
// programs that do not capture never do (they do not link this library).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class DeviceCategory : int32_t {
  kVideoCompressor = 0,
  kAudioCompressor = 1,
  kVideoInput = 2,
  kAudioInput = 3,
};

// A bound device: what a reader or writer needs to open it.
struct MediaDevice {
  DeviceCategory category = DeviceCategory::kVideoInput;
  std::string name;         // the friendly name
  std::string inputFormat;  // capture devices: the libavdevice input ("video4linux2", "alsa", "lavfi"), or
                            // kFilterInput for a registered capture filter
  std::string url;          // capture devices: what that input opens ("/dev/video0", "hw:0", a lavfi graph);
                            // a filter's module path
  std::string clsid;        // a registered capture filter's CLSID ("{...}")
  std::string encoder;      // compressors: the FFmpeg encoder name ("mjpeg", "libx264", ...)
};

// The input format of a registered capture filter's device.
inline constexpr char kFilterInput[] = "filter";

// Number of devices of the category; 0 when there are none.
int32_t CountDevices(DeviceCategory category);
// Friendly name of device `index` in a buffer of the calling thread that the
// next call overwrites (at most 255 characters); null past the end.
const char* GetDeviceName(DeviceCategory category, int32_t index);
// The friendly names of every device of the category, each as
// GetDeviceName gives it, from one enumeration: a list filled by name costs
// one listing of the system's devices (ALSA's name hints load and unload its
// plug-ins each time), not one per entry.
std::vector<std::string> GetDeviceNames(DeviceCategory category);
// The device `index`, or null.
std::unique_ptr<MediaDevice> BindDeviceByIndex(DeviceCategory category, int32_t index);
// The first device whose friendly name equals `name` exactly (case
// sensitive, whole string), or null.
std::unique_ptr<MediaDevice> BindDeviceByName(DeviceCategory category, const char* name);

// Makes FFmpeg's capture inputs (video4linux2, alsa, lavfi, ...) known to
// libavformat, once per process; every function here calls it first.
void RegisterCaptureInputs();

// Adds a capture device that a libavdevice input opens (for example the
// lavfi input with "testsrc2=s=320x240:r=30"), listed after the system's
// devices of its category. Process-wide.
//
// For tests that run programs in other processes, the environment variable
// QX_SYNTHETIC_DEVICES adds lavfi devices too, listed after these:
// entries "video:<name>:<lavfi graph>" or "audio:<name>:<lavfi graph>"
// separated by ";" (a name holds no ":", a graph no ";"). Malformed entries
// are left out.
void AddSyntheticDevice(DeviceCategory category, const char* name, const char* inputFormat, const char* url);
void ClearSyntheticDevices();
