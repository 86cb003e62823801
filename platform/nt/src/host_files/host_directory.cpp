// Directory listings of the C: folder: ZwQueryDirectoryFile and name masks.
#include "host_files/host_file.h"

#include <nt/fsrtl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace nt::hostfs {

namespace {

// A counted string over S, which outlives it; names and masks are far below 32K characters.
UNICODE_STRING Counted(std::u16string& S) {
  const auto bytes = static_cast<USHORT>(S.size() * sizeof(WCHAR));
  return UNICODE_STRING{bytes, bytes, S.data()};
}

}  // namespace

// Stops at the first real entry. A stream that cannot be opened gives false, the same answer as an
// empty directory.
bool DirectoryHasEntries(int DirFd) {
  DIR* dir = OpenDirectoryStream(DirFd);
  if (!dir) return false;
  bool any = false;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
      any = true;
      break;
    }
  }
  ::closedir(dir);
  return any;
}

NTSTATUS ListDirectory(int DirFd, std::vector<DirEntry>* Out) {
  DIR* dir = OpenDirectoryStream(DirFd);
  if (!dir) return StatusFromErrno(errno);
  Out->clear();
  while (dirent* e = ::readdir(dir)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    // An entry removed between readdir and this call is left out and does not fail the whole
    // listing.
    if (::fstatat(DirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;  // host links and specials
    Out->push_back({Widen(e->d_name), e->d_name});
  }
  ::closedir(dir);
  // readdir returns entries in no defined order; sorting on the upcased names gives a stable,
  // case-blind one.
  std::sort(Out->begin(), Out->end(), [](const DirEntry& a, const DirEntry& b) {
    return UpcaseFileName(a.Name) < UpcaseFileName(b.Name);
  });
  return STATUS_SUCCESS;
}

namespace {

struct EntryFacts {
  LONGLONG Creation, Access, Write, Change;
  LONGLONG Size, Allocation;
  ULONG Attributes;
  ULONG Index;
};

// Reads the facts afresh for each record, so sizes and times are those of the query and not of the
// listing. False means the entry is gone or is no longer a plain file or directory.
bool FactsOf(int DirFd, const DirEntry& E, ULONG Index, EntryFacts* F) {
  struct stat st;
  if (::fstatat(DirFd, E.HostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since the check
  // above. If the open fails, the entry is still listed, with attributes taken from its type
  // alone.
  int fd = ::openat(DirFd, E.HostName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  F->Attributes = fd >= 0 ? ReadAttributes(fd, st)
                          : (S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  if (fd >= 0) ::close(fd);
  F->Write = NtTimeOf(st.st_mtim);
  F->Access = NtTimeOf(st.st_atim);
  F->Change = NtTimeOf(st.st_ctim);
  // struct stat carries no creation time, so the earlier of the write and change times stands in
  // for it.
  F->Creation = F->Write < F->Change ? F->Write : F->Change;
  F->Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  // Rounds up to whole 4096-byte units: a size of 5000 gives 8192, and 0 stays 0.
  F->Allocation = (F->Size + 4095) & ~4095LL;
  F->Index = Index;
  return true;
}

// Fixed part of one record and where its name goes.
ULONG NameOffsetOf(FILE_INFORMATION_CLASS Class) {
  switch (Class) {
    case FileDirectoryInformation: return offsetof(FILE_DIRECTORY_INFORMATION, FileName);
    case FileFullDirectoryInformation: return offsetof(FILE_FULL_DIR_INFORMATION, FileName);
    case FileBothDirectoryInformation: return offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
    case FileNamesInformation: return offsetof(FILE_NAMES_INFORMATION, FileName);
    // Zero can mark an unsupported class because no record has its name at offset 0.
    default: return 0;
  }
}

// Fills the fixed fields only. The caller has zeroed them, links the records and copies the name.
// NameBytes is the full name length even when less of the name fits, which tells the reader how
// much is missing.
void WriteRecord(FILE_INFORMATION_CLASS Class, UCHAR* At, const EntryFacts& F, ULONG NameBytes) {
  auto fill = [&](auto* r) {
    r->FileIndex = F.Index;
    r->CreationTime.QuadPart = F.Creation;
    r->LastAccessTime.QuadPart = F.Access;
    r->LastWriteTime.QuadPart = F.Write;
    r->ChangeTime.QuadPart = F.Change;
    r->EndOfFile.QuadPart = F.Size;
    r->AllocationSize.QuadPart = F.Allocation;
    r->FileAttributes = F.Attributes;
    r->FileNameLength = NameBytes;
  };
  switch (Class) {
    case FileDirectoryInformation:
      fill(reinterpret_cast<FILE_DIRECTORY_INFORMATION*>(At));
      break;
    case FileFullDirectoryInformation:
      fill(reinterpret_cast<FILE_FULL_DIR_INFORMATION*>(At));
      break;
    case FileBothDirectoryInformation:
      fill(reinterpret_cast<FILE_BOTH_DIR_INFORMATION*>(At));
      break;
    default: {
      auto* r = reinterpret_cast<FILE_NAMES_INFORMATION*>(At);
      r->FileIndex = F.Index;
      r->FileNameLength = NameBytes;
      break;
    }
  }
}

}  // namespace

}  // namespace nt::hostfs

using namespace nt::hostfs;

NTKERNELAPI NTSTATUS ZwQueryDirectoryFile(HANDLE FileHandle, HANDLE Event,
                                          PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                          PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                          ULONG Length,
                                          FILE_INFORMATION_CLASS FileInformationClass,
                                          BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                          BOOLEAN RestartScan) {
  (void)Event;
  (void)ApcRoutine;
  (void)ApcContext;
  if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
  ULONG nameOffset = NameOffsetOf(FileInformationClass);
  if (!nameOffset) return STATUS_INVALID_INFO_CLASS;
  if (Length < nameOffset) return STATUS_INFO_LENGTH_MISMATCH;
  FileRef ref;
  NTSTATUS s = ref.Open(FileHandle, FILE_LIST_DIRECTORY);
  if (!NT_SUCCESS(s)) return s;
  HostFile* f = ref.Get();
  std::lock_guard<std::mutex> io(f->IoLock);
  {
    std::lock_guard<std::mutex> g(FilesLock());
    if (!f->Node) return STATUS_INVALID_HANDLE;
    if (!f->Node->Directory) return STATUS_INVALID_PARAMETER;
  }
  // The mask is applied once and the matches are kept on the file object. Later calls continue
  // from NextEntry and ignore FileName until RestartScan asks for a new listing.
  bool first = !f->Listing || RestartScan;
  if (first) {
    std::u16string mask = FileName && FileName->Buffer && FileName->Length
                              ? UpcaseFileName(nt::ToU16(FileName))
                              : u"*";
    // Listed into a local vector, so a failure here leaves the previous matches and position as
    // they were.
    std::vector<DirEntry> all;
    s = ListDirectory(f->Fd.Get(), &all);
    if (!NT_SUCCESS(s)) return s;
    f->Entries.clear();
    // Matched as the volumes' file systems match: the same wildcards, the DOS ones included.
    UNICODE_STRING expression = Counted(mask);
    for (auto& e : all) {
      std::u16string upcased = UpcaseFileName(e.Name);
      UNICODE_STRING name = Counted(upcased);
      if (FsRtlIsNameInExpression(&expression, &name, FALSE, nullptr)) f->Entries.push_back(std::move(e));
    }
    f->Listing = true;
    f->NextEntry = 0;
  }
  auto* out = static_cast<UCHAR*>(FileInformation);
  ULONG used = 0, lastRecord = 0;
  bool any = false;
  s = STATUS_SUCCESS;
  while (f->NextEntry < f->Entries.size()) {
    const DirEntry& e = f->Entries[f->NextEntry];
    EntryFacts facts;
    if (!FactsOf(f->Fd.Get(), e, static_cast<ULONG>(f->NextEntry), &facts)) {
      ++f->NextEntry;  // vanished since the listing was taken
      continue;
    }
    // With FileNamesInformation, names start at byte 12: a three-letter name ends at 18, so the
    // next record starts at 24.
    ULONG start = (used + 7) & ~7u;  // records are 8-byte aligned
    ULONG nameBytes = static_cast<ULONG>(e.Name.size() * sizeof(WCHAR));
    // Records after the first go in whole or not at all. NextEntry has not moved yet, so the next
    // call begins with the one that did not fit.
    if (any && (start > Length || Length - start < nameOffset + nameBytes)) break;
    ULONG room = Length - start - nameOffset;
    // Rounded down to whole 16-bit characters: 7 bytes of room take 6 bytes of name.
    ULONG copy = nameBytes < room ? nameBytes : room & ~1u;
    std::memset(out + start, 0, nameOffset);
    WriteRecord(FileInformationClass, out + start, facts, nameBytes);
    std::memcpy(out + start + nameOffset, e.Name.data(), copy);
    // NextEntryOffset is the first field of each record, so it can be written without knowing the
    // class. It is set once a following record exists; the last one keeps the zero from memset.
    if (any) *reinterpret_cast<ULONG*>(out + lastRecord) = start - lastRecord;
    lastRecord = start;
    used = start + nameOffset + copy;
    any = true;
    ++f->NextEntry;
    // A truncated entry counts as delivered: NextEntry has already moved past it, so the next call
    // does not repeat it.
    if (copy < nameBytes) {
      s = STATUS_BUFFER_OVERFLOW;  // the first record alone did not fit
      break;
    }
    if (ReturnSingleEntry) break;
  }
  if (!any) {
    IoStatusBlock->Information = 0;
    // A first scan with no match differs from reaching the end of a listing already begun.
    IoStatusBlock->Status = first ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
    return IoStatusBlock->Status;
  }
  IoStatusBlock->Status = s;
  IoStatusBlock->Information = used;
  return s;
}
