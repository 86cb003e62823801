/*
 * Finds one section of an ELF image by name and copies out its contents, fetching the bytes
 * through the caller's read callback. The identification bytes pick the 32- or 64-bit structures,
 * and one template then does the same walk for both: file header, section headers, name table,
 * contents. Each step relies on values the previous one has checked, so their order matters.
 */
#include "elf_section.h"

#include <elf.h>

#include <cstring>
#include <string>

namespace win32 {
namespace {

// More sections than this is no file our build made.
constexpr uint32_t kMaxSections = 4096;
// A section-name table longer than this likewise.
constexpr uint64_t kMaxNameTable = 1u << 20;

// Subtracts instead of adding, so a huge Offset plus Size cannot wrap round: with FileSize 100,
// Offset 90 and Size 20, 20 exceeds the remaining 10 and the answer is false.
bool Inside(uint64_t Offset, uint64_t Size, uint64_t FileSize) { return Offset <= FileSize && Size <= FileSize - Offset; }

template <typename Ehdr, typename Shdr>
SectionRead ReadSection(const ReadAt& Read, uint64_t FileSize, const char* Name, size_t MaxSize,
                        std::vector<uint8_t>* Out) {
  Ehdr header;
  if (!Inside(0, sizeof header, FileSize) || !Read(0, &header, sizeof header)) return SectionRead::Damaged;
  // The name table's index is checked here because it subscripts the section list below.
  if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shnum > kMaxSections ||
      header.e_shstrndx >= header.e_shnum || !Inside(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Shdr), FileSize))
    return SectionRead::Damaged;
  std::vector<Shdr> sections(header.e_shnum);
  if (!Read(header.e_shoff, sections.data(), sections.size() * sizeof(Shdr))) return SectionRead::Damaged;
  const Shdr& names = sections[header.e_shstrndx];
  if (names.sh_size == 0 || names.sh_size > kMaxNameTable || !Inside(names.sh_offset, names.sh_size, FileSize))
    return SectionRead::Damaged;
  std::string table(names.sh_size, '\0');
  if (!Read(names.sh_offset, table.data(), table.size())) return SectionRead::Damaged;
  const size_t nameLength = std::strlen(Name);
  // The comparison includes the terminator, so ".text" does not match ".text2". The first match
  // settles the result, even when it proves damaged.
  for (const Shdr& s : sections) {
    // The name must end inside the table.
    if (s.sh_name >= table.size() || table.size() - s.sh_name <= nameLength ||
        std::memcmp(table.data() + s.sh_name, Name, nameLength + 1) != 0)
      continue;
    if (s.sh_type == SHT_NOBITS || s.sh_size > MaxSize || !Inside(s.sh_offset, s.sh_size, FileSize))
      return SectionRead::Damaged;
    Out->resize(s.sh_size);
    // An empty section is found without calling Read.
    return s.sh_size == 0 || Read(s.sh_offset, Out->data(), Out->size()) ? SectionRead::Found : SectionRead::Damaged;
  }
  return SectionRead::Missing;
}

}  // namespace

SectionRead ReadElfSection(const ReadAt& Read, uint64_t FileSize, const char* Name, size_t MaxSize,
                           std::vector<uint8_t>* Out) {
  unsigned char ident[EI_NIDENT];
  if (!Inside(0, sizeof ident, FileSize) || !Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return SectionRead::NotElf;
  // Headers are copied straight into structures with no byte swapping.
  if (ident[EI_DATA] != ELFDATA2LSB) return SectionRead::Damaged;
  if (ident[EI_CLASS] == ELFCLASS64) return ReadSection<Elf64_Ehdr, Elf64_Shdr>(Read, FileSize, Name, MaxSize, Out);
  if (ident[EI_CLASS] == ELFCLASS32) return ReadSection<Elf32_Ehdr, Elf32_Shdr>(Read, FileSize, Name, MaxSize, Out);
  return SectionRead::Damaged;
}

}  // namespace win32
