// The system's folders and the version resources of files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/version_resource.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "elf_section.h"
#include "version_block.h"
#include "win32/error_codes.h"
#include "win32/file_system_api.h"

namespace {

// Answers the folder queries from fixed paths and the version queries from a section read out of
// an ELF file. GetFileVersionInfoSizeA and GetFileVersionInfoA each build the whole block afresh
// through BuildBlock, so nothing is kept between the calls. VerQueryValueA then works on the
// caller's copy alone and answers with pointers into it, so that copy has to outlive the answers.
constexpr char kWindowsFolder[] = "C:\\WINDOWS";
constexpr char kSystemFolder[] = "C:\\WINDOWS\\system32";
constexpr char kFileVersionKey[] = "FileVersion";
constexpr char kProductVersionKey[] = "ProductVersion";
constexpr char kFixedQuery[] = "\\";
constexpr char kTranslationQuery[] = "\\VarFileInfo\\Translation";
constexpr char kStringQueryPrefix[] = "\\StringFileInfo\\";
// Two 16-bit numbers of four hex digits each, the language and then the code page.
constexpr size_t kTranslationHexDigits = 8;

// Success answers the length without the terminator, failure the size needed with it. For
// "C:\WINDOWS" that is 10 when Size is at least 11, and 11 for a smaller or null buffer, which is
// left untouched.
UINT CopyFolder(const char* Folder, LPSTR Buffer, UINT Size) {
  const UINT length = static_cast<UINT>(std::strlen(Folder));
  if (!Buffer || Size <= length) return length + 1;
  std::memcpy(Buffer, Folder, length + 1);
  return length;
}

// The resource section of a file on a machine drive ("C:\...") or, as GetModuleFileNameA names
// the build's own files, a host path.
win32::SectionRead ReadResourceSection(const char* Path, std::vector<uint8_t>* Section) {
  if (Path[0] == '/') {
    const int fd = open(Path, O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      // The open may have worked and only fstat failed, so the descriptor still has to be closed.
      if (fd >= 0) close(fd);
      return win32::SectionRead::Missing;
    }
    // A short read counts as a failure, so the section reader never takes a partly filled buffer
    // for data.
    auto read = [fd](uint64_t Offset, void* Buffer, size_t Size) {
      return pread(fd, Buffer, Size, static_cast<off_t>(Offset)) == static_cast<ssize_t>(Size);
    };
    const auto r = win32::ReadElfSection(read, static_cast<uint64_t>(st.st_size), version_resource::kSectionName,
                                         version_resource::kMaxSectionSize, Section);
    close(fd);
    return r;
  }
  // Sharing for writing as well lets the file be read while another handle has it open for
  // writing.
  HANDLE file = CreateFileA(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::SectionRead::Missing;
  LARGE_INTEGER size = {};
  win32::SectionRead r = win32::SectionRead::Missing;
  if (GetFileSizeEx(file, &size)) {
    // Each read sets the position first, since the section reader asks for offsets of its own
    // choosing. As on the host path, fewer bytes than asked for is a failure.
    auto read = [file](uint64_t Offset, void* Buffer, size_t Size) {
      LARGE_INTEGER at = {};
      at.QuadPart = static_cast<LONGLONG>(Offset);
      DWORD done = 0;
      return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
             ReadFile(file, Buffer, static_cast<DWORD>(Size), &done, nullptr) && done == Size;
    };
    r = win32::ReadElfSection(read, static_cast<uint64_t>(size.QuadPart), version_resource::kSectionName,
                              version_resource::kMaxSectionSize, Section);
  }
  CloseHandle(file);
  return r;
}

// The value of Key among the pairs from Pairs on (Room bytes), or null.
const char* FindValue(const char* Pairs, size_t Room, const char* Key) {
  size_t at = 0;
  // Each round steps over one key and its value. In "A\0" "1\0" "B\0" "2\0" the keys sit at 0 and
  // 4, so a search for B answers the text at 6.
  while (at < Room) {
    const size_t keyLength = strnlen(Pairs + at, Room - at);
    // An empty key is the end of the list. A length equal to the remaining room means that no
    // terminator was found.
    if (keyLength == 0 || keyLength == Room - at) return nullptr;
    const size_t valueAt = at + keyLength + 1;
    if (valueAt >= Room) return nullptr;
    const size_t valueLength = strnlen(Pairs + valueAt, Room - valueAt);
    // Tested before the keys are compared, so a value that is answered has its terminator inside
    // the room and callers may use strlen on it.
    if (valueLength == Room - valueAt) return nullptr;
    // Case is ignored, and the first of several equal keys wins.
    if (strcasecmp(Pairs + at, Key) == 0) return Pairs + valueAt;
    at = valueAt + valueLength + 1;
  }
  return nullptr;
}

// Goes by the name alone, from its last dot on: "a.dll.exe" is an application, and a name without
// a dot is unknown.
DWORD FileTypeOf(const char* Path) {
  const char* dot = std::strrchr(Path, '.');
  if (!dot) return VFT_UNKNOWN;
  if (strcasecmp(dot, ".exe") == 0) return VFT_APP;
  if (strcasecmp(dot, ".dll") == 0) return VFT_DLL;
  if (strcasecmp(dot, ".sys") == 0) return VFT_DRV;
  return VFT_UNKNOWN;
}

// The block for the file, or false with the last error set.
bool BuildBlock(LPCSTR Path, std::vector<uint8_t>* Block) {
  if (!Path || !*Path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<uint8_t> section;
  switch (ReadResourceSection(Path, &section)) {
    case win32::SectionRead::Found:
      break;
    case win32::SectionRead::Damaged:
      SetLastError(ERROR_BAD_FORMAT);
      return false;
    // Missing lands here, which ReadResourceSection also gives for a file it cannot open.
    default:
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return false;
  }
  const size_t magic = version_resource::kMagicSize;
  // The size is tested first so that memcmp does not read past a section shorter than the magic.
  if (section.size() < magic || std::memcmp(section.data(), version_resource::kMagic, magic) != 0) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  // The pairs end with an empty key even when the file's do not.
  std::vector<uint8_t> pairs(section.begin() + magic, section.end());
  // Two zeros are needed: if the last value lacks its terminator, the first ends that value and
  // the second is the empty key.
  pairs.insert(pairs.end(), 2, 0);
  const char* text = reinterpret_cast<const char*>(pairs.data());
  win32::VersionBlockHeader header = {};
  header.Length = static_cast<DWORD>(sizeof header + pairs.size());
  header.Magic = win32::kVersionBlockMagic;
  header.Fixed.dwSignature = VS_FFI_SIGNATURE;
  header.Fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  // The numeric versions are derived from the same text pairs that string queries answer.
  version_resource::SplitVersionText(FindValue(text, pairs.size(), kFileVersionKey), &header.Fixed.dwFileVersionMS,
                                     &header.Fixed.dwFileVersionLS);
  version_resource::SplitVersionText(FindValue(text, pairs.size(), kProductVersionKey),
                                     &header.Fixed.dwProductVersionMS, &header.Fixed.dwProductVersionLS);
  header.Fixed.dwFileOS = VOS_NT_WINDOWS32;
  header.Fixed.dwFileType = FileTypeOf(Path);
  header.Translation[0] = win32::kVersionLanguage;
  header.Translation[1] = win32::kVersionCodePage;
  Block->resize(header.Length);
  std::memcpy(Block->data(), &header, sizeof header);
  std::memcpy(Block->data() + sizeof header, pairs.data(), pairs.size());
  return true;
}

}  // namespace

WINBASEAPI UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return CopyFolder(kWindowsFolder, lpBuffer, uSize); }
WINBASEAPI UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) { return CopyFolder(kSystemFolder, lpBuffer, uSize); }

WINBASEAPI DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  // The handle carries nothing, and GetFileVersionInfoA ignores the one it is given.
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<uint8_t> block;
  return BuildBlock(lptstrFilename, &block) ? static_cast<DWORD>(block.size()) : 0;
}

WINBASEAPI BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  std::vector<uint8_t> block;
  if (!BuildBlock(lptstrFilename, &block)) return FALSE;
  // Measured against the block built just now, not the size given earlier, so a file that has
  // grown in between fails here instead of overrunning the buffer.
  if (!lpData || dwLen < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block.data(), block.size());
  return TRUE;
}

WINBASEAPI BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  // Cleared before any test, so a failed query leaves null and 0 in whichever outputs were given.
  if (lplpBuffer) *lplpBuffer = nullptr;
  if (puLen) *puLen = 0;
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) return FALSE;
  auto* header = static_cast<const win32::VersionBlockHeader*>(pBlock);
  // A length of at least the header's also keeps the subtraction below from wrapping around.
  if (header->Magic != win32::kVersionBlockMagic || header->Length < sizeof *header) return FALSE;
  auto answer = [&](const void* Value, UINT Length) {
    *lplpBuffer = const_cast<void*>(Value);
    *puLen = Length;
    return TRUE;
  };
  if (std::strcmp(lpSubBlock, kFixedQuery) == 0) return answer(&header->Fixed, sizeof header->Fixed);
  if (strcasecmp(lpSubBlock, kTranslationQuery) == 0) return answer(header->Translation, sizeof header->Translation);
  const size_t prefix = std::strlen(kStringQueryPrefix);
  if (strncasecmp(lpSubBlock, kStringQueryPrefix, prefix) != 0) return FALSE;
  // "040904b0\Key": the block's one translation, then the key.
  char translation[kTranslationHexDigits + 1];
  // Language 0x0409 and code page 1200, which is 0x04b0, give "040904b0".
  std::snprintf(translation, sizeof translation, "%04x%04x", header->Translation[0], header->Translation[1]);
  const char* rest = lpSubBlock + prefix;
  // The comparison fails on a string that ends early, so the ninth character is looked at only
  // when eight matching ones precede it.
  if (strncasecmp(rest, translation, kTranslationHexDigits) != 0 || rest[kTranslationHexDigits] != '\\') return FALSE;
  const char* pairs = static_cast<const char*>(pBlock) + sizeof *header;
  const char* value = FindValue(pairs, header->Length - sizeof *header, rest + kTranslationHexDigits + 1);
  if (!value) return FALSE;
  // The length counts the terminator: "1.2" answers 4.
  return answer(value, static_cast<UINT>(std::strlen(value) + 1));
}
