// One named section of an ELF file (32- or 64-bit, little-endian), read with every offset, count
// and size checked against the file: a damaged or hostile file gives an answer, never a read
// outside it or an unbounded allocation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace win32 {

// Reads Size bytes at Offset of the file; false when it cannot.
using ReadAt = std::function<bool(uint64_t Offset, void* Buffer, size_t Size)>;

enum class SectionRead { Found, NotElf, Missing, Damaged };

// The contents of the section called Name into *Out. A section longer than MaxSize counts as
// damaged.
SectionRead ReadElfSection(const ReadAt& Read, uint64_t FileSize, const char* Name, size_t MaxSize,
                           std::vector<uint8_t>* Out);

}  // namespace win32
