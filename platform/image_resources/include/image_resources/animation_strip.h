// Our animation clips (RT_ANIMATION): the frames side by side in one PNG image, each as wide as
// the image divided by the frame count, after a small header.
#pragma once
#include <cstdint>

struct AnimationStripHeader {
  uint32_t Magic;  // kAnimationStripMagic
  uint16_t FrameCount;
  uint16_t Reserved;
  uint32_t FrameDelay;  // milliseconds each frame shows
};
static_assert(sizeof(AnimationStripHeader) == 12);
constexpr uint32_t kAnimationStripMagic = 0x4D494E41;  // "ANIM"
