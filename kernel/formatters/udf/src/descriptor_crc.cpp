// The descriptor tag checksum and the CRC of ECMA-167 1/7.2.6 (CRC-16/XMODEM: polynomial
// 0x1021, initial 0, most significant bit first, no final inversion), four bytes a step: every
// file entry read at mount is checked, so the CRC is on the path of a volume's mount.
#include <udf/primitives.h>

#include <array>

namespace udf {

namespace {
constexpr USHORT kCrcPolynomial = 0x1021;

constexpr std::array<USHORT, 256> MakeCrcTable() {
  std::array<USHORT, 256> table{};
  for (ULONG i = 0; i < 256; i++) {
    USHORT crc = USHORT(i << 8);
    for (int bit = 0; bit < 8; bit++) crc = USHORT(crc & 0x8000 ? (crc << 1) ^ kCrcPolynomial : crc << 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<USHORT, 256> kCrcTable = MakeCrcTable();

// Row K: the CRC of a byte followed by K zero bytes, so that four bytes fold in at once.
constexpr std::array<std::array<USHORT, 256>, 4> MakeSliceTables() {
  std::array<std::array<USHORT, 256>, 4> rows{};
  rows[0] = kCrcTable;
  for (ULONG k = 1; k < 4; k++)
    for (ULONG i = 0; i < 256; i++) {
      USHORT previous = rows[k - 1][i];
      rows[k][i] = USHORT((previous << 8) ^ kCrcTable[previous >> 8]);
    }
  return rows;
}
constexpr std::array<std::array<USHORT, 256>, 4> kSliceTables = MakeSliceTables();
}  // namespace

UCHAR DescriptorChecksum(const DescriptorTag* Tag) {
  if (!Tag) return 0;
  const UCHAR* bytes = reinterpret_cast<const UCHAR*>(Tag);
  UCHAR sum = 0;
  for (ULONG i = 0; i < sizeof(DescriptorTag); i++)
    if (i != offsetof(DescriptorTag, TagChecksum)) sum = UCHAR(sum + bytes[i]);
  return sum;
}

USHORT UdfCrc16(const void* Bytes, ULONG Length) {
  if (!Bytes) return 0;
  const UCHAR* p = static_cast<const UCHAR*>(Bytes);
  USHORT crc = 0;
  ULONG i = 0;
  for (; i + 4 <= Length; i += 4)
    crc = USHORT(kSliceTables[3][(crc >> 8) ^ p[i]] ^ kSliceTables[2][(crc & 0xFF) ^ p[i + 1]] ^
                 kSliceTables[1][p[i + 2]] ^ kSliceTables[0][p[i + 3]]);
  for (; i < Length; i++) crc = USHORT((crc << 8) ^ kCrcTable[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

}  // namespace udf
