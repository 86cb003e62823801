// Whether the recorder's tray is locked, as its capabilities page tells through the program
// pass-through.
#pragma once
#include <disc/ccilib.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace test {

inline bool TrayLocked(int Drive) {
  constexpr uint8_t kModeSense10 = 0x5A, kCapabilitiesPage = 0x2A, kLockState = 0x02;
  constexpr size_t kLockStateAt = 8 + 6;
  uint8_t page[64] = {};
  const uint8_t cdb[10] = {kModeSense10, 0, kCapabilitiesPage, 0, 0, 0, 0, 0, sizeof page, 0};
  EXPECT_EQ(kCciSuccess, ScsiCommand(Drive, CCI_DATA_IN, sizeof page, page, sizeof cdb, cdb));
  return page[kLockStateAt] & kLockState;
}

}  // namespace test
