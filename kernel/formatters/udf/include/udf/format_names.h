// The format names a UDF formatter offers and accepts in a format request: compared ignoring
// ASCII case, never read past a bound, and the one name each formatter offers copied out.
#pragma once
#include <nt/types.h>

namespace udf {

// Longer than any format name: a requested name is never read further than this.
constexpr ULONG kFormatNameLimit = 32;

// True when Name (not null) equals one of the Count names, ignoring case; a name without a
// terminator within kFormatNameLimit characters equals none.
bool FormatNameListed(const CHAR* Name, const CHAR* const* Names, ULONG Count);

template <ULONG N>
bool FormatNameListed(const CHAR* Name, const CHAR* const (&Names)[N]) {
  return FormatNameListed(Name, Names, N);
}

// The record's GetFormatName: Offered copied into Buffer, cut to Size - 1 characters and always
// terminated; nothing when Buffer is null or Size is 0.
VOID CopyFormatName(const CHAR* Offered, CHAR* Buffer, ULONG Size);

}  // namespace udf
