// Version resources of our deliverables as programs read them (the calling code's pattern: size,
// block, translation, then the FileVersion text of that translation), and files that have none or
// a damaged one.
#include <elf.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine_environment.h"
#include "zev_version.h"

namespace {

// The FileVersion of the file's first translation, as the installers and the console read it;
// the error when a step fails.
struct VersionRead {
  std::string Text;
  DWORD Error = 0;
};
// Each call feeds the next, and the first that fails ends the read. A failed size or block call
// gives the system's error; a failed query gives ~0u, so a block that was read but lacks an entry
// can be told from a file that could not be read.
VersionRead ReadFileVersion(const std::string& Path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(Path.c_str(), &handle);
  if (!size) return {"", GetLastError()};
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(Path.c_str(), handle, size, block.data())) return {"", GetLastError()};
  const WORD* translation = nullptr;
  UINT length = 0;
  // The length is in bytes: 4 is one pair of WORDs, language then code page. Anything shorter
  // would make translation[1] below read past the entry.
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", (LPVOID*)&translation, &length) || length < 4)
    return {"", ~0u};
  char query[64];
  // Four padded hex digits each, language first: 0x0409 and 0x04b0 give "040904b0". The whole
  // query then has 36 characters and fits the buffer.
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
  const char* text = nullptr;
  if (!VerQueryValueA(block.data(), query, (LPVOID*)&text, &length) || !text) return {"", ~0u};
  // The text lies inside the local block, so it is copied out before the block goes. The length
  // counts the closing null, which strnlen leaves off; it also stops at the length if no null is
  // there.
  return {std::string(text, strnlen(text, length)), 0};
}

// The whole version block of a file, or an empty vector when either call fails. What
// VerQueryValueA returns points into this vector, so it has to outlive those pointers.
std::vector<char> Block(const std::string& Path) {
  DWORD handle = 0;
  std::vector<char> block(GetFileVersionInfoSizeA(Path.c_str(), &handle));
  if (block.empty() || !GetFileVersionInfoA(Path.c_str(), handle, static_cast<DWORD>(block.size()), block.data()))
    block.clear();
  return block;
}

TEST(VersionResources, EveryDeliverableCarriesTheBuildsOneVersion) {
  test::StartMachine();
  // A driver the machine installed, read through the machine's C:, and a driver image of the
  // build's folder by its host path (as GetModuleFileNameA names a program's own files).
  for (const std::string& path : {std::string("C:\\WINDOWS\\system32\\drivers\\ZEVRTL_M.sys"),
                                 std::string(RAM_FS_DRIVER_PATH)}) {
    SCOPED_TRACE(path);
    const VersionRead read = ReadFileVersion(path);
    EXPECT_EQ(0u, read.Error);
    EXPECT_EQ(ZEV_VERSION_TEXT, read.Text);
  }
}

TEST(VersionResources, FixedInfoSplitsTheVersionTextAsInstallersCompareIt) {
  test::StartMachine();
  std::vector<char> block = Block("C:\\WINDOWS\\system32\\drivers\\ZEVRTL_M.sys");
  ASSERT_FALSE(block.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query gives the fixed, binary part of the block rather than a text.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (LPVOID*)&fixed, &length));
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
  EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
  EXPECT_EQ(VFT_DRV, fixed->dwFileType);
  // "9.10.76a": 9, 10, 76 and the letter's upper-case code.
  unsigned a = 0, b = 0, c = 0;
  char letter = 0;
  // All four parts have to be read: a version text without its letter stops the test here.
  ASSERT_EQ(4, std::sscanf(ZEV_VERSION_TEXT, "%u.%u.%u%c", &a, &b, &c, &letter));
  // 9.10 gives 0x0009000A.
  EXPECT_EQ((a << 16) | b, fixed->dwFileVersionMS);
  // 76 and 'a' give 0x004C0041, as 'A' is 0x41.
  EXPECT_EQ((c << 16) | static_cast<unsigned>(std::toupper(letter)), fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
}

TEST(VersionResources, QueriesAnswerOnlyWhatTheBlockHolds) {
  test::StartMachine();
  std::vector<char> block = Block("C:\\WINDOWS\\system32\\drivers\\ZEVRTL_M.sys");
  ASSERT_FALSE(block.empty());
  // The rows with an answer show that digits and names match in any case. Those without one cover
  // a name the block lacks, another translation, a node that has no value of its own, a missing
  // separator and an empty query.
  struct Case {
    const char* Query;
    const char* Text;  // null: no answer
  };
  const Case cases[] = {
      {"\\StringFileInfo\\040904b0\\FileVersion", ZEV_VERSION_TEXT},
      {"\\StringFileInfo\\040904B0\\productversion", ZEV_VERSION_TEXT},
      {"\\StringFileInfo\\040904b0\\ProductName", ZEV_PRODUCT_NAME},
      {"\\StringFileInfo\\040904b0\\CompanyName", ZEV_COMPANY_NAME},
      {"\\StringFileInfo\\040904b0\\Comments", nullptr},
      {"\\StringFileInfo\\04070000\\FileVersion", nullptr},
      {"\\StringFileInfo\\040904b0", nullptr},
      {"\\StringFileInfo\\040904b0FileVersion", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Query);
    char* value = nullptr;
    UINT length = 0;
    const BOOL found = VerQueryValueA(block.data(), c.Query, (LPVOID*)&value, &length);
    EXPECT_EQ(c.Text != nullptr, found != FALSE);
    // Without an answer there is no value to compare, even where one was expected.
    if (!c.Text || !found) continue;
    EXPECT_STREQ(c.Text, value);
    // The length includes the closing null: 9 for "9.10.76a".
    EXPECT_EQ(std::strlen(c.Text) + 1, length);
  }
  // A buffer short of the size asked for gets nothing.
  std::vector<char> small(block.size() - 1);
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoA("C:\\WINDOWS\\system32\\drivers\\ZEVRTL_M.sys", 0,
                                   static_cast<DWORD>(small.size()), small.data()));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

// A copy of a driver image with one change made to it.
using Change = void (*)(std::vector<char>* Image);

// The failed assertion only returns from this function: it marks the test as failed and leaves the
// image unchanged.
template <typename T>
void Put(std::vector<char>* Image, size_t Offset, T Value) {
  ASSERT_LE(Offset + sizeof Value, Image->size());
  std::memcpy(Image->data() + Offset, &Value, sizeof Value);
}

// The section header of the version resource in an ELF64 image.
size_t VersionHeaderOffset(const std::vector<char>& Image) {
  // The headers are copied out, as the bytes of a char vector need not be aligned for them. The
  // offsets are used as they stand, so the image has to be intact: callers look up the header
  // before they change anything.
  Elf64_Ehdr h;
  std::memcpy(&h, Image.data(), sizeof h);
  Elf64_Shdr names;
  std::memcpy(&names, Image.data() + h.e_shoff + h.e_shstrndx * sizeof(Elf64_Shdr), sizeof names);
  for (unsigned i = 0; i < h.e_shnum; ++i) {
    Elf64_Shdr s;
    const size_t at = h.e_shoff + i * sizeof(Elf64_Shdr);
    std::memcpy(&s, Image.data() + at, sizeof s);
    // sh_name is an offset into the name table's data, not a section's number.
    if (std::strcmp(Image.data() + names.sh_offset + s.sh_name, ".zev_version") == 0) return at;
  }
  // Offset 0 holds the ELF header, so it can stand for "not found".
  return 0;
}

TEST(VersionResources, DamagedOrMissingResourcesFailCleanly) {
  test::StartMachine();
  std::ifstream in(RAM_FS_DRIVER_PATH, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
  // With 0 here, the rows that patch the section header would overwrite the ELF header instead.
  ASSERT_NE(0u, VersionHeaderOffset(image));
  struct Case {
    const char* Name;
    Change Make;
    DWORD Error;
  };
  // A file that is no ELF image, or has no such section, lacks the resource; an ELF image whose
  // structure does not hold together is a bad format. Cut to 40 bytes, the file keeps its ELF
  // magic but not the full 64-byte header. The wrapping offset is 2^64 - 9: adding one 64-byte
  // section header gives 55, which a plain comparison with the file's size would let pass.
  const Case cases[] = {
      {"text file", [](std::vector<char>* i) { i->assign(100, 'x'); }, DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND)},
      {"empty file", [](std::vector<char>* i) { i->clear(); }, DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND)},
      {"header cut short", [](std::vector<char>* i) { i->resize(40); }, DWORD(ERROR_BAD_FORMAT)},
      {"section table past the end",
       [](std::vector<char>* i) { Put<uint64_t>(i, offsetof(Elf64_Ehdr, e_shoff), i->size()); },
       DWORD(ERROR_BAD_FORMAT)},
      {"section table wrapping round",
       [](std::vector<char>* i) { Put<uint64_t>(i, offsetof(Elf64_Ehdr, e_shoff), ~uint64_t{0} - 8); },
       DWORD(ERROR_BAD_FORMAT)},
      {"too many sections", [](std::vector<char>* i) { Put<uint16_t>(i, offsetof(Elf64_Ehdr, e_shnum), 0xFFFF); },
       DWORD(ERROR_BAD_FORMAT)},
      {"name table index out of range",
       [](std::vector<char>* i) { Put<uint16_t>(i, offsetof(Elf64_Ehdr, e_shstrndx), 0xFFF0); },
       DWORD(ERROR_BAD_FORMAT)},
      {"resource longer than the file",
       [](std::vector<char>* i) { Put<uint64_t>(i, VersionHeaderOffset(*i) + offsetof(Elf64_Shdr, sh_size), 1u << 30); },
       DWORD(ERROR_BAD_FORMAT)},
      {"resource without its magic",
       [](std::vector<char>* i) {
         Elf64_Shdr s;
         std::memcpy(&s, i->data() + VersionHeaderOffset(*i), sizeof s);
         (*i)[s.sh_offset] = 'X';
       },
       DWORD(ERROR_BAD_FORMAT)},
      {"resource renamed away",
       [](std::vector<char>* i) { Put<uint32_t>(i, VersionHeaderOffset(*i) + offsetof(Elf64_Shdr, sh_name), 0); },
       DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND)},
  };
  // The host's folder behind C:\versions: the file is written by this path and read by the other.
  const std::string folder = test::TestMachine() + "/drive_c/versions";
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each row starts from the intact image, so the changes do not add up.
    std::vector<char> changed = image;
    c.Make(&changed);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(folder + "/damaged.dll", std::ios::binary | std::ios::trunc)
        .write(changed.data(), static_cast<std::streamsize>(changed.size()));
    SetLastError(0);
    // Not 0, so the check below shows that the failing call sets it.
    DWORD handle = 7;
    EXPECT_EQ(0u, GetFileVersionInfoSizeA("C:\\versions\\damaged.dll", &handle));
    EXPECT_EQ(0u, handle);
    EXPECT_EQ(c.Error, GetLastError());
    char block[128];
    EXPECT_FALSE(GetFileVersionInfoA("C:\\versions\\damaged.dll", 0, sizeof block, block));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
