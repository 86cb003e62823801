// The hooks on the drive's slots: its status while the image is presented, its dismount, and
// on the second pass of the mount walk the create, label and file-system slots that write the
// image before the first file and name the blank volume until then.
#pragma once
#include <fscore/drive_table.h>

namespace bmfs {

ULONGLONG BmfsGetDriveStatus(DRIVE Drive, ULONG* Status2);
ULONG BmfsUnmount(DRIVE Drive, ULONG Flags);
DRIVE_FILE BmfsCreate(DRIVE Drive, PathRecord* Path, LONG Time);
BOOLEAN BmfsCreateDir(DRIVE Drive, PathRecord* Path, LONG Time);
VOID BmfsGetMediaInfo(DRIVE Drive, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName,
                      ULONG FormatNameSize);
BOOLEAN BmfsGetFileSystemInformation(DRIVE Drive, FileSystemInformation* Out);

// Writes the image to the disc and stops presenting it; true when every block reached it.
bool FormatBlankDisc(DRIVE Drive);

}  // namespace bmfs
