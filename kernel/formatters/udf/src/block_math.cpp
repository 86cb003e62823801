// Block arithmetic on every read and write path: a mask or shift for the power-of-two block
// sizes, a true division for the rest. A block size of 0 (a malformed descriptor) answers 0.
#include <udf/primitives.h>

#include <bit>

namespace udf {

namespace {
bool IsPowerOfTwo(ULONG Size) { return Size && !(Size & (Size - 1)); }
}  // namespace

ULONG RoundDownToBlock(ULONG Bytes, ULONG BlockSize) {
  if (!BlockSize) return 0;
  return IsPowerOfTwo(BlockSize) ? Bytes & ~(BlockSize - 1) : Bytes - Bytes % BlockSize;
}

ULONG RoundUpToBlock(ULONG Bytes, ULONG BlockSize) { return RoundDownToBlock(Bytes + BlockSize - 1, BlockSize); }

Quotient32 DivideByBlock(ULONG Bytes, ULONG BlockSize) {
  if (!BlockSize) return {0, 0};
  if (IsPowerOfTwo(BlockSize)) return {Bytes >> std::countr_zero(BlockSize), Bytes & (BlockSize - 1)};
  return {Bytes / BlockSize, Bytes % BlockSize};
}

// Computed from quotient and remainder so that byte counts near 4 GiB do not wrap.
ULONG DivideByBlockRoundUp(ULONG Bytes, ULONG BlockSize) {
  Quotient32 q = DivideByBlock(Bytes, BlockSize);
  return q.Quotient + (q.Remainder ? 1 : 0);
}

ULONGLONG RoundDownToBlock64(ULONGLONG Bytes, ULONG BlockSize) {
  if (!BlockSize) return 0;
  return IsPowerOfTwo(BlockSize) ? Bytes & ~ULONGLONG(BlockSize - 1) : Bytes - Bytes % BlockSize;
}

ULONGLONG RoundUpToBlock64(ULONGLONG Bytes, ULONG BlockSize) {
  return RoundDownToBlock64(Bytes + BlockSize - 1, BlockSize);
}

Quotient64 DivideByBlock64(ULONGLONG Bytes, ULONG BlockSize) {
  if (!BlockSize) return {0, 0};
  if (IsPowerOfTwo(BlockSize)) return {Bytes >> std::countr_zero(BlockSize), ULONG(Bytes & (BlockSize - 1))};
  return {Bytes / BlockSize, ULONG(Bytes % BlockSize)};
}

ULONGLONG DivideByBlockRoundUp64(ULONGLONG Bytes, ULONG BlockSize) {
  Quotient64 q = DivideByBlock64(Bytes, BlockSize);
  return q.Quotient + (q.Remainder ? 1 : 0);
}

}  // namespace udf
