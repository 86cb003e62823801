// Small tests on words and bytes.
#include <udf/primitives.h>

#include <bit>

namespace udf {

ULONG CountBits(ULONG Word) { return ULONG(std::popcount(Word)); }

bool IsFilledWith(const void* Bytes, ULONG Length, UCHAR Value) {
  const UCHAR* p = static_cast<const UCHAR*>(Bytes);
  for (ULONG i = 0; i < Length; i++)
    if (p[i] != Value) return false;
  return true;
}

}  // namespace udf
