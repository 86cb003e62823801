// The ".KCF" byte scrambler.
#include <runtime/kcf.h>

namespace {

// Scrambling and descrambling must share this seed; changing it makes data scrambled earlier
// unreadable.
constexpr UCHAR StoredSeed[8] = {'V', 'k', '3', '#', 'L', 'q', '9', 'w'};
// Where each bit of a position lands in its mixing value.
constexpr UCHAR PositionBitMap[8] = {3, 6, 0, 5, 1, 7, 2, 4};

UCHAR RotateLeft(UCHAR v, unsigned n) {
  n &= 7;
  // Masking the right shift makes a turn of 0 return v itself. 0x81 turned by 1 gives 0x03.
  return static_cast<UCHAR>((v << n) | (v >> ((8 - n) & 7)));
}
UCHAR RotateRight(UCHAR v, unsigned n) { return RotateLeft(v, 8 - (n & 7)); }

// Each key byte folds all eight seed bytes, starting at a different one.
void DeriveKey(const UCHAR* seed, UCHAR key[9]) {
  for (unsigned i = 0; i < 8; i++) {
    UCHAR acc = 0;
    for (unsigned j = 0; j < 8; j++) {
      acc = static_cast<UCHAR>(RotateLeft(acc, 3) ^ seed[(i + j) & 7]);
      // The multiplier is odd, so distinct bytes stay distinct.
      acc = static_cast<UCHAR>(acc * 0x9D);
    }
    key[i] = acc;
  }
  key[8] = 0;
}

// Only the low byte counts, so the pattern repeats every 256 positions. Position 5 sets bits 3 and
// 0, giving 9.
UCHAR PositionMix(ULONG position) {
  UCHAR p = static_cast<UCHAR>(position & 0xFF);
  UCHAR q = 0;
  for (unsigned bit = 0; bit < 8; bit++)
    if (p & (1u << bit)) q = static_cast<UCHAR>(q | (1u << PositionBitMap[bit]));
  return q;
}

UCHAR Transform(const UCHAR* seed, PUCHAR buffer, ULONG length, bool scramble) {
  UCHAR key[9];
  DeriveKey(seed, key);
  // Such a seed is refused before the buffer is touched.
  if (key[0] == 0) return 0;
  for (ULONG i = 0; i < length; i++) {
    UCHAR q = PositionMix(i);
    UCHAR mask = static_cast<UCHAR>(key[q & 7] ^ q);
    UCHAR add = key[(q >> 3) & 7];
    // The turn stays within 1 to 7. At position 1, q is 8: mask is key[0] ^ 8, add is key[1] and
    // turn is 2.
    unsigned turn = 1 + q % 7;
    // Descrambling undoes the three steps in reverse order, so both branches must change together.
    if (scramble)
      buffer[i] = static_cast<UCHAR>(RotateLeft(buffer[i] ^ mask, turn) + add);
    else
      buffer[i] = static_cast<UCHAR>(RotateRight(static_cast<UCHAR>(buffer[i] - add), turn) ^ mask);
  }
  return 1;
}

}  // namespace

UCHAR KcfDescramble(PUCHAR buffer, ULONG length) {
  if (buffer == nullptr && length != 0) return 0;
  return Transform(StoredSeed, buffer, length, false);
}

UCHAR KcfScramble(PUCHAR buffer, ULONG length) {
  if (buffer == nullptr && length != 0) return 0;
  return Transform(StoredSeed, buffer, length, true);
}

// The seed must hold eight readable bytes.
UCHAR KcfTransformWithSeed(const UCHAR* seed, PUCHAR buffer, ULONG length, UCHAR scramble) {
  if (seed == nullptr || (buffer == nullptr && length != 0)) return 0;
  return Transform(seed, buffer, length, scramble != 0);
}
