/*
 * Lists what a V4L2 capture node can deliver and words it for display. OpenV4l2Queries opens the
 * node and hands its descriptor to a DeviceQueries, whose query methods each wrap one ioctl and
 * return false when it fails. ListCaptureFormats nests the enumerations of formats, sizes and
 * intervals, taking false as the end of a level, and CaptureFormat derives its frame rate and text
 * from the shortest interval stored there. ProposedAudioBufferBytes stands apart as plain
 * arithmetic on sound settings.
 */
#include "engine/media/capture/capture_formats.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The subtype table in the order of its tests: the four-character codes,
// then the RGB layouts.
struct NamedCode {
  uint32_t code;
  const char* name;
};
// Codes are matched exactly, and different codes may share a name, as BGR4 and XR24 both read
// RGB32.
constexpr NamedCode kFourCcNames[] = {
    {CaptureFourCC("CLPL"), "CLPL"},
    {CaptureFourCC("YUYV"), "YUYV"},
    {CaptureFourCC("IYUV"), "IYUV"},
    {CaptureFourCC("YVU9"), "YVU9"},
    {CaptureFourCC("Y411"), "Y411"},
    {CaptureFourCC("Y41P"), "Y41P"},
    {CaptureFourCC("YUY2"), "YUY2"},
    {CaptureFourCC("YVYU"), "YVYU"},
    {CaptureFourCC("UYVY"), "UYVY"},
    {CaptureFourCC("Y211"), "Y211"},
    {CaptureFourCC("CLJR"), "CLJR"},
    {CaptureFourCC("IF09"), "IF09"},
    {CaptureFourCC("CPLA"), "CPLA"},
    {CaptureFourCC("MJPG"), "MJPG"},
    {CaptureFourCC("TVMJ"), "TVMJ"},
    {CaptureFourCC("WAKE"), "WAKE"},
    {CaptureFourCC("CFCC"), "CFCC"},
    {CaptureFourCC("IJPG"), "IJPG"},
    {CaptureFourCC("Plum"), "Plum"},
    {CaptureFourCC("DVCS"), "DVCS"},
    {CaptureFourCC("H264"), "H264"},
    {CaptureFourCC("DVSD"), "DVSD"},
    {CaptureFourCC("MDVF"), "MDVF"},
    // V4L2's RGB layouts under the platform's names.
    {CaptureFourCC("BGR3"), "RGB24"},
    {CaptureFourCC("BGR4"), "RGB32"},
    {CaptureFourCC("XR24"), "RGB32"},
    {CaptureFourCC("RGBP"), "RGB565"},
    {CaptureFourCC("RGBO"), "RGB555"},
};

constexpr int32_t kMaxSide = 16384;

// A signal can interrupt the call with EINTR, which is no answer from the device, so it is asked
// again. Other failures return with errno intact, which SetControl reads.
int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Owns the descriptor it is given and closes it on destruction, so the caller must not close it
// too.
class DeviceQueries : public V4l2Queries {
 public:
  explicit DeviceQueries(int fd) : fd_(fd) {}
  ~DeviceQueries() override { close(fd_); }

  bool EnumFormat(uint32_t index, uint32_t* fourcc) override {
    v4l2_fmtdesc d{};
    d.index = index;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd_, VIDIOC_ENUM_FMT, &d) < 0) return false;
    *fourcc = d.pixelformat;
    return true;
  }
  bool EnumFrameSize(uint32_t fourcc, uint32_t index, int32_t* width, int32_t* height) override {
    v4l2_frmsizeenum s{};
    s.index = index;
    s.pixel_format = fourcc;
    if (Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &s) < 0) return false;
    if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      *width = static_cast<int32_t>(s.discrete.width);
      *height = static_cast<int32_t>(s.discrete.height);
    } else {
      // A range is one entry at its largest size.
      if (index > 0) return false;
      *width = static_cast<int32_t>(s.stepwise.max_width);
      *height = static_cast<int32_t>(s.stepwise.max_height);
    }
    return true;
  }
  bool EnumFrameInterval(uint32_t fourcc, int32_t width, int32_t height, uint32_t index, uint32_t* numerator,
                         uint32_t* denominator) override {
    v4l2_frmivalenum v{};
    v.index = index;
    v.pixel_format = fourcc;
    v.width = static_cast<uint32_t>(width);
    v.height = static_cast<uint32_t>(height);
    if (Ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &v) < 0) return false;
    if (v.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      *numerator = v.discrete.numerator;
      *denominator = v.discrete.denominator;
    } else {
      if (index > 0) return false;
      *numerator = v.stepwise.min.numerator;  // the shortest interval of the range
      *denominator = v.stepwise.min.denominator;
    }
    return true;
  }
  // VIDIOC_TRY_FMT changes no device state, and a driver normally adjusts an unsupported request
  // instead of failing it. Success therefore proves nothing until the returned code and size equal
  // those asked for.
  bool TryFormat(uint32_t fourcc, int32_t width, int32_t height) override {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.width = static_cast<uint32_t>(width);
    f.fmt.pix.height = static_cast<uint32_t>(height);
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (Ioctl(fd_, VIDIOC_TRY_FMT, &f) < 0) return false;
    return f.fmt.pix.pixelformat == fourcc && f.fmt.pix.width == static_cast<uint32_t>(width) &&
           f.fmt.pix.height == static_cast<uint32_t>(height);
  }
  bool QueryControl(uint32_t id, bool next, V4l2ControlInfo* info) override {
    v4l2_query_ext_ctrl q{};
    // With the flag set the driver answers with the first control whose id is above the given one,
    // and q.id comes back as that plain id, ready for the next call.
    q.id = next ? (id | V4L2_CTRL_FLAG_NEXT_CTRL) : id;
    if (Ioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &q) < 0) return false;
    info->id = q.id;
    info->type = q.type;
    info->name.assign(q.name, strnlen(q.name, sizeof q.name));
    info->minimum = q.minimum;
    info->maximum = q.maximum;
    info->step = q.step;
    info->defaultValue = q.default_value;
    info->flags = q.flags;
    return true;
  }
  bool QueryMenu(uint32_t id, uint32_t index, std::string* name, int64_t* value) override {
    v4l2_querymenu m{};
    m.id = id;
    m.index = index;
    if (Ioctl(fd_, VIDIOC_QUERYMENU, &m) < 0) return false;
    // The kernel struct keeps name and value in one union, so both outputs are filled from the
    // same bytes and just the one fitting the control's type means something. ListCameraControls
    // therefore rewrites the name for integer menus.
    const auto* text = reinterpret_cast<const char*>(m.name);
    name->assign(text, strnlen(text, sizeof m.name));
    *value = m.value;
    return true;
  }
  bool GetControl(uint32_t id, int32_t* value) override {
    v4l2_control c{};
    c.id = id;
    if (Ioctl(fd_, VIDIOC_G_CTRL, &c) < 0) return false;
    *value = c.value;
    return true;
  }
  bool SetControl(uint32_t id, int32_t value, int* error) override {
    v4l2_control c{};
    c.id = id;
    c.value = value;
    if (Ioctl(fd_, VIDIOC_S_CTRL, &c) < 0) {
      if (error) *error = errno;
      return false;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

const char* MediaSubtypeName(uint32_t fourcc) {
  for (const NamedCode& n : kFourCcNames) {
    if (n.code == fourcc) return n.name;
  }
  return "Unknown Type";
}

// Division drops the fraction: 333333 gives 30, while 333666 (1001/30000 s) gives 29. An interval
// of 0 or less gives 0 instead of dividing by zero.
int32_t CaptureFormat::FramesPerSecond() const {
  return minInterval > 0 ? static_cast<int32_t>(10000000 / minInterval) : 0;
}

std::string CaptureFormat::Text() const {
  char b[128];
  std::snprintf(b, sizeof b, "%d x %d  %d Frame/Sec (%s)", width, height, FramesPerSecond(), MediaSubtypeName(fourcc));
  return b;
}

std::unique_ptr<V4l2Queries> OpenV4l2Queries(const std::string& devicePath) {
  const int fd = open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<DeviceQueries>(fd);
}

std::vector<CaptureFormat> ListCaptureFormats(V4l2Queries& device) {
  std::vector<CaptureFormat> list;
  uint32_t fourcc = 0;
  // The caps of 256 at each level bound a driver that never reports an end.
  for (uint32_t f = 0; f < 256 && device.EnumFormat(f, &fourcc); ++f) {
    int32_t w = 0, h = 0;
    for (uint32_t s = 0; s < 256 && device.EnumFrameSize(fourcc, s, &w, &h); ++s) {
      if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) continue;
      int64_t shortest = 0;
      uint32_t num = 0, den = 0;
      for (uint32_t i = 0; i < 256 && device.EnumFrameInterval(fourcc, w, h, i, &num, &den); ++i) {
        if (num == 0 || den == 0) continue;
        // Converts the fraction to 100-ns units, so 1/30 gives 333333. It is widened first because
        // num * 10000000 no longer fits 32 bits from 430 upward.
        const int64_t interval = static_cast<int64_t>(num) * 10000000 / den;
        if (interval > 0 && (shortest == 0 || interval < shortest)) shortest = interval;
      }
      // A size with no usable interval is left out, and that test comes first to spare the device
      // a needless query.
      if (shortest == 0 || !device.TryFormat(fourcc, w, h)) continue;
      list.push_back({fourcc, w, h, shortest});
    }
  }
  return list;
}

// For 2 channels, 16 bits, 44100 Hz and 500 ms this gives 176400 bytes a second, then 88200 bytes.
// The arithmetic is unsigned 32-bit, so perSecond * ms must stay below 2^32, which at this rate
// means up to 24347 ms.
uint32_t ProposedAudioBufferBytes(int32_t channels, int32_t bits, int32_t rate, int32_t ms) {
  const uint32_t perSecond =
      static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits) * static_cast<uint32_t>(rate) / 8u;
  return perSecond * static_cast<uint32_t>(ms) / 1000u;
}
