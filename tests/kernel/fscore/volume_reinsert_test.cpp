// The medium leaves the drive and comes back while a file of it is open: the drive purges the
// old volume, and the medium in the drive is mounted as a volume of its own.
#include "volume_fixture.h"

namespace {

using Reinsert = VolumeTest;

TEST_F(Reinsert, AVolumePurgedWithFilesOpenGivesWayToANewMount) {
  PutFile(u"\\stay.txt", "still here");
  PFILE_OBJECT held;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\stay.txt", FILE_OPEN, &held));
  MediaRemoved(T);
  Settle();
  InsertAttachedMedium();
  Settle();
  ASSERT_EQ(2u, formatter.Claims) << "the drive walked the formatters for the medium again";

  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\stay.txt", FILE_OPEN, &f));
  EXPECT_NE(held->Vpb, f->Vpb) << "the purged volume is not revived";
  std::string back;
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 0, 5, &back));
  EXPECT_EQ("still", back);
  EXPECT_FALSE(NT_SUCCESS(Read(held, 0, 5, &back))) << "a handle of the purged volume reads nothing";
  EXPECT_EQ(STATUS_SUCCESS, Close(held));
  EXPECT_EQ(STATUS_SUCCESS, Close(f));
}

TEST_F(Reinsert, ThePurgeWritesWhatTheCacheHeldFirst) {
  PutFile(u"\\cached.bin", "");
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\cached.bin", FILE_OPEN, &f));
  const std::string data(40000, 'c');
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, data));
  MediaRemoved(T);
  Settle();
  InsertAttachedMedium();
  Settle();
  MemoryFormatter::Node* n = formatter.Find(u"cached.bin");
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(data, std::string(n->Data.begin(), n->Data.end()));
  Close(f);
}

// Files whose handles are closed but whose data a refused write left in the cache: the purge
// writes each of them, and the caches it lets go of do not end the walk over the others.
TEST_F(Reinsert, ThePurgeWritesDataLeftInTheCacheOfClosedFiles) {
  const std::u16string names[] = {u"first.bin", u"second.bin", u"third.bin"};
  const std::string data(20000, 'd');
  formatter.RefuseWrite = 1;
  for (const auto& name : names) {
    PFILE_OBJECT f;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\" + name, FILE_CREATE, &f));
    ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, data));
    Close(f);  // its cleanup's flush fails: the data stays cached
  }
  formatter.RefuseWrite = 0;
  MediaRemoved(T);
  Settle();
  InsertAttachedMedium();
  Settle();
  for (const auto& name : names) {
    MemoryFormatter::Node* n = formatter.Find(name);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(data, std::string(n->Data.begin(), n->Data.end()));
  }
}

}  // namespace
