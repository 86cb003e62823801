// Bounded copies of the texts in command packets: a packet's field need not be terminated, so
// every copy stops at the end of its field and always leaves a terminator within it.
#pragma once
#include <nt/types.h>

// Copies at most Size - 1 characters of From (which may be unterminated within FromSize) and
// terminates To. Size and FromSize count characters.
template <typename To, typename From>
VOID CopyFieldText(To* Target, ULONG Size, const From* Source, ULONG FromSize) {
  if (!Size) return;
  ULONG n = 0;
  for (; Source && n + 1 < Size && n < FromSize && Source[n]; ++n) {
    // Narrowing keeps plain ASCII; anything else reads as "?".
    if constexpr (sizeof(To) < sizeof(From))
      Target[n] = Source[n] < 0x80 ? static_cast<To>(Source[n]) : static_cast<To>('?');
    else
      Target[n] = static_cast<To>(static_cast<UCHAR>(Source[n]));
  }
  Target[n] = 0;
}

template <typename To, typename From, ULONG N, ULONG M>
VOID CopyFieldText(To (&Target)[N], const From (&Source)[M]) {
  CopyFieldText(Target, N, Source, M);
}
