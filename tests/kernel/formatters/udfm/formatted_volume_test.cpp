// Files and folders written through the slots the formatter installs when it formats a blank
// medium, then read back by readers that no one here wrote.
#include <fscore/path_record.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/formatter.h"
#include "slots/file_slots.h"
#include "udf_judges.h"
#include "udf_machine.h"

namespace {

constexpr LONG kTime = 0x60000000;

// A path argument as the core's bridge builds it from a request's name.
class SlotPath {
 public:
  explicit SlotPath(const std::u16string& Name) : record_(new PathRecord{}) {
    EXPECT_TRUE(ParsePathName(record_.get(), Name.c_str(), ULONG(Name.size() * sizeof(WCHAR))));
  }
  operator PathRecord*() const { return record_.get(); }

 private:
  std::unique_ptr<PathRecord> record_;
};

class SlotsOnFormattedVolume : public UdfMachine {
 protected:
  void TearDown() override {
    if (Hardware && Volume) InCore([&] { SetFormatterSlotData(Drive(), udfm::g_UdfSlot, 0); });
    UdfMachine::TearDown();
  }

  // A blank medium formatted as the mount entry formats it, its volume kept for the drive and
  // the file slots in a table filled as the mount fills the drive's.
  void Format(const char* Medium, USHORT Revision) {
    Start(Medium);
    ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
    ASSERT_TRUE(InCore([&] {
      Volume->Revision = Revision;
      if (!Volume->Format(u"SLOTS")) return false;
      SetFormatterSlotData(Drive(), udfm::g_UdfSlot, ULONG_PTR(Volume));
      udfm::InstallFileSlots(&Slots);
      return true;
    }));
  }

  // Writes everything and closes the integrity, as the dismount does, and lets the volume go.
  void Dismount() {
    InCore([&] {
      EXPECT_TRUE(udfm::UdfFlush(Drive()));
      EXPECT_TRUE(udfm::UdfRewind(Drive()));
      SetFormatterSlotData(Drive(), udfm::g_UdfSlot, 0);
    });
    DropVolume();
  }

  DriveOperationTable Slots{};

  // A new file with the bytes, written in pieces of Piece bytes, closed.
  void PutFile(const std::u16string& Name, const std::vector<UCHAR>& Bytes, ULONG Piece) {
    InCore([&] {
      DRIVE d = Drive();
      DRIVE_FILE file = Slots.Create(d, SlotPath(Name), kTime);
      ASSERT_NE(nullptr, file);
      ASSERT_TRUE(Slots.SetSize(d, file, ULONG(Bytes.size()), 0));
      for (ULONG at = 0; at < Bytes.size(); at += Piece) {
        ULONG count = std::min<ULONG>(Piece, ULONG(Bytes.size()) - at);
        ASSERT_TRUE(Slots.Write(d, file, at, 0, Bytes.data() + at, count, 0)) << at;
      }
      LONGLONG modified = kTime + 60;
      Slots.Close(d, file, &modified);
    });
  }

  static std::vector<UCHAR> Bytes(size_t Count, UCHAR Seed) {
    std::vector<UCHAR> out(Count);
    for (size_t i = 0; i < Count; i++) out[i] = UCHAR(Seed + i * 13 + i / 509);
    return out;
  }
};

// Waits for the format of a blank medium to succeed in main.
TEST_F(SlotsOnFormattedVolume, DISABLED_FilesWrittenThroughTheSlotsAreReadByOtherReaders) {
  ASSERT_NO_FATAL_FAILURE(Format("DVD-RW", 0x200));
  const std::vector<UCHAR> small = Bytes(1234, 0x21), large = Bytes(300000, 0x47);
  ASSERT_TRUE(InCore([&] { return Slots.CreateDir(Drive(), SlotPath(u"\\docs"), kTime); }));
  ASSERT_NO_FATAL_FAILURE(PutFile(u"\\docs\\note.txt", small, 500));
  ASSERT_NO_FATAL_FAILURE(PutFile(u"\\large.bin", large, 65536));
  // Read back through the slots before anything is flushed.
  std::vector<UCHAR> back(large.size());
  InCore([&] {
    DRIVE d = Drive();
    DRIVE_FILE file = Slots.Open(d, SlotPath(u"\\large.bin"));
    ASSERT_NE(nullptr, file);
    EXPECT_TRUE(Slots.Read(d, file, 0, 0, back.data(), ULONG(back.size())));
    Slots.Close(d, file, nullptr);
  });
  EXPECT_EQ(large, back);
  Dismount();

  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ("closed", info.Integrity);
  EXPECT_EQ(2u, info.Files) << info.Output;
  EXPECT_EQ(1u, info.Directories) << info.Output;
  const auto tree = testtools::SevenZipExtract(ImagePath());
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(1u, tree->Files.count("docs/note.txt"));
  EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.end()), tree->Files.at("docs/note.txt"));
  ASSERT_EQ(1u, tree->Files.count("large.bin"));
  EXPECT_EQ(std::vector<uint8_t>(large.begin(), large.end()), tree->Files.at("large.bin"));
}

}  // namespace
