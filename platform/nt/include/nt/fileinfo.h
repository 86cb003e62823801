// File access rights, create dispositions and options, attributes, and the file and volume
// information classes with their records. Shared by the Zw file calls and by the I/O requests
// that carry the same classes to file systems.
#pragma once
#include "types.h"

#include <shared/access_rights.h>
#include <shared/file_attributes.h>
#include <shared/file_notify.h>

// File-specific access rights.
#define FILE_READ_DATA 0x0001
// The same bit has one meaning for files and another for directories: 0x0001 reads a file's data
// or lists a directory's entries. The pairs at 0x0002, 0x0004 and 0x0020 work alike.
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_ADD_FILE 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_ADD_SUBDIRECTORY 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_TRAVERSE 0x0020
#define FILE_DELETE_CHILD 0x0040
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
// 0x1FF is the union of the nine file-specific bits, 0x0001 to 0x0100; a new specific right would
// have to widen it.
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
// The file-specific part comes to 0x0089 here, 0x0116 for write and 0x00A0 for execute.
// SYNCHRONIZE is in all three, so the handle can be waited on.
#define FILE_GENERIC_READ \
  (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
#define FILE_GENERIC_WRITE                                                                  \
  (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA |        \
   FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE \
  (STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)

// Share access.
#define FILE_SHARE_VALID_FLAGS 0x00000007

// Create dispositions.
#define FILE_SUPERSEDE 0x00000000
// Dispositions are plain numbers, not bits: one is chosen per create, and they must not be
// combined with OR.
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE 0x00000004
#define FILE_OVERWRITE_IF 0x00000005
// The highest disposition, for range checks; it has to follow the list if that grows.
#define FILE_MAXIMUM_DISPOSITION 0x00000005

// Create options.
#define FILE_DIRECTORY_FILE 0x00000001
// Options are bits and may be combined, though some pairs contradict each other, such as
// FILE_DIRECTORY_FILE with FILE_NON_DIRECTORY_FILE, or the two synchronous modes.
#define FILE_WRITE_THROUGH 0x00000002
#define FILE_SEQUENTIAL_ONLY 0x00000004
#define FILE_NO_INTERMEDIATE_BUFFERING 0x00000008
#define FILE_SYNCHRONOUS_IO_ALERT 0x00000010
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040
#define FILE_CREATE_TREE_CONNECTION 0x00000080
#define FILE_COMPLETE_IF_OPLOCKED 0x00000100
#define FILE_NO_EA_KNOWLEDGE 0x00000200
#define FILE_RANDOM_ACCESS 0x00000800
#define FILE_DELETE_ON_CLOSE 0x00001000
#define FILE_OPEN_BY_FILE_ID 0x00002000
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#define FILE_NO_COMPRESSION 0x00008000
#define FILE_OPEN_REPARSE_POINT 0x00200000
#define FILE_OPEN_NO_RECALL 0x00400000
#define FILE_OPEN_FOR_FREE_SPACE_QUERY 0x00800000
// Options fill the low 24 bits because a create request carries the disposition in the top byte of
// the same ULONG: FILE_OPEN_IF with FILE_DIRECTORY_FILE becomes 0x03000001. The mask also lets
// through bits that have no name above, such as 0x00000400.
#define FILE_VALID_OPTION_FLAGS 0x00FFFFFF

// IO_STATUS_BLOCK.Information after a create.
#define FILE_SUPERSEDED 0x00000000
// Results have a numbering of their own: FILE_OVERWRITTEN is 3 while the disposition
// FILE_OVERWRITE is 4, so a disposition cannot be returned as the result.
#define FILE_OPENED 0x00000001
#define FILE_CREATED 0x00000002
#define FILE_OVERWRITTEN 0x00000003
#define FILE_EXISTS 0x00000004
#define FILE_DOES_NOT_EXIST 0x00000005

// ByteOffset values of read and write requests.
#define FILE_WRITE_TO_END_OF_FILE 0xFFFFFFFF
// Goes in the offset's low part with a high part of -1, which keeps it apart from a real offset of
// 0xFFFFFFFE, just under 4 GB.
#define FILE_USE_FILE_POINTER_POSITION 0xFFFFFFFE

// File attributes a file system keeps and may set.
#define FILE_ATTRIBUTE_VALID_FLAGS 0x00007FB7
// A subset of the valid flags. The directory attribute, 0x10, is in the first mask but not in this
// one: it can be reported but not set.
#define FILE_ATTRIBUTE_VALID_SET_FLAGS 0x000031A7

enum FILE_INFORMATION_CLASS {
  // The numbers are the contract between callers and file systems, and each class decides which
  // record the buffer holds. Existing values must not move.
  FileDirectoryInformation = 1,
  FileFullDirectoryInformation = 2,
  FileBothDirectoryInformation = 3,
  FileBasicInformation = 4,
  FileStandardInformation = 5,
  FileInternalInformation = 6,
  FileEaInformation = 7,
  FileAccessInformation = 8,
  FileNameInformation = 9,
  FileRenameInformation = 10,
  FileLinkInformation = 11,
  FileNamesInformation = 12,
  FileDispositionInformation = 13,
  FilePositionInformation = 14,
  FileFullEaInformation = 15,
  FileModeInformation = 16,
  FileAlignmentInformation = 17,
  FileAllInformation = 18,
  FileAllocationInformation = 19,
  FileEndOfFileInformation = 20,
  FileAlternateNameInformation = 21,
  FileStreamInformation = 22,
  FilePipeInformation = 23,
  FilePipeLocalInformation = 24,
  FilePipeRemoteInformation = 25,
  FileMailslotQueryInformation = 26,
  FileMailslotSetInformation = 27,
  FileCompressionInformation = 28,
  FileObjectIdInformation = 29,
  FileCompletionInformation = 30,
  FileMoveClusterInformation = 31,
  FileQuotaInformation = 32,
  FileReparsePointInformation = 33,
  FileNetworkOpenInformation = 34,
  FileAttributeTagInformation = 35,
  FileTrackingInformation = 36,
  FileIdBothDirectoryInformation = 37,
  FileIdFullDirectoryInformation = 38,
  // One past the last class, 39 here, so a valid class is above 0 and below this.
  FileMaximumInformation
};
typedef FILE_INFORMATION_CLASS* PFILE_INFORMATION_CLASS;

enum FS_INFORMATION_CLASS {
  FileFsVolumeInformation = 1,
  FileFsLabelInformation = 2,
  FileFsSizeInformation = 3,
  FileFsDeviceInformation = 4,
  FileFsAttributeInformation = 5,
  FileFsControlInformation = 6,
  FileFsFullSizeInformation = 7,
  FileFsObjectIdInformation = 8,
  // Likewise one past the last, 9 here.
  FileFsMaximumInformation
};
typedef FS_INFORMATION_CLASS* PFS_INFORMATION_CLASS;

// The records below keep the i386 natural layout (8-byte members on 4-byte boundaries).
struct FILE_BASIC_INFORMATION {
  // Times count 100 ns units from the start of 1601, so 10,000,000 is one second. In a set request
  // a zero time leaves the stored one alone.
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
};
typedef FILE_BASIC_INFORMATION* PFILE_BASIC_INFORMATION;

struct FILE_STANDARD_INFORMATION {
  // Space reserved on the volume, as opposed to EndOfFile, the length in bytes: with 4096-byte
  // units a 100-byte file usually shows 4096 and 100.
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
typedef FILE_STANDARD_INFORMATION* PFILE_STANDARD_INFORMATION;

struct FILE_INTERNAL_INFORMATION {
  LARGE_INTEGER IndexNumber;
};
typedef FILE_INTERNAL_INFORMATION* PFILE_INTERNAL_INFORMATION;

struct FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
};
typedef FILE_POSITION_INFORMATION* PFILE_POSITION_INFORMATION;

struct FILE_END_OF_FILE_INFORMATION {
  // Setting it lower cuts the file; setting it higher extends it.
  LARGE_INTEGER EndOfFile;
};
typedef FILE_END_OF_FILE_INFORMATION* PFILE_END_OF_FILE_INFORMATION;

struct FILE_ALLOCATION_INFORMATION {
  LARGE_INTEGER AllocationSize;
};
typedef FILE_ALLOCATION_INFORMATION* PFILE_ALLOCATION_INFORMATION;

struct FILE_DISPOSITION_INFORMATION {
  // TRUE only marks the file, which goes when its last handle closes; FALSE takes the mark back.
  BOOLEAN DeleteFile;
};
typedef FILE_DISPOSITION_INFORMATION* PFILE_DISPOSITION_INFORMATION;

struct FILE_RENAME_INFORMATION {
  BOOLEAN ReplaceIfExists;
  // Pointer-sized, so the fields after it sit at different offsets in 32-bit and 64-bit builds.
  HANDLE RootDirectory;
  ULONG FileNameLength;  // bytes
  // The first character of a name that runs on past the record. Size the buffer as the offset of
  // FileName plus FileNameLength, and do not count on a terminator: "a.txt" is 10 bytes.
  WCHAR FileName[1];
};
typedef FILE_RENAME_INFORMATION* PFILE_RENAME_INFORMATION;

struct FILE_NAME_INFORMATION {
  ULONG FileNameLength;  // bytes
  WCHAR FileName[1];
};
typedef FILE_NAME_INFORMATION* PFILE_NAME_INFORMATION;

struct FILE_NETWORK_OPEN_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG FileAttributes;
};
typedef FILE_NETWORK_OPEN_INFORMATION* PFILE_NETWORK_OPEN_INFORMATION;

struct FILE_ATTRIBUTE_TAG_INFORMATION {
  ULONG FileAttributes;
  // Has meaning only when FileAttributes marks the file as a reparse point.
  ULONG ReparseTag;
};
typedef FILE_ATTRIBUTE_TAG_INFORMATION* PFILE_ATTRIBUTE_TAG_INFORMATION;

// Directory entries; NextEntryOffset chains them within one buffer (0 ends the chain).
struct FILE_DIRECTORY_INFORMATION {
  // Counted from the start of this entry, not of the buffer. Entries start on 8-byte boundaries:
  // the name begins at 64, so a 5-character name ends at 74 and the next entry follows at 80.
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
typedef FILE_DIRECTORY_INFORMATION* PFILE_DIRECTORY_INFORMATION;

struct FILE_FULL_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  // Sits between the length and the name, so the name starts at 68 here instead of 64; everything
  // before it matches FILE_DIRECTORY_INFORMATION.
  ULONG EaSize;
  WCHAR FileName[1];
};
typedef FILE_FULL_DIR_INFORMATION* PFILE_FULL_DIR_INFORMATION;

struct FILE_BOTH_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  ULONG EaSize;
  CHAR ShortNameLength;  // bytes
  // Room for an 8.3 name: 8 + 1 + 3 characters, 24 bytes. A full one leaves no space for a
  // terminator, so ShortNameLength must be used.
  WCHAR ShortName[12];
  // Starts at 94, straight after ShortName; sizeof includes this first character and padding, so
  // it is no measure of where the name begins.
  WCHAR FileName[1];
};
typedef FILE_BOTH_DIR_INFORMATION* PFILE_BOTH_DIR_INFORMATION;

// The two classes above with the file's 64-bit id before the name; the id keeps its 8-byte
// place on both widths.
struct FILE_ID_BOTH_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  ULONG EaSize;
  CHAR ShortNameLength;  // bytes
  WCHAR ShortName[12];
  // ShortName ends at 94, so the alignment puts the id at 96 and the name at 104.
  alignas(8) LARGE_INTEGER FileId;
  WCHAR FileName[1];
};
// Holds the shared front part in step with FILE_BOTH_DIR_INFORMATION, so code may fill both the
// same way up to the short name.
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, ShortName) == offsetof(FILE_BOTH_DIR_INFORMATION, ShortName));
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) == 104);

struct FILE_ID_FULL_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  ULONG EaSize;
  // EaSize ends at 68; the id moves up to 72 and the name to 80.
  alignas(8) LARGE_INTEGER FileId;
  WCHAR FileName[1];
};
static_assert(offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) == 80);

struct FILE_NAMES_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  ULONG FileNameLength;
  // Only 12 bytes come before the name, so a listing that needs nothing else fits more entries in
  // a buffer.
  WCHAR FileName[1];
};
typedef FILE_NAMES_INFORMATION* PFILE_NAMES_INFORMATION;

struct FILE_FS_VOLUME_INFORMATION {
  LARGE_INTEGER VolumeCreationTime;
  ULONG VolumeSerialNumber;
  ULONG VolumeLabelLength;  // bytes
  BOOLEAN SupportsObjects;
  // Starts at 18, since the one-byte SupportsObjects is at 16 and a WCHAR needs an even offset.
  WCHAR VolumeLabel[1];
};
typedef FILE_FS_VOLUME_INFORMATION* PFILE_FS_VOLUME_INFORMATION;

struct FILE_FS_SIZE_INFORMATION {
  // Counted in allocation units, not bytes: 1000 units of 8 sectors of 512 bytes make 4,096,000
  // bytes.
  LARGE_INTEGER TotalAllocationUnits;
  LARGE_INTEGER AvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};
typedef FILE_FS_SIZE_INFORMATION* PFILE_FS_SIZE_INFORMATION;

struct FILE_FS_FULL_SIZE_INFORMATION {
  LARGE_INTEGER TotalAllocationUnits;
  // What this caller may still use, which a quota can hold below the volume's actual free space.
  LARGE_INTEGER CallerAvailableAllocationUnits;
  LARGE_INTEGER ActualAvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};
typedef FILE_FS_FULL_SIZE_INFORMATION* PFILE_FS_FULL_SIZE_INFORMATION;

// Bits for FileSystemAttributes in FILE_FS_ATTRIBUTE_INFORMATION.
#define FILE_CASE_SENSITIVE_SEARCH 0x00000001
#define FILE_CASE_PRESERVED_NAMES 0x00000002
#define FILE_UNICODE_ON_DISK 0x00000004
#define FILE_PERSISTENT_ACLS 0x00000008
#define FILE_READ_ONLY_VOLUME 0x00080000

struct FILE_FS_ATTRIBUTE_INFORMATION {
  ULONG FileSystemAttributes;
  // Counts characters, while the length after it counts bytes.
  LONG MaximumComponentNameLength;
  ULONG FileSystemNameLength;  // bytes
  WCHAR FileSystemName[1];
};
typedef FILE_FS_ATTRIBUTE_INFORMATION* PFILE_FS_ATTRIBUTE_INFORMATION;

