// Where each file identifier of a directory lies in its data: the parent entry first, then one
// per listed child, each padded to four bytes. In data blocks (not embedded) an identifier that
// would leave fewer than 16 bytes (but some) at the end of its block takes a 32-byte
// implementation use, so that the next identifier's tag never starts in a block's last 16 bytes.
#pragma once
#include <nt/types.h>

namespace udfa {

struct IdentifierPlace {
  ULONG Offset;  // in the directory's data
  ULONG Bytes;
  bool ImplementationUse;
};

// Places Count identifiers of the given unpadded sizes (each as FileIdentifierBytes answers it
// without an implementation use); Out has Count entries. Answers the directory's bytes.
ULONGLONG PlaceIdentifiers(const ULONG* Sizes, ULONG Count, bool InBlocks, ULONG BlockBytes, IdentifierPlace* Out);

}  // namespace udfa
