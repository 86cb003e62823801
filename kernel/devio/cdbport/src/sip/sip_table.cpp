// The SIP table of a SIP-managed medium. The table's header block lies 32 blocks before
// the end of the recorded area and points at the blocks holding the defect tables; each of
// those is kept in several copies, so that one unreadable block loses nothing.
#include "sip/sip_table.h"

#include "filter/srb_platform.h"  // the pool tag

namespace {

constexpr ULONG kBlockSize = 2048;
constexpr ULONG kHeaderBeforeEnd = 32;
constexpr char kSignature[] = "SIP";
// Header: byte 30 bit 0 says the addresses carry the offset layout; byte 31 counts the tables,
// whose 3-byte block addresses follow from byte 56.
constexpr ULONG kLayoutAt = 30, kOffsetLayoutBit = 0x01;
constexpr ULONG kTableCountAt = 31, kTableAddressesAt = 56;
// Copies of one table: each read where the previous one failed, the first two a block apart,
// the third five on, the rest one by one.
constexpr int kCopies = 8;
constexpr ULONG kCopyStep[kCopies] = {0, 1, 5, 1, 1, 1, 1, 1};
// Table block: first and last block (3 bytes each), then the entry count (bytes 8-9) or the
// length of the table in bytes (10-11 or 12-13, header included); entries of 6 bytes from 32.
constexpr ULONG kFirstAt = 0, kLastAt = 3, kCountAt = 8, kLengthAt = 10, kOtherLengthAt = 12;
constexpr ULONG kEntriesAt = 32, kEntrySize = 6;
constexpr ULONG kMaxEntries = (kBlockSize - kEntriesAt) / kEntrySize;
constexpr ULONG kUnusedTable = 0xFFFFFF;
constexpr ULONG kOffsetLayoutBase = 0x30000;

ULONG Be24(const UCHAR* p) { return (ULONG(p[0]) << 16) | (ULONG(p[1]) << 8) | p[2]; }
ULONG Be16(const UCHAR* p) { return (ULONG(p[0]) << 8) | p[1]; }

ULONG EntryCount(const UCHAR* Block) {
  ULONG count = 0;
  const ULONG length = Be16(Block + kLengthAt) ? Be16(Block + kLengthAt) : Be16(Block + kOtherLengthAt);
  if (length) count = length > kEntriesAt ? (length - kEntriesAt) / kEntrySize : 0;
  else count = Be16(Block + kCountAt);
  return count < kMaxEntries ? count : kMaxEntries;
}

ULONG Unoffset(ULONG Address, BOOLEAN Offset) {
  Address &= CDB_SIP_ADDRESS_MASK;
  return Offset && Address >= kOffsetLayoutBase ? Address - kOffsetLayoutBase : Address;
}

// Adds the table of a table block to the medium's list; FALSE when the block holds no table or
// memory is short.
BOOLEAN AddTableFrom(CdbMediaState* Media, const UCHAR* Block, BOOLEAN Offset) {
  if (Be24(Block + kLastAt) == kUnusedTable) return FALSE;
  const ULONG count = EntryCount(Block);
  CdbSipTable* t = CdbAddSipTable(Media, Unoffset(Be24(Block + kFirstAt), Offset),
                                  Unoffset(Be24(Block + kLastAt), Offset), count);
  if (!t) return FALSE;
  for (ULONG i = 0; i < count; ++i) {
    const UCHAR* e = Block + kEntriesAt + i * kEntrySize;
    t->Entries[i].Replaced = Be24(e) & CDB_SIP_ADDRESS_MASK;
    t->Entries[i].Replacement = Be24(e + 3) & CDB_SIP_ADDRESS_MASK;
    t->Entries[i].Flags[0] = UCHAR(e[0] >> 4);
    t->Entries[i].Flags[1] = UCHAR(e[3] >> 4);
  }
  return TRUE;
}

}  // namespace

QRESULT CdbParseSipTable(CdbSipBlockReader Read, PVOID Context, CdbMediaState* Media, ULONG DiscEnd) {
  CdbFreeSipList(Media);
  Media->Flags &= ~(CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET);
  auto* header = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 2 * kBlockSize, CDB_POOL_TAG));
  if (!header) return QResult(Q_OUT_OF_RESOURCE, 0, 0);
  UCHAR* block = header + kBlockSize;
  const ULONG at = DiscEnd > kHeaderBeforeEnd ? DiscEnd - kHeaderBeforeEnd : 0;
  if (!Read(Context, at, header) || memcmp(header, kSignature, sizeof(kSignature) - 1) != 0) {
    ExFreePoolWithTag(header, CDB_POOL_TAG);
    return QResult(Q_INVALID_MEDIA, 1, 0x04);
  }
  const BOOLEAN offset = (header[kLayoutAt] & kOffsetLayoutBit) != 0;
  Media->Flags |= offset ? CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET : CDB_MEDIA_SIP;

  // Tables keep the header's order.
  for (ULONG i = 0; i < header[kTableCountAt]; ++i) {
    ULONG address = Be24(header + kTableAddressesAt + 3 * i);
    for (int copy = 0; copy < kCopies; ++copy) {
      address += kCopyStep[copy];
      if (!Read(Context, address, block)) continue;
      AddTableFrom(Media, block, offset);
      break;
    }
  }
  ExFreePoolWithTag(header, CDB_POOL_TAG);
  return 0;
}
