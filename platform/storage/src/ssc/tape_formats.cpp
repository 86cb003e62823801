// The recording formats a cartridge can hold, and the physical block addresses of the formats
// that record fixed blocks in ECC groups.
#include <cctype>

#include "storage/tape.h"

namespace storage {
namespace {

// QIC cartridges record 1024-byte physical blocks in groups of 14 data and 2 ECC blocks after
// 16 leading blocks; DDS cartridges address logical blocks only.
const TapeFormat kFormats[] = {
    {"QIC-525", 0x11, 512, 525, 1024, 14, 2, 16},
    {"QIC-1000", 0x15, 512, 1000, 1024, 14, 2, 16},
    {"QIC-2GB", 0x22, 512, 2000, 1024, 14, 2, 16},
    {"DDS", 0x13, 512, 1300, 0, 0, 0, 0},
    {"DDS-2", 0x24, 512, 4000, 0, 0, 0, 0},
    {"DDS-3", 0x25, 512, 12000, 0, 0, 0, 0},
    {"DDS-4", 0x26, 512, 20000, 0, 0, 0, 0},
};

bool SameName(const std::string& A, const char* B) {
  size_t I = 0;
  for (; I < A.size() && B[I]; ++I)
    if (std::toupper(static_cast<unsigned char>(A[I])) != std::toupper(static_cast<unsigned char>(B[I])))
      return false;
  return I == A.size() && !B[I];
}

bool Translated(const TapeFormat& F) { return F.DataPerGroup != 0 && F.PhysicalBlockSize != 0; }

}  // namespace

const TapeFormat* FindTapeFormat(const std::string& Name) {
  for (const TapeFormat& F : kFormats)
    if (SameName(Name, F.Name)) return &F;
  return nullptr;
}

const TapeFormat* FindTapeFormatByDensity(uint8_t Density) {
  for (const TapeFormat& F : kFormats)
    if (F.Density == Density) return &F;
  return nullptr;
}

uint32_t PhysicalTapeBlock(const TapeFormat& F, uint32_t BlockSize, uint32_t Logical) {
  if (!Translated(F) || BlockSize == 0) return Logical;
  const uint64_t P = F.PhysicalBlockSize;
  // Two logical blocks share a physical block when they are half its size.
  uint64_t A = BlockSize * 2 == P ? Logical / 2 : uint64_t(Logical) * ((BlockSize + P - 1) / P);
  uint64_t Physical = A + F.LeadingBlocks + A / F.DataPerGroup * F.EccPerGroup;
  return Physical > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(Physical);
}

uint32_t LogicalTapeBlock(const TapeFormat& F, uint32_t BlockSize, uint32_t Physical) {
  if (!Translated(F) || BlockSize == 0) return Physical;
  const uint64_t P = F.PhysicalBlockSize;
  uint64_t A = Physical < F.LeadingBlocks ? 0 : Physical - F.LeadingBlocks;
  A -= F.EccPerGroup * (A / (F.DataPerGroup + F.EccPerGroup));
  uint64_t Logical = BlockSize * 2 == P ? A * 2 : A / ((BlockSize + P - 1) / P);
  return Logical > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(Logical);
}

}  // namespace storage
