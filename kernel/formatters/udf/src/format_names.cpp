/*
 * Looks up a format name in a list, ignoring the case of ASCII letters, and copies a name into a
 * caller's buffer, cut to fit and terminated.
 */
#include "udf/format_names.h"

namespace udf {

namespace {

CHAR Upper(CHAR C) { return (C >= 'a' && C <= 'z') ? CHAR(C - 'a' + 'A') : C; }

bool SameName(const CHAR* A, const CHAR* B) {
  for (ULONG i = 0; i < kFormatNameLimit; i++) {
    if (Upper(A[i]) != Upper(B[i])) return false;
    if (!A[i]) return true;
  }
  // Names that agree for kFormatNameLimit characters without ending count as different.
  return false;
}

}  // namespace

bool FormatNameListed(const CHAR* Name, const CHAR* const* Names, ULONG Count) {
  if (!Name) return false;
  for (ULONG i = 0; i < Count; i++)
    if (SameName(Name, Names[i])) return true;
  return false;
}

VOID CopyFormatName(const CHAR* Offered, CHAR* Buffer, ULONG Size) {
  if (!Buffer || !Size) return;
  ULONG i = 0;
  for (; i + 1 < Size && Offered[i]; i++) Buffer[i] = Offered[i];
  Buffer[i] = 0;
}

}  // namespace udf
