// The version resource our programs, libraries and drivers carry. They are ELF files, so the
// resource is an ELF section of its own: the magic, then "Key\0Value\0" pairs (FileVersion,
// ProductVersion, ProductName, CompanyName, ...), ended by an empty key. GetFileVersionInfoA reads
// it from the file and gives programs the resource as they query it on Windows.
#pragma once
#include <cstddef>

namespace version_resource {

constexpr char kSectionName[] = ".zev_version";
constexpr char kMagic[] = "ZEVVER1";  // with its terminator, 8 bytes
constexpr size_t kMagicSize = sizeof(kMagic);
// A section longer than this is taken for a damaged file, not read.
constexpr size_t kMaxSectionSize = 4096;

}  // namespace version_resource
