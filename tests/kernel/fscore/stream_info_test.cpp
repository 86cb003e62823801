// A file's stream information: its unnamed data stream with the size and the allocation the
// formatter gives it, and the buffers too small for it.
#include "volume_fixture.h"

namespace {

using StreamInfo = VolumeTest;

struct StreamRecord {
  ULONG NextEntryOffset;
  ULONG StreamNameLength;
  LONGLONG StreamSize;
  LONGLONG StreamAllocationSize;
  char16_t StreamName[20];
};

NTSTATUS QueryStreams(PFILE_OBJECT File, StreamRecord* Out, ULONG Length, IO_STATUS_BLOCK* Iosb) {
  *Out = {};
  return VolumeTest::InformationRequest(IRP_MJ_QUERY_INFORMATION, File, FileStreamInformation, Out, Length, Iosb);
}

TEST_F(StreamInfo, TheUnnamedStreamWithItsSizeRoundedToWholeBlocks) {
  const struct {
    size_t Size;
    LONGLONG Allocation;
  } cases[] = {{0, 0}, {100, 2048}, {2048, 2048}, {2049, 4096}};
  for (const auto& c : cases) {
    PutFile(u"\\f", std::string(c.Size, 's'));
    PFILE_OBJECT f;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\f", FILE_OPEN, &f, FILE_GENERIC_READ));
    StreamRecord r;
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(STATUS_SUCCESS, QueryStreams(f, &r, sizeof(r), &iosb)) << c.Size;
    EXPECT_EQ(48u, iosb.Information);
    EXPECT_EQ(0u, r.NextEntryOffset);
    EXPECT_EQ(static_cast<LONGLONG>(c.Size), r.StreamSize);
    EXPECT_EQ(c.Allocation, r.StreamAllocationSize) << c.Size;
    EXPECT_EQ(u"::$DATA", std::u16string(r.StreamName, r.StreamNameLength / 2));
    Close(f);
  }
}

TEST_F(StreamInfo, SmallBuffersGetNothingAndDirectoriesAreRefused) {
  PutFile(u"\\f", "x");
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\f", FILE_OPEN, &f, FILE_GENERIC_READ));
  for (ULONG length : {0u, 31u, 40u}) {
    StreamRecord r;
    IO_STATUS_BLOCK iosb{};
    iosb.Information = 99;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, QueryStreams(f, &r, length, &iosb)) << length;
    EXPECT_EQ(0u, iosb.Information) << "nothing was written, so nothing is returned";
  }
  Close(f);
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  StreamRecord r;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, QueryStreams(root, &r, sizeof(r), nullptr));
  Close(root);
}

}  // namespace
