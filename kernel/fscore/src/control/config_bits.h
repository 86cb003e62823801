// Where a switch of ConfigValues lives: a byte of the record and a bit in it. The record is
// little-endian, so bit n of a flags word is bit n % 8 of its byte n / 8.
#pragma once
#include <fscore/config_values.h>

struct ConfigBit {
  UCHAR Offset;  // CONFIG_NO_BIT when the item has no bit
  UCHAR Bit;
};
constexpr UCHAR CONFIG_NO_BIT = 0xFF;

constexpr ConfigBit Flags0Bit(ULONG n) { return {static_cast<UCHAR>(n / 8), static_cast<UCHAR>(n % 8)}; }
constexpr ConfigBit Flags1Bit(ULONG n) { return {static_cast<UCHAR>(4 + n / 8), static_cast<UCHAR>(n % 8)}; }
constexpr ConfigBit ByteBit(ULONG Offset, ULONG n) { return {static_cast<UCHAR>(Offset), static_cast<UCHAR>(n)}; }

inline BOOLEAN ConfigBitGet(const ConfigValues& C, ConfigBit B) {
  return (reinterpret_cast<const UCHAR*>(&C)[B.Offset] >> B.Bit) & 1;
}
inline VOID ConfigBitSet(ConfigValues& C, ConfigBit B, BOOLEAN On) {
  UCHAR& byte = reinterpret_cast<UCHAR*>(&C)[B.Offset];
  byte = On ? byte | (1u << B.Bit) : byte & ~(1u << B.Bit);
}
