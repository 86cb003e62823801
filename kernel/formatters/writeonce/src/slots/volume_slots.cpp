// What the volume tells the core and user mode about itself: its label and format name, its
// space on a medium that only grows, and the file-system record.
#include <udf/volume_reports.h>

#include "slots/slot_entries.h"

namespace udfa {

namespace {
constexpr char kFileSystemType[] = "UDF";
// Blocks kept out of what the volume reports as remaining.
constexpr ULONGLONG kRemainingMarginBlocks = 64;

struct FormatName {
  USHORT Revision;
  const char* Name;
};
constexpr FormatName kFormatNames[] = {
    {0x150, "UDF 1.50"}, {0x200, "UDF2.00"}, {0x201, "UDF2.01"}, {0x250, "UDF2.50"}, {0x260, "UDF2.60"},
};

const char* FormatNameOf(USHORT Revision) {
  for (const FormatName& f : kFormatNames)
    if (f.Revision == Revision) return f.Name;
  return kFileSystemType;
}
}  // namespace

VOID UdfaGetMediaInfo(DRIVE Drive, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName,
                      ULONG FormatNameSize) {
  UdfaVolume* volume = EnterSlot(Drive);
  if (!volume) return;
  udf::ReportRootInfo(*volume->Nodes, Value, Label, LabelSize);
  udf::CopyFormatName(FormatNameOf(volume->Revision), FormatName, FormatNameSize);
}

VOID UdfaGetMediaStats(DRIVE Drive, MediaStats* Out) {
  if (!Out) return;
  *Out = MediaStats{};
  UdfaVolume* volume = EnterSlot(Drive);
  if (!volume) return;
  const ULONGLONG block = volume->Layout.BlockSize;
  const ULONGLONG capacity = ULONGLONG(volume->Layout.Capacity) * block;
  const ULONGLONG free = volume->FreeBytes();
  const ULONGLONG margin = kRemainingMarginBlocks * block;
  const ULONGLONG remaining = free < margin || free - margin > capacity ? 0 : free - margin;
  Out->Capacity = capacity;
  Out->Remaining = remaining;
  Out->Used = capacity - remaining;
}

BOOLEAN UdfaGetFileSystemInformation(DRIVE Drive, FileSystemInformation* Out) {
  UdfaVolume* volume = EnterSlot(Drive);
  if (!volume || !Out) return FALSE;
  udf::StartFileSystemInformation(Out, volume->Revision);
  if (volume->Budget.Views.Metadata.Active) Out->Flags |= FSINFO_METADATA_PARTITION;
  if (volume->Layout.Appendable()) Out->Flags |= FSINFO_APPENDABLE;
  return TRUE;
}

}  // namespace udfa
