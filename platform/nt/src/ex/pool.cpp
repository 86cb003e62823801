// Executive pool: tagged allocations with counts per tag and failure injection.
#include <nt/ex.h>
#include <nt/ke.h>
#include <nt/testhooks.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// Puts a 16-byte header before each block, from which a free verifies the pointer and the tag and
// lowers the tag's count. One lock guards the counts and the failure settings; malloc and free run
// outside it. The pool type is recorded but does not change where the memory comes from.
constexpr ULONG kPoolMagic = 0x4C4F4F50;  // "POOL"

struct PoolHeader {
  ULONG Magic;
  ULONG Tag;
  ULONG Size;
  ULONG Type;
};
static_assert(sizeof(PoolHeader) == 16);

struct PoolState {
  std::mutex Lock;
  std::map<ULONG, LONG> Outstanding;
  ULONG FailTag = 0;
  LONG FailCountdown = 0;
};

// Never deleted, so blocks freed during static destruction still find it.
PoolState& State() {
  static PoolState* s = new PoolState;
  return *s;
}

}  // namespace

NTKERNELAPI PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  PoolState& s = State();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    // With a countdown of 3, two matching requests pass and the third fails, after which injection
    // is off. A FailTag of 0 matches every request.
    if (s.FailCountdown > 0 && (s.FailTag == 0 || s.FailTag == Tag) && --s.FailCountdown == 0)
      return nullptr;
  }
  if (NumberOfBytes > 0x7FFFFFFF - sizeof(PoolHeader)) return nullptr;
  auto* h = static_cast<PoolHeader*>(std::malloc(sizeof(PoolHeader) + NumberOfBytes));
  if (!h) return nullptr;
  *h = {kPoolMagic, Tag, static_cast<ULONG>(NumberOfBytes), static_cast<ULONG>(PoolType)};
  std::lock_guard<std::mutex> g(s.Lock);
  ++s.Outstanding[Tag];
  return h + 1;
}

NTKERNELAPI PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, TAG4('N', 'o', 'n', 'e'));
}

NTKERNELAPI VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
  if (!P) KeBugCheckEx(0xC2 /* BAD_POOL_CALLER */, 0x46, 0, 0, 0);
  auto* h = static_cast<PoolHeader*>(P) - 1;
  // A Tag of 0, as ExFreePool passes, skips the tag comparison.
  if (h->Magic != kPoolMagic || (Tag != 0 && h->Tag != Tag))
    KeBugCheckEx(0xC2 /* BAD_POOL_CALLER */, 0x07, reinterpret_cast<ULONG_PTR>(P), h->Tag, Tag);
  PoolState& s = State();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    --s.Outstanding[h->Tag];
  }
  h->Magic = 0;
  std::free(h);
}

NTKERNELAPI VOID ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }

NTKERNELAPI VOID NtPoolFailAfter(ULONG Tag, LONG Countdown) {
  PoolState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.FailTag = Tag;
  s.FailCountdown = Countdown;
}

NTKERNELAPI LONG NtPoolOutstanding(ULONG Tag) {
  PoolState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  // Looks before indexing, since operator[] would add an entry for an unseen tag.
  if (Tag != 0) return s.Outstanding.count(Tag) ? s.Outstanding[Tag] : 0;
  LONG n = 0;
  for (auto& [t, c] : s.Outstanding) n += c;
  return n;
}
