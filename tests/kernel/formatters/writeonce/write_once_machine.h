// A write-once volume mounted on the emulated recorder and called through its slots as the
// core calls them after the mount entry claimed the drive: files made, read back, and the
// volume dismounted and mounted again through the core's mount walk.
#pragma once
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <fscore/wire/file_system_info.h>
#include <storage/disc_images.h>
#include <udf/primitives.h>

#include <cctype>
#include <string>
#include <vector>

#include "block_machine.h"
#include "driver/formatter.h"
#include "open_disc.h"
#include "slot_call.h"
#include "slot_path.h"
#include "temp_folder.h"
#include "udf_judges.h"
#include "volume/udfa_volume.h"
#include "wait_until.h"

namespace udfa_test {

using namespace udfa;
using Bytes = std::vector<uint8_t>;

constexpr ULONG kBlock = 2048;
constexpr ULONG kImageBlocks = 8192;
constexpr LONG kTime = 0x60000000;
// Longer than the pause the optical layer keeps between two checks of the medium.
constexpr ULONG kMediaCheckIntervalMs = 2100;

struct Medium {
  const char* MediaType;  // of mkudffs; none: a blank disc the formatter creates a volume on
  const char* Profile;
  const char* Revision;  // of the volume made
  const char* ReadRevision;  // the revision a reader needs, as udfinfo tells it
};

constexpr WCHAR kLabel[] = u"LinuxUDF";

// A profile's name as a test's name may carry it: "DVD+R" gives DVDPR, "HD DVD-R" HD_DVD_R.
inline std::string ProfileTestName(const char* Profile) {
  std::string name = Profile;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = c == '+' ? 'P' : '_';
  return name;
}

class WriteOnceMachine : public BlockMachine {
 protected:
  void TearDown() override {
    if (Hardware) {
      // What the core's service thread still has queued (a dismount a media check asked for)
      // runs before the layers go, not while they are taken down.
      if (Drive()) RunCoreOperation(OP_ENABLE);
      InCore([&] {
        // A volume still held goes as a forced dismount ends it, under the drive lock as the
        // core's dismounts run.
        ::Drive* d = DriveFromTable(Drive());
        if (d) DriveLockExclusive(d);
        if (UdfaVolumeOf(Drive())) UdfaUnmount(Drive(), 0x80);
        if (d) DriveLockRelease(d);
        SetPCLongValue(PC_ALLOWWRITE, 0);
      });
    }
    BlockMachine::TearDown();
  }

  // An operation run by the core's service thread, as a program's request is; its result.
  ULONG RunCoreOperation(ULONG Type) {
    const ULONG handle =
        InCore([&] { return fscore::QueueDriveOperation(Drive(), 0, Type, 0, nullptr, nullptr, 0, nullptr); });
    if (!handle) return RESULT_NORESOURCES;
    EXPECT_TRUE(WaitUntil([&] { return InCore([&] { return IsOperationDone(handle) != FALSE; }); },
                          "the core's operation", [] { InCore([] { ThreadSleep(10); }); }));
    OperationStatus status{};
    InCore([&] { return GetOperationStatus(handle, &status) && fscore::FreeOperation(handle); });
    return status.Result;
  }

  // An mkudffs volume of the medium and revision in E:, left open for appending, mounted by
  // the formatter's entry as the core's walk offers it; or a blank disc the entry is asked to
  // create a volume on.
  void InsertAndMount(const Medium& M) {
    if (!M.MediaType) {
      FormatBlank(M.Profile, kLabel);
      return;
    }
    testtools::TempFolder folder;
    Bytes image = testtools::MkudffsVolume(folder.Path + "/volume.udf",
                                           std::string("--media-type=") + M.MediaType + " --udfrev=" + M.Revision,
                                           kImageBlocks);
    ASSERT_EQ(size_t(kImageBlocks) * kBlock, image.size());
    // The disc ends where mkudffs stopped writing: its table is the last block written.
    size_t end = image.size() / kBlock;
    while (end && udf::IsFilledWith(image.data() + (end - 1) * kBlock, kBlock, 0)) end--;
    image.resize(end * kBlock);
    InsertAndMount(image, M.Profile);
  }
  // An image of a disc left open for appending in E:, mounted by the formatter's entry.
  void InsertAndMount(const Bytes& Image, const char* Profile) {
    PutOpenDisc(Folder, Image, Profile);
    ASSERT_FALSE(HasFatalFailure());
    Mount(Profile);
    ASSERT_FALSE(HasFatalFailure());
    StartDriver();
    ASSERT_EQ(ULONG(FORMATTER_ATTACHED), Offer());
  }

  // A new volume made on a blank disc of the profile by a format request, as a program's
  // format sends it.
  void FormatBlank(const char* Profile, const WCHAR* Label = u"WRITEONCE") {
    Mount(Profile);
    ASSERT_FALSE(HasFatalFailure());
    StartDriver();
    ASSERT_EQ(ULONG(FORMATTER_ATTACHED), Offer(OPFLAG_MOUNT_FORMAT, Label));
  }
  void StartDriver() {
    InCore([&] {
      ASSERT_EQ(STATUS_SUCCESS, UdfaDriverEntry(nullptr, nullptr));
      ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
    });
  }

  // The record's Mount entry, called as the core's walk calls it: under the drive lock.
  ULONG Offer(ULONG Flags = 0, const WCHAR* Label = u"WRITEONCE") {
    return InCore([&] {
      ::Drive* d = DriveFromTable(Drive());
      DriveLockExclusive(d);
      ULONG flags = Flags;
      ULONG answer = g_UdfaFormatterRecord.Mount(&d->Table, Flags ? "UDF" : nullptr, Flags ? Label : nullptr,
                                                 &flags, 0, nullptr);
      DriveLockRelease(d);
      return answer;
    });
  }

  // The dismount writes everything back; the core's mount walk then reads the volume from the
  // disc again, every layer below the formatter first.
  void Remount() {
    ASSERT_EQ(0u, InCore([&] { return Drive()->Unmount(Drive(), 0); }));
    ASSERT_EQ(nullptr, InCore([&] { return UdfaVolumeOf(Drive()); }));
    ULONG flags = 0;
    ASSERT_TRUE(InCore([&] { return RunFormatters(DriveFromTable(Drive()), nullptr, nullptr, &flags, 0, nullptr); }));
    ASSERT_NE(nullptr, InCore([&] { return UdfaVolumeOf(Drive()); }));
  }

  // A dismount with the session flags the console's close-session command gives, through the
  // drive's Unmount slot as the core calls it, followed by the core's mount walk.
  void DismountAndMountAgain(ULONG Flags) {
    ASSERT_EQ(0u, InCore([&] { return Drive()->Unmount(Drive(), Flags); }));
    ULONG flags = 0;
    ASSERT_TRUE(InCore([&] { return RunFormatters(DriveFromTable(Drive()), nullptr, nullptr, &flags, 0, nullptr); }));
    ASSERT_NE(nullptr, Volume());
  }

  // The core's dismount, the drive lock held, with the flags of a program's close-session command.
  ULONG CoreDismount(ULONG Flags) {
    return InCore([&] { return Dismount(DriveFromTable(Drive()), Flags); });
  }
  // The mount a program asks for, run by the core's service thread as it runs every mount,
  // once the drive's media check is due again: the walk's own check meets the drive opened
  // anew. What that check queued has run when this returns (a drive's operations run in turn).
  void CoreMount() {
    InCore([] { ThreadSleep(kMediaCheckIntervalMs); });
    ASSERT_EQ(ULONG(RESULT_SUCCESS), RunCoreOperation(OP_MOUNT));
    ASSERT_EQ(ULONG(RESULT_SUCCESS), RunCoreOperation(OP_ENABLE));
    ASSERT_NE(nullptr, Volume());
  }

  // The volume's session closed with its changes, the writer reading the medium as a mount
  // after the close finds it: the first change then opens the next session.
  void CloseTheSession() {
    UdfaVolume* volume = Volume();
    ASSERT_TRUE(InCore([&] {
      return volume->WriteChangedNodes() && volume->CloseSession(false) && volume->Writer->Refresh(false);
    }));
    ASSERT_TRUE(volume->Layout.SessionClosed());
  }

  UdfaVolume* Volume() {
    return InCore([&] { return UdfaVolumeOf(Drive()); });
  }

  // The next blocks handed out lie a packet and more past the recorder's append point, so
  // that the commit that writes them moves them back to it.
  void PlanPastTheAppendPoint() {
    UdfaVolume* volume = Volume();
    InCore([&] {
      ULONG next = 0, written = 0, skipped = 0;
      ASSERT_TRUE(Table()->GetAppendAddress(Cache(), 0, &next, &written));
      const ULONG planned = next + 2 * volume->Layout.PacketBlocks + 5, from = volume->Layout.NextWritable;
      if (planned > from) {
        ASSERT_TRUE(volume->Budget.AllocateInPartition(planned - from, &skipped, SPACE_FREE, false));
      }
    });
  }

  template <typename F>
  auto Call(F Body, ULONG* Code = nullptr) {
    return CallSlot(Body, Code);
  }

  DRIVE_FILE Create(const std::u16string& Name, ULONG* Code = nullptr) {
    return Call([&] { return Drive()->Create(Drive(), SlotPath(Name), kTime); }, Code);
  }
  bool CreateDir(const std::u16string& Name, ULONG* Code = nullptr) {
    return Call([&] { return Drive()->CreateDir(Drive(), SlotPath(Name), kTime) != FALSE; }, Code);
  }
  DRIVE_FILE Open(const std::u16string& Name) {
    return Call([&] { return Drive()->Open(Drive(), SlotPath(Name)); });
  }
  void Close(DRIVE_FILE File) {
    Call([&] {
      Drive()->Close(Drive(), File, nullptr);
      return 0;
    });
  }
  bool SetSize(DRIVE_FILE File, ULONGLONG Size, ULONG* Code = nullptr) {
    return Call([&] { return Drive()->SetSize(Drive(), File, ULONG(Size), ULONG(Size >> 32)) != FALSE; }, Code);
  }
  bool Write(DRIVE_FILE File, ULONGLONG Offset, const void* Data, ULONG Count, ULONG* Code = nullptr) {
    return Call(
        [&] { return Drive()->Write(Drive(), File, ULONG(Offset), ULONG(Offset >> 32), Data, Count, 0) != FALSE; },
        Code);
  }
  ULONGLONG Size(DRIVE_FILE File) {
    return Call([&] { return Drive()->GetSize(Drive(), File); });
  }
  bool Rename(const std::u16string& To, const std::u16string& From, ULONG* Code = nullptr) {
    return Call([&] { return Drive()->Rename(Drive(), SlotPath(To), SlotPath(From)) != FALSE; }, Code);
  }
  bool Delete(const std::u16string& Name, ULONG* Code = nullptr) {
    return Call([&] { return Drive()->Delete(Drive(), SlotPath(Name), 0xFF) != FALSE; }, Code);
  }
  bool DeleteDir(const std::u16string& Name) {
    return Call([&] { return Drive()->DeleteDir(Drive(), SlotPath(Name)) != FALSE; });
  }
  bool Exists(const std::u16string& Name) {
    return Call([&] { return Drive()->Exists(Drive(), SlotPath(Name)) != FALSE; });
  }

  // The volume's information and space figures as the core asks for them.
  FileSystemInformation FsInfo() {
    FileSystemInformation info{};
    EXPECT_TRUE(Call([&] { return Drive()->GetFileSystemInformation(Drive(), &info) != FALSE; }));
    return info;
  }
  MediaStats Stats() {
    MediaStats stats{};
    Call([&] {
      Drive()->GetMediaStats(Drive(), &stats);
      return 0;
    });
    return stats;
  }

  // A file made whole in one go, as a program writes it: created, sized, written, closed.
  void PutFile(const std::u16string& Name, const Bytes& Data) {
    DRIVE_FILE file = Create(Name);
    ASSERT_NE(nullptr, file);
    ASSERT_TRUE(SetSize(file, Data.size()));
    ASSERT_TRUE(Write(file, 0, Data.data(), ULONG(Data.size())));
    Close(file);
  }
  // The whole file through Open and Read; empty when it cannot be read.
  Bytes ReadBack(const std::u16string& Name) {
    DRIVE_FILE file = Open(Name);
    if (!file) return {};
    Bytes data(Size(file));
    bool ok = Call([&] { return Drive()->Read(Drive(), file, 0, 0, data.data(), ULONG(data.size())) != FALSE; });
    Close(file);
    return ok ? data : Bytes{};
  }

  // The disc up to its last table, as a reader of a disc left open sees it.
  std::string TakeOut(const testtools::TempFolder& Into) {
    UdfaVolume* volume = Volume();
    const ULONG last = volume->Budget.Views.Physical.Start + volume->VatIcbLocation;
    const std::string path = Into.Path + "/taken.udf";
    EXPECT_TRUE(testtools::WriteWholeFile(path, ImageBlocks(0, last + 1)));
    return path;
  }
};

}  // namespace udfa_test
