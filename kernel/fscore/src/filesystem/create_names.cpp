// The name rules of a create: double leading backslashes, trailing backslashes, relative
// names, and the components no formatter is ever asked about (empty, ".", "..", control
// characters, wildcards, more than a component's length).
#include "filesystem/fs_request.h"

namespace {

// Turns the name in a create's file object into one full path from the volume root, refusing
// components that cannot be names. NormalizeFileNames tidies the backslashes, puts the related
// directory's name in front where there is one, and has RemainingNameIsValid check the part that
// was added, piece by piece through IsBadComponent. The results travel in FileName, two context
// flags and OwnedName. IsValidFullName applies the same component check to a name that is already
// full.
constexpr USHORT MAX_FULL_NAME_BYTES = 0xFFFF - 1;
constexpr WCHAR FIRST_PRINTABLE = 0x20;
constexpr WCHAR BACKSLASH = u'\\';

BOOLEAN StartsWithTwoBackslashes(const UNICODE_STRING& N) {
  return N.Length > sizeof(WCHAR) && N.Buffer[0] == BACKSLASH && N.Buffer[1] == BACKSLASH;
}

VOID DropFirstChar(UNICODE_STRING* N) {
  // The two ranges overlap, so this has to be a move and not a copy.
  RtlMoveMemory(N->Buffer, N->Buffer + 1, N->Length - sizeof(WCHAR));
  N->Length -= sizeof(WCHAR);
}

BOOLEAN IsBadComponent(const WCHAR* P, ULONG Chars) {
  if (Chars == 0 || Chars > LONG_NAME_CHARS) return TRUE;
  if (P[0] == u'.' && (Chars == 1 || (Chars == 2 && P[1] == u'.'))) return TRUE;
  for (ULONG i = 0; i < Chars; ++i)
    if (P[i] < FIRST_PRINTABLE || P[i] == u'|') return TRUE;
  UNICODE_STRING c{static_cast<USHORT>(Chars * sizeof(WCHAR)), static_cast<USHORT>(Chars * sizeof(WCHAR)),
                   const_cast<PWSTR>(P)};
  return FsRtlDoesNameContainWildCards(&c);
}

// Every component after the volume root (or the related directory) must be a name.
BOOLEAN RemainingNameIsValid(const WCHAR* P, ULONG Chars) {
  if (Chars == 0) return TRUE;
  ULONG start = 0;
  // Running to i == Chars closes the last component too; i is tested first, so P[Chars] is not
  // read.
  for (ULONG i = 0; i <= Chars; ++i) {
    if (i == Chars || P[i] == BACKSLASH) {
      if (IsBadComponent(P + start, i - start)) return FALSE;
      start = i + 1;
    }
  }
  return TRUE;
}

}  // namespace

USHORT FinalNameOffsetOf(const WCHAR* Name, USHORT Bytes) {
  // For \a\bc (10 bytes) the walk stops at 3 characters and returns 6, the byte offset of bc;
  // without a backslash it returns 0.
  USHORT last = Bytes / sizeof(WCHAR);
  while (last > 0 && Name[last - 1] != u'\\') --last;
  return static_cast<USHORT>(last * sizeof(WCHAR));
}

BOOLEAN IsValidFullName(const UNICODE_STRING& Name) {
  ULONG chars = Name.Length / sizeof(WCHAR);
  if (chars < 2 || Name.Buffer[0] != BACKSLASH) return FALSE;
  return RemainingNameIsValid(Name.Buffer + 1, chars - 1);
}

NTSTATUS NormalizeFileNames(IrpContext* C, PFILE_OBJECT File, TYPE_OF_OPEN RelatedKind,
                            BOOLEAN RelatedIsRoot, PWSTR* OwnedName) {
  UNICODE_STRING* name = &File->FileName;
  // A second pass with the same context must not put the related name in front again.
  if (C->Flags & IRP_CONTEXT_FULL_NAME) return STATUS_SUCCESS;
  if (StartsWithTwoBackslashes(*name)) {
    DropFirstChar(name);
    if (StartsWithTwoBackslashes(*name)) return STATUS_OBJECT_NAME_INVALID;
  }
  USHORT chars = name->Length / sizeof(WCHAR);
  // A lone backslash is the root and stays, unless the open is relative, where it shrinks to
  // nothing.
  if ((chars > 1 || (chars == 1 && File->RelatedFileObject)) && name->Buffer[chars - 1] == BACKSLASH) {
    name->Length -= sizeof(WCHAR);
    C->Flags |= IRP_CONTEXT_TRAIL_BACKSLASH;
  }
  ULONG remainingStart = 0;
  if (File->RelatedFileObject) {
    if ((name->Length && RelatedKind != UserDirectoryOpen) ||
        (name->Length && name->Buffer[0] == BACKSLASH))
      return STATUS_INVALID_PARAMETER;
    const UNICODE_STRING& related = File->RelatedFileObject->FileName;
    ULONG separator = (name->Length && !RelatedIsRoot) ? sizeof(WCHAR) : 0;
    // For \docs and a.txt this is 10 + 2 + 10 = 22 bytes, checked from character 6 on. It is
    // summed as a ULONG so that the limit is tested before the narrowing to USHORT.
    ULONG full = related.Length + separator + name->Length;
    if (full > MAX_FULL_NAME_BYTES) return STATUS_INVALID_PARAMETER;
    if (name->Length) {
      auto* buffer = static_cast<PWSTR>(FsRtlAllocatePoolWithTag(PagedPool, full, TAG_NAME_BUFFER));
      RtlCopyMemory(buffer, related.Buffer, related.Length);
      if (separator) buffer[related.Length / sizeof(WCHAR)] = BACKSLASH;
      RtlCopyMemory(reinterpret_cast<PUCHAR>(buffer) + related.Length + separator, name->Buffer,
                    name->Length);
      remainingStart = (related.Length + separator) / sizeof(WCHAR);
      // The I/O manager keeps the old buffer; the new one belongs to the open (OwnedName).
      *OwnedName = buffer;
      name->Buffer = buffer;
      name->Length = name->MaximumLength = static_cast<USHORT>(full);
    }
  } else if (name->Length) {
    if (name->Buffer[0] != BACKSLASH) return STATUS_INVALID_PARAMETER;
    remainingStart = 1;
  }
  // This refusal can come after OwnedName was set, so the caller has to look at OwnedName on
  // failure too.
  ULONG total = name->Length / sizeof(WCHAR);
  if (total > remainingStart &&
      !RemainingNameIsValid(name->Buffer + remainingStart, total - remainingStart))
    return STATUS_OBJECT_NAME_INVALID;
  C->Flags |= IRP_CONTEXT_FULL_NAME;
  return STATUS_SUCCESS;
}
