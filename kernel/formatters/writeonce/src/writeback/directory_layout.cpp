/*
 * Lays a directory's identifiers end to end in one pass, so padding one shifts all later offsets.
 */
#include "writeback/directory_layout.h"

#include <udf/builders/entry_builders.h>

namespace udfa {

ULONGLONG PlaceIdentifiers(const ULONG* Sizes, ULONG Count, bool InBlocks, ULONG BlockBytes, IdentifierPlace* Out) {
  ULONGLONG at = 0;
  for (ULONG i = 0; i < Count; i++) {
    // With 2048-byte blocks, 40 bytes at 2000 would leave 8, so it takes 72 and the next starts at
    // 2072.
    const bool pad = InBlocks && udf::NeedsBlockEndPadding(at, Sizes[i], BlockBytes);
    const ULONG bytes = Sizes[i] + (pad ? udf::kIdentifierImplementationUseBytes : 0);
    Out[i] = IdentifierPlace{ULONG(at), bytes, pad};
    at += bytes;
  }
  return at;
}

}  // namespace udfa
