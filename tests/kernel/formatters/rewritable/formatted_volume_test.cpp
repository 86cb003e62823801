// Files and folders written through the slots the formatter installs when it formats a blank
// medium, then read back by readers that no one here wrote.
#include <fscore/config_values.h>
#include <fscore/operation.h>

#include <string>
#include <vector>

#include "driver/drive_slots.h"
#include "driver/formatter.h"
#include "slot_path.h"
#include "slots/slot_entries.h"
#include "udf_judges.h"
#include "udf_machine.h"

namespace {

constexpr LONG kTime = 0x60000000;
constexpr ULONG kFormatFlags = OPFLAG_MOUNT_FORMAT | 0x2;  // format, physically first
constexpr ULONG kDismountNoRewind = 0x80;

class SlotsOnFormattedVolume : public UdfMachine {
 protected:
  void TearDown() override {
    if (Hardware) {
      InCore([&] {
        UnmountUnderDriveLock(kDismountNoRewind);
        SetPCLongValue(PC_USEUDF15, 0);
        SetPCLongValue(PC_ALLOWWRITE, 0);
      });
    }
    UdfMachine::TearDown();
  }

  // A blank medium formatted by the formatter's mount entry, as the core's walk asks for it;
  // the drive then carries the file slots the mount installed.
  void Format(const char* Medium, bool Udf150) {
    Mount(Medium);
    InCore([&] {
      ASSERT_EQ(STATUS_SUCCESS, UdfDriverEntry(nullptr, nullptr));
      ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
      ASSERT_TRUE(SetPCLongValue(PC_USEUDF15, Udf150));
    });
    ASSERT_EQ(ULONG(FORMATTER_ATTACHED), InCore([&] {
                ::Drive* d = DriveFromTable(Drive());
                ULONG flags = kFormatFlags;
                DriveLockExclusive(d);
                ULONG answer = udfm::g_UdfFormatterRecord.Mount(&d->Table, "UDF", u"SLOTS", &flags, 0, nullptr);
                DriveLockRelease(d);
                return answer;
              }));
    ASSERT_EQ(udfm::UdfCreate, Drive()->Create) << "the file slots are installed";
  }

  // Writes everything and closes the volume, as the dismount does.
  void Dismount() {
    InCore([&] { Drive()->Unmount(Drive(), 0); });
  }

  // A new file with the bytes, written in pieces of Piece bytes, closed.
  void PutFile(const std::u16string& Name, const std::vector<UCHAR>& Bytes, ULONG Piece) {
    InCore([&] {
      DRIVE d = Drive();
      DRIVE_FILE file = d->Create(d, SlotPath(Name), kTime);
      ASSERT_NE(nullptr, file);
      ASSERT_TRUE(d->SetSize(d, file, ULONG(Bytes.size()), 0));
      for (ULONG at = 0; at < Bytes.size(); at += Piece) {
        ULONG count = std::min<ULONG>(Piece, ULONG(Bytes.size()) - at);
        ASSERT_TRUE(d->Write(d, file, at, 0, Bytes.data() + at, count, 0)) << at;
      }
      LONGLONG modified = kTime + 60;
      d->Close(d, file, &modified);
    });
  }

  static std::vector<UCHAR> Bytes(size_t Count, UCHAR Seed) {
    std::vector<UCHAR> out(Count);
    for (size_t i = 0; i < Count; i++) out[i] = UCHAR(Seed + i * 13 + i / 509);
    return out;
  }
};

TEST_F(SlotsOnFormattedVolume, FilesWrittenThroughTheSlotsAreReadByOtherReaders) {
  ASSERT_NO_FATAL_FAILURE(Format("CD-RW", true));
  // The format's own entries (the root, the Non-Allocatable Space) count too.
  const ULONG filesBefore = udfm::VolumeOf(Drive())->FileCount;
  const ULONG directoriesBefore = udfm::VolumeOf(Drive())->DirectoryCount;
  const std::vector<UCHAR> small = Bytes(1234, 0x21), large = Bytes(300000, 0x47);
  ASSERT_TRUE(InCore([&] { return Drive()->CreateDir(Drive(), SlotPath(u"\\docs"), kTime); }));
  ASSERT_NO_FATAL_FAILURE(PutFile(u"\\docs\\note.txt", small, 500));
  ASSERT_NO_FATAL_FAILURE(PutFile(u"\\large.bin", large, 65536));
  // Read back through the slots before anything is flushed.
  std::vector<UCHAR> back(large.size());
  InCore([&] {
    DRIVE d = Drive();
    DRIVE_FILE file = d->Open(d, SlotPath(u"\\large.bin"));
    ASSERT_NE(nullptr, file);
    EXPECT_TRUE(d->Read(d, file, 0, 0, back.data(), ULONG(back.size())));
    d->Close(d, file, nullptr);
  });
  EXPECT_EQ(large, back);
  Dismount();

  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ("closed", info.Integrity);
  EXPECT_EQ(filesBefore + 2, info.Files) << info.Output;
  EXPECT_EQ(directoriesBefore + 1, info.Directories) << info.Output;
  auto files = testtools::UdfClientReadFiles(ImagePath(), {"docs/note.txt", "large.bin"});
  ASSERT_EQ(1u, files.count("docs/note.txt"));
  EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.end()), files.at("docs/note.txt"));
  ASSERT_EQ(1u, files.count("large.bin"));
  EXPECT_EQ(std::vector<uint8_t>(large.begin(), large.end()), files.at("large.bin"));
}

}  // namespace
