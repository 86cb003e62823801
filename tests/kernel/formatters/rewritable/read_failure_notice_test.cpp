// A mounted volume whose folder cannot be read from the medium: the listing fails, and the user
// is told once, not at every block or every attempt; the rest of the root still lists.
#include <fscore/status.h>

#include <algorithm>

#include "udf_drive_machine.h"

namespace {

// Enough data between two entries that they land in different packets.
constexpr size_t kPaddingBytes = 200 * 1024;

class ReadFailureNotice : public UdfDriveMachine {
 protected:
  // The notifications queued since the last call (of every drive).
  std::vector<ULONG> Notifications() {
    std::vector<ULONG> codes;
    InCore([&] {
      ULONG letter = 0;
      for (ULONG code; (code = GetNotification(&letter)) != 0;) codes.push_back(code);
    });
    return codes;
  }

  // The absolute block of the entry of a node of the root (0 when it has none yet).
  ULONG EntryBlock(const char16_t* Name) {
    return InCore([&] {
      udfm::UdfVolume* v = udfm::VolumeOf(Drive());
      ULONG node = v ? v->Nodes->GetRoot() : 0;
      udf::Extent icb;
      if (!v || (Name && !v->Nodes->FindChild(node, Name, &node)) || !v->Nodes->GetIcb(node, &icb, nullptr, nullptr))
        return ULONG(0);
      return v->Partition0()->Start + icb.Block;
    });
  }
};

TEST_F(ReadFailureNotice, UnreadableFolderIsToldOnce) {
  ASSERT_TRUE(StartFormatted("CD-RW"));
  ASSERT_TRUE(PutFile(u"\\padding", std::vector<uint8_t>(kPaddingBytes, 0x5A)));
  ASSERT_TRUE(MakeFolder(u"\\folder"));
  ASSERT_TRUE(PutFile(u"\\folder\\inside", std::vector<uint8_t>(100, 1)));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  ASSERT_TRUE(PutFile(u"\\more padding", std::vector<uint8_t>(kPaddingBytes, 0xA5)));
  ASSERT_TRUE(PutFile(u"\\written last", std::vector<uint8_t>(100, 2)));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  const ULONG packet = InCore([&] { return udfm::VolumeOf(Drive())->PacketSize; });
  const ULONG folder = EntryBlock(u"folder");
  ASSERT_NE(0u, folder);
  ASSERT_NE(EntryBlock(nullptr) / packet, folder / packet) << "the root must stay readable";
  ASSERT_NE(EntryBlock(u"written last") / packet, folder / packet);
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  // The disc goes back in with the folder's entry unreadable; the mount reads the root only.
  Recorder()->InjectMediumError(folder);
  ASSERT_TRUE(Reinsert());
  Notifications();

  EXPECT_FALSE(ListFolder(u"\\folder"));
  EXPECT_FALSE(ListFolder(u"\\folder"));
  EXPECT_FALSE(GetFile(u"\\folder\\inside"));
  const auto names = ListFolder(u"\\");
  const std::vector<ULONG> told = Notifications();
  EXPECT_EQ(1, std::count(told.begin(), told.end(), ULONG(NOTIFY_READFAILED)));
  // The volume stays mounted; its root lists what can be read, also past the folder.
  ASSERT_TRUE(names);
  EXPECT_EQ(0, std::count(names->begin(), names->end(), u"folder"));
  EXPECT_EQ(1, std::count(names->begin(), names->end(), u"written last"));
  EXPECT_EQ(std::vector<uint8_t>(100, 2), GetFile(u"\\written last"));
}

}  // namespace
