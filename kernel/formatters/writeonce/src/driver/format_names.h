// The format names the write-once formatter accepts in a format request and the one it offers.
#pragma once
#include <nt/types.h>

namespace udfa {

// One of the accepted names, ignoring case; no name (null) is accepted as well.
bool IsAcceptedFormatName(const CHAR* Name);
// The record's GetFormatName: "UDF", cut to Size - 1 characters and terminated.
VOID UdfaGetFormatName(ULONG Index, CHAR* Buffer, ULONG Size);

}  // namespace udfa
