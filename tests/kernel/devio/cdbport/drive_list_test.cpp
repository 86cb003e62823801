// The drive list of QCONFIGFIRST and QCONFIGNEXT over a mixed set of drives: recorders of each
// command-set class, a CD-ROM drive, a tape, optical memory, a DVD-RAM model and a removable
// disk, each reported with the class, commands, kind byte, rates and flags of its record.
#include <map>

#include "engine_stack.h"

namespace {

class DriveList : public EngineStack {};

TEST_F(DriveList, AMixedSetOfDrivesIsListedWithTheRecordOfEachClass) {
  constexpr ULONG kRecorderCommands = 0xFCF253FE, kOpticalCommands = 0x9C2011FE;
  constexpr ULONG kTapeCommands = 0x1C0000FE + 0x346100 + 0xB0400;  // a tape of kind 0
  constexpr USHORT kKnownModel = DCF_MODEL_TABLE, kValid = DCF_PERIPHERAL_VALID;
  const struct {
    UCHAR Target;
    storage::DeviceIdentity Id;
    bool Recorder;  // on the CD-ROM class stand-in, with a disc
    UCHAR Class;
    ULONG Commands;
    UCHAR Kind;
    USHORT Flags;  // of DCF_MODEL_TABLE, DCF_PERIPHERAL_VALID, DCF_TESTED, DCF_NORESET, DCF_SAFE
  } rows[] = {
      {1, {5, true, "YAMAHA", "CRW2200E", "1.0"}, true, DEVCLASS_WORM, kRecorderCommands, 2, kValid | kKnownModel},
      {2, {5, true, "PHILIPS", "CDD2600", "1.00"}, true, DEVCLASS_WORM, kRecorderCommands, 2, kValid | kKnownModel},
      {3, {5, true, "SONY", "CD-R   CDU924", "1.00"}, true, DEVCLASS_WORM, kRecorderCommands, 2, kValid | kKnownModel},
      {4, {5, true, "JVC", "XR-W204", "1.00"}, true, DEVCLASS_WORM, kRecorderCommands, 2, kValid | kKnownModel},
      {5, {5, true, "EMUL", "CDROM", "1"}, false, DEVCLASS_CDROM, kRecorderCommands, 1, kValid | kKnownModel},
      {6, {1, true, "ARCHIVE", "Python", "1"}, false, DEVCLASS_TAPE, kTapeCommands, 2, kValid | DCF_NORESET},  // a DAT drive
      {7, {7, true, "EMUL", "MO", "1"}, false, DEVCLASS_RWOPTICAL, kOpticalCommands, 1, kValid},
      {8, {5, true, "MATSHITA", "PD-2", "1"}, false, DEVCLASS_RWOPTICAL, kOpticalCommands | 0x40104200, 1, kValid},
      {9, {0, true, "EMUL", "REMOVABLE", "1"}, false, DEVCLASS_DISK, kOpticalCommands, 1, kValid},
  };
  for (const auto& row : rows) {
    if (row.Recorder) AddRecorder(row.Target, WCHAR(u'D' + row.Target), row.Id);
    else AddFiltered(Port.get(), row.Target, row.Id);
  }
  ExClient lister;  // API version 16
  std::map<UCHAR, DRIVER_CONFIG> listed;
  DRIVER_CONFIG cfg;
  for (QRESULT r = ConfigRequest(lister, QCONFIGFIRST, &cfg); r == Q_SUCCESS && listed.size() < 16;
       r = ConfigRequest(lister, QCONFIGNEXT, &cfg))
    listed[cfg.TargetId] = cfg;
  ASSERT_EQ(std::size(rows), listed.size());

  constexpr USHORT kChecked = DCF_MODEL_TABLE | DCF_PERIPHERAL_VALID | DCF_TESTED | DCF_NORESET | DCF_SAFE;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Id.Product);
    // Copies: the record's fields are packed.
    const DRIVER_CONFIG& c = listed[row.Target];
    const ULONG commands = c.CmdsAvail;
    const USHORT flags = c.Flags, api = c.ApiVersion, rates = c.Rates, maxRate = c.MaxRate;
    EXPECT_EQ(row.Class, c.DeviceClass);
    EXPECT_EQ(row.Commands, commands);
    EXPECT_EQ(row.Kind, c.DriveKind);
    EXPECT_EQ(row.Flags, flags & kChecked);
    EXPECT_EQ(16, api) << "the API fields are the client's own";
    EXPECT_EQ(0, c.ClientLengths);
    if (row.Class == DEVCLASS_WORM || row.Class == DEVCLASS_CDROM) {
      EXPECT_EQ(0x7000, rates);
      EXPECT_EQ(0x4000, maxRate);
    }
    if (row.Class == DEVCLASS_TAPE) {
      EXPECT_EQ(0, rates) << "the model's rates";
    }
  }
}

}  // namespace
