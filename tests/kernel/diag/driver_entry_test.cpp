// Start of the channel: one per system.
#include "diag_fixture.h"

namespace {

TEST(DiagDriverEntry, SecondStartFailsAndLeavesTheRunningChannelAlone) {
  const DiagService* table = Channel();
  ASSERT_NE(nullptr, table);
  DiagClient c;
  ULONG reader = c.Word(DIAG_IOCTL_OPEN_READER, {1});
  // The line feed finishes the marker, so it is found at NextLine - 1 later.
  table->DiagWriteText(DIAG_OWN_WINDOW, "before-second-start\n");
  // Taken after the reader and the marker, so the failed start is all that could change it.
  ULONG windows = c.Word(DIAG_IOCTL_CHANGE_COUNT);

  EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, LoadDriver("ZEVDiagM.sys", u"ZEVDiagM2"));
  EXPECT_EQ(table, reinterpret_cast<const DiagService*>(
                       static_cast<ULONG_PTR>(GetSystemProperty(DIAG_SERVICE_PROPERTY))));
  // An equal count means the failed start neither added nor removed a window.
  EXPECT_EQ(windows, c.Word(DIAG_IOCTL_CHANGE_COUNT));
  DiagReaderState s = c.State(reader);
  EXPECT_EQ("before-second-start", c.ReadLine(reader, s.NextLine - 1));
  EXPECT_EQ(STATUS_SUCCESS, DiagClient().Status) << "the device is still there";
}

}  // namespace
