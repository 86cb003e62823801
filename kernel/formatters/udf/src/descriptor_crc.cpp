// The descriptor tag checksum and the CRC of ECMA-167 1/7.2.6 (CRC-16/XMODEM: polynomial
// 0x1021, initial 0, most significant bit first, no final inversion), a table step per byte.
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
  for (ULONG i = 0; i < Length; i++) crc = USHORT((crc << 8) ^ kCrcTable[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

}  // namespace udf
