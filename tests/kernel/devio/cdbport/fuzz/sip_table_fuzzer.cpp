// libFuzzer target: a disc's blocks, as a damaged or hostile medium may hold them, through the
// SIP table reader. The input is cut into 2048-byte blocks; the header is the first block with
// the table signature put in place, and a table address names the block at that address modulo
// the block count. A short last block stands for an unreadable one.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sip/sip_list.h"
#include "sip/sip_table.h"

namespace {

constexpr size_t kBlock = 2048;
constexpr ULONG kDiscEnd = 5000, kHeaderAt = kDiscEnd - 32;

struct Disc {
  std::vector<std::vector<UCHAR>> Blocks;
};

BOOLEAN ReadBlock(PVOID Context, ULONG Address, UCHAR* Block) {
  const auto* disc = static_cast<const Disc*>(Context);
  const size_t index = Address == kHeaderAt ? 0 : Address % disc->Blocks.size();
  const std::vector<UCHAR>& b = disc->Blocks[index];
  if (b.size() < kBlock) return FALSE;
  std::memcpy(Block, b.data(), kBlock);
  return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 64 * kBlock) return 0;
  Disc disc;
  for (size_t at = 0; at < Size; at += kBlock) {
    const size_t n = Size - at < kBlock ? Size - at : kBlock;
    disc.Blocks.emplace_back(Data + at, Data + at + n);
  }
  if (disc.Blocks[0].size() < kBlock) disc.Blocks[0].resize(kBlock);
  std::memcpy(disc.Blocks[0].data(), "SIP", 3);
  CdbMediaState media = {};
  if (CdbParseSipTable(ReadBlock, &disc, &media, kDiscEnd) != 0) __builtin_trap();
  // The list holds no more than the blocks can describe.
  ULONG entries = 0;
  for (const CdbSipTable* t = media.SipList; t; t = t->Next) {
    if (t->Count > (kBlock - 32) / 6 || t->Last > CDB_SIP_ADDRESS_MASK) __builtin_trap();
    entries += t->Count;
  }
  if (entries != media.SipCount) __builtin_trap();
  CdbFreeSipList(&media);
  return 0;
}
