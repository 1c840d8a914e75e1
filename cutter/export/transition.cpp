/*
 * Joins the end of one movie file to the start of another on a shared timeline and draws the blend
 * of the two. The factories compute the timeline, open and describe a reader for each side, then
 * settle the mask, sound format and picture size; a failed step yields null. Seek sets the shared
 * time and moves both readers, and RenderFrame decodes each side at that time, fits the pictures
 * to one size and hands them to the effect. TransitionItemReader wraps a transition so that it can
 * be read like an ordinary cut-list item, and does nothing while it holds none.
 */
#include "cutter/export/transition.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cutter/core/transition_effects.h"
#include "cutter/export/segment.h"
#include "engine/gif/gif_codec.h"
#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/scale.h"

namespace qx::cutter {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// NaN and infinity must be refused here because the minimum and the sums in Timeline would carry
// them on. A negative overlap passes: tail 2, head 3 and overlap -1 give a total of 6 with the
// right side starting at 3, a gap of one second.
bool ValidTimes(double tail, double head, double overlap) {
  return std::isfinite(tail) && std::isfinite(head) && std::isfinite(overlap) && tail >= 0 && head >= 0;
}

}  // namespace

// A 640 x 480 picture in a 1920 x 1080 output is scaled to 1440 x 1080 and starts at x = 240, with
// black bars left and right. The output must hold W x H pixels and may not overlap the source,
// since it is filled before the source is read.
void FitOntoBlack(const uint32_t* picture, int w, int h, uint32_t* out, int W, int H) {
  std::fill(out, out + static_cast<size_t>(W) * static_cast<size_t>(H), kOpaqueBlack);
  const Letterbox box = FitLetterbox(w, h, W, H);
  if (box.width <= 0 || box.height <= 0) return;
  std::vector<uint32_t> scaled(static_cast<size_t>(box.width) * static_cast<size_t>(box.height));
  ResizeRgb32(reinterpret_cast<const uint8_t*>(picture), w, h, reinterpret_cast<uint8_t*>(scaled.data()), box.width,
              box.height);
  for (int y = 0; y < box.height; ++y) {
    const uint32_t* from = scaled.data() + static_cast<size_t>(y) * box.width;
    uint32_t* to = out + static_cast<size_t>(box.y + y) * W + box.x;
    // The OR sets the alpha byte and leaves the colour alone, so the picture is as opaque as the
    // bars around it.
    for (int x = 0; x < box.width; ++x) to[x] = from[x] | kOpaqueBlack;
  }
}

// Zero marks an item kind that has no reader to hand over, and CreateFromReader refuses it.
int CCutTransition::ReaderKind(int itemKind) {
  switch (itemKind) {
    case kKindDirectShow:
    case kKindDirectShowAvi: return 1;
    case kKindQxv: return 3;
    case kKindWindowsMedia:
    case kKindMediaFoundation: return 5;
    default: return 0;
  }
}

// False makes the whole transition fail, while true with an empty reader leaves this side black
// and silent. The probing reader is closed before the real one opens the same file. A span longer
// than the file is an error for the first two readers; with the system reader the in point is held
// at 0 instead.
bool CCutTransition::OpenSide(Side* side, const std::string& path, double span, bool left, uint32_t background) {
  const char* p = path.c_str();
  int kind = 0;
  double length = 0;
  if (IsQxvFile(p)) {
    CMovieFile probe;
    if (probe.OpenRead(-1, -1, p, 3, background) != 0) return false;
    length = probe.GetDuration();
    probe.Close();
    if (span > length) return false;
    kind = kKindQxv;
  } else if (CMfReader probe; probe.Probe(p) != 0) {
    const int32_t streams = probe.Open(0, -1, p, nullptr, nullptr, 0, 1, 0);
    length = probe.GetDuration();
    probe.Close();
    if (!(streams & kStreamVideo) || span > length) return false;
    kind = kKindMediaFoundation;
  } else {
    // The system movie reader must give both video and sound; otherwise the
    // side stays empty (black, silent).
    CDShowReader test;
    if (test.Open(0, -1, p, nullptr, nullptr, 0, 0) != (kStreamVideo | kStreamAudio)) return true;
    length = test.GetDuration();
    test.ReleaseGraph();
    kind = kKindDirectShow;
  }
  // Both sides deliver as fast as the play thread takes them (it paces
  // them itself), never by a clock of their own.
  side->reader = MakeOwnedItemReader(kind, true);
  CutItem item;
  item.path = path;
  item.kind = kind;
  // The left side plays the end of its file: with a length of 60 and a span of 2 it runs from 58
  // to 60.
  item.inPoint = left ? std::max(0.0, length - span) : 0;
  // An export's right side runs on into the right item.
  item.sourceEnd = left ? length : (rightSpan_ > span ? std::min(rightSpan_, length) : span);
  if (!side->reader.reader->Open(item, nullptr, nullptr, background)) {
    side->reader.Reset();
    return kind == kKindDirectShow;  // the engine and the media reader opened it a moment ago
  }
  Describe(side);
  return true;
}

// Needs the side's reader in place and open, as every value is read from it. A side whose sound
// format cannot be had gets zeros, which Finish may pass on as the output format.
void CCutTransition::Describe(Side* side) {
  const OwnedItemReader& r = side->reader;
  if (r.movie) {
    side->frameDuration = r.movie->MicroSecPerFrame() * 1e-6;
    side->width = r.movie->Width();
    side->height = r.movie->Height();
  } else if (r.mf) {
    side->frameDuration = r.mf->frameDuration;
    side->width = r.mf->videoHeader.biWidth;
    // A bitmap header gives a negative height for rows stored top-down, so the sign is dropped.
    side->height = std::abs(r.mf->videoHeader.biHeight);
  } else if (r.dshow) {
    side->frameDuration = r.dshow->framesPerSecond > 0 ? 1.0 / r.dshow->framesPerSecond : 0;
    side->width = r.dshow->videoFormat.biWidth;
    side->height = std::abs(r.dshow->videoFormat.biHeight);
  }
  side->fileDuration = r.reader ? r.reader->FileDuration() : 0;
  int rate = 0, channels = 0, bits = 0;
  side->hasSound = r.reader && r.reader->SoundFormat(&rate, &channels, &bits);
  side->rate = side->hasSound ? rate : 0;
  side->channels = side->hasSound ? channels : 0;
  side->bits = side->hasSound ? 16 : 0;
  // A time no caller asks for, so the first DecodeSide without a Seek before it still positions
  // the reader.
  side->positioned = -1e300;
}

// Runs after the left side is described, because each missing sound value and a missing size are
// taken from it. A mask that cannot be used does not fail the transition; the effect then gets
// null.
bool CCutTransition::Finish(const std::string& maskPath, int rate, int channels, int bits) {
  if (!maskPath.empty()) {
    mask_ = std::make_unique<CGifCodec>();
    // A file that does not load, or a GIF without a frame, is no mask.
    if (mask_->ReadFile(maskPath.c_str()) != 0 || mask_->frameCount <= 0) mask_.reset();
  }
  outputRate_ = rate > 0 ? rate : first_.rate;
  outputChannels_ = channels > 0 ? channels : first_.channels;
  outputBits_ = bits > 0 ? bits : first_.bits;
  firstWidth_ = savedFirstWidth_ = first_.width;
  firstHeight_ = savedFirstHeight_ = first_.height;
  if (outputWidth_ <= 0 || outputHeight_ <= 0) {
    outputWidth_ = first_.width;
    outputHeight_ = first_.height;
  }
  // Nothing to draw on: no size was given and the left side has none.
  return outputWidth_ > 0 && outputHeight_ > 0;
}

std::unique_ptr<CCutTransition> CCutTransition::Timeline(int effect, int width, int height, double tail, double head,
                                                         double overlap) {
  if (!ValidTimes(tail, head, overlap)) return nullptr;
  // The overlap cannot exceed either part. Tail 2, head 3 and overlap 1 give a total of 4, with
  // the right side starting at 1; an overlap of 5 is cut to 2, so the right side starts at 0 and
  // the total is 3.
  const double shared = std::min({tail, head, overlap});
  const double total = tail + head - shared;
  // A transition without length would divide by zero in every effect.
  if (!(total > 0)) return nullptr;
  std::unique_ptr<CCutTransition> t(new CCutTransition);
  t->effect_ = effect;
  t->outputWidth_ = width;
  t->outputHeight_ = height;
  t->tail_ = tail;
  t->head_ = head;
  t->total_ = total;
  t->secondOffset_ = tail - shared;
  return t;
}

std::unique_ptr<CCutTransition> CCutTransition::Create(const std::string& rightPath, int rate, int channels, int bits,
                                                       int width, int height, const std::string& maskPath, double tail,
                                                       double head, double overlap, int effect,
                                                       const std::string& leftPath, uint32_t background,
                                                       double rightSpan) {
  std::unique_ptr<CCutTransition> t = Timeline(effect, width, height, tail, head, overlap);
  if (!t) return nullptr;
  // Set before the sides are opened, since OpenSide reads it for the right side's end.
  t->rightSpan_ = rightSpan;
  if (!t->OpenSide(&t->first_, leftPath, tail, true, background)) return nullptr;
  if (!t->OpenSide(&t->second_, rightPath, head, false, background)) return nullptr;
  if (!t->Finish(maskPath, rate, channels, bits)) return nullptr;
  return t;
}

std::unique_ptr<CCutTransition> CCutTransition::CreateFromReader(int kind, const std::string& rightPath, int rate,
                                                                 int channels, int bits, int width, int height,
                                                                 const std::string& maskPath, double tail, double head,
                                                                 double overlap, int effect, OwnedItemReader left,
                                                                 uint32_t background, double rightSpan) {
  // The left reader comes in by value, so a caller that moved it in does not get it back when a
  // later step fails.
  if (ReaderKind(kind) == 0 || !left.reader) return nullptr;
  std::unique_ptr<CCutTransition> t = Timeline(effect, width, height, tail, head, overlap);
  if (!t) return nullptr;
  t->rightSpan_ = rightSpan;
  // The left item's reader plays the file's last tail seconds; a tail
  // longer than the file starts it at the file's start, not before.
  const double length = left.reader->FileDuration();
  // A length of 10 and a tail of 3 replay 7 to 10; a tail of 12 replays 0 to 10.
  if (!left.reader->Reopen(std::max(0.0, length - tail), length)) return nullptr;
  left.kind = kind;
  t->first_.reader = std::move(left);
  Describe(&t->first_);
  if (!t->OpenSide(&t->second_, rightPath, head, false, background)) return nullptr;
  if (!t->Finish(maskPath, rate, channels, bits)) return nullptr;
  return t;
}

CCutTransition::~CCutTransition() {
  Stop();
  // The readers go before the private queues and rings they may name.
  first_.reader.Reset();
  second_.reader.Reset();
}

// The edges are inclusive: left 10 and right 19 make a width of 10. An inverted rectangle is
// ignored and the crop in force stays. Both sides get the same rectangle.
void CCutTransition::SetCrop(int left, int top, int right, int bottom) {
  if (right < left || bottom < top) return;
  for (Side* s : {&first_, &second_})
    if (s->reader) s->reader.reader->SetCrop(true, left, top, right, bottom);
  // The full size is saved only when no crop is in force; a second crop would otherwise save the
  // first one's size and ClearCrop would restore that.
  if (!cropped_) {
    savedFirstWidth_ = firstWidth_;
    savedFirstHeight_ = firstHeight_;
  }
  firstWidth_ = right - left + 1;
  firstHeight_ = bottom - top + 1;
  cropped_ = true;
}

void CCutTransition::ClearCrop() {
  for (Side* s : {&first_, &second_})
    if (s->reader) s->reader.reader->SetCrop(false, 0, 0, 0, 0);
  if (cropped_) {
    firstWidth_ = savedFirstWidth_;
    firstHeight_ = savedFirstHeight_;
    cropped_ = false;
  }
}

// Both readers are moved, even where t lies outside their part: with the right side starting at
// 1.5, a t of 1 seeks it to -0.5. The times are noted so that a RenderFrame that follows does not
// seek again.
int CCutTransition::Seek(double t) {
  currentTime_ = t;
  audioClock_ = t;
  if (first_.reader) {
    first_.reader.reader->Seek(t);
    first_.positioned = t;
  }
  if (second_.reader) {
    second_.reader.reader->Seek(t - secondOffset_);
    second_.positioned = t - secondOffset_;
  }
  return 1;
}

void CCutTransition::DecodeSide(Side* side, double t, uint32_t* work, int w, int h) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (!side->reader) {
    std::fill(work, work + n, kOpaqueBlack);
    return;
  }
  ItemReader& r = *side->reader.reader;
  // Exact comparison works because Seek and RenderFrame derive the side's time by the same
  // subtraction from the same value.
  if (side->positioned != t) {
    r.Seek(t);
    side->positioned = t;
  }
  // What the reader gives: its picture, or while cropped the crop (the
  // engine keeps its whole picture when the crop misses it).
  int pw = side->width, ph = side->height;
  if (cropped_) {
    pw = firstWidth_;
    ph = firstHeight_;
    if (side->reader.movie) {
      pw = side->reader.movie->OutputWidth();
      ph = side->reader.movie->OutputHeight();
    }
  }
  // A picture of the right size is decoded straight into the work buffer, without a second buffer
  // or scaling.
  if (pw == w && ph == h) {
    if (!r.GetFrame(work)) std::fill(work, work + n, kOpaqueBlack);
    return;
  }
  if (pw <= 0 || ph <= 0) {
    std::fill(work, work + n, kOpaqueBlack);
    return;
  }
  // The buffer takes the size the reader is expected to deliver, not the work size, so pw and ph
  // have to follow the crop above.
  std::vector<uint32_t> picture(static_cast<size_t>(pw) * static_cast<size_t>(ph), kOpaqueBlack);
  if (!r.GetFrame(picture.data())) std::fill(picture.begin(), picture.end(), kOpaqueBlack);
  FitOntoBlack(picture.data(), pw, ph, work, w, h);
}

int CCutTransition::RenderFrame(uint32_t* destination) {
  // The effect size is the output size, or the crop's while cropped: the
  // work pictures take that size, so a crop larger than the output fits.
  const int w = FrameWidth(), h = FrameHeight();
  if (!destination || w <= 0 || h <= 0) return 0;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint32_t> a(n), b(n);
  // Read once, so that both sides and the effect work at the same instant even if the time changes
  // meanwhile.
  const double t = currentTime_.load();
  DecodeSide(&first_, t, a.data(), w, h);
  DecodeSide(&second_, t - secondOffset_, b.data(), w, h);
  ApplyTransitionEffect(effect_, mask_.get(), total_, t, w, h, a.data(), b.data(), destination);
  return 1;
}

// Where the parts overlap the levels are averaged: 40 and 20 give 30. A side without sound is not
// counted, so it does not halve the other's level, and outside both parts the result is 0.
void CCutTransition::Levels(int* left, int* right) {
  int sumLeft = 0, sumRight = 0, count = 0;
  const double t = currentTime_.load();
  const bool inFirst = t >= 0 && t <= tail_;
  const bool inSecond = t >= secondOffset_ && t <= total_;
  for (auto [side, in] : {std::pair{&first_, inFirst}, std::pair{&second_, inSecond}}) {
    if (!in || !side->reader || !side->hasSound) continue;
    int l = 0, r = 0;
    side->reader.reader->Levels(&l, &r);
    sumLeft += l;
    sumRight += r;
    ++count;
  }
  *left = count ? sumLeft / count : 0;
  *right = count ? sumRight / count : 0;
}

void CCutTransition::OutputSound(int* rate, int* channels, int* bits) const {
  *rate = outputRate_;
  *channels = outputChannels_;
  *bits = outputBits_;
}

// The left side's own format, which may differ from the output format Finish settled; 0 bits means
// it has no sound.
void CCutTransition::SoundFormat(int* rate, int* channels, int* bits) const {
  *rate = first_.rate;
  *channels = first_.channels;
  *bits = first_.hasSound ? 16 : 0;
}

// A transition needs an item on each side, so the first and last places of the list give null. The
// item's fields serve differently here: inPoint is the tail, sourceEnd the head, sourceLength the
// overlap and secondPath the mask. The -1 values leave the sound format to the left side.
std::unique_ptr<CCutTransition> CreateItemTransition(const CutList& list, int index, uint32_t background) {
  if (index <= 0 || index + 1 >= list.Count()) return nullptr;
  const CutItem& item = list.At(index);
  return CCutTransition::Create(list.At(index + 1).path, -1, -1, -1, list.At(0).width, list.At(0).height,
                                item.secondPath, item.inPoint, item.sourceEnd, item.sourceLength, item.effect,
                                list.At(index - 1).path, background);
}

bool TransitionItemReader::OpenBetween(const CutList& list, int index, uint32_t background) {
  // The old transition goes first, so its readers have let go of their files before new ones open,
  // perhaps on the same paths.
  transition_.reset();
  transition_ = CreateItemTransition(list, index, background);
  return transition_ != nullptr;
}

void TransitionItemReader::SetCrop(bool on, int left, int top, int right, int bottom) {
  if (!transition_) return;
  if (on)
    transition_->SetCrop(left, top, right, bottom);
  else
    transition_->ClearCrop();
}

void TransitionItemReader::StartPlayback(CQue* frames, CRingBuffer* sound, int, double) {
  if (!transition_) return;
  int rate = 0, channels = 0, bits = 0;
  // The ring is passed on only when SoundFormat accepts the format; otherwise the transition plays
  // pictures alone.
  transition_->Play(frames, SoundFormat(&rate, &channels, &bits) ? sound : nullptr, 1);
}

// The left side decides whether there is sound at all. The outputs may have been written even when
// the result is false, so callers must go by the result.
bool TransitionItemReader::SoundFormat(int* rate, int* channels, int* bits) {
  if (!transition_ || !transition_->FirstHasSound()) return false;
  transition_->OutputSound(rate, channels, bits);
  return *rate > 0 && *channels > 0 && (*bits == 8 || *bits == 16);
}

void TransitionItemReader::Levels(int* left, int* right) {
  *left = *right = 0;
  if (transition_) transition_->Levels(left, right);
}

}  // namespace qx::cutter
