// The images of the sample resource script: drawn at build time (draw_test_images.cpp) and
// checked pixel by pixel by the tests. Pixels are 0xAARRGGBB.
#pragma once
#include <cstdint>

namespace test_images {

constexpr char kSkinFile[] = "skin.png";
constexpr int kSkinWidth = 6, kSkinHeight = 4;
constexpr uint32_t kMagenta = 0xFFFF00FF;
// Opaque; the top-left pixel is the transparent key colour of the skins.
inline uint32_t SkinPixel(int X, int Y) {
  if (X == 0 && Y == 0) return kMagenta;
  return 0xFF000000u | (uint32_t(X * 40) << 16) | (uint32_t(Y * 60) << 8) | 200u;
}

constexpr char kIconFile[] = "drive.png";
constexpr int kIconSize = 32;
constexpr int kIconHole = 8;  // a see-through square in the top-left corner
inline uint32_t IconPixel(int X, int Y) { return X < kIconHole && Y < kIconHole ? 0x00FFFFFFu : 0xFF2040C0u; }

constexpr char kStripFile[] = "busy.png";
constexpr int kFrameCount = 3, kFrameWidth = 5, kFrameHeight = 4;
// Each frame one colour.
inline uint32_t FramePixel(int Frame) { return 0xFF000000u | (0x50u * uint32_t(Frame + 1)) << 8; }
inline uint32_t StripPixel(int X, int) { return FramePixel(X / kFrameWidth); }

}  // namespace test_images
