// memcmp of the runtime library: the sign of the first difference only.
#include <runtime/memory.h>

namespace Rtl {

LONG memcmp(const void* a, const void* b, ULONG length) {
  const UCHAR* pa = static_cast<const UCHAR*>(a);
  const UCHAR* pb = static_cast<const UCHAR*>(b);
  for (ULONG i = 0; i < length; i++)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

}  // namespace Rtl
