// What a video capture device offers: its formats (pixel layout, frame size
// and the shortest frame interval) as the recorder lists them, asked of the
// device through a small V4L2 interface that tests replace with a table;
// the names of the pixel layouts; and the size of a proposed audio buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A four-character code as V4L2 and the platform's media subtypes write it.
constexpr uint32_t CaptureFourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// The name of a capture layout: the four-character codes of the subtype
// table ("YUYV", "MJPG", "H264", ...) by their code; V4L2's BGR24 ("BGR3")
// is "RGB24" and its BGR32 ("BGR4", "XR24") "RGB32"; anything else
// "Unknown Type".
const char* MediaSubtypeName(uint32_t fourcc);

// One capture format: a layout at one frame size, at its shortest frame
// interval (in 100 ns units).
struct CaptureFormat {
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t minInterval = 0;  // 100 ns units
  // 10^7 / minInterval, cut to an integer.
  int32_t FramesPerSecond() const;
  // "%d x %d  %d Frame/Sec (%s)".
  std::string Text() const;
};

// A control as VIDIOC_QUERY_EXT_CTRL describes it (V4L2's type and flag
// values; the name NUL-bounded as the device gave it).
struct V4l2ControlInfo {
  uint32_t id = 0;
  uint32_t type = 0;
  std::string name;
  int64_t minimum = 0, maximum = 0;
  uint64_t step = 0;
  int64_t defaultValue = 0;
  uint32_t flags = 0;
};

// The questions asked of a V4L2 capture device (VIDIOC_ENUM_FMT,
// VIDIOC_ENUM_FRAMESIZES, VIDIOC_ENUM_FRAMEINTERVALS, VIDIOC_TRY_FMT, and
// for its controls VIDIOC_QUERY_EXT_CTRL, VIDIOC_QUERYMENU, VIDIOC_G_CTRL,
// VIDIOC_S_CTRL). A device without controls answers false to those.
class V4l2Queries {
 public:
  virtual ~V4l2Queries() = default;
  // The layout at index i of the capture formats; false past the end.
  virtual bool EnumFormat(uint32_t index, uint32_t* fourcc) = 0;
  // Frame size i of a layout: a discrete size, or a step-wise range whose
  // largest size counts. False past the end.
  virtual bool EnumFrameSize(uint32_t fourcc, uint32_t index, int32_t* width, int32_t* height) = 0;
  // Frame interval i of a layout at a size, as a fraction of a second.
  // False past the end.
  virtual bool EnumFrameInterval(uint32_t fourcc, int32_t width, int32_t height, uint32_t index, uint32_t* numerator,
                                 uint32_t* denominator) = 0;
  // Whether the device takes this layout and size as it is.
  virtual bool TryFormat(uint32_t fourcc, int32_t width, int32_t height) = 0;

  // The control of this id, or with next the first control after it (id 0:
  // the first of all). False when there is none.
  virtual bool QueryControl(uint32_t id, bool next, V4l2ControlInfo* info) {
    (void)id, (void)next, (void)info;
    return false;
  }
  // Item index of a menu control: its name (menu) or value (integer
  // menu). False for an index the device leaves out.
  virtual bool QueryMenu(uint32_t id, uint32_t index, std::string* name, int64_t* value) {
    (void)id, (void)index, (void)name, (void)value;
    return false;
  }
  virtual bool GetControl(uint32_t id, int32_t* value) {
    (void)id, (void)value;
    return false;
  }
  // False when the device refuses the value (its errno in *error).
  virtual bool SetControl(uint32_t id, int32_t value, int* error) {
    (void)id, (void)value, (void)error;
    return false;
  }
};

// The device node's answers (/dev/video0 and the like); null when the node
// does not open.
std::unique_ptr<V4l2Queries> OpenV4l2Queries(const std::string& devicePath);

// Every format the device offers and takes, in its order: each layout at
// each frame size with its shortest interval; those TryFormat refuses are
// left out, and so are sizes or intervals out of range.
std::vector<CaptureFormat> ListCaptureFormats(V4l2Queries& device);

// The buffer a source is asked for: (channels x bits x rate / 8) x ms / 1000
// bytes in unsigned 32-bit arithmetic.
uint32_t ProposedAudioBufferBytes(int32_t channels, int32_t bits, int32_t rate, int32_t ms);
