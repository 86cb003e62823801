// The older CD recorders as a whole: which identities are which command set, what each set
// refuses, and the answers all of them give differently from an MMC drive.
#include "vendor_recorder_fixture.h"

namespace storage::test {
namespace {

constexpr CommandSet kOldSets[] = {CommandSet::Class1, CommandSet::Class2, CommandSet::Class4};

// Vendor strings must match with their case, the product may continue after the listed name, and
// the revision is a lower limit: 1.26 of one model is taken as the first set, 1.25 is not. An
// identity that fits no older row falls back to MMC.
TEST(VendorIdentity, CommandSetFollowsTheEngineQuirkRows) {
  const struct {
    DeviceIdentity Id;
    CommandSet Set;
  } Cases[] = {
      {{5, true, "PHILIPS", "CDD2600", "1.07"}, CommandSet::Class1},
      {{5, true, "IMS", "CDD2600", "1.00"}, CommandSet::Class1},
      {{5, true, "PHILIPS", "CDD2600 PLUS", "1.00"}, CommandSet::Class1},  // product prefix
      {{5, true, "Grundig", "CDR100IPW", "1.26"}, CommandSet::Class1},
      {{5, true, "Grundig", "CDR100IPW", "1.25"}, CommandSet::Mmc},  // below the lowest revision
      {{5, true, "Kodak", "CDR-240", "2.00"}, CommandSet::Class1},
      {{5, true, "SONY", "CD-R   CDU924", "1.1d"}, CommandSet::Class2},
      {{5, true, "SONY", "CD-R   CDU948", "1.0"}, CommandSet::Class2},
      {{5, true, "SONY", "CD-R   CDU928", "1.0"}, CommandSet::Mmc},  // an MMC row of the table
      {{5, true, "JVC", "XR-W204", "1.04"}, CommandSet::Class4},
      {{5, true, "SAF", "CD-RW226", "1.00"}, CommandSet::Class4},
      {{5, true, "TEAC", "CD-R55S", "1.0K"}, CommandSet::Class4},
      {{5, true, "TEAC", "CD-R56", "1.0"}, CommandSet::Mmc},
      {{5, true, "YAMAHA", "CRW2200", "1.0"}, CommandSet::Mmc},
      {{5, true, "philips", "CDD2600", "1.0"}, CommandSet::Mmc},  // the strings compare exactly
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Id.Vendor + " " + C.Id.Product + " " + C.Id.Revision);
    EXPECT_EQ(C.Set, CommandSetOf(C.Id));
    RecorderModel M = RecorderModel::ForIdentity(C.Id);
    // The model has to reach the same answer as the direct lookup, since the drive is built from
    // the model.
    EXPECT_EQ(C.Set, M.Commands);
    if (C.Set == CommandSet::Mmc) {
      EXPECT_GT(M.Profiles.size(), 3u);
    } else {  // CD recorders
      EXPECT_EQ((std::vector<uint16_t>{kProfileCdRw, kProfileCdR, kProfileCdRom}), M.Profiles);
    }
  }
}

class VendorDriveTest : public VendorRecorderTest {};

TEST_F(VendorDriveTest, InquiryTellsTheIdentityOfAScsi2Drive) {
  for (CommandSet Set : {CommandSet::Class1, CommandSet::Class2, CommandSet::Class4,
                         CommandSet::Mmc}) {
    SCOPED_TRACE(SetName(Set));
    MakeDrive(RecorderModel::ForIdentity(IdentityOf(Set)));
    Answer A = Run(cdb::Inquiry(), 36);
    ASSERT_GOOD(A);
    // Byte 2 is the version of the SCSI standard the drive claims: 2 for SCSI-2, 5 for SPC-3.
    EXPECT_EQ(Set == CommandSet::Mmc ? 5 : 2, A.Data[2]);
    DeviceIdentity Id = IdentityOf(Set);
    // The product field starts at byte 16 and is padded, so only as many characters as the name
    // has are compared.
    std::string Product(A.Data.begin() + 16, A.Data.begin() + 16 + Id.Product.size());
    EXPECT_EQ(Id.Product, Product);
  }
}

// A CDB of the opcode's group length with all other bytes 0.
std::vector<uint8_t> Bare(uint8_t Opcode) {
  // The top three bits of an opcode give its group: below 0x20 the CDB has 6 bytes, 0xA0 to 0xBF
  // has 12. The vendor opcodes from 0xC0 up are sent with 10, like the remaining groups.
  size_t Length = Opcode < 0x20 ? 6 : (Opcode >= 0xA0 && Opcode < 0xC0) ? 12 : 10;
  std::vector<uint8_t> B(Length, 0);
  B[0] = Opcode;
  return B;
}

TEST_F(VendorDriveTest, EachSetRefusesTheOpcodesItDoesNotKnow) {
  const std::vector<uint8_t> MmcOnly = {0x04, 0x23, 0x46, 0x4A, 0x52, 0x53, 0x54, 0x5B,
                                        0xAA, 0xAC, 0xAD, 0xBB, 0xBD};
  const struct {
    CommandSet Set;
    std::vector<uint8_t> Refused;
  } Cases[] = {
      {CommandSet::Class1, {0x51, 0xB3, 0xC2, 0xE4, 0xE6, 0xE9, 0xEF, 0xF0, 0xF1, 0xF6}},
      {CommandSet::Class2, {0x02, 0x35, 0x51, 0xB3, 0xC2, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE8,
                            0xEC, 0xEF, 0xF0, 0xF6}},
      {CommandSet::Class4, {0x02, 0xE2, 0xE3, 0xE5, 0xE8, 0xE9, 0xEF, 0xF1, 0xF2, 0xF6}},
      {CommandSet::Mmc, {0x02, 0xB3, 0xC2, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9, 0xEC, 0xEF,
                         0xF0, 0xF1, 0xF2, 0xF6}},
  };
  for (const auto& C : Cases) {
    MakeDrive(RecorderModel::ForIdentity(IdentityOf(C.Set)));
    // With a disc loaded, a refusal cannot come from an empty drive.
    Load(kProfileCdR, 20000);
    std::vector<uint8_t> Refused = C.Refused;
    // The older sets refuse their own list and also the MMC commands they lack; the MMC drive is
    // checked against the vendor opcodes alone.
    if (C.Set != CommandSet::Mmc) Refused.insert(Refused.end(), MmcOnly.begin(), MmcOnly.end());
    for (uint8_t Op : Refused) {
      SCOPED_TRACE(std::string(SetName(C.Set)) + " opcode " + std::to_string(Op));
      // The rest of the CDB is zero, so the code must be that of an unknown opcode (0x20), not of
      // a bad field (0x24).
      EXPECT_SENSE(Run(Bare(Op)), 0x5, 0x20, 0x00);
    }
  }
}

TEST_F(VendorDriveTest, NotReadyAndUnusableDiscsInTheFourthSetsOwnCodes) {
  const struct {
    CommandSet Set;
    Sense BecomingReady, Unusable;
  } Cases[] = {
      {CommandSet::Class1, {0x2, 0x04, 0x01}, {0x2, 0x30, 0x00}},
      {CommandSet::Class2, {0x2, 0x04, 0x01}, {0x2, 0x30, 0x00}},
      {CommandSet::Class4, {0x2, 0x28, 0x00}, {0x2, 0x93, 0x00}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(SetName(C.Set));
    MakeVendor(C.Set);
    std::string Error;
    Drive->InsertMedium(Medium::CreateBlank(Base(), kProfileCdRw, 0, &Error));
    // Pending reports come one per command and in this order: power on, then the new disc. Only
    // the third command shows that the disc is still becoming ready.
    EXPECT_SENSE(Run(cdb::TestUnitReady()), 0x6, 0x29, 0x00);  // power on
    EXPECT_SENSE(Run(cdb::TestUnitReady()), 0x6, 0x28, 0x00);  // the disc came
    EXPECT_SENSE_IS(Run(cdb::TestUnitReady()), C.BecomingReady);
    // REQUEST SENSE itself succeeds and carries the condition as data, with the additional sense
    // code in byte 12.
    Answer S = Run(cdb::RequestSense(), 18);
    ASSERT_GOOD(S);
    EXPECT_EQ(C.BecomingReady.Asc, S.Data[12]);
    SettleReady();

    Drive->InsertMedium(Medium::CreateBlank(Base("dvd"), kProfileDvdR, 0, &Error));
    NtClockAdvance(2000);
    // The result is dropped on purpose: this call takes the report of the disc change, so that the
    // next one shows the lasting state.
    Run(cdb::TestUnitReady());  // the change
    EXPECT_SENSE_IS(Run(cdb::TestUnitReady()), C.Unusable);
    EXPECT_SENSE_IS(Run(cdb::Read10(0, 1), kBlockSize), C.Unusable);
  }
}

TEST_F(VendorDriveTest, ModeSenseGivesTheSetsPagesAfterABlockDescriptor) {
  const struct {
    CommandSet Set;
    std::vector<uint8_t> Pages;
  } Cases[] = {
      {CommandSet::Class1, {0x01, 0x08, 0x21, 0x2A}},
      {CommandSet::Class2, {0x01, 0x08, 0x22, 0x23, 0x2A}},
      {CommandSet::Class4, {0x01, 0x08, 0x21, 0x22, 0x2A}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(SetName(C.Set));
    MakeVendor(C.Set);
    Load(kProfileCdR, 20000);
    ASSERT_GOOD(Write(0, 40));
    Answer All = Run(cdb::ModeSense6(0x3F, 255), 255);
    ASSERT_GOOD(All);
    ASSERT_EQ(8, All.Data[3]) << "block descriptor length";
    EXPECT_EQ(1, All.Data[4]) << "density: Mode 1 data";
    // The run has not been written out yet, so the count is 40 without link blocks.
    EXPECT_EQ(40u, Be32(All.Data, 4) & 0xFFFFFF) << "blocks on the disc";
    EXPECT_EQ(kBlockSize, Be32(All.Data, 8) & 0xFFFFFF);
    std::vector<uint8_t> Listed;
    // Pages start at byte 12, after the header and the descriptor. Each has two bytes in front of
    // the length it states, so a page of length 30 moves the position by 32. The mask removes the
    // top bits, which are not part of the page code.
    for (size_t At = 12; At + 1 < All.Data.size(); At += All.Data[At + 1] + 2u)
      Listed.push_back(All.Data[At] & 0x3F);
    EXPECT_EQ(C.Pages, Listed);
    // The length in byte 0 does not count itself.
    EXPECT_EQ(All.Data.size(), All.Data[0] + 1u);

    // Page 0: the block descriptor alone; without it when the host says so.
    Answer Zero = Run(cdb::ModeSense6(0x00, 12), 12);
    ASSERT_GOOD(Zero);
    EXPECT_EQ(11, Zero.Data[0]);
    // Bit 0x08 of byte 1 asks for no block descriptor, so the page follows the 4-byte header
    // directly and its byte 3 is at 4 + 3.
    Answer Dbd = Run({0x1A, 0x08, 0x2A, 0, 255, 0}, 255);
    ASSERT_GOOD(Dbd);
    EXPECT_EQ(0, Dbd.Data[3]);
    EXPECT_EQ(0x2A, Dbd.Data[4] & 0x3F);
    EXPECT_EQ(0x03, Dbd.Data[4 + 3] & 0x03) << "writes CD-R and CD-RW";
    // The MMC pages they do not have.
    for (uint8_t Page : {0x03, 0x05, 0x2F})
      EXPECT_SENSE(Run(cdb::ModeSense6(Page, 64), 64), 0x5, 0x24, 0x00);
  }
  // An MMC drive has neither the vendor pages nor a page 0.
  MakeDrive(RecorderModel::CdRecorder(IdentityOf(CommandSet::Mmc)));
  Load(kProfileCdR, 20000);
  for (uint8_t Page : {0x00, 0x21, 0x22, 0x23})
    EXPECT_SENSE(Run(cdb::ModeSense6(Page, 44), 44), 0x5, 0x24, 0x00);
}

TEST_F(VendorDriveTest, BlockDescriptorSetsTheDataModeAndRefusesOtherBlockLengths) {
  for (CommandSet Set : kOldSets) {
    SCOPED_TRACE(SetName(Set));
    MakeVendor(Set);
    Load(kProfileCdR, 20000);
    std::vector<uint8_t> Data = Sense6(0x00, 12);
    Data[4] = 2;  // Mode 2
    ASSERT_GOOD(Select6(Data, false));
    EXPECT_EQ(2, Sense6(0x00, 12)[4]);
    // The track takes its data mode from the setting in force when it is written, so the mode has
    // to be selected first.
    ASSERT_GOOD(Write(0, 8));
    Drive->WithMedium([](Medium* M) { EXPECT_EQ(2, M->State().Tracks[0].DataMode); });
    // One pair has an unknown density with the right length; the other two have a valid density
    // with a wrong length.
    for (auto [Density, Length] : {std::pair<uint8_t, uint32_t>{3, 2048}, {1, 2352}, {1, 512}}) {
      // Read afresh for each pair, so nothing from the list refused before is carried over.
      Data = Sense6(0x00, 12);
      Data[4] = Density;
      // The block length is a 24-bit big-endian number: 2352 becomes 0x00, 0x09, 0x30.
      Data[9] = uint8_t(Length >> 16), Data[10] = uint8_t(Length >> 8), Data[11] = uint8_t(Length);
      EXPECT_SENSE(Select6(Data, false), 0x5, 0x26, 0x00);
    }
    // Two of the refused lists carried the valid density 1. That it is still 2 shows that a list
    // is checked as a whole before any of it takes effect.
    EXPECT_EQ(2, Sense6(0x00, 12)[4]) << "a refused list changes nothing";
  }
}

}  // namespace
}  // namespace storage::test
