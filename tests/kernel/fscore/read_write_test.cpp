// Files on a mounted volume of the memory formatter, reached through kernel file objects:
// data written cached and non-cached reaches the formatter and reads back, the sizes follow
// the writes, and bad offsets and lengths get the answers programs expect.
#include "volume_fixture.h"

namespace {

using ReadWrite = VolumeTest;

TEST_F(ReadWrite, CachedWriteReachesTheFormatterAndReadsBack) {
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\notes.txt", FILE_CREATE, &f));
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "hello, disc"));
  std::string back;
  ASSERT_EQ(STATUS_SUCCESS, Read(f, 0, 64, &back));
  EXPECT_EQ("hello, disc", back);
  ASSERT_EQ(STATUS_SUCCESS, Close(f));
  MemoryFormatter::Node* n = formatter.Find(u"notes.txt");
  ASSERT_NE(nullptr, n);
  EXPECT_EQ("hello, disc", std::string(n->Data.begin(), n->Data.end()));
}

}  // namespace
