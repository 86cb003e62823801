// Small tests on names.
#include <udf/names.h>
#include <udf/primitives.h>

namespace udf {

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
