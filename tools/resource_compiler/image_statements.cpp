// BITMAP, ICON and ANIMATION statements: each names a PNG file, kept as it is (an animation
// after its strip header, image_resources/animation_strip.h). The file is checked here to be a PNG
// image, so a wrong file fails the build rather than a program.
#include <image_resources/animation_strip.h>

#include <fstream>
#include <iterator>

#include "script_parser.h"

namespace rc {

namespace {

// Reads the PNG files that image statements name and adds them to the parser's resources. ReadPng
// takes the name from the script, has the parser find the file, loads it and checks its first 24
// bytes. A fault leaves through Fail, so the callers only go on with an image whose width and
// height are not zero. ImageStatement stores the bytes unchanged, while AnimationStatement also
// reads a frame count and delay and puts them in a header before the image.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kIhdrOffset = 8;      // length, "IHDR", width, height follow the signature
constexpr uint32_t kIhdrLength = 13;
constexpr size_t kLargestImageFile = 32u << 20;

// PNG stores its numbers high byte first, so 00 00 01 00 gives 256. The caller must make sure that
// At + 3 lies inside Bytes.
uint32_t BigEndian(const std::vector<uint8_t>& Bytes, size_t At) {
  return (uint32_t{Bytes[At]} << 24) | (uint32_t{Bytes[At + 1]} << 16) | (uint32_t{Bytes[At + 2]} << 8) | Bytes[At + 3];
}

struct PngImage {
  std::vector<uint8_t> Bytes;
  uint32_t Width = 0, Height = 0;
};

PngImage ReadPng(ScriptParser& P, const SourcePlace& Place) {
  const std::string name = P.ExpectString("the PNG file's name");
  const std::string path = P.FindImage(name, Place);
  std::ifstream file(path, std::ios::binary);
  PngImage image;
  image.Bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  const std::vector<uint8_t>& b = image.Bytes;
  if (!file.eof() && !file) P.Fail(Place, "cannot read '" + name + "'");
  if (b.size() > kLargestImageFile) P.Fail(Place, "'" + name + "' is larger than an image resource may be");
  // The 24 bytes are the signature's 8 and 4 each for length, type, width and height. The size is
  // tested first, as the reads after it rely on it.
  if (b.size() < kIhdrOffset + 16 || !std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin()) ||
      BigEndian(b, kIhdrOffset) != kIhdrLength || std::string(b.begin() + 12, b.begin() + 16) != "IHDR")
    P.Fail(Place, "'" + name + "' is not a PNG image");
  image.Width = BigEndian(b, 16);
  image.Height = BigEndian(b, 20);
  if (image.Width == 0 || image.Height == 0) P.Fail(Place, "'" + name + "' is an empty image");
  return image;
}

}  // namespace

void ImageStatement(ScriptParser& P, const ResourceKey& Key, const SourcePlace& Place, LPCSTR Type) {
  P.AddResource(TypeKey(Type), Key, ReadPng(P, Place).Bytes, Place);
}

void AnimationStatement(ScriptParser& P, const ResourceKey& Key, const SourcePlace& Place) {
  const PngImage strip = ReadPng(P, Place);
  P.ExpectComma("after the animation's file");
  const SourcePlace countPlace = P.Peek().Place;
  const uint16_t frames = P.Word("the frame count");
  P.ExpectComma("after the frame count");
  const uint32_t delay = P.Number("the frame delay in milliseconds");
  // The zero test must come first, since a remainder by 0 is undefined. A strip 128 wide passes
  // with 4 frames of 32 but fails with 5, which leave 3 over.
  if (frames == 0 || strip.Width % frames != 0)
    P.Fail(countPlace, "the strip's width " + std::to_string(strip.Width) + " is not a whole number of " +
                           std::to_string(frames) + " frames");
  if (delay == 0) P.Fail(countPlace, "the frame delay must be at least 1 ms");
  const AnimationStripHeader header = {kAnimationStripMagic, frames, 0, delay};
  // The header is copied as it lies in memory, so the resource takes on this compiler's own byte
  // order and struct layout.
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(&header),
                             reinterpret_cast<const uint8_t*>(&header) + sizeof header);
  bytes.insert(bytes.end(), strip.Bytes.begin(), strip.Bytes.end());
  P.AddResource(TypeKey(RT_ANIMATION), Key, std::move(bytes), Place);
}

}  // namespace rc
