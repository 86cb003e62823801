// Fixture of the tests of the older CD recorders: a drive of one of their command sets, their
// vendor CDBs as the engine builds them, six-byte mode pages with block descriptors, and the
// MMC drive that the disc is read back through.
#pragma once
#include "recorder_test_fixture.h"

namespace storage::test {

// A sense key, additional sense code and qualifier expected in a table of cases.
struct Sense {
  uint8_t Key, Asc, Ascq;
};
#define EXPECT_SENSE_IS(A, S) EXPECT_SENSE((A), (S).Key, (S).Asc, (S).Ascq)

// A drive of each set, named as the engine's quirk table knows it.
inline DeviceIdentity IdentityOf(CommandSet Set) {
  switch (Set) {
    case CommandSet::Class1: return {5, true, "PHILIPS", "CDD2600", "1.07"};
    case CommandSet::Class2: return {5, true, "SONY", "CD-R   CDU924", "1.1d"};
    case CommandSet::Class4: return {5, true, "JVC", "XR-W204", "1.04"};
    case CommandSet::Mmc: break;
  }
  return {5, true, "EMUL", "RECORDER", "1.00"};
}

inline const char* SetName(CommandSet Set) {
  switch (Set) {
    case CommandSet::Class1: return "class 1";
    case CommandSet::Class2: return "class 2";
    case CommandSet::Class4: return "class 4";
    case CommandSet::Mmc: break;
  }
  return "MMC";
}

namespace cdb {
inline Bytes Be32At(Bytes B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = uint8_t(V >> (24 - 8 * I));
  return B;
}
inline Bytes BlocksLeft() { return {0x02, 0, 0, 0, 3, 0}; }
inline Bytes ModeSense6(uint8_t Page, uint8_t Allocation) {
  return {0x1A, 0, Page, 0, Allocation, 0};
}
inline Bytes ModeSelect6(uint8_t Length) { return {0x15, 0x10, 0, 0, Length, 0}; }
inline Bytes VendorB3(uint32_t First, uint32_t Second) {
  Bytes B = Be32At(Be32At(Bytes(12, 0), 2, First), 6, Second);
  B[0] = 0xB3;
  return B;
}
inline Bytes VendorC2(uint16_t Length) {
  return {0xC2, 0, 0, 0, 0, 0, 0, uint8_t(Length >> 8), uint8_t(Length), 0};
}
inline Bytes VendorE2(uint8_t Value) { return {0xE2, 0, Value, 1, 0, 0, 0, 0, 6, 0}; }
inline Bytes VendorE3Address(bool Flag, uint16_t Value, uint32_t Address) {
  Bytes B = Be32At(Bytes(10, 0), 5, Address);
  B[0] = 0xE3;
  B[2] = Flag ? 0x81 : 0x01;
  B[3] = uint8_t(Value >> 8);
  B[4] = uint8_t(Value);
  return B;
}
inline Bytes VendorE3Flag(bool Flag) {
  return {0xE3, 0, 0, 0, 0, uint8_t(Flag ? 0x80 : 0), 0, 0, 0, 0, 0, 0};
}
inline Bytes VendorE3Speeds() { return {0xE3, 0, 1, 0, 0, 0, 0, 0, 42, 0, 0, 0}; }
inline Bytes VendorE4() { return Bytes{0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
inline Bytes VendorE5(uint8_t Track) { return {0xE5, 0, 0, 0, 0, Track, 0, 0, 20, 0}; }
inline Bytes VendorE6(uint32_t From, uint32_t To) {
  Bytes B = Be32At(Be32At(Bytes(10, 0), 2, From), 6, To);
  B[0] = 0xE6;
  return B;
}
inline Bytes VendorE8() { return {0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
inline Bytes VendorE9(uint8_t Value) { return {0xE9, 0, 0, 0, 0, 0, 0, 0, Value, 0}; }
inline Bytes VendorEC(bool Long) {
  Bytes B(Long ? 12 : 10, 0);
  B[0] = 0xEC;
  return B;
}
inline Bytes VendorF0(uint8_t Value) { return {0xF0, 0, 0, 0, 0, Value, 0, 0, 0, 0}; }
inline Bytes VendorF1(uint8_t Flag) { return {0xF1, 0, 0, 0, 0, 0, 0, 0, Flag, 0}; }
inline Bytes VendorF2(uint8_t Value) { return {0xF2, 0, 0, 0, 0, Value, 0, 0, 0, 0}; }
}  // namespace cdb

// BCD minutes, seconds and frames of a block address, as the engine's session layout has them.
inline void BcdMsf(int32_t Lba, uint8_t* P) {
  int32_t F = Lba + 150;
  if (F < 0) F += 100 * 60 * 75;
  auto Bcd = [](int V) { return uint8_t((V / 10) << 4 | V % 10); };
  P[0] = Bcd(F / 4500);
  P[1] = Bcd(F / 75 % 60);
  P[2] = Bcd(F % 75);
}

// The 23-byte session layout the engine sends with 0xC2: lead-in, one track, lead-out.
inline std::vector<uint8_t> SessionLayout(uint8_t Session, uint8_t Track, int32_t Start,
                                          int32_t End) {
  std::vector<uint8_t> L(23, 0);
  L[0] = Session;
  L[1] = 3;
  const struct { uint8_t Point; int32_t From, To; } E[3] = {
      {0x00, -11634, -151}, {Track, Start, End}, {0xAA, End, End + 6749}};
  for (int I = 0; I < 3; ++I) {
    L[2 + 7 * I] = E[I].Point;
    BcdMsf(E[I].From, &L[3 + 7 * I]);
    BcdMsf(E[I].To, &L[6 + 7 * I]);
  }
  return L;
}

class VendorRecorderTest : public RecorderTest {
 protected:
  void MakeVendor(CommandSet Set) {
    MakeDrive(RecorderModel::VendorCdRecorder(IdentityOf(Set), Set));
  }
  // Mode data of a page as MODE SENSE(6) gives it: header, block descriptor, page at 12.
  std::vector<uint8_t> Sense6(uint8_t Page, uint8_t Allocation) {
    Answer A = Run(cdb::ModeSense6(Page, Allocation), Allocation);
    EXPECT_GOOD(A);
    A.Data.resize(Allocation, 0);
    return A.Data;
  }
  // MODE SELECT(6) of mode data as the engine sends it back: the length field and medium type
  // cleared, the page's length byte giving the length.
  Answer Select6(std::vector<uint8_t> Data, bool WithPage = true) {
    size_t Length = WithPage ? Data[13] + 14u : 12u;
    Data.resize(Length);
    Data[0] = Data[1] = 0;
    if (WithPage) Data[12] &= 0x7F;
    return Send(cdb::ModeSelect6(uint8_t(Length)), Data);
  }
  // The disc's state file text, as an MMC drive would leave it to compare with.
  std::string StateText() {
    std::string Text;
    Drive->WithMedium([&](Medium* M) {
      if (M) Text = FormatMediumState(M->State());
    });
    return Text;
  }
  // Takes the disc out and puts it into an MMC drive, which the fixture then drives.
  void MoveDiscToMmcDrive() {
    auto Disc = Drive->RemoveMedium();
    ASSERT_TRUE(Disc);
    MakeDrive(RecorderModel::AllMedia(IdentityOf(CommandSet::Mmc)));
    Drive->InsertMedium(std::move(Disc));
    SettleReady();
  }
  // The disc an MMC drive leaves after the same recording: First blocks at 0 in a session
  // closed for a further one, then Second blocks in the next session, finalised. Its state
  // text. The fixture is left with that MMC drive: make the drive under test afterwards.
  std::string MmcReference(uint16_t Profile, uint32_t Capacity, uint32_t First, uint32_t Second) {
    MakeDrive(RecorderModel::AllMedia(IdentityOf(CommandSet::Mmc)));
    Load(Profile, Capacity, "reference");
    SetWriteParameters(1, 3);
    EXPECT_GOOD(Write(0, First));
    EXPECT_GOOD(Run(cdb::SyncCache()));
    EXPECT_GOOD(Run(cdb::CloseTrackSession(2)));
    uint32_t Start = TrackInfo(0xFF).Start;
    EXPECT_GOOD(Write(Start, Second));
    EXPECT_GOOD(Run(cdb::SyncCache()));
    SetWriteParameters(1, 0);
    EXPECT_GOOD(Run(cdb::CloseTrackSession(2)));
    return StateText();
  }
};

}  // namespace storage::test
