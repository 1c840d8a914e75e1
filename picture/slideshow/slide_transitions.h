// The transitions of a slide show: a transition-phase frame composed from
// the engine's two slides through one of the 17 transitions, single or
// double action, with or without the GIF mask of the step, and the band
// spawners that run the 34 kernels (transition_kernels.cpp) on the
// engine's runner. It works on its engine's state and buffers and keeps
// the mask picture of the current transition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/gif/gif_codec.h"
#include "picture/core/list/slideshow_file.h"
#include "picture/slideshow/slide_host.h"

namespace qx::picture {

class SlideShowEngine;

inline constexpr int32_t kTransitionTypeCount = 17;
// Progress of a transition handed to its kernels: 0 .. kTransitionOne.
inline constexpr int32_t kTransitionOne = 65536;

// What a transition kernel works on: the frame size, the mask buffer (byte
// 0 blue and byte 2 red of each pixel; all 0xFF is no mask) and, for the
// mosaic, the host whose runner makes the mosaic pictures.
struct TransitionArgs {
  int32_t width = 0, height = 0;
  const uint32_t* mask = nullptr;
  SlideHost* host = nullptr;
};
// Double action: one source layer; single action: layers A and B. A band
// is rows first .. first + count - 1 of the destination (the frame).
using OneLayerTransitionKernel = void (*)(const TransitionArgs& args, int32_t first, int32_t count,
                                          const uint32_t* source, int32_t p, uint32_t* destination);
using TwoLayerTransitionKernel = void (*)(const TransitionArgs& args, int32_t first, int32_t count, const uint32_t* a,
                                          const uint32_t* b, int32_t p, uint32_t* destination);

class SlideTransitions {
 public:
  explicit SlideTransitions(SlideShowEngine& engine) : engine_(engine) {}
  SlideTransitions(const SlideTransitions&) = delete;
  SlideTransitions& operator=(const SlideTransitions&) = delete;

  // A transition-phase frame from the slide at the current position to the
  // next one.
  void ComposeTransitionFrame(const SlideEffectStep& current, const SlideEffectStep& next, uint32_t* frame);
  // Fills the engine's mask buffer for the current transition frame.
  void LoadTransitionMask(const SlideEffectStep& step);
  // The band spawners: double action over one source, single action over
  // layers A and B, into destination.
  void RunOneLayerTransition(const TransitionArgs& args, const uint32_t* source, int32_t p, uint32_t* destination,
                             OneLayerTransitionKernel kernel);
  void RunTwoLayerTransition(const TransitionArgs& args, const uint32_t* a, const uint32_t* b, int32_t p,
                             uint32_t* destination, TwoLayerTransitionKernel kernel);

  // The 34 kernels, by type.
  static const OneLayerTransitionKernel kOneLayerKernels[kTransitionTypeCount];
  static const TwoLayerTransitionKernel kTwoLayerKernels[kTransitionTypeCount];

  // The mask's frame index for frame f of F in a mask of n frames.
  static int32_t MaskFrameIndex(int32_t f, int32_t frames, int32_t maskFrames, bool singleAction);

  // The mask picture and the name it was read for ("" none).
  std::unique_ptr<CGifCodec> maskPicture;
  std::string maskName;

 private:
  SlideShowEngine& engine_;
};

}  // namespace qx::picture
