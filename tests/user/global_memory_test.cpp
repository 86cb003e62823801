// Global memory blocks as a drop list is built and read: allocated, locked, filled, unlocked,
// sized and freed; a handle that is no live block is refused, never followed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

namespace {

TEST(GlobalMemory, ABlockIsLockedFilledAndFreed) {
  HGLOBAL block = GlobalAlloc(GHND, 100);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(100u, GlobalSize(block));
  auto* p = static_cast<char*>(GlobalLock(block));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, p[99]);  // zeroed as asked
  std::memcpy(p, "E:\\file.txt", 12);
  EXPECT_EQ(p, GlobalLock(block));  // a second lock: the same block
  EXPECT_TRUE(GlobalUnlock(block));
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(DWORD(ERROR_NOT_LOCKED), GetLastError());
  EXPECT_EQ(nullptr, GlobalFree(block));
}

TEST(GlobalMemory, HandlesThatAreNoLiveBlockAreRefused) {
  HGLOBAL freed = GlobalAlloc(GPTR, 8);
  ASSERT_NE(nullptr, freed);
  ASSERT_EQ(nullptr, GlobalFree(freed));
  int local = 0;
  for (HGLOBAL bad : {freed, static_cast<HGLOBAL>(&local), static_cast<HGLOBAL>(nullptr)}) {
    SetLastError(0);
    EXPECT_EQ(nullptr, GlobalLock(bad));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(0u, GlobalSize(bad));
    EXPECT_FALSE(GlobalUnlock(bad));
    EXPECT_EQ(bad, GlobalFree(bad));  // a second free does not free again
  }
  EXPECT_EQ(nullptr, GlobalAlloc(0x8000, 8));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
}

}  // namespace
