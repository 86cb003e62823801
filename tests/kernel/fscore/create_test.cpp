// Creates on a mounted volume: every disposition on a name that exists and one that does not,
// share modes against an open handle, the names no formatter is ever asked about, and the
// states of the volume that refuse a create.
#include <nt/testhooks.h>

#include "volume_fixture.h"

namespace {

using Create = VolumeTest;

struct DispositionCase {
  const char* Name;
  ULONG Disposition;
  bool Exists;
  NTSTATUS Status;
  ULONG_PTR Information;
  size_t SizeAfter;  // of the file on the medium, when it exists afterwards
};

// NT's answers; an existing file holds "abc".
const DispositionCase DISPOSITIONS[] = {
    {"supersede existing", FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, 0},
    {"supersede missing", FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, 0},
    {"open existing", FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, 3},
    {"open missing", FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST, 0},
    {"create existing", FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS, 3},
    {"create missing", FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, 0},
    {"open-if existing", FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, 3},
    {"open-if missing", FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, 0},
    {"overwrite existing", FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, 0},
    {"overwrite missing", FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST, 0},
    {"overwrite-if existing", FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, 0},
    {"overwrite-if missing", FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, 0},
};

TEST_F(Create, EveryDispositionOnAnExistingAndAMissingFile) {
  int index = 0;
  for (const DispositionCase& c : DISPOSITIONS) {
    SCOPED_TRACE(c.Name);
    // A name of its own for each case: the core still holds the files of the earlier ones.
    std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + index++));
    if (c.Exists) formatter.AddFile(name, "abc");
    formatter.LastSetSize = ~0ull;
    PFILE_OBJECT f;
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(c.Status, Open(u"\\" + name, c.Disposition, &f, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &iosb));
    EXPECT_EQ(c.Information, iosb.Information);
    if (f) {
      std::string content;
      Read(f, 0, 16, &content);
      EXPECT_EQ(c.SizeAfter, content.size());
      EXPECT_EQ(c.SizeAfter, static_cast<Fcb*>(f->FsContext)->Header.FileSize.QuadPart);
      ASSERT_EQ(STATUS_SUCCESS, Close(f));
    }
    MemoryFormatter::Node* n = formatter.Find(name);
    EXPECT_EQ(c.Exists || NT_SUCCESS(c.Status), n != nullptr);
    if (n) {
      EXPECT_EQ(c.SizeAfter, n->Data.size());
    }
    // An overwrite makes the file empty on the medium too, not merely in memory.
    if (c.Information == FILE_OVERWRITTEN || c.Information == FILE_SUPERSEDED) {
      EXPECT_EQ(0u, formatter.LastSetSize);
    }
  }
}

struct ShareCase {
  const char* Name;
  ACCESS_MASK FirstAccess;
  ULONG FirstShare;
  ACCESS_MASK SecondAccess;
  ULONG SecondShare;
  NTSTATUS Second;
};

constexpr ACCESS_MASK R = FILE_READ_DATA | SYNCHRONIZE;
constexpr ACCESS_MASK W = FILE_WRITE_DATA | SYNCHRONIZE;
constexpr ACCESS_MASK RW = R | W;
constexpr ACCESS_MASK DEL = DELETE | SYNCHRONIZE;
constexpr ULONG SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;

const ShareCase SHARES[] = {
    {"readers sharing reads", R, SR, R, SR, STATUS_SUCCESS},
    {"writer after a reader that shares only reads", R, SR, W, SR | SW, STATUS_SHARING_VIOLATION},
    {"reader that refuses writers after a writer", RW, SR | SW, R, SR, STATUS_SHARING_VIOLATION},
    {"writers sharing both", RW, SR | SW, RW, SR | SW, STATUS_SUCCESS},
    {"deleter when delete is shared", R, SR | SW | SD, DEL, SR | SW | SD, STATUS_SUCCESS},
    {"deleter when delete is not shared", R, SR | SW, DEL, SR | SW | SD, STATUS_SHARING_VIOLATION},
    {"no sharing at all", R, 0, R, SR | SW | SD, STATUS_SHARING_VIOLATION},
};

TEST_F(Create, ShareModesAgainstAnOpenHandle) {
  formatter.AddFile(u"s.txt", "data");
  for (const ShareCase& c : SHARES) {
    SCOPED_TRACE(c.Name);
    PFILE_OBJECT first, second;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\s.txt", FILE_OPEN, &first, c.FirstAccess, c.FirstShare));
    EXPECT_EQ(c.Second, Open(u"\\s.txt", FILE_OPEN, &second, c.SecondAccess, c.SecondShare));
    if (second) {
      EXPECT_EQ(first->FsContext, second->FsContext) << "two opens of one file share its Fcb";
      Close(second);
    }
    Close(first);
    // The closed handle no longer counts against anyone.
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\s.txt", FILE_OPEN, &second, c.SecondAccess, c.SecondShare));
    Close(second);
  }
}

TEST_F(Create, NamesThatAreNotNamesNeverReachTheFormatter) {
  const std::u16string BAD[] = {
      u"\\.",         u"\\..",         u"\\a\\..\\b",      u"\\a\\.\\b",     u"\\a\\\\b",
      u"\\bad\x01name", u"\\tab\tname", u"\\*.txt",        u"\\a?b",         u"\\pipe|name",
      u"\\\\\\three", u"\\" + std::u16string(256, u'x'),
  };
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));  // mounts
  formatter.NamesAsked.clear();
  for (const std::u16string& name : BAD) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    for (ULONG disposition : {FILE_OPEN, FILE_CREATE, FILE_OVERWRITE_IF}) {
      PFILE_OBJECT f;
      EXPECT_EQ(STATUS_OBJECT_NAME_INVALID, Open(name, disposition, &f));
    }
  }
  EXPECT_TRUE(formatter.NamesAsked.empty());
  Close(root);
}

TEST_F(Create, NamesAroundTheComponentLimit) {
  for (size_t length : {1u, 254u, 255u}) {
    std::u16string name = u"\\" + std::u16string(length, u'n');
    PFILE_OBJECT f;
    ASSERT_EQ(STATUS_SUCCESS, Open(name, FILE_CREATE, &f)) << length;
    Close(f);
    EXPECT_NE(nullptr, formatter.Find(name.substr(1)));
  }
  // Two leading backslashes open what one does.
  PFILE_OBJECT f;
  EXPECT_EQ(STATUS_SUCCESS, Open(u"\\\\n", FILE_OPEN, &f));
  Close(f);
}

TEST_F(Create, DirectoriesAndFilesAreNotMistakenForEachOther) {
  formatter.AddDirectory(u"dir");
  formatter.AddFile(u"file", "x");
  PFILE_OBJECT f;
  EXPECT_EQ(STATUS_FILE_IS_A_DIRECTORY, Open(u"\\dir", FILE_OPEN, &f, FILE_GENERIC_READ,
                                             FILE_SHARE_READ, FILE_NON_DIRECTORY_FILE));
  EXPECT_EQ(STATUS_NOT_A_DIRECTORY,
            Open(u"\\file", FILE_OPEN, &f, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_DIRECTORY_FILE));
  EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND,
            Open(u"\\nothing", FILE_OPEN, &f, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_DIRECTORY_FILE));
  EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND, Open(u"\\nodir\\file", FILE_CREATE, &f));
  // An open names the folder missing on its way, as Windows does (programs tell "no such
  // folder" from "no such file" by it), and a file missing in a folder that is there.
  EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND, Open(u"\\nodir\\file", FILE_OPEN, &f));
  EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND, Open(u"\\file\\inner", FILE_OPEN, &f));
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\dir\\nofile", FILE_OPEN, &f));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Open(u"\\x", FILE_CREATE, &f, FILE_GENERIC_READ, 0,
                                           FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\dir\\sub", FILE_CREATE, &f, FILE_GENERIC_READ, FILE_SHARE_READ,
                                 FILE_DIRECTORY_FILE));
  Close(f);
  ASSERT_NE(nullptr, formatter.Find(u"dir/sub"));
  EXPECT_TRUE(formatter.Find(u"dir/sub")->Directory);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\dir\\sub\\f", FILE_CREATE, &f));
  Close(f);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\dir\\", FILE_OPEN, &f, FILE_GENERIC_READ));
  Close(f);
}

TEST_F(Create, AnOverwriteTheFormatterRefusesLeavesTheFileAndNoHandle) {
  formatter.AddFile(u"keep", "contents");
  formatter.RefuseSetSize = 1;
  PFILE_OBJECT f;
  EXPECT_EQ(STATUS_DISK_FULL, Open(u"\\keep", FILE_OVERWRITE, &f));
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(0, formatter.Find(u"keep")->Opens);
  formatter.RefuseSetSize = 0;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\keep", FILE_OPEN, &f, FILE_GENERIC_READ, FILE_SHARE_READ));
  std::string back;
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 0, 64, &back));
  EXPECT_EQ("contents", back) << "the file is whole in memory too";
  Close(f);
}

TEST_F(Create, ReadOnlyFilesRefuseWritersAndOverwrites) {
  formatter.AddFile(u"ro", "keep", FILE_ATTRIBUTE_READONLY);
  PFILE_OBJECT f;
  EXPECT_EQ(STATUS_ACCESS_DENIED, Open(u"\\ro", FILE_OPEN, &f));
  EXPECT_EQ(STATUS_ACCESS_DENIED, Open(u"\\ro", FILE_OVERWRITE_IF, &f, FILE_GENERIC_READ));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\ro", FILE_OPEN, &f, FILE_GENERIC_READ));
  Close(f);
  EXPECT_EQ(4u, formatter.Find(u"ro")->Data.size());
}

TEST_F(Create, AReadOnlyVolumeRefusesEveryChangeBeforeTheFormatterIsAsked) {
  fake.Status2 |= S2_READONLY;
  formatter.AddFile(u"old", "x");
  PFILE_OBJECT f;
  EXPECT_EQ(STATUS_MEDIA_WRITE_PROTECTED, Open(u"\\new", FILE_CREATE, &f));
  EXPECT_EQ(STATUS_MEDIA_WRITE_PROTECTED, Open(u"\\old", FILE_OVERWRITE, &f));
  EXPECT_EQ(nullptr, formatter.Find(u"new"));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\old", FILE_OPEN, &f));
  EXPECT_EQ(STATUS_MEDIA_WRITE_PROTECTED, Write(f, 0, "y"));
  Close(f);
  EXPECT_EQ("x", std::string(formatter.Find(u"old")->Data.begin(), formatter.Find(u"old")->Data.end()));
}

TEST_F(Create, AVolumeOpenWithoutSharedReadLocksTheVolumeUntilItsCleanup) {
  PFILE_OBJECT file, volume, other;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\held", FILE_CREATE, &file, FILE_GENERIC_READ, FILE_SHARE_READ));
  EXPECT_EQ(STATUS_SHARING_VIOLATION, Open(u"", FILE_OPEN, &volume, FILE_GENERIC_READ, 0));
  Close(file);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume, FILE_GENERIC_READ, 0));
  EXPECT_EQ(STATUS_ACCESS_DENIED, Open(u"\\held", FILE_OPEN, &other));
  Close(volume);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\held", FILE_OPEN, &other));
  Close(other);
}

// An open whose Fcb gets no entry in the FCB table fails, and the Fcb made for it goes: its
// parent is not held by it, so the volume can still go once its files are closed.
TEST_F(Create, AnOpenWhoseFcbFindsNoRoomInTheTableLeavesNoFcbBehind) {
  struct Case {
    const char16_t* Path;
    ULONG Options;
    ULONG FcbTag;
  };
  const Case cases[] = {{u"\\file", FILE_NON_DIRECTORY_FILE, TAG_DATA_FCB},
                        {u"\\dir", FILE_DIRECTORY_FILE, TAG_INDEX_FCB}};
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  Fcb* rootFcb = static_cast<Fcb*>(root->FsContext);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FcbTag);
    ULONG rootReferences = rootFcb->FcbReference;
    LONG fcbs = NtPoolOutstanding(c.FcbTag);
    NtPoolFailAfter(TAG_FCB_TABLE, 1);
    PFILE_OBJECT f;
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              Open(c.Path, FILE_OPEN_IF, &f, FILE_GENERIC_READ, FILE_SHARE_READ, c.Options));
    NtPoolFailAfter(0, 0);
    EXPECT_EQ(fcbs, NtPoolOutstanding(c.FcbTag)) << "the Fcb went";
    EXPECT_EQ(rootReferences, rootFcb->FcbReference) << "the root is not held by it";
    ASSERT_EQ(STATUS_SUCCESS, Open(c.Path, FILE_OPEN, &f, FILE_GENERIC_READ, FILE_SHARE_READ, c.Options))
        << "the next open makes its Fcb";
    Close(f);
  }
  Close(root);
}

}  // namespace
