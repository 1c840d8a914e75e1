#include "engine/media/av/av_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>

#include "engine/media/av/colour_matrix.h"
#include "engine/media/av/picture_pool.h"
#include "engine/media/av/picture_turn.h"
#include "platform/file.h"
#include "platform/time.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qx::av {
namespace {

// Packets of a stream that nobody reads are kept up to this count and size;
// older ones are dropped (a reader that reads only the sound of a movie must
// not make the video's packets pile up without limit).
constexpr size_t kMaxPendingPackets = 4096;
constexpr int64_t kMaxPendingBytes = 32 << 20;
// Sound decoded ahead of the pictures is held back at most this long.
constexpr double kMaxParkedSeconds = 1.0;
// Consecutive decoding errors after which a stream counts as broken.
constexpr int kMaxDecodeErrors = 200;

}  // namespace

void InitAvLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_FATAL);  // failures are reported by results, not by log lines
  });
}

bool LocalUrlIsReadable(const char* url) {
  if (!url) return false;
  std::string_view path(url);
  if (path.substr(0, 5) == "file:") {
    path.remove_prefix(5);
  } else {
    // libavformat's protocol syntax: letters, digits, '+', '-', '.' and a
    // colon before anything else.
    const size_t colon = path.find(':');
    if (colon != std::string_view::npos && colon > 0 && std::all_of(path.begin(), path.begin() + colon, [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
      return true;
  }
  return qx::IsRegularFile(std::string(path));
}

namespace {

// The full-range "J" formats are the same layouts as their limited-range
// twins; libswscale wants the twin plus an explicit range.
AVPixelFormat UnJ(AVPixelFormat f, int* fullRange) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = 1; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

// A frame's or stream's colour field as the number it holds: decoders copy
// some from the bitstream unchecked (a matrix of 255), and a value outside
// its enumeration may not be read as one.
template <class E>
int32_t FieldValue(const E& field) {
  static_assert(sizeof(E) == sizeof(int32_t));
  int32_t v;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

bool FullRange(const AVFrame* frame) {
  return FieldValue(frame->color_range) == AVCOL_RANGE_JPEG;
}

bool EvenSize(int w, int h) {
  return (w & 1) == 0 && (h & 1) == 0;
}

// Our layout when the decoder's own format is it, else kNone.
PictureLayout LayoutOf(AVPixelFormat f, bool fullRange, int w, int h) {
  switch (f) {
    case AV_PIX_FMT_YUV420P: return !fullRange && EvenSize(w, h) ? PictureLayout::kI420 : PictureLayout::kNone;
    case AV_PIX_FMT_YUYV422: return (w & 1) == 0 ? PictureLayout::kYuy2 : PictureLayout::kNone;
    case AV_PIX_FMT_BGR24: return PictureLayout::kBgr24BottomUp;
    case AV_PIX_FMT_BGRA: return PictureLayout::kBgra;
    default: return PictureLayout::kNone;
  }
}

int32_t Bgr24Stride(int32_t w) {
  return (w * 3 + 3) & ~3;
}

// The YUV matrix of a decoded picture; BT.601 (nothing to change) for RGB,
// palette and grey formats, and for untagged full-range pictures (JPEG's
// own convention, whatever their size).
YuvMatrix MatrixOf(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || d->nb_components < 3) return YuvMatrix::kBt601;
  int fullRange = FullRange(frame) ? 1 : 0;
  UnJ(format, &fullRange);
  const int32_t space = FieldValue(frame->colorspace);
  if (fullRange && space == AVCOL_SPC_UNSPECIFIED) return YuvMatrix::kBt601;
  return MatrixOfPicture(space, frame->width, frame->height);
}

// libswscale's coefficient table of a matrix.
const int* SwsCoefficients(YuvMatrix m) {
  switch (m) {
    case YuvMatrix::kBt709: return sws_getCoefficients(SWS_CS_ITU709);
    case YuvMatrix::kFcc: return sws_getCoefficients(SWS_CS_FCC);
    case YuvMatrix::kSmpte240m: return sws_getCoefficients(SWS_CS_SMPTE240M);
    case YuvMatrix::kBt2020: return sws_getCoefficients(SWS_CS_BT2020);
    default: return sws_getCoefficients(SWS_CS_ITU601);
  }
}

double Seconds(int64_t ts, AVRational tb) {
  return static_cast<double>(ts) * av_q2d(tb);
}

// One stream's decoder, its last frame and the packets read for it that wait
// to be decoded.
struct StreamState {
  int index = -1;
  AVStream* stream = nullptr;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;                            // the last frame delivered; stays referenced until the next one
  AVFrame* next = nullptr;                             // receives; becomes `frame` only when a frame came
  std::deque<std::pair<uint64_t, AVPacket*>> pending;  // (file order, packet)
  int64_t pendingBytes = 0;
  bool selected = true;
  bool flushed = false;  // the end-of-input packet was sent
  bool ended = false;    // the decoder has delivered its last frame
  int errors = 0;

  // Frees the decoder, its frames and the waiting packets; the stream is
  // then as before the open.
  void Close() {
    DropPending();
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_frame_free(&next);
    *this = StreamState();
  }
  void DropPending() {
    for (auto& p : pending) av_packet_free(&p.second);
    pending.clear();
    pendingBytes = 0;
  }
  void PushBack(uint64_t order, AVPacket* p) {
    pending.emplace_back(order, p);
    pendingBytes += p->size;
    while (!pending.empty() && (pending.size() > kMaxPendingPackets || pendingBytes > kMaxPendingBytes)) {
      pendingBytes -= pending.front().second->size;
      av_packet_free(&pending.front().second);
      pending.pop_front();
    }
  }
  void PushFront(AVPacket* p) {
    pending.emplace_front(0, p);
    pendingBytes += p->size;
  }
  AVPacket* PopFront() {
    AVPacket* p = pending.front().second;
    pending.pop_front();
    pendingBytes -= p->size;
    return p;
  }
  bool Active() const { return ctx && selected && !ended; }

  void SendEnd() {
    if (flushed) return;
    flushed = true;
    avcodec_send_packet(ctx, nullptr);
  }

  // One receive attempt: 1 frame, 0 the decoder needs input, -1 the stream ended.
  int Receive() {
    for (;;) {
      const int r = avcodec_receive_frame(ctx, next);
      if (r == 0) {
        av_frame_unref(frame);
        av_frame_move_ref(frame, next);
        errors = 0;
        return 1;
      }
      if (r == AVERROR(EAGAIN)) return 0;
      if (r == AVERROR_EOF || ++errors > kMaxDecodeErrors) {
        ended = true;
        return -1;
      }
    }
  }

  // The last frame's time in seconds from the container's start.
  double FrameTime(double startTime) const {
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    if (ts == AV_NOPTS_VALUE) return -1e300;
    return Seconds(ts, stream->time_base) - startTime;
  }
};

// The rate of a variable-rate stream's fastest stretch, from the frame times
// of a container index that lists every frame (MP4, MOV): the highest rate
// over any run of kStretch frames. 0 when the index lists too few frames
// (key frames only, as Matroska's cues) or no stretch is faster than the
// average by more than a percent. A stretch within a percent of the stream's
// base rate guess takes that rate.
constexpr int kStretch = 8;

// The fastest stretch of kStretch frames among frame times (any order).
double FastestStretchOf(std::vector<int64_t> times, AVRational timeBase, double averageFps, double realFps) {
  if (averageFps <= 0 || times.size() < 2 * kStretch) return 0;
  std::sort(times.begin(), times.end());
  double fastest = 0;
  for (size_t i = kStretch; i < times.size(); ++i) {
    const double span = Seconds(times[i] - times[i - kStretch], timeBase);
    if (span > 0) fastest = std::max(fastest, kStretch / span);
  }
  if (!(fastest > averageFps * 1.01)) return 0;
  if (realFps > 0 && std::abs(fastest - realFps) <= realFps * 0.01) return realFps;
  // Times in whole milliseconds (Matroska) make a stretch up to a
  // millisecond short: a rate within a percent of a usual one takes the
  // nearest such.
  double nearest = 0;
  for (const double usual : {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0, 48.0, 50.0, 60000.0 / 1001, 60.0, 100.0,
                             120000.0 / 1001, 120.0, 240.0})
    if (std::abs(fastest - usual) <= usual * 0.01 &&
        (nearest == 0 || std::abs(fastest - usual) < std::abs(fastest - nearest)))
      nearest = usual;
  if (nearest > 0) return nearest;
  return std::min(fastest, 240.0);
}

// The earliest time stamp of a stream: its start time, or its first index
// entry when that lies before (packets the decoder drops, such as an
// encoder's priming). AV_NOPTS_VALUE when neither is known.
int64_t EarliestTimestamp(AVStream* st) {
  int64_t first = st->start_time;
  const AVIndexEntry* e = avformat_index_get_entries_count(st) > 0 ? avformat_index_get_entry(st, 0) : nullptr;
  if (e && e->timestamp != AV_NOPTS_VALUE && (first == AV_NOPTS_VALUE || e->timestamp < first)) first = e->timestamp;
  return first;
}

// An index that lists every frame (not only the key frames).
bool IndexListsEveryFrame(AVStream* st, double duration, double averageFps) {
  const int count = avformat_index_get_entries_count(st);
  if (count < 2 * kStretch) return false;
  if (st->nb_frames > 0) return count >= st->nb_frames / 2;
  return duration <= 0 || averageFps <= 0 || count >= duration * averageFps / 2;
}

double FastestStretchFps(AVStream* st, double averageFps, double realFps) {
  const int count = avformat_index_get_entries_count(st);
  std::vector<int64_t> times;
  times.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (e && e->timestamp != AV_NOPTS_VALUE) times.push_back(e->timestamp);
  }
  return FastestStretchOf(std::move(times), st->time_base, averageFps, realFps);
}

// The container: libavformat's context and the reading of its packets, with
// the owner's interrupt and activity count that the reading answers to.
struct Demuxer {
  AVFormatContext* fmt = nullptr;
  bool ended = false;      // the input has given its last packet (or failed)
  bool started = false;    // a packet has been read since the open
  uint64_t order = 0;      // numbers the packets parked for a stream, in file order
  double startTime = 0;    // container start time, seconds
  int64_t inputBytes = 0;  // of the input, when OnInput last looked
  const std::atomic<bool>* interrupt = nullptr;
  std::atomic<uint64_t>* activity = nullptr;
  qx::Event* interruptWake = nullptr;

  void Step() { activity->fetch_add(1, std::memory_order_relaxed); }
  bool Interrupted() const { return interrupt && interrupt->load(std::memory_order_acquire); }

  // libavformat asks before each read of its input, and while it waits for
  // a socket: bytes that came in since the last time count as demuxing
  // activity (a wait without bytes does not).
  static int OnInput(void* opaque) {
    Demuxer* d = static_cast<Demuxer*>(opaque);
    if (d->Interrupted()) return 1;
    const int64_t bytes = d->fmt && d->fmt->pb ? d->fmt->pb->bytes_read : 0;
    if (bytes != d->inputBytes) {
      d->inputBytes = bytes;
      d->Step();
    }
    return 0;
  }

  void Close() {
    if (fmt) avformat_close_input(&fmt);
    ended = false;
    started = false;
    inputBytes = 0;
  }

  // Reads one packet from the container. Null at the end, on an error or
  // when interrupted.
  AVPacket* ReadPacket() {
    while (!ended) {
      if (Interrupted()) return nullptr;
      AVPacket* p = av_packet_alloc();
      if (!p) return nullptr;
      const int r = av_read_frame(fmt, p);
      if (r == AVERROR(EAGAIN)) {  // devices without a frame ready
        av_packet_free(&p);
        // libavdevice gives nothing to wait on: a short wait that Interrupt ends.
        interruptWake->Wait(1);
        continue;
      }
      if (r < 0) {
        av_packet_free(&p);
        ended = true;
        return nullptr;
      }
      Step();
      started = true;
      return p;
    }
    return nullptr;
  }
};

// The pictures handed out: the asked layout and size, the turn that brings
// them upright, the scaler and the blocks they are converted into.
struct PictureConverter {
  PictureLayout layout = PictureLayout::kNone;
  bool packed = false;
  bool nativeMatrix = false;
  int32_t fixedWidth = 0, fixedHeight = 0;
  int32_t turn = 0;          // clockwise degrees that bring the pictures upright
  qx::ZeroPageBytes turned;  // the turned picture, written whole
  SwsContext* sws = nullptr;
  int swsKey[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  qx::ZeroPageBytes block;        // written whole for each picture, row padding aside
  qx::ZeroPageBytes alignedRows;  // libswscale's output where the block's rows cannot take it

  // Forgets the open file's scaler and turn, and the size and packing asked
  // for it (Open chooses the layout anew); the native-matrix choice stays.
  void Close() {
    sws_freeContext(sws);
    sws = nullptr;
    fixedWidth = fixedHeight = 0;
    turn = 0;
    packed = false;
  }

  uint8_t* Block(size_t n) {
    if (block.size() < n) block.resize(n);
    return block.data();
  }

  // Copies a planar picture into one block in the order Y, a, b.
  void PackPlanar(const uint8_t* y, int ys, const uint8_t* a, int as, const uint8_t* b, int bs, int w, int h,
                  DecodedPicture* out) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* dst = Block(static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch * 2);
    av_image_copy_plane(dst, w, y, ys, w, h);
    av_image_copy_plane(dst + static_cast<size_t>(w) * h, cw, a, as, cw, ch);
    av_image_copy_plane(dst + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch, cw, b, bs, cw, ch);
    out->plane[0] = dst;
    out->plane[1] = dst + static_cast<size_t>(w) * h;
    out->plane[2] = out->plane[1] + static_cast<size_t>(cw) * ch;
    out->stride[0] = w;
    out->stride[1] = out->stride[2] = cw;
    out->bytes = w * h + cw * ch * 2;
  }

  // The ranges are given before the scaler is initialised: set later, a
  // plain copy between equal formats would ignore them. Pictures to RGB are
  // decoded with their own matrix; YUV to YUV keeps the values (libswscale
  // changes only the range there; the matrix is mapped afterwards).
  bool PrepareScaler(int fw, int fh, AVPixelFormat in, int fullRange, int w, int h, AVPixelFormat to,
                     YuvMatrix matrix) {
    const int key[8] = {fw, fh, in, fullRange, w, h, to, static_cast<int>(matrix)};
    if (sws && std::equal(key, key + 8, swsKey)) return true;
    sws_freeContext(sws);
    sws = sws_alloc_context();
    if (!sws) return false;
    av_opt_set_int(sws, "srcw", fw, 0);
    av_opt_set_int(sws, "srch", fh, 0);
    av_opt_set_int(sws, "src_format", in, 0);
    av_opt_set_int(sws, "dstw", w, 0);
    av_opt_set_int(sws, "dsth", h, 0);
    av_opt_set_int(sws, "dst_format", to, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(sws, "src_range", fullRange, 0);
    av_opt_set_int(sws, "dst_range", 0, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
      sws_freeContext(sws);
      sws = nullptr;
      return false;
    }
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, SwsCoefficients(matrix), fullRange, bt601, 0, 0, 1 << 16, 1 << 16);
    std::copy(key, key + 8, swsKey);
    return true;
  }

  // libswscale writes its rows in whole vector steps, past a row's last pixel
  // up to the next multiple of kScaleAlign bytes: into the next plane, or past
  // the end of the block. Planes whose rows are so aligned (and fill their
  // strides) take its output directly; others are written to `alignedRows`, whose
  // rows are, and copied from there.
  static constexpr int kScaleAlign = 64;
  void Scale(const AVFrame* frame, int planes, const int rowBytes[3], const int rows[3], uint8_t* const dst[4],
             const int dstStride[4]) {
    bool direct = true;
    for (int i = 0; i < planes; ++i)
      direct = direct && std::abs(dstStride[i]) == rowBytes[i] && rowBytes[i] % kScaleAlign == 0;
    if (direct) {
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
      return;
    }
    uint8_t* to[4] = {nullptr, nullptr, nullptr, nullptr};
    int toStride[4] = {0, 0, 0, 0};
    size_t at[3] = {0, 0, 0}, total = 0;
    for (int i = 0; i < planes; ++i) {
      toStride[i] = (rowBytes[i] + kScaleAlign - 1) / kScaleAlign * kScaleAlign;
      at[i] = total;
      total += static_cast<size_t>(toStride[i]) * rows[i];
    }
    if (alignedRows.size() < total + kScaleAlign) alignedRows.resize(total + kScaleAlign);
    for (int i = 0; i < planes; ++i) to[i] = alignedRows.data() + at[i];
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, to, toStride);
    for (int i = 0; i < planes; ++i)
      av_image_copy_plane(dst[i], dstStride[i], to[i], toStride[i], rowBytes[i], rows[i]);
  }

  // The decoder's picture in the asked layout and size, turned upright.
  bool Convert(const AVFrame* frame, DecodedPicture* out) {
    const bool across = turn == 90 || turn == 270;
    if (!ConvertUnturned(frame, out, across ? fixedHeight : fixedWidth, across ? fixedWidth : fixedHeight))
      return false;
    if (turn) Turn(out);
    return true;
  }

  // Turns the converted picture into the block (a packed picture).
  void Turn(DecodedPicture* out) {
    const int w = out->width, h = out->height;
    const int dw = turn == 180 ? w : h, dh = turn == 180 ? h : w;
    switch (out->layout) {
      case PictureLayout::kI420:
      case PictureLayout::kYv12: {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2, dcw = (dw + 1) / 2, dch = (dh + 1) / 2;
        turned.resize(static_cast<size_t>(dw) * dh + static_cast<size_t>(dcw) * dch * 2);
        uint8_t* first = turned.data() + static_cast<size_t>(dw) * dh;
        uint8_t* second = first + static_cast<size_t>(dcw) * dch;
        TurnPlane(out->plane[0], out->stride[0], w, h, 1, turned.data(), dw, turn);
        TurnPlane(out->plane[1], out->stride[1], cw, ch, 1, first, dcw, turn);
        TurnPlane(out->plane[2], out->stride[2], cw, ch, 1, second, dcw, turn);
        out->plane[1] = first;
        out->plane[2] = second;
        out->stride[0] = dw;
        out->stride[1] = out->stride[2] = dcw;
        out->bytes = dw * dh + dcw * dch * 2;
        break;
      }
      case PictureLayout::kBgr24BottomUp: {
        const int stride = Bgr24Stride(w), dstride = Bgr24Stride(dw);
        turned.resize(static_cast<size_t>(dstride) * dh);
        TurnPlane(out->plane[0] + static_cast<size_t>(stride) * (h - 1), -stride, w, h, 3,
                  turned.data() + static_cast<size_t>(dstride) * (dh - 1), -dstride, turn);
        out->stride[0] = dstride;
        out->bytes = dstride * dh;
        break;
      }
      case PictureLayout::kYuy2:
        turned.resize(static_cast<size_t>(dw) * 2 * dh);
        TurnYuy2(out->plane[0], out->stride[0], w, h, turned.data(), dw * 2, turn);
        out->stride[0] = dw * 2;
        out->bytes = dw * 2 * dh;
        break;
      default:
        turned.resize(static_cast<size_t>(dw) * 4 * dh);
        TurnPlane(out->plane[0], out->stride[0], w, h, 4, turned.data(), dw * 4, turn);
        out->stride[0] = dw * 4;
        out->bytes = dw * 4 * dh;
        break;
    }
    block.swap(turned);
    out->plane[0] = block.data();
    if (out->layout == PictureLayout::kI420 || out->layout == PictureLayout::kYv12) {
      out->plane[1] = block.data() + static_cast<size_t>(dw) * dh;
      out->plane[2] = out->plane[1] + static_cast<size_t>(out->stride[1]) * ((dh + 1) / 2);
    }
    out->width = dw;
    out->height = dh;
  }

  // The decoded 4:2:0 planes as they are (layout order), or packed when the
  // request asks for one block or the chroma rows do not lie at half the
  // luma stride (consumers read them there).
  void HandOutPlanar(const AVFrame* frame, DecodedPicture* out, bool swapUv) {
    const uint8_t* u = frame->data[swapUv ? 2 : 1];
    const uint8_t* v = frame->data[swapUv ? 1 : 2];
    const int us = frame->linesize[swapUv ? 2 : 1], vs = frame->linesize[swapUv ? 1 : 2];
    if (!packed && us * 2 == frame->linesize[0] && vs == us && frame->linesize[0] > 0) {
      out->plane[0] = frame->data[0];
      out->plane[1] = u;
      out->plane[2] = v;
      out->stride[0] = frame->linesize[0];
      out->stride[1] = us;
      out->stride[2] = vs;
      return;
    }
    PackPlanar(frame->data[0], frame->linesize[0], u, us, v, vs, out->width, out->height, out);
  }

  bool ConvertUnturned(const AVFrame* frame, DecodedPicture* out, int32_t fixedW, int32_t fixedH) {
    const int fw = frame->width, fh = frame->height;
    if (fw <= 0 || fh <= 0) return false;
    const bool scaled = fixedW > 0 && fixedH > 0 && (fixedW != fw || fixedH != fh);
    const int w = scaled ? fixedW : fw, h = scaled ? fixedH : fh;
    const auto src = static_cast<AVPixelFormat>(frame->format);
    *out = DecodedPicture();
    out->width = w;
    out->height = h;
    out->layout = layout;
    const PictureLayout native = LayoutOf(src, FullRange(frame), w, h);
    const bool planar = layout == PictureLayout::kI420 || layout == PictureLayout::kYv12;
    const bool swapUv = layout == PictureLayout::kYv12;
    // Pictures of another YUV matrix are handed out as BT.601, unless the
    // reader takes 4:2:0 planes in their own matrix and range.
    const YuvMatrix matrix = MatrixOf(frame);
    if (nativeMatrix && planar && !scaled && EvenSize(w, h) &&
        (src == AV_PIX_FMT_YUV420P || src == AV_PIX_FMT_YUVJ420P)) {
      out->matrix = matrix;
      out->fullRange = src == AV_PIX_FMT_YUVJ420P || FullRange(frame);
      HandOutPlanar(frame, out, swapUv);
      return true;
    }
    const bool remap = matrix != YuvMatrix::kBt601 && (planar || layout == PictureLayout::kYuy2);
    if (remap && !scaled && planar && native == PictureLayout::kI420) {
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      uint8_t* b = Block(static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch * 2);
      uint8_t* first = b + static_cast<size_t>(w) * h;
      uint8_t* second = first + static_cast<size_t>(cw) * ch;
      MapPlanarToBt601(MapToBt601(matrix), frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                       frame->data[2], frame->linesize[2], b, w, swapUv ? second : first, cw, swapUv ? first : second,
                       cw, w, h);
      out->plane[0] = b;
      out->plane[1] = first;
      out->plane[2] = second;
      out->stride[0] = w;
      out->stride[1] = out->stride[2] = cw;
      out->bytes = w * h + cw * ch * 2;
      return true;
    }

    if (!scaled && !remap && (native == layout || (planar && native == PictureLayout::kI420))) {
      if (planar) {
        HandOutPlanar(frame, out, swapUv);
        return true;
      }
      if (layout != PictureLayout::kBgr24BottomUp) {
        const int rowBytes = layout == PictureLayout::kYuy2 ? w * 2 : w * 4;
        if (!packed && frame->linesize[0] > 0) {
          out->plane[0] = frame->data[0];
          out->stride[0] = frame->linesize[0];
          return true;
        }
        uint8_t* dst = Block(static_cast<size_t>(rowBytes) * h);
        av_image_copy_plane(dst, rowBytes, frame->data[0], frame->linesize[0], rowBytes, h);
        out->plane[0] = dst;
        out->stride[0] = rowBytes;
        out->bytes = rowBytes * h;
        return true;
      }
    }

    // Conversion through libswscale.
    int fullRange = FullRange(frame) ? 1 : 0;
    const AVPixelFormat in = UnJ(src, &fullRange);
    AVPixelFormat to = AV_PIX_FMT_BGRA;
    switch (layout) {
      case PictureLayout::kI420:
      case PictureLayout::kYv12: to = AV_PIX_FMT_YUV420P; break;
      case PictureLayout::kYuy2: to = AV_PIX_FMT_YUYV422; break;
      case PictureLayout::kBgr24BottomUp: to = AV_PIX_FMT_BGR24; break;
      default: to = AV_PIX_FMT_BGRA; break;
    }
    if (!PrepareScaler(fw, fh, in, fullRange, w, h, to, planar || remap ? YuvMatrix::kBt601 : matrix)) return false;
    uint8_t* dst[4] = {nullptr, nullptr, nullptr, nullptr};
    int dstStride[4] = {0, 0, 0, 0};
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    int rowBytes[3] = {w, cw, cw};  // of each plane the scaler writes
    if (planar) {
      uint8_t* b = Block(static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch * 2);
      uint8_t* first = b + static_cast<size_t>(w) * h;
      uint8_t* second = first + static_cast<size_t>(cw) * ch;
      dst[0] = b;
      dst[1] = swapUv ? second : first;  // U
      dst[2] = swapUv ? first : second;  // V
      dstStride[0] = w;
      dstStride[1] = dstStride[2] = cw;
      out->plane[0] = b;
      out->plane[1] = first;
      out->plane[2] = second;
      out->stride[0] = w;
      out->stride[1] = out->stride[2] = cw;
      out->bytes = w * h + cw * ch * 2;
    } else if (layout == PictureLayout::kBgr24BottomUp) {
      const int stride = Bgr24Stride(w);
      uint8_t* b = Block(static_cast<size_t>(stride) * h);
      // The scaler writes the pixels of each row; its padding reads as zeros.
      if (stride > w * 3)
        for (int r = 0; r < h; ++r)
          std::memset(b + static_cast<size_t>(r) * stride + static_cast<size_t>(w) * 3, 0,
                      static_cast<size_t>(stride - w * 3));
      dst[0] = b + static_cast<size_t>(stride) * (h - 1);  // top row written last in memory
      dstStride[0] = -stride;
      rowBytes[0] = w * 3;
      out->plane[0] = b;
      out->stride[0] = stride;
      out->bytes = stride * h;
    } else {
      rowBytes[0] = layout == PictureLayout::kYuy2 ? w * 2 : w * 4;
      uint8_t* b = Block(static_cast<size_t>(rowBytes[0]) * h);
      dst[0] = b;
      dstStride[0] = rowBytes[0];
      out->plane[0] = b;
      out->stride[0] = rowBytes[0];
      out->bytes = rowBytes[0] * h;
    }
    const int rows[3] = {h, ch, ch};
    Scale(frame, planar ? 3 : 1, rowBytes, rows, dst, dstStride);
    if (remap && planar) {
      MapPlanarToBt601(MapToBt601(matrix), dst[0], w, dst[1], cw, dst[2], cw, dst[0], w, dst[1], cw, dst[2], cw, w, h);
    } else if (remap) {
      MapYuy2ToBt601(MapToBt601(matrix), dst[0], dstStride[0], w, h);
    }
    return true;
  }
};

// The sound handed out: the interleaved integer PCM it is delivered as
// (format, width, rate and channel layout), the resampler that changes only
// the sample format, and the time of the next block.
struct SoundConverter {
  AVSampleFormat pcmFormat = AV_SAMPLE_FMT_S16;  // interleaved format handed out (24-bit: S32, then packed)
  int32_t bits = 16;
  int32_t rate = 0;
  AVChannelLayout layoutOut{};
  SwrContext* swr = nullptr;
  int swrInFormat = -1, swrInRate = 0;
  AVChannelLayout swrInLayout{};
  std::vector<uint8_t> pcm;
  double nextAudioTime = -1;

  void Close() {
    swr_free(&swr);
    av_channel_layout_uninit(&layoutOut);
    av_channel_layout_uninit(&swrInLayout);
    swrInFormat = -1;
    nextAudioTime = -1;
  }

  // After a seek: what the resampler still holds is dropped, and the next
  // block's time comes from its frame again.
  void Restart() {
    nextAudioTime = -1;
    if (swr) swr_init(swr);
  }

  // The decoder's frame as PCM; frameTime is its time (below -1e299 when it
  // has none: it then follows the block before).
  bool Convert(AVFrame* frame, double frameTime, DecodedSound* out) {
    const int n = frame->nb_samples;
    const int channels = layoutOut.nb_channels;
    if (n <= 0 || channels <= 0) return false;
    const int sampleBytes = av_get_bytes_per_sample(pcmFormat);
    const uint8_t* data = nullptr;
    int frames = n;
    if (frame->format == pcmFormat && frame->sample_rate == rate &&
        av_channel_layout_compare(&frame->ch_layout, &layoutOut) == 0) {
      data = frame->data[0];
    } else {
      if (!swr || swrInFormat != frame->format || swrInRate != frame->sample_rate ||
          av_channel_layout_compare(&swrInLayout, &frame->ch_layout) != 0) {
        swr_free(&swr);
        if (swr_alloc_set_opts2(&swr, &layoutOut, pcmFormat, rate, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
          swr_free(&swr);
          return false;
        }
        swrInFormat = frame->format;
        swrInRate = frame->sample_rate;
        av_channel_layout_uninit(&swrInLayout);
        av_channel_layout_copy(&swrInLayout, &frame->ch_layout);
      }
      const int room = swr_get_out_samples(swr, n);
      if (room <= 0) return false;
      pcm.resize(static_cast<size_t>(room) * channels * sampleBytes);
      uint8_t* o = pcm.data();
      frames = swr_convert(swr, &o, room, const_cast<const uint8_t**>(frame->extended_data), n);
      if (frames <= 0) return false;
      data = pcm.data();
    }
    int bytes = frames * channels * sampleBytes;
    if (bits == 24) {  // 32-bit words carrying 24 bits: keep their three high bytes, in place
      if (data != pcm.data()) {
        pcm.assign(data, data + bytes);
        data = pcm.data();
      }
      const int samples = frames * channels;
      for (int i = 0; i < samples; ++i)
        std::memmove(&pcm[static_cast<size_t>(i) * 3], &pcm[static_cast<size_t>(i) * 4 + 1], 3);
      bytes = samples * 3;
    }
    double t = frameTime;
    if (t < -1e299) t = nextAudioTime >= 0 ? nextAudioTime : 0;
    nextAudioTime = t + static_cast<double>(frames) / rate;
    out->data = data;
    out->bytes = bytes;
    out->frames = frames;
    out->time = t;
    return true;
  }
};

// File-order reading (ReadNext): the video decoder hands out its pictures
// some frames after their packets went in, so sound decoded meanwhile waits
// here, and a picture is held back behind earlier sound, until both streams
// come out in time order.
struct Interleaver {
  struct ParkedSound {
    std::vector<uint8_t> data;
    int32_t frames = 0;
    double time = 0;
  };
  std::deque<ParkedSound> parked;
  ParkedSound heldSound;          // the parked block handed out last
  DecodedPicture pendingPicture;  // a picture held back behind earlier sound
  bool pendingVideo = false;
  double pendingVideoTime = 0;
  double lastVideoTime = -1e300;

  void Reset() {
    parked.clear();
    pendingVideo = false;
    lastVideoTime = -1e300;
  }

  // Sound decoded ahead of the pictures, kept until they catch up.
  void Park(const DecodedSound& s) {
    parked.push_back({std::vector<uint8_t>(s.data, s.data + s.bytes), s.frames, s.time});
  }

  // Hands out the first parked block once the pictures have caught up with
  // it, or no more pictures come (videoActive: the video decoder has more),
  // or the sound waiting spans too long.
  bool TakeParked(bool videoActive, DecodedSound* out) {
    if (parked.empty()) return false;
    const double limit = pendingVideo ? pendingVideoTime : lastVideoTime;
    const bool noMorePictures = !pendingVideo && !videoActive;
    if (!(noMorePictures || parked.front().time <= limit ||
          parked.back().time - parked.front().time > kMaxParkedSeconds))
      return false;
    heldSound = std::move(parked.front());
    parked.pop_front();
    out->data = heldSound.data.data();
    out->bytes = static_cast<int32_t>(heldSound.data.size());
    out->frames = heldSound.frames;
    out->time = heldSound.time;
    return true;
  }
};

// ReadNext's skip of the pictures before a time (SkipPicturesBefore).
struct PictureSkip {
  // Pictures before this file time are not handed out by ReadNext (negative:
  // none skipped).
  double before = -1;
  // The video decoder may leave out the pictures no other refers to while
  // skipping: its output order does not depend on the pictures it sees.
  bool dropsUnreferenced = false;

  // True (and the picture is passed over) when a picture of time t is
  // skipped; the first one that is not ends the skip.
  bool Skips(double t) {
    if (before < 0) return false;
    if (t < before) return true;
    before = -1;
    return false;
  }

  // A video packet before the skip's end is decoded only when another
  // picture may refer to it. The decoders of these codecs take the setting
  // per packet and know their reordering depth from the stream's own
  // parameters (when they have to guess it from the order they see, a left
  // out picture could change their guess, so nothing is left out then).
  // Only ReadNext skips (allowed): ReadVideo hands out every picture.
  void ChooseDiscard(StreamState& video, const AVPacket* p, bool allowed, double startTime) const {
    if (!dropsUnreferenced) return;
    AVDiscard d = AVDISCARD_DEFAULT;
    const auto early = [&](int64_t ts) {
      return ts != AV_NOPTS_VALUE && Seconds(ts, video.stream->time_base) - startTime < before;
    };
    // Both stamps: the picture's time is taken from either.
    if (allowed && before >= 0 && video.ctx->has_b_frames > 0 && p && early(p->pts) && early(p->dts))
      d = AVDISCARD_NONREF;
    video.ctx->skip_frame = d;
  }
};

}  // namespace

// The reader's parts, and the decoders' feeding: packets go from the
// container to the streams that read them, frames come out of the decoders.
struct AvSource::Impl {
  Demuxer demux;
  StreamState video, audio;
  DecoderPicturePool picturePool;  // the video decoder's pictures, kept while the reader lives
  int32_t videoThreads = 0;        // the video decoder's threads (0: one per processor)
  PictureConverter pictures;
  SoundConverter sound;
  Interleaver interleave;
  PictureSkip skip;

  ~Impl() { Close(); }

  void Close() {
    video.Close();
    audio.Close();
    demux.Close();
    pictures.Close();
    sound.Close();
    skip = PictureSkip();
    interleave.Reset();
  }

  StreamState* StateOf(int streamIndex) {
    if (video.ctx && streamIndex == video.index) return &video;
    if (audio.ctx && streamIndex == audio.index) return &audio;
    return nullptr;
  }

  bool OpenDecoder(StreamState& s, int index, bool threaded) {
    AVStream* st = demux.fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return false;
    if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
      avcodec_free_context(&ctx);
      return false;
    }
    ctx->pkt_timebase = st->time_base;
    if (threaded) {
      ctx->thread_count = videoThreads;  // 0: one per processor
      ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    picturePool.Attach(ctx);
    AVFrame* frame = av_frame_alloc();
    AVFrame* next = av_frame_alloc();
    if (!frame || !next || avcodec_open2(ctx, codec, nullptr) < 0) {
      av_frame_free(&frame);
      av_frame_free(&next);
      avcodec_free_context(&ctx);
      return false;
    }
    s.frame = frame;
    s.next = next;
    s.index = index;
    s.stream = st;
    s.ctx = ctx;
    return true;
  }

  // Replaces a stream's decoder with a freshly opened one. Emptying a
  // decoder does not reset all of its state (an AAC decoder's noise
  // generator runs on), so the sound decoded again from the start would
  // differ a little from the first decode. False (the old decoder stays)
  // when the new one does not open.
  bool RestartDecoder(StreamState& s) {
    if (!s.ctx) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(s.ctx->codec);
    if (!ctx) return false;
    ctx->pkt_timebase = s.stream->time_base;
    picturePool.Attach(ctx);
    if (avcodec_parameters_to_context(ctx, s.stream->codecpar) < 0 || avcodec_open2(ctx, s.ctx->codec, nullptr) < 0) {
      avcodec_free_context(&ctx);
      return false;
    }
    avcodec_free_context(&s.ctx);
    s.ctx = ctx;
    return true;
  }

  // The next packet of s: a waiting one, or read on, parking the other
  // stream's packets.
  AVPacket* NextPacketFor(StreamState& s) {
    if (!s.pending.empty()) return s.PopFront();
    for (;;) {
      AVPacket* p = demux.ReadPacket();
      if (!p) return nullptr;
      StreamState* owner = StateOf(p->stream_index);
      if (owner == &s) return p;
      if (owner && owner->selected) {
        owner->PushBack(demux.order++, p);
      } else {
        av_packet_free(&p);
      }
    }
  }

  // The next packet of either selected stream in file order.
  AVPacket* NextPacketInOrder(StreamState** owner) {
    StreamState* best = nullptr;
    for (StreamState* s : {&video, &audio})
      if (s->selected && !s->pending.empty() && (!best || s->pending.front().first < best->pending.front().first))
        best = s;
    if (best) {
      *owner = best;
      return best->PopFront();
    }
    for (;;) {
      AVPacket* p = demux.ReadPacket();
      if (!p) return nullptr;
      StreamState* s = StateOf(p->stream_index);
      if (s && s->selected) {
        *owner = s;
        return p;
      }
      av_packet_free(&p);
    }
  }

  void Send(StreamState& s, AVPacket* p, bool skipping = false) {
    if (&s == &video) skip.ChooseDiscard(s, p, skipping, demux.startTime);
    const int r = avcodec_send_packet(s.ctx, p);
    if (r == AVERROR(EAGAIN)) {  // the decoder wants its output taken first: keep the packet
      s.PushFront(p);
      return;
    }
    av_packet_free(&p);  // a packet the decoder rejects is dropped
  }

  // A frame out of a decoder counts as decoding activity.
  int Receive(StreamState& s) {
    const int r = s.Receive();
    if (r > 0) demux.Step();
    return r;
  }

  ReadResult DecodeFrom(StreamState& s) {
    if (!s.ctx) return kReadEnd;
    while (!s.ended) {
      if (demux.Interrupted()) return kReadEnd;
      const int r = Receive(s);
      if (r > 0) return kReadOk;
      if (r < 0) break;
      AVPacket* p = NextPacketFor(s);
      if (!p) {
        if (demux.Interrupted()) return kReadEnd;
        s.SendEnd();
        continue;
      }
      Send(s, p);
    }
    return kReadEnd;
  }

  double FrameTime(const StreamState& s) const { return s.FrameTime(demux.startTime); }

  bool ConvertPicture(DecodedPicture* out) { return pictures.Convert(video.frame, out); }
  bool ConvertSound(DecodedSound* out) { return sound.Convert(audio.frame, FrameTime(audio), out); }
};

AvSource::AvSource() : impl_(std::make_unique<Impl>()) {
  impl_->demux.interrupt = &interrupt_;
  impl_->demux.activity = &activity_;
  impl_->demux.interruptWake = &interruptWake_;
}

void AvSource::Interrupt(bool on) {
  interrupt_.store(on, std::memory_order_release);
  if (on) interruptWake_.Set();
}

AvSource::~AvSource() = default;

bool AvSource::IsOpen() const {
  return impl_->demux.fmt != nullptr;
}

void AvSource::Close() {
  impl_->Close();
  info_ = SourceInfo();
}

bool AvSource::Open(const char* url, const char* inputFormat) {
  return Open(url, inputFormat, {});
}

bool AvSource::Open(const char* url, const char* inputFormat,
                    const std::vector<std::pair<std::string, std::string>>& options) {
  Close();
  InitAvLibraries();
  interrupt_.store(false, std::memory_order_release);
  Impl& m = *impl_;
  if (!url) return false;
  const AVInputFormat* ifmt = nullptr;
  if (inputFormat && *inputFormat) {
    ifmt = av_find_input_format(inputFormat);
    if (!ifmt) return false;
  }
  // A device input opens no file; anything else reads one.
  if (!(ifmt && (ifmt->flags & AVFMT_NOFILE)) && !LocalUrlIsReadable(url)) return false;
  m.demux.fmt = avformat_alloc_context();
  if (!m.demux.fmt) return false;
  m.demux.fmt->interrupt_callback.callback = &Demuxer::OnInput;
  m.demux.fmt->interrupt_callback.opaque = &m.demux;
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : options) av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  const int opened = avformat_open_input(&m.demux.fmt, url, ifmt, &dict);
  av_dict_free(&dict);  // what the input did not take
  if (opened < 0) {
    m.demux.fmt = nullptr;  // freed by libavformat on failure
    return false;
  }
  if (avformat_find_stream_info(m.demux.fmt, nullptr) < 0) {
    Close();
    return false;
  }
  for (unsigned i = 0; i < m.demux.fmt->nb_streams && !m.video.ctx; ++i) {
    const AVStream* st = m.demux.fmt->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
        st->codecpar->width > 0 && st->codecpar->height > 0)
      m.OpenDecoder(m.video, static_cast<int>(i), true);
  }
  for (unsigned i = 0; i < m.demux.fmt->nb_streams && !m.audio.ctx; ++i) {
    const AVStream* st = m.demux.fmt->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->sample_rate > 0 &&
        st->codecpar->ch_layout.nb_channels > 0)
      m.OpenDecoder(m.audio, static_cast<int>(i), false);
  }
  if (!m.video.ctx && !m.audio.ctx) {
    Close();
    return false;
  }
  m.skip.dropsUnreferenced =
      m.video.ctx && (m.video.ctx->codec_id == AV_CODEC_ID_H264 || m.video.ctx->codec_id == AV_CODEC_ID_HEVC);
  m.demux.startTime =
      m.demux.fmt->start_time != AV_NOPTS_VALUE ? static_cast<double>(m.demux.fmt->start_time) / AV_TIME_BASE : 0.0;

  SourceInfo& in = info_;
  in.container = m.demux.fmt->iformat->name ? m.demux.fmt->iformat->name : "";
  in.riffAvi = in.container == "avi";
  if (m.demux.fmt->duration != AV_NOPTS_VALUE && m.demux.fmt->duration > 0) {
    in.duration = static_cast<double>(m.demux.fmt->duration) / AV_TIME_BASE;
  } else {
    for (unsigned i = 0; i < m.demux.fmt->nb_streams; ++i) {
      const AVStream* st = m.demux.fmt->streams[i];
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        in.duration = std::max(in.duration, Seconds(st->duration, st->time_base));
    }
  }
  if (m.video.ctx) {
    const AVCodecContext* c = m.video.ctx;
    const AVStream* st = m.video.stream;
    in.hasVideo = true;
    in.width = c->width;
    in.height = c->height;
    // Pictures are handed out with square pixels and upright: a sample
    // aspect other than 1:1 widens or narrows them (to an even width), a
    // display rotation turns them.
    const AVRational sar = av_guess_sample_aspect_ratio(m.demux.fmt, const_cast<AVStream*>(st), nullptr);
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
      const double wide = c->width * av_q2d(sar);
      if (wide >= 2 && wide <= 16384) in.width = 2 * static_cast<int32_t>(std::lround(wide / 2));
    }
    m.pictures.turn = 0;
    size_t matrixBytes = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrixBytes);
    if (matrix && matrixBytes >= 9 * sizeof(int32_t))
      m.pictures.turn = ClockwiseTurn(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
    if (m.pictures.turn == 90 || m.pictures.turn == 270) std::swap(in.width, in.height);
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) in.averageFps = av_q2d(st->avg_frame_rate);
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) in.realFps = av_q2d(st->r_frame_rate);
    if (IndexListsEveryFrame(m.video.stream, in.duration, in.averageFps))
      in.fastestFps = FastestStretchFps(m.video.stream, in.averageFps, in.realFps);
    in.videoCodec = avcodec_get_name(c->codec_id);
    in.videoTag = st->codecpar->codec_tag;
    in.nativeLayout = LayoutOf(c->pix_fmt, FieldValue(c->color_range) == AVCOL_RANGE_JPEG, c->width, c->height);
  }
  if (m.audio.ctx) {
    const AVCodecContext* c = m.audio.ctx;
    const AVStream* st = m.audio.stream;
    in.hasAudio = true;
    in.rate = c->sample_rate;
    in.channels = c->ch_layout.nb_channels;
    const AVSampleFormat sf = av_get_packed_sample_fmt(c->sample_fmt);
    int rawBits = c->bits_per_raw_sample > 0 ? c->bits_per_raw_sample : st->codecpar->bits_per_raw_sample;
    switch (sf) {
      case AV_SAMPLE_FMT_U8:
        m.sound.pcmFormat = AV_SAMPLE_FMT_U8;
        in.bits = 8;
        break;
      case AV_SAMPLE_FMT_S32:
      case AV_SAMPLE_FMT_S64:
        m.sound.pcmFormat = AV_SAMPLE_FMT_S32;
        in.bits = (sf == AV_SAMPLE_FMT_S32 && rawBits > 0 && rawBits <= 24) ? 24 : 32;
        break;
      case AV_SAMPLE_FMT_FLT:
      case AV_SAMPLE_FMT_DBL:
        in.audioFloat = true;
        m.sound.pcmFormat = AV_SAMPLE_FMT_S16;
        in.bits = 16;
        break;
      default:
        m.sound.pcmFormat = AV_SAMPLE_FMT_S16;
        in.bits = 16;
        break;
    }
    m.sound.bits = in.bits;
    m.sound.rate = in.rate;
    av_channel_layout_copy(&m.sound.layoutOut, &c->ch_layout);
    if (c->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) in.channelMask = static_cast<uint32_t>(c->ch_layout.u.mask);
    in.audioCodec = avcodec_get_name(c->codec_id);
    if ((in.riffAvi || in.container == "wav") && st->codecpar->codec_tag > 0 && st->codecpar->codec_tag <= 0xFFFF) {
      in.audioTag = st->codecpar->codec_tag;
    } else {
      const AVCodecTag* tables[] = {avformat_get_riff_audio_tags(), nullptr};
      in.audioTag = av_codec_get_tag(tables, c->codec_id);
    }
  }
  m.pictures.layout = in.nativeLayout != PictureLayout::kNone ? in.nativeLayout : PictureLayout::kBgra;
  for (StreamState* s : {&m.video, &m.audio}) {
    if (!s->ctx || s->stream->start_time == AV_NOPTS_VALUE) continue;
    const double t = std::max(0.0, Seconds(s->stream->start_time, s->stream->time_base) - m.demux.startTime);
    (s == &m.video ? in.videoStart : in.audioStart) = t;
  }
  // A Matroska or WebM stream, whose index (cues) lists only key frames and
  // whose stated rate can be the average of a variable rate: the fastest
  // stretch is found among the packet times of its first seconds.
  const bool rewindable = m.demux.fmt->pb && (m.demux.fmt->pb->seekable & AVIO_SEEKABLE_NORMAL) &&
                          !(m.demux.fmt->iformat->flags & AVFMT_TS_DISCONT);
  if (in.hasVideo && rewindable && in.averageFps > 0 && in.container.find("matroska") != std::string::npos &&
      !IndexListsEveryFrame(m.video.stream, in.duration, in.averageFps)) {
    constexpr double kScanSeconds = 10;
    constexpr int kScanPackets = 2400;
    constexpr int64_t kScanBytes = 64 << 20;
    std::vector<int64_t> times;
    int64_t bytes = 0;
    const AVStream* st = m.video.stream;
    const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    for (int n = 0; n < 4 * kScanPackets && static_cast<int>(times.size()) < kScanPackets && bytes < kScanBytes; ++n) {
      AVPacket* p = m.demux.ReadPacket();
      if (!p) break;
      const bool video = p->stream_index == m.video.index;
      const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      bytes += p->size;
      av_packet_free(&p);
      if (!video || pts == AV_NOPTS_VALUE) continue;
      if (Seconds(pts - first, st->time_base) > kScanSeconds) break;
      times.push_back(pts);
    }
    in.fastestFps = FastestStretchOf(std::move(times), st->time_base, in.averageFps, in.realFps);
    Seek(0);
  }
  // The sound's first sample: its stream's start can lie before it by the
  // encoder's priming, which the decoder leaves out. Read where the input
  // can go back to its start exactly (not MPEG streams, whose seeks search
  // by time stamps).
  if (in.hasVideo && in.hasAudio && rewindable) {
    DecodedSound first;
    if (ReadAudio(&first) == kReadOk) in.audioStart = std::max(0.0, first.time);
    Seek(0);
  }
  return true;
}

void AvSource::SetPictureSize(int32_t width, int32_t height) {
  impl_->pictures.fixedWidth = std::max(width, 0);
  impl_->pictures.fixedHeight = std::max(height, 0);
}

void AvSource::SetVideoDecoderThreads(int32_t threads) {
  impl_->videoThreads = std::max(threads, 0);
}

void AvSource::SelectStreams(bool video, bool audio) {
  impl_->video.selected = video;
  impl_->audio.selected = audio;
  if (!video) impl_->video.DropPending();
  if (!audio) impl_->audio.DropPending();
}

void AvSource::SetNativeMatrix(bool on) {
  impl_->pictures.nativeMatrix = on;
}

void AvSource::SetPictureLayout(PictureLayout layout, bool packed) {
  impl_->pictures.layout = layout == PictureLayout::kNone ? PictureLayout::kBgra : layout;
  impl_->pictures.packed = packed;
}

ReadResult AvSource::ReadVideo(DecodedPicture* picture) {
  Impl& m = *impl_;
  if (!m.demux.fmt || !m.video.ctx || !m.video.selected) return kReadEnd;
  for (;;) {
    const ReadResult r = m.DecodeFrom(m.video);
    if (r != kReadOk) return r;
    if (m.ConvertPicture(picture)) {
      picture->time = m.FrameTime(m.video);
      return kReadOk;
    }
  }
}

ReadResult AvSource::ReadAudio(DecodedSound* sound) {
  Impl& m = *impl_;
  if (!m.demux.fmt || !m.audio.ctx || !m.audio.selected) return kReadEnd;
  for (;;) {
    const ReadResult r = m.DecodeFrom(m.audio);
    if (r != kReadOk) return r;
    if (m.ConvertSound(sound)) return kReadOk;
  }
}

ReadResult AvSource::ReadNext(StreamKind* kind, DecodedPicture* picture, DecodedSound* sound) {
  Impl& m = *impl_;
  Interleaver& interleave = m.interleave;
  *kind = kNoStream;
  if (!m.demux.fmt) return kReadEnd;
  for (;;) {
    if (m.demux.Interrupted()) return kReadEnd;
    // Sound decoded ahead waits until the pictures catch up.
    if (interleave.TakeParked(m.video.Active(), sound)) {
      *kind = kAudioStream;
      return kReadOk;
    }
    if (interleave.pendingVideo) {
      interleave.pendingVideo = false;
      *picture = interleave.pendingPicture;
      *kind = kVideoStream;
      return kReadOk;
    }
    bool any = false, parkedOne = false;
    for (StreamState* s : {&m.video, &m.audio}) {
      if (!s->Active()) continue;
      const int r = m.Receive(*s);
      if (r < 0) continue;
      any = true;
      if (r == 0) continue;
      if (s == &m.video) {
        // A skipped picture moves the time the sound waits for as a
        // handed-out one would, so the sound comes out as without the skip.
        if (const double t = m.FrameTime(m.video); m.skip.Skips(t)) {
          interleave.lastVideoTime = t;
          interleave.pendingVideoTime = t;
          parkedOne = true;  // back to the top: waiting sound may go now
          break;
        }
        if (!m.ConvertPicture(&interleave.pendingPicture)) continue;
        interleave.pendingPicture.time = m.FrameTime(m.video);
        interleave.lastVideoTime = interleave.pendingPicture.time;
        interleave.pendingVideoTime = interleave.pendingPicture.time;
        interleave.pendingVideo = true;
        break;
      }
      if (!m.ConvertSound(sound)) continue;
      if (m.video.Active() && sound->time > interleave.lastVideoTime) {
        interleave.Park(*sound);
        parkedOne = true;
        break;
      }
      *kind = kAudioStream;
      return kReadOk;
    }
    if (interleave.pendingVideo || parkedOne) continue;
    if (!any) {
      if (!interleave.parked.empty()) continue;  // released on the next pass
      return kReadEnd;
    }
    StreamState* owner = nullptr;
    AVPacket* p = m.NextPacketInOrder(&owner);
    if (!p) {
      if (m.demux.Interrupted()) return kReadEnd;
      for (StreamState* s : {&m.video, &m.audio})
        if (s->Active()) s->SendEnd();
      continue;
    }
    if (owner->Active())
      m.Send(*owner, p, true);
    else
      av_packet_free(&p);
  }
}

bool AvSource::Seek(double t) {
  Impl& m = *impl_;
  if (!m.demux.fmt) return false;
  if (!(t >= 0)) t = 0;
  const double target = (t + m.demux.startTime) * AV_TIME_BASE;
  if (target > 9.2e18) return false;
  const auto ts = static_cast<int64_t>(target);
  // A stream that cannot seek (a pipe, a socket) stands at its start until
  // the first packet is read: the start needs no seek, which would read the
  // whole stream looking for the time. Anywhere else it cannot go.
  if (m.demux.fmt->pb && !(m.demux.fmt->pb->seekable & AVIO_SEEKABLE_NORMAL)) return t == 0 && !m.demux.started;
  // Seeks go by the default stream (the video), whose first key frame can
  // lie after the start of the sound: the start itself is sought on the
  // stream that begins first, so that no sound before the first picture is
  // lost. The sound's first packets can lie before its start time (an AAC
  // or MP3 encoder's priming, which the decoder decodes and then drops): the
  // start is sought at the earliest packet, since a decoder that begins
  // after them starts cold and its first samples differ from a decode of
  // the whole file.
  int r = -1;
  if (t == 0 && m.audio.ctx) {
    const int64_t audioFirst = EarliestTimestamp(m.audio.stream);
    const int64_t videoFirst = m.video.ctx ? EarliestTimestamp(m.video.stream) : AV_NOPTS_VALUE;
    if (audioFirst != AV_NOPTS_VALUE &&
        (!m.video.ctx || (videoFirst != AV_NOPTS_VALUE && Seconds(audioFirst, m.audio.stream->time_base) <
                                                              Seconds(videoFirst, m.video.stream->time_base))))
      r = av_seek_frame(m.demux.fmt, m.audio.index, audioFirst, AVSEEK_FLAG_BACKWARD);
  }
  if (r < 0) r = av_seek_frame(m.demux.fmt, -1, ts, AVSEEK_FLAG_BACKWARD);
  if (r < 0) r = avformat_seek_file(m.demux.fmt, -1, INT64_MIN, ts, ts, 0);
  if (r < 0) return false;
  // The picture demuxer of a single file moves its count back but not the
  // file: the picture is read again from the file's start.
  if (t == 0 && m.demux.fmt->pb && m.demux.fmt->iformat && m.demux.fmt->iformat->name &&
      std::strcmp(m.demux.fmt->iformat->name, "image2") == 0)
    avio_seek(m.demux.fmt->pb, 0, SEEK_SET);
  // MPEG streams are sought by searching their time stamps and land on any
  // packet, often after the time or short of a key frame: from a little
  // before the time, the last key frame at or before it is found among the
  // packets and the input put at its bytes, so that decoding forward from it
  // reaches the time itself.
  if ((m.demux.fmt->iformat->flags & AVFMT_TS_DISCONT) && m.video.ctx && m.video.selected) {
    for (double back = 0.5;; back *= 2) {
      const bool start = t - back <= 0;
      if (start)
        av_seek_frame(m.demux.fmt, -1, 0, AVSEEK_FLAG_BYTE);
      else
        av_seek_frame(m.demux.fmt, -1, static_cast<int64_t>((t - back + m.demux.startTime) * AV_TIME_BASE),
                      AVSEEK_FLAG_BACKWARD);
      m.video.DropPending();
      m.audio.DropPending();
      int64_t keyAt = -1;
      for (int n = 0; n < 20000; ++n) {
        AVPacket* p = m.NextPacketFor(m.video);
        if (!p) break;
        const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        const double at = pts == AV_NOPTS_VALUE ? -1 : Seconds(pts, m.video.stream->time_base) - m.demux.startTime;
        const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        const int64_t pos = p->pos;
        av_packet_free(&p);
        if (at > t + 1e-3) break;
        if (key && pos >= 0) keyAt = pos;
      }
      m.video.DropPending();
      m.audio.DropPending();
      if (keyAt >= 0) {
        av_seek_frame(m.demux.fmt, -1, keyAt, AVSEEK_FLAG_BYTE);
        break;
      }
      if (start) {
        av_seek_frame(m.demux.fmt, -1, 0, AVSEEK_FLAG_BYTE);
        break;
      }
    }
  }
  for (StreamState* s : {&m.video, &m.audio}) {
    s->DropPending();
    // From the start the sound decodes exactly as it did the first time.
    const bool fresh = t == 0 && s == &m.audio && m.RestartDecoder(*s);
    if (s->ctx && !fresh) avcodec_flush_buffers(s->ctx);
    s->flushed = false;
    s->ended = false;
    s->errors = 0;
  }
  m.demux.ended = false;
  m.sound.Restart();
  m.skip.before = -1;
  m.interleave.Reset();
  return true;
}

double AvSource::PeekTime() {
  Impl& m = *impl_;
  if (!m.demux.fmt) return -1;
  StreamState* want = m.video.ctx && m.video.selected ? &m.video : &m.audio;
  if (!want->ctx || !want->selected) return -1;
  AVPacket* p = m.NextPacketFor(*want);
  if (!p) return -1;
  int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  const double t = ts == AV_NOPTS_VALUE ? -1 : std::max(0.0, Seconds(ts, want->stream->time_base) - m.demux.startTime);
  want->PushFront(p);
  return t;
}

bool AvSource::SkipVideoToKeyFrame(double t) {
  Impl& m = *impl_;
  StreamState& v = m.video;
  if (!m.demux.fmt || !v.ctx || !v.selected) return false;
  size_t key = v.pending.size();
  for (size_t i = 0; i < v.pending.size(); ++i) {
    const AVPacket* p = v.pending[i].second;
    if (!(p->flags & AV_PKT_FLAG_KEY)) continue;
    const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (ts == AV_NOPTS_VALUE) continue;
    if (Seconds(ts, v.stream->time_base) - m.demux.startTime > t) break;
    key = i;
  }
  if (key == v.pending.size()) return false;
  if (key > 0) {
    for (size_t i = 0; i < key; ++i) {
      v.pendingBytes -= v.pending[i].second->size;
      av_packet_free(&v.pending[i].second);
    }
    v.pending.erase(v.pending.begin(), v.pending.begin() + static_cast<std::ptrdiff_t>(key));
    avcodec_flush_buffers(v.ctx);
    v.flushed = false;
    v.ended = false;
    v.errors = 0;
  }
  return true;
}

void AvSource::SkipPicturesBefore(double t) {
  impl_->skip.before = t >= 0 ? t : -1;
}

void AvSource::SwapPictureBlock(qx::ZeroPageBytes& other) {
  impl_->pictures.block.swap(other);
}

}  // namespace qx::av

int64_t GetMediaDuration(const char* path) {
  qx::av::AvSource source;
  if (!path || !source.Open(path)) return 0;
  const double d = source.Info().duration;
  return d > 0 ? static_cast<int64_t>(d * 1e7) : 0;
}
