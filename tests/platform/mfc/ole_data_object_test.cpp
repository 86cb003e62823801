// The clipboard read through a data object, as the paste command reads the shell's preferred
// drop effect before it takes the dropped files.
#include <gtest/gtest.h>
#include <mfc/mfc.h>

#include <cstring>

namespace {

constexpr DWORD kMove = 2;

// Leaves the clipboard empty and closed whatever the test did.
class ClipboardDataObject : public ::testing::Test {
 protected:
  void SetUp() override { Empty(); }
  void TearDown() override { Empty(); }
  static void Empty() {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }
};

TEST_F(ClipboardDataObject, AFormatOnTheClipboardIsReadIntoABlockOfTheCallers) {
  const CLIPFORMAT dropEffect = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("Preferred DropEffect"));
  ASSERT_NE(0, dropEffect);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
  std::memcpy(GlobalLock(block), &kMove, sizeof kMove);
  GlobalUnlock(block);
  ASSERT_NE(nullptr, SetClipboardData(dropEffect, block));
  ASSERT_TRUE(CloseClipboard());

  COleDataObject data;
  ASSERT_TRUE(data.AttachClipboard());
  EXPECT_TRUE(data.IsDataAvailable(dropEffect));
  EXPECT_FALSE(data.IsDataAvailable(CF_HDROP));
  EXPECT_EQ(nullptr, data.GetGlobalData(CF_HDROP)) << "a format that is not there";
  HGLOBAL effect = data.GetGlobalData(dropEffect);
  ASSERT_NE(nullptr, effect);
  ASSERT_EQ(sizeof(DWORD), GlobalSize(effect));
  EXPECT_EQ(kMove, *static_cast<const DWORD*>(GlobalLock(effect)));
  GlobalUnlock(effect);
  EXPECT_EQ(nullptr, GlobalFree(effect)) << "the block is the caller's";
  // The data object let the clipboard go again.
  EXPECT_TRUE(OpenClipboard(nullptr));
  CloseClipboard();

  // Only whole content in a global block is served.
  FORMATETC asFile = {dropEffect, nullptr, DVASPECT_CONTENT, -1, 0};
  EXPECT_EQ(nullptr, data.GetGlobalData(dropEffect, &asFile));
}

}  // namespace
