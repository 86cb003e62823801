// Small tests on words, bytes and names.
#include <udf/names.h>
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

namespace {
constexpr char16_t kNonAllocatableSpace[] = u"Non-Allocatable Space";
constexpr char16_t kNonAllocatableList[] = u"Non-Allocatable List";

bool SameText(const WCHAR* A, const char16_t* B) {
  for (; *A && *A == *B; A++, B++) {
  }
  return *A == *B;
}
}  // namespace

// The file that holds the unusable blocks, under either of its two names, case-sensitive.
bool IsNonAllocatableName(const WCHAR* Name) {
  return Name && (SameText(Name, kNonAllocatableSpace) || SameText(Name, kNonAllocatableList));
}

bool NameListsEqual(const WCHAR* const* A, const WCHAR* const* B) {
  for (; *A && *B; A++, B++)
    if (!CompareNames(*A, *B)) return false;
  return !*A && !*B;
}

}  // namespace udf
