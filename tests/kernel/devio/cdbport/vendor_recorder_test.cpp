// The engine's builders against the emulated recorders of the older command-set classes,
// through the emulated port: each class's drive answers its vendor opcodes and pages as the
// builders read them, refuses the others, and its sense data decodes to the results the
// engine expects of that class.
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <storage/medium.h>
#include <storage/port.h>
#include <storage/recorder.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "cdb/quirks.h"
#include "cdb/scsi_commands.h"

namespace {

struct Drive {
  const char* Vendor;
  const char* Product;
  UCHAR Class;
};
constexpr Drive kClass1{"PHILIPS", "CDD2600", 1};
constexpr Drive kClass2{"SONY", "CD-R   CDU924", 2};
constexpr Drive kClass4{"JVC", "XR-W204", 4};
constexpr Drive kMmc{"YAMAHA", "CRW2200E", 3};

constexpr ULONG kCapacity = 30000;
constexpr ULONG kPregap = ULONG(-150);

class VendorRecorderEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    NtClockUseVirtual(TRUE);
    char dir[] = "/tmp/cdbport_vendor_XXXXXX";
    Dir = mkdtemp(dir);
    storage::PortConfig config;
    config.PortNumber = 5;
    ASSERT_EQ(STATUS_SUCCESS, storage::ScsiPort::Create(config, &Port));
  }
  void TearDown() override {
    Close();
    Port.reset();
    std::filesystem::remove_all(Dir);
  }
  // A drive of that identity with a blank disc of the profile at a new target, opened and ready.
  void Open(const Drive& D, USHORT Profile = storage::kProfileCdR) {
    std::string error;
    auto disc = storage::Medium::CreateBlank(Dir + "/disc", Profile, kCapacity, &error);
    ASSERT_TRUE(disc) << error;
    storage::DeviceIdentity id{5, true, D.Vendor, D.Product, "1.00"};
    auto recorder = std::make_unique<storage::Recorder>(storage::RecorderModel::ForIdentity(id));
    Recorder = recorder.get();
    recorder->InsertMedium(std::move(disc));
    TargetId = UCHAR(TargetId + 1);
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, TargetId, 0, std::move(recorder), &Target));
    ObReferenceObject(Target);
    CdbDriveAddress a = {5, 0, TargetId, 0, 5, Port->MaximumTransferLength(), Target};
    ASSERT_EQ(STATUS_SUCCESS, CdbFilterTableAdd(Target, &a));
    ASSERT_EQ(0, CdbPlatformOpen(&S.Platform));
    CdbInitCommandState(&S);
    ASSERT_EQ(0, CdbPlatformOpenDrive(&S, D.Vendor, D.Product, {5, 0, TargetId, 0}, 1));
    S.BlockSize = 2048;
    ASSERT_EQ(D.Class, S.RecorderClass);
    ASSERT_EQ(0, CdbWaitReady(&S, 0, 4000));
  }
  void Close() {
    if (!Target) return;
    CdbPlatformCloseDrive(&S);
    CdbPlatformClose(&S.Platform);
    CdbFilterTableRemove(Target);
    Port->RemoveTarget(0, TargetId, 0);
    ObDereferenceObject(Target);
    Target = nullptr;
  }
  // Another blank disc in the drive, waited for until ready.
  void ChangeDisc(USHORT Profile, ULONG Capacity, const char* Name) {
    std::string error;
    auto disc = storage::Medium::CreateBlank(Dir + "/" + Name, Profile, Capacity, &error);
    ASSERT_TRUE(disc) << error;
    Recorder->InsertMedium(std::move(disc));
    NtClockAdvance(3000);
    CdbTestUnitReady(&S);  // the change
  }
  USHORT WriteAt(ULONG Address, USHORT Count) {
    std::vector<UCHAR> data(Count * 2048u, 0x5A);
    return CdbWriteBlocks(&S, data.data(), Address, Count, FALSE);
  }
  USHORT ReadAt(ULONG Address) {
    std::vector<UCHAR> data(2048);
    return CdbRead10(&S, data.data(), Address, 1, FALSE);
  }
  // Mode data of a six-byte page, and sending it back.
  std::vector<UCHAR> Page(UCHAR Code, USHORT* Result = nullptr) {
    std::vector<UCHAR> data(CdbModeSense6Allocation(Code, S.RecorderClass));
    ULONG length = 0;
    USHORT r = CdbModeSense6(&S, Code, data.data(), ULONG(data.size()), &length);
    if (Result) *Result = r;
    else EXPECT_EQ(0, r) << "page " << int(Code);
    data.resize(length);
    return data;
  }
  USHORT SelectPage(const std::vector<UCHAR>& Data) {
    return CdbModeSelect6(&S, Data.data(), ULONG(Data.size()), Data.size() > 12);
  }
  ULONG Link(ULONG From, ULONG To) {
    ULONG out = 0;
    EXPECT_EQ(0, CdbVendorE6(&S, From, To, &out));
    return out;
  }

  std::string Dir;
  std::unique_ptr<storage::ScsiPort> Port;
  storage::Recorder* Recorder = nullptr;
  UCHAR TargetId = 0;
  PDEVICE_OBJECT Target = nullptr;
  CdbCommandState S = {};
};

// Each vendor builder, and the classes whose drives know its opcode.
struct VendorBuilder {
  const char* Name;
  std::function<USHORT(CdbCommandState*)> Call;
  std::vector<UCHAR> Classes;
};
const std::vector<VendorBuilder>& VendorBuilders() {
  static const std::vector<VendorBuilder> kBuilders = {
      {"0x02", [](CdbCommandState* s) { ULONG v; return CdbRequestBlockAddress(s, &v); }, {1}},
      {"0xB3", [](CdbCommandState* s) { return CdbVendorB3(s, 0, kCapacity); }, {4}},
      {"0xC2 flag", [](CdbCommandState* s) { return CdbVendorC2Flag(s, FALSE, 1); }, {4}},
      {"0xE2", [](CdbCommandState* s) { ULONG v; return CdbVendorE2(s, 1, &v); }, {1}},
      {"0xE3 speeds", [](CdbCommandState* s) { CdbVendorSpeeds v; return CdbVendorSpeedQuery(s, &v); }, {1}},
      {"0xE4", [](CdbCommandState* s) { return CdbVendorE4(s); }, {4}},
      {"0xE5", [](CdbCommandState* s) { CdbVendorTrack t; return CdbVendorTrackInfo(s, 1, &t); }, {1}},
      {"0xE6", [](CdbCommandState* s) { ULONG v; return CdbVendorE6(s, kPregap, 7, &v); }, {4}},
      {"0xE8", [](CdbCommandState* s) { return CdbVendorE8(s); }, {1}},
      {"0xE9", [](CdbCommandState* s) { return CdbVendorE9(s, 2); }, {2}},
      {"0xEC", [](CdbCommandState* s) { return CdbVendorEC(s, TRUE); }, {1, 4}},
      {"0xEF", [](CdbCommandState* s) { return CdbVendorEF(s); }, {}},
      {"0xF2", [](CdbCommandState* s) { return CdbVendorF2(s, 0); }, {1, 2}},
      {"0xF6", [](CdbCommandState* s) { return CdbVendorF6(s); }, {}},
  };
  return kBuilders;
}

TEST_F(VendorRecorderEngine, EachClassKnowsItsVendorOpcodesAndRefusesTheRest) {
  for (const Drive& D : {kClass1, kClass2, kClass4, kMmc}) {
    SCOPED_TRACE(D.Product);
    Open(D);
    for (const VendorBuilder& B : VendorBuilders()) {
      SCOPED_TRACE(B.Name);
      bool known = std::find(B.Classes.begin(), B.Classes.end(), D.Class) != B.Classes.end();
      USHORT r = B.Call(&S);
      if (known) {
        // Known: taken, or refused for the blank disc's sake (a first class fixation).
        EXPECT_TRUE(r == 0 || S.ExtendedDetail != 0x2000) << std::hex << r;
      } else {
        EXPECT_EQ(0x2320, r) << "INVALID_COMMAND";
        EXPECT_EQ(0x2000u, S.ExtendedDetail) << "invalid operation code";
      }
    }
    Close();
  }
}

TEST_F(VendorRecorderEngine, Class1_LayoutWriteFlushAndClose) {
  Open(kClass1);
  EXPECT_EQ(0x88002u, S.Quirks);
  EXPECT_EQ(2, S.AnsiVersion);
  // The layout probe: an empty first track takes its length from the blocks left.
  CdbVendorTrack track;
  ASSERT_EQ(0, CdbVendorTrackInfo(&S, 1, &track));
  EXPECT_EQ(0u, track.Start);
  EXPECT_EQ(0u, track.Length);
  EXPECT_EQ(0u, track.NextWritable);
  EXPECT_EQ(1, track.Mode);
  ULONG left = 0;
  ASSERT_EQ(0, CdbRequestBlockAddress(&S, &left));
  EXPECT_EQ(kCapacity, track.Start + left);
  // Write setup, a packet, the flush and the next writable address.
  ASSERT_EQ(0, CdbVendorE3Address(&S, FALSE, 0, 0));
  std::vector<UCHAR> page = Page(0x21);
  ASSERT_EQ(28u, page.size());
  page[15] = page[16] = 1;
  ASSERT_EQ(0, SelectPage(page));
  ASSERT_EQ(0, WriteAt(0, 32));
  ASSERT_EQ(0, CdbSynchronizeCache(&S, FALSE));
  ULONG next = 0;
  ASSERT_EQ(0, CdbVendorE2(&S, 1, &next));
  EXPECT_EQ(39u, next);
  // Its sense codes as the engine decodes them for a class 1 drive.
  EXPECT_EQ(0x2385, WriteAt(100, 1)) << "DELETED_BLOCK 2: key 0x0B, ASC 0xAD";
  EXPECT_EQ(0x2384, ReadAt(39)) << "BLANK_BLOCK 2: blank check";
  EXPECT_EQ(0x2320, CdbVendorF2(&S, 2)) << "INVALID_COMMAND 0: no such fixation";
  // Close: the track, then the session, leaving the disc open.
  ASSERT_EQ(0, CdbVendorE8(&S));
  ASSERT_EQ(0, CdbVendorF2(&S, 0));
  ASSERT_EQ(0, CdbVendorTrackInfo(&S, 2, &track));
  EXPECT_EQ(39u + 11400, track.Start);
  EXPECT_EQ(track.Start, track.NextWritable);
  CdbVendorSpeeds speeds;
  ASSERT_EQ(0, CdbVendorSpeedQuery(&S, &speeds));
  EXPECT_NE(0u, speeds.First);
  EXPECT_NE(0u, speeds.Second);
  ChangeDisc(storage::kProfileCdR, 20, "small");
  EXPECT_EQ(0x23C5, WriteAt(0, 32)) << "DELETED_BLOCK 3: key 0x0D, ASC 0xAA";
}

TEST_F(VendorRecorderEngine, Class2_PagesWriteFlushAndClose) {
  Open(kClass2, storage::kProfileCdRw);
  EXPECT_EQ(0x100000u, S.Quirks);
  std::vector<UCHAR> caching = Page(0x08);
  caching[14] |= 0x04;
  ASSERT_EQ(0, SelectPage(caching));
  // The layout probe's reading of page 0x22.
  std::vector<UCHAR> session = Page(0x22);
  ASSERT_EQ(44u, session.size());
  EXPECT_NE(0x80, session[28] & 0xC0) << "not closed";
  EXPECT_EQ(1, session[18]) << "sessions";
  EXPECT_EQ(0, session[28] & 0xF0);
  EXPECT_EQ(kCapacity + 150, (session[25] * 60u + session[26]) * 75 + session[27]);
  EXPECT_EQ(0, session[16] & 0x3F) << "blank";
  EXPECT_EQ(0, session[19] & 0x08) << "no open track to write out";
  // Write setup on both pages.
  session[15] = session[31] = 0;
  session[30] = session[17];
  session[14] = 0xC0;
  ASSERT_EQ(0, SelectPage(session));
  std::vector<UCHAR> track = Page(0x23);
  ASSERT_EQ(1, track[19]);
  std::fill(track.begin() + 31, track.begin() + 36, 0);
  track[16] = 0x10;
  track[17] = 2;
  ASSERT_EQ(0, SelectPage(track));
  ASSERT_EQ(0, WriteAt(0, 32));
  EXPECT_EQ(0x08, Page(0x22)[19] & 0x08) << "an open track holds data";
  ASSERT_EQ(0, CdbVendorF2(&S, 0));
  ASSERT_EQ(0, WriteAt(39, 32)) << "the next packet 7 blocks on";
  EXPECT_EQ(0x2320, WriteAt(100, 1));
  ASSERT_EQ(0, CdbVendorE9(&S, 2));
  ASSERT_EQ(0, CdbVendorF1(&S, 1));
  session = Page(0x22);
  EXPECT_EQ(2, session[18]);
  EXPECT_EQ(0, session[16] & 0x3F) << "the new session is empty";
  ULONG start = ULONG(session[20]) << 24 | session[21] << 16 | session[22] << 8 | session[23];
  EXPECT_EQ(78u + 11400, start);
  ChangeDisc(storage::kProfileCdR, 20, "small");
  EXPECT_EQ(0x23A6, WriteAt(0, 32)) << "END_OF_MEDIA 2: volume overflow";
}

TEST_F(VendorRecorderEngine, Class4_LayoutWriteFlushCloseAndItsSenseCodes) {
  Open(kClass4);  // past "becoming ready" in the class's own code
  EXPECT_EQ(0x48309u, S.Quirks);
  ASSERT_EQ(0, SelectPage(Page(0x21)));
  // The layout probe of a blank disc.
  std::vector<UCHAR> descriptor = Page(0x00);
  ASSERT_EQ(12u, descriptor.size());
  ULONG leadOut = ULONG(descriptor[5]) << 16 | descriptor[6] << 8 | descriptor[7];
  EXPECT_EQ(0u, leadOut);
  EXPECT_EQ(ULONG(-145), Link(kPregap, leadOut + 7)) << "not formatted";
  CdbTocTrack toc;
  EXPECT_EQ(0x23C4, CdbReadTocTrack(&S, 0xAA, &toc)) << "BLANK_BLOCK 3: ASC 0xB5";
  CdbDiscInfo info;
  ASSERT_EQ(0, CdbReadDiscInfo(&S, &info));
  // The reservation of a blank disc and the write setup.
  ASSERT_EQ(0, CdbVendorEC(&S, TRUE));
  ASSERT_EQ(0, CdbVendorB3(&S, 0, 337500 + 7));
  ASSERT_EQ(0, CdbVendorC2Flag(&S, FALSE, 0));
  std::vector<UCHAR> page = Page(0x22);
  ASSERT_EQ(21u, page.size());
  page[16] = 0;
  page[4] = 1;
  ASSERT_EQ(0, SelectPage(page));
  ASSERT_EQ(0, WriteAt(0, 32));
  ASSERT_EQ(0, CdbSynchronizeCache(&S, FALSE));
  EXPECT_EQ(39u, Link(0, 337500 + 7));
  // Its sense codes as the engine decodes them for a class 4 drive.
  EXPECT_EQ(0x2360, WriteAt(100, 1)) << "INVALID_COMMAND 1: ASC 0xB6";
  EXPECT_EQ(0x23C4, ReadAt(39)) << "BLANK_BLOCK 3: ASC 0xB5";
  EXPECT_EQ(0x23A0, CdbVendorB3(&S, 5, 10)) << "INVALID_COMMAND 2: ASC 0x94";
  // Close: buffer out, the session's layout, fixation.
  ASSERT_EQ(0, CdbVendorE4(&S));
  CdbDaoLayout layout = {1, 1, {ULONG(-11634), ULONG(-151)}, {0, 34}, {34, 34 + 6749}};
  ASSERT_EQ(0, CdbVendorC2Layout(&S, &layout));
  ASSERT_EQ(0, CdbVendorF0(&S, 0));
  ASSERT_EQ(0, CdbReadTocTrack(&S, 0xAA, &toc));
  EXPECT_EQ(39u, toc.Start);
  EXPECT_EQ(39u + 11400, Link(0, 337500 + 7)) << "the next session's first writable address";
  ASSERT_EQ(0, CdbVendorE4(&S));

  ChangeDisc(storage::kProfileCdR, 20, "small");
  EXPECT_EQ(0x2345, WriteAt(0, 32)) << "DELETED_BLOCK 1: ASC 0xAA";
  // A disc the drive cannot read.
  ChangeDisc(storage::kProfileDvdR, 0, "dvd");
  EXPECT_EQ(0x2394, CdbTestUnitReady(&S)) << "NO_MEDIA 2: ASC 0x93";
}

}  // namespace
