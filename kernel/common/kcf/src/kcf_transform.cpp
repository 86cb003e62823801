// The ".KCF" byte scrambler.
#include <kcf/kcf_transform.h>

namespace kcf {
namespace {

constexpr uint8_t StoredSeed[8] = {'V', 'k', '3', '#', 'L', 'q', '9', 'w'};
// Where each bit of a position lands in its mixing value.
constexpr uint8_t PositionBitMap[8] = {3, 6, 0, 5, 1, 7, 2, 4};

uint8_t RotateLeft(uint8_t v, unsigned n) {
  n &= 7;
  return static_cast<uint8_t>((v << n) | (v >> ((8 - n) & 7)));
}
uint8_t RotateRight(uint8_t v, unsigned n) { return RotateLeft(v, 8 - (n & 7)); }

// Each key byte folds all eight seed bytes, starting at a different one.
void DeriveKey(const uint8_t* seed, uint8_t key[9]) {
  for (unsigned i = 0; i < 8; i++) {
    uint8_t acc = 0;
    for (unsigned j = 0; j < 8; j++) {
      acc = static_cast<uint8_t>(RotateLeft(acc, 3) ^ seed[(i + j) & 7]);
      acc = static_cast<uint8_t>(acc * 0x9D);
    }
    key[i] = acc;
  }
  key[8] = 0;
}

uint8_t PositionMix(uint32_t position) {
  uint8_t p = static_cast<uint8_t>(position & 0xFF);
  uint8_t q = 0;
  for (unsigned bit = 0; bit < 8; bit++)
    if (p & (1u << bit)) q = static_cast<uint8_t>(q | (1u << PositionBitMap[bit]));
  return q;
}

bool Transform(const uint8_t* seed, uint8_t* buffer, uint32_t length, bool scramble) {
  uint8_t key[9];
  DeriveKey(seed, key);
  if (key[0] == 0) return false;
  for (uint32_t i = 0; i < length; i++) {
    uint8_t q = PositionMix(i);
    uint8_t mask = static_cast<uint8_t>(key[q & 7] ^ q);
    uint8_t add = key[(q >> 3) & 7];
    unsigned turn = 1 + q % 7;
    if (scramble)
      buffer[i] = static_cast<uint8_t>(RotateLeft(buffer[i] ^ mask, turn) + add);
    else
      buffer[i] = static_cast<uint8_t>(RotateRight(static_cast<uint8_t>(buffer[i] - add), turn) ^ mask);
  }
  return true;
}

}  // namespace

bool Descramble(uint8_t* Buffer, uint32_t Length) {
  if (Buffer == nullptr && Length != 0) return false;
  return Transform(StoredSeed, Buffer, Length, false);
}

bool Scramble(uint8_t* Buffer, uint32_t Length) {
  if (Buffer == nullptr && Length != 0) return false;
  return Transform(StoredSeed, Buffer, Length, true);
}

bool TransformWithSeed(const uint8_t* Seed, uint8_t* Buffer, uint32_t Length, bool Scramble) {
  if (Seed == nullptr || (Buffer == nullptr && Length != 0)) return false;
  return Transform(Seed, Buffer, Length, Scramble);
}

bool HasHeader(const uint8_t* Text, uint32_t Length) {
  if (Text == nullptr || Length < kHeaderLength) return false;
  for (uint32_t i = 0; i < kHeaderLength; i++)
    if (Text[i] != static_cast<uint8_t>(kHeader[i])) return false;
  return true;
}

}  // namespace kcf
