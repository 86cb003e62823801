// The formatter's registration, its mount entry as the core's mount walk offers it a drive,
// the drive slots it takes over and gives back, and its commit's return of freed blocks.
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <fscore/status.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/drive_slots.h"
#include "driver/formatter.h"
#include "udf_machine.h"

namespace {

using udfm::UdfVolume;

// What the fakes below the formatter were asked.
struct Calls {
  int Reserve = 0;
  int Utility = 0;
  int Progress = 0;
  ULONG Estimate = 0;  // what the fake progress slot reports as its estimate
};
Calls g_Calls;
ULONGLONG (*g_RealStatus)(DRIVE, ULONG*) = nullptr;

ULONGLONG StatusWithAnotherLayer(DRIVE D, ULONG* Status2) {
  ULONGLONG s1 = g_RealStatus(D, Status2);
  *Status2 |= S2_ATTACHED;
  return s1;
}
BOOLEAN RefuseReservation(DRIVE, ULONG, ULONG) {
  g_Calls.Reserve++;
  return FALSE;
}
BOOLEAN CountUtility(DRIVE, ULONG, ULONG, const CHAR*) {
  g_Calls.Utility++;
  return TRUE;
}
BOOLEAN LowerProgress(DRIVE, DriveProgress* Out) {
  g_Calls.Progress++;
  Out->Words[1] = g_Calls.Estimate;
  return TRUE;
}
BOOLEAN OwnInformation(DRIVE, FileSystemInformation*) { return FALSE; }
ULONG LowerUnmount(DRIVE, ULONG) { return 0x55; }

class MountEntry : public UdfMachine {
 protected:
  void SetUp() override {
    UdfMachine::SetUp();
    g_Calls = Calls{};
  }


  // The machine with the block layer on E: and the formatter registered by its driver entry;
  // writing is allowed, as the product's configuration file allows it.
  void Boot(const char* NewMedium) {
    Mount(NewMedium);
    InCore([&] {
      ASSERT_EQ(STATUS_SUCCESS, UdfDriverEntry(nullptr, nullptr));
      ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
    });
    ASSERT_NE(0u, udfm::g_UdfSlot);
  }

  // A volume object the formatter keeps for E:, as a claiming mount leaves it.
  void HoldVolume() {
    InCore([&] {
      Volume = new UdfVolume(Drive());
      ASSERT_TRUE(Volume->Valid());
      SetFormatterSlotData(Drive(), udfm::g_UdfSlot, reinterpret_cast<ULONG_PTR>(Volume));
    });
  }

  // The record's Mount entry, called as the core's walk calls it: under the drive lock.
  ULONG Offer(const CHAR* FormatName, ULONG* Flags) {
    return InCore([&] {
      ::Drive* d = DriveFromTable(this->Drive());
      DriveLockExclusive(d);
      ULONG answer = udfm::g_UdfFormatterRecord.Mount(&d->Table, FormatName, u"LABEL", Flags, 0, nullptr);
      DriveLockRelease(d);
      return answer;
    });
  }

  // The core's mount walk over every registered layer; whether it ended with the drive attached.
  bool Walk(const CHAR* FormatName, ULONG* Flags) {
    return InCore([&] { return RunFormatters(DriveFromTable(Drive()), FormatName, u"LABEL", Flags, 0, nullptr) != 0; });
  }

  DriveOperationTable Snapshot() {
    return InCore([&] {
      DriveOperationTable t;
      std::memcpy(&t, Drive(), sizeof(t));
      return t;
    });
  }
};

TEST_F(MountEntry, RegistersOneRecordThatOffersTheNameUdf) {
  Boot("CD-RW");
  const FormatterRecord& r = udfm::g_UdfFormatterRecord;
  EXPECT_EQ(DRIVER_INTERFACE_VERSION, r.Version);
  EXPECT_EQ(70u, r.Priority);
  EXPECT_STREQ("udf", r.Name);
  CHAR name[8];
  std::memset(name, 'x', sizeof(name));
  r.GetFormatName(5, name, sizeof(name));
  EXPECT_STREQ("UDF", name);
  CHAR shortBuffer[2] = {'x', 'x'};
  r.GetFormatName(0, shortBuffer, sizeof(shortBuffer));
  EXPECT_EQ('U', shortBuffer[0]);
  EXPECT_EQ(0, shortBuffer[1]);
}

TEST_F(MountEntry, AcceptsTheListedFormatNamesInAnyCase) {
  Boot("CD-RW");
  struct Case {
    const CHAR* Name;
    bool Accepted;
  } cases[] = {{"udf2.50", true}, {"UDF 1.50 RW", true}, {"Udf Ew", true},   {"UDF", true},
               {"UDF2.60", false}, {"UDF2.5", false},    {"UDF2.500", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.Accepted, udfm::IsAcceptedFormatName(c.Name)) << c.Name;
    // The core asks every record for its capabilities with the requested name.
    ULONG caps = 0xDEAD;
    BOOLEAN answered = InCore([&] { return udfm::g_UdfFormatterRecord.GetFormatCaps(Drive(), c.Name, &caps); });
    EXPECT_EQ(c.Accepted, answered != 0) << c.Name;
    if (!c.Accepted) {
      EXPECT_EQ(0xDEADu, caps) << c.Name;
    }
  }
  CHAR unterminated[64];
  std::memset(unterminated, 'U', sizeof(unterminated));
  EXPECT_FALSE(udfm::IsAcceptedFormatName(unterminated));
}

TEST_F(MountEntry, BlankCdRwIsFormattableAndFilterCompatible) {
  Boot("CD-RW");
  ULONG caps = 0;
  ASSERT_TRUE(InCore([&] { return udfm::g_UdfFormatterRecord.GetFormatCaps(Drive(), nullptr, &caps); }));
  const ULONG quick = FORMATCAPS_FORMATTABLE | FORMATCAPS_FILTERCOMP;
  EXPECT_EQ(quick, caps & quick);
}

TEST_F(MountEntry, DeclinesAndCreatesNothingWhenAnotherLayerIsAttached) {
  Boot("CD-RW");
  DriveOperationTable before = Snapshot();
  InCore([&] {
    g_RealStatus = Drive()->GetDriveStatus;
    Drive()->GetDriveStatus = StatusWithAnotherLayer;
  });
  for (ULONG flags : {0u, 1u}) {
    ULONG f = flags;
    EXPECT_EQ(FORMATTER_DECLINED, Offer(nullptr, &f)) << flags;
    EXPECT_EQ(flags, f);
    EXPECT_EQ(nullptr, InCore([&] { return udfm::VolumeOf(Drive()); }));
  }
  InCore([&] { Drive()->GetDriveStatus = g_RealStatus; });
  DriveOperationTable after = Snapshot();
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(before)));
}

TEST_F(MountEntry, DeclinesANameItDoesNotKnow) {
  Boot("CD-RW");
  ULONG flags = OPFLAG_MOUNT_FORMAT;
  EXPECT_EQ(FORMATTER_DECLINED, Offer("UDF2.60", &flags));
  EXPECT_EQ(ULONG(OPFLAG_MOUNT_FORMAT), flags);
  EXPECT_EQ(nullptr, InCore([&] { return udfm::VolumeOf(Drive()); }));
}

// Needs the block writer: without it no volume object is made and the entry declines earlier.
TEST_F(MountEntry, FormatOnADriveThatCannotBeReservedIsDeclined) {
  Boot("CD-RW");
  BOOLEAN (*realReserve)(DRIVE, ULONG, ULONG) = nullptr;
  InCore([&] {
    realReserve = Drive()->ReserveDevice;
    Drive()->ReserveDevice = RefuseReservation;
  });
  ULONG flags = OPFLAG_MOUNT_FORMAT;
  EXPECT_EQ(FORMATTER_DECLINED, Offer("UDF", &flags));
  InCore([&] { Drive()->ReserveDevice = realReserve; });
  EXPECT_EQ(1, g_Calls.Reserve);
  EXPECT_EQ(ULONG(OPFLAG_MOUNT_FORMAT), flags);
  EXPECT_EQ(nullptr, InCore([&] { return udfm::VolumeOf(Drive()); }));
}

TEST_F(MountEntry, FormatWritesTheRevisionTheConfigurationAsksFor) {
  Boot("CD-RW");
  struct Case {
    ULONG UseUdf15, Flags;
    USHORT Revision;
  } cases[] = {{1, 0x1, 0x150}, {1, 0x4001, 0x102}, {0, 0x4001, 0x200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "UseUDF15 " << c.UseUdf15 << " flags " << c.Flags);
    InCore([&] { ASSERT_TRUE(SetPCLongValue(PC_USEUDF15, c.UseUdf15)); });
    ULONG flags = c.Flags;
    ASSERT_TRUE(Walk("UDF", &flags));
    EXPECT_EQ(c.Flags & ~ULONG(OPFLAG_MOUNT_FORMAT), flags) << "the format bit is cleared once done";
    InCore([&] {
      DRIVE d = Drive();
      UdfVolume* v = udfm::VolumeOf(d);
      ASSERT_NE(nullptr, v);
      EXPECT_EQ(c.Revision, v->Revision);
      d->Unmount(d, 0x80);
    });
  }
}

TEST_F(MountEntry, UnmountPutsBackEverySlotItTookOver) {
  Boot("CD-RW");
  ULONG (*realUnmount)(DRIVE, ULONG) = nullptr;
  InCore([&] {
    Drive()->GetFileSystemInformation = OwnInformation;
    // The layer below stops here, so that its own slots stay as they are.
    realUnmount = Drive()->Unmount;
    Drive()->Unmount = LowerUnmount;
  });
  DriveOperationTable before = Snapshot();
  HoldVolume();
  InCore([&] {
    // What a claiming mount does: the two slots of the mount entry saved, then the rest.
    udfm::SaveSlot(Volume, UDF_SLOT(Abort));
    udfm::SaveSlot(Volume, UDF_SLOT(GetDriveProgress));
    udfm::SaveAndInstallMountedSlots(Volume);
    DRIVE d = Drive();
    EXPECT_EQ(udfm::UdfGetDriveStatus, d->GetDriveStatus);
    EXPECT_EQ(udfm::UdfUnmount, d->Unmount);
    ULONG status2 = 0;
    d->GetDriveStatus(d, &status2);
    EXPECT_EQ(ULONG(S2_ATTACHED | S2_RECOGNIZED), status2 & (S2_ATTACHED | S2_RECOGNIZED));
    Volume = nullptr;  // the dismount destroys it
    EXPECT_EQ(0x55u, d->Unmount(d, 0x80));
    EXPECT_EQ(nullptr, udfm::VolumeOf(d));
  });
  DriveOperationTable after = Snapshot();
  InCore([&] { Drive()->Unmount = realUnmount; });
  EXPECT_EQ(OwnInformation, after.GetFileSystemInformation);
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(before)));
}

TEST_F(MountEntry, FormatProgressStartsItsClockWithTheLowerEstimate) {
  Boot("DVD+RW");
  HoldVolume();
  InCore([&] {
    Volume->ProgressMode = udfm::PROGRESS_FORMAT;
    Volume->ProgressTotal = 0xFFFFFFF0;  // a product with the elapsed seconds overflows 32 bits
    Volume->SavedSlots[UDF_SLOT(GetDriveProgress)] = reinterpret_cast<PVOID>(LowerProgress);
  });
  auto query = [&] {
    DriveProgress p{};
    InCore([&] { EXPECT_TRUE(udfm::UdfGetDriveProgress(Drive(), &p)); });
    return p;
  };
  NtClockAdvance(5000);
  DriveProgress first = query();
  EXPECT_EQ(0u, first.Words[0]);
  EXPECT_EQ(0u, Volume->ProgressStartTick);

  g_Calls.Estimate = 100;
  DriveProgress started = query();
  EXPECT_EQ(0u, started.Words[0]);
  EXPECT_EQ(0xFFFFFFF0u, started.Words[2]);
  EXPECT_EQ(0xFFFFFFF0u, started.Words[3]);
  EXPECT_NE(0u, Volume->ProgressStartTick);

  NtClockAdvance(50000);
  DriveProgress half = query();
  EXPECT_EQ(50u, half.Words[0]);
  EXPECT_EQ(0xFFFFFFF0u / 2, half.Words[3]);
  EXPECT_EQ(3, g_Calls.Progress);
}

TEST_F(MountEntry, UtilitySevenIsRefusedWithoutAskingBelow) {
  Boot("CD-RW");
  HoldVolume();
  InCore([&] { Volume->SavedSlots[UDF_SLOT(Utility)] = reinterpret_cast<PVOID>(CountUtility); });
  EXPECT_FALSE(InCore([&] { return udfm::UdfUtility(Drive(), 7, 0, "x"); }));
  EXPECT_EQ(0, g_Calls.Utility);
  EXPECT_TRUE(InCore([&] { return udfm::UdfUtility(Drive(), 3, 0, "x"); }));
  EXPECT_EQ(1, g_Calls.Utility);
}

TEST_F(MountEntry, DvdRwAppendAddressIsAlwaysAFreshPacket) {
  Boot("DVD-RW");
  HoldVolume();
  struct Case {
    ULONG Start, Length, Highest, Expected;
  } cases[] = {
      {0, 100000, 64, 80},                        // an exact multiple still moves on
      {272, 100000, 65, 352},                     // 337 up to the next packet
      {272, 100000, 0xFFFFFFFF, 100272},          // no bitmap read: past the partition
      {272, 0xFFFFFFFF - 272, 0xFFFFFFF0, 0xFFFFFFFF},  // never wraps
  };
  for (const Case& c : cases) {
    InCore([&] {
      Volume->DropPartitions();
      ASSERT_TRUE(Volume->AddPartition(0, c.Start, c.Length));
      Volume->PacketSize = 16;
      Volume->HighestUsed = c.Highest;
      EXPECT_EQ(c.Expected, udfm::DvdAppendAddress(Volume)) << c.Start << " " << c.Highest;
    });
  }
}

TEST_F(MountEntry, CommitReturnsFreedExtentsToTheBitmap) {
  Boot("DVD+RW");
  HoldVolume();
  InCore([&] {
    ASSERT_TRUE(Volume->AddPartition(0, 272, 100));
    udf::PartitionSpace* p = Volume->Partition0();
    for (ULONG word = 0; word < 100; word += 32) p->SetBitmapWord(word, 0);  // all used
    p->SetBitmapWord(0, 1u << 9);  // block 9 already free
    p->FreeBlocks = 1;
    auto freed = [](ULONG Block, ULONG Bytes, SHORT Partition) {
      udf::Extent e;
      e.Block = Block;
      e.SetLength(Bytes);
      e.Partition = Partition;
      return e;
    };
    ASSERT_TRUE(Volume->FreedExtents.PushBack(freed(3, 7 * 2048 - 100, 0)));  // 3..9, 9 was free
    ASSERT_TRUE(Volume->FreedExtents.PushBack(freed(96, 10 * 2048, 0)));      // cut at the end
    ASSERT_TRUE(Volume->FreedExtents.PushBack(freed(500, 2048, 0)));          // outside: ignored
    ASSERT_TRUE(Volume->FreedExtents.PushBack(freed(5, 2048, 7)));            // no such partition
    Volume->Commit();
    EXPECT_EQ(nullptr, Volume->FreedExtents.Head);
    EXPECT_EQ(0x3F8u | (1u << 9), p->GetBitmapWord(0));
    EXPECT_EQ(0xFu, p->GetBitmapWord(96));
    EXPECT_EQ(1u + 6 + 4, p->FreeBlocks);
    EXPECT_EQ(0u, Volume->CommitNesting);
  });
}

// Runs a judge on the medium's image; its output, or "" when it did not end with 0.
std::string Judge(const std::string& Command) {
  std::string out;
  FILE* p = popen((Command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof(buffer), p)) out.append(buffer, n);
  return pclose(p) == 0 ? out : "";
}

// Needs the block writer, the format sequence and the structure writers.
TEST_F(MountEntry, CoreFormatOperationFormatsAndMountsABlankCdRw) {
  Boot("CD-RW");
  auto run = [&](ULONG Type, ULONG Flags, const CHAR* Name, const WCHAR* Label) {
    ULONG h = InCore([&] { return Drive()->StartOperation(Drive(), 0, Type, Flags, Name, Label, 0, nullptr); });
    EXPECT_NE(0u, h);
    EXPECT_TRUE(InCore([&] {
      return WaitUntil([&] { return IsOperationDone(h) != 0; }, "the operation", [] { ThreadSleep(10); });
    }));
    OperationStatus s{};
    InCore([&] {
      GetOperationStatus(h, &s);
      fscore::FreeOperation(h);
    });
    return s.Result;
  };
  ASSERT_EQ(RESULT_SUCCESS, run(OP_MOUNT, OPFLAG_MOUNT_FORMAT, "UDF", u"FRESHDISC"));
  InCore([&] {
    DRIVE d = Drive();
    UdfVolume* v = udfm::VolumeOf(d);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(0x200, v->Revision);
    EXPECT_EQ(udfm::UdfGetDriveStatus, d->GetDriveStatus);
    ULONG status2 = 0;
    d->GetDriveStatus(d, &status2);
    EXPECT_TRUE(status2 & S2_ATTACHED);
  });
  ASSERT_EQ(RESULT_SUCCESS, run(OP_UNMOUNT, 0, nullptr, nullptr));
  EXPECT_EQ(nullptr, InCore([&] { return udfm::VolumeOf(Drive()); }));
  const std::string info = Judge("udfinfo " + ImagePath());
  EXPECT_NE(std::string::npos, info.find("FRESHDISC")) << info;
  EXPECT_NE(std::string::npos, info.find("udfrev=2.00")) << info;
}

}  // namespace
