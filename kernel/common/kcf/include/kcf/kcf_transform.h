// The product's ".KCF" files: plain profile text scrambled in place, byte by byte, with a key
// derived at run time from a stored seed. Each byte's transform depends on its position modulo
// 256, so a file may also be processed in separate blocks of 256 bytes. Shared by the kernel's
// runtime and the user-mode profile reader, so both read the same files; it needs no platform.
#pragma once
#include <cstdint>

namespace kcf {

// Every plain .KCF text starts with this header line; a text that does not is refused, so
// that a damaged or foreign file is not taken for an empty profile.
inline constexpr char kHeader[] = ";KCF";
inline constexpr uint32_t kHeaderLength = sizeof(kHeader) - 1;

// Restores the plain text in place: true, or false (buffer unchanged) when the key is unusable
// or the buffer is missing.
bool Descramble(uint8_t* Buffer, uint32_t Length);
// The inverse, for the tools that produce the product's .KCF files.
bool Scramble(uint8_t* Buffer, uint32_t Length);
// The transform with a given eight-byte seed (for tests of the key derivation).
bool TransformWithSeed(const uint8_t* Seed, uint8_t* Buffer, uint32_t Length, bool Scramble);
// True when the plain text starts with kHeader.
bool HasHeader(const uint8_t* Text, uint32_t Length);

}  // namespace kcf
