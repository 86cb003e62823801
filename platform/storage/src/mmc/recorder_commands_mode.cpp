// MODE SENSE and MODE SELECT (6) and (10) with the pages a recorder keeps: 0x01 read/write
// error recovery, 0x03 MRW, 0x05 write parameters, 0x08 caching, 0x2A capabilities and the
// vendor page 0x2F (erase options, 48 bytes, as recorders of our command-set class have it).
// The older command sets keep their vendor pages instead of 0x03, 0x05 and 0x2F
// (vendor_mode_pages.cpp), and give the block descriptor of SCSI-2 drives.
#include "vendor_commands.h"

namespace storage {
namespace {

constexpr uint32_t kMaxPage = 64;
constexpr uint32_t kMaxPages = 6;
constexpr uint8_t kHeaderWriteProtect = 0x80;  // WP in the mode header's device-specific byte

bool IsCdProfile(uint16_t P) {
  return P == kProfileCdRom || P == kProfileCdR || P == kProfileCdRw ||
         (P >= kProfileDdcdRom && P <= kProfileDdcdRw);
}

uint8_t ReadCapabilities(const RecorderCore& C) {
  uint8_t B = 0x04;  // Mode 2 (method 2) reading
  if (C.DriveSupports(kProfileCdR)) B |= 0x01;
  if (C.DriveSupports(kProfileCdRw)) B |= 0x02;
  if (C.DriveSupports(kProfileDvdRom)) B |= 0x08;
  if (C.DriveSupports(kProfileDvdR)) B |= 0x10;
  if (C.DriveSupports(kProfileDvdRam)) B |= 0x20;
  return B;
}

uint8_t WriteCapabilities(const RecorderCore& C) {
  uint8_t B = 0x04;  // test write
  if (C.DriveSupports(kProfileCdR)) B |= 0x01;
  if (C.DriveSupports(kProfileCdRw)) B |= 0x02;
  if (C.DriveSupports(kProfileDvdR)) B |= 0x10;
  if (C.DriveSupports(kProfileDvdRam)) B |= 0x20;
  return B;
}

// Page bytes for page control 0 (current), 1 (changeable mask) or 2 (default).
uint32_t BuildPage(const RecorderCore& C, uint8_t Code, uint8_t Control, uint8_t* P) {
  memset(P, 0, kMaxPage);
  if (Code >= 0x21 && Code <= 0x23) return BuildVendorPage(C, Code, Control, P);
  const bool Mask = Control == 1;
  const WriteParameters Defaults{};
  const WriteParameters& W = Control == 2 ? Defaults : C.Write;
  P[0] = Code;
  switch (Code) {
    case 0x01:
      P[1] = 0x0A;
      P[2] = Mask ? 0xFF : (Control == 2 ? 0 : C.ErrorRecovery);
      P[3] = Mask ? 0xFF : (Control == 2 ? 8 : C.ReadRetries);
      P[8] = Mask ? 0xFF : 8;
      return 12;
    case 0x03:  // only a drive that writes Mount Rainier media has it
      if (!C.DriveSupports(kProfileCdRw)) return 0;
      P[1] = 0x06;
      P[3] = Mask ? 0x01 : (Control != 2 && C.MrwGaa ? 1 : 0);
      return 8;
    case 0x2F:
      P[1] = 0x30;
      P[2] = Mask ? 0x03 : (Control == 2 ? 0 : C.VendorEraseMode);
      return 50;
    case 0x05:
      P[1] = 0x32;
      if (Mask) {
        P[2] = 0x7F;
        P[3] = 0xFF;
        P[4] = 0x0F;
        P[5] = 0xFF;
        P[7] = 0x3F;
        P[8] = 0xFF;
        memset(P + 10, 0xFF, 42);
        return 52;
      }
      P[2] = uint8_t((W.Bufe ? 0x40 : 0) | (W.LinkSizeValid ? 0x20 : 0) |
                     (W.TestWrite ? 0x10 : 0) | (W.WriteType & 0x0F));
      P[3] = uint8_t(W.MultiSession << 6 | (W.FixedPacket ? 0x20 : 0) | (W.Copy ? 0x10 : 0) |
                     (W.TrackMode & 0x0F));
      P[4] = W.DataBlockType & 0x0F;
      P[5] = W.LinkSize;
      P[7] = W.HostApplicationCode & 0x3F;
      P[8] = W.SessionFormat;
      Put32(P + 10, W.PacketSize);
      Put16(P + 14, W.AudioPause);
      return 52;
    case 0x08:
      P[1] = 0x0A;
      P[2] = Mask ? 0x05 : ((Control == 2 || C.WriteCache) ? 0x04 : 0);
      return 12;
    case 0x2A: {
      P[1] = 0x22;
      if (Mask) return 36;
      uint16_t Profile = C.CurrentProfile();
      const ProfileInfo* I = C.Info();
      uint32_t MaxRead = I ? I->OneXKBps * I->MaxSpeedX : 176 * 48;
      // Write speeds are those of the loaded medium; a pressed disc, or none, is not written.
      const bool Writes = I && I->Kind != RecordingKind::ReadOnly && C.DriveSupports(I->Number);
      uint32_t MaxWrite = Writes ? I->OneXKBps * I->MaxSpeedX : 0;
      P[2] = ReadCapabilities(C);
      P[3] = WriteCapabilities(C);
      P[4] = 0x80 | 0x40 | 0x20 | 0x10;  // BUF, multisession, Mode 2 Form 2 and Form 1
      P[5] = 0x00;
      P[6] = uint8_t(0x20 | 0x08 | 0x01 | ((C.Prevent || C.PersistentPrevent) ? 0x02 : 0));
      Put16(P + 8, MaxRead > 0xFFFF ? 0xFFFF : MaxRead);
      Put16(P + 10, 0x0100);
      Put16(P + 12, C.Model.BufferKB);
      uint32_t Read = C.SpeedKBps(false), Write = C.SpeedKBps(true);
      Put16(P + 14, Read > 0xFFFF ? 0xFFFF : Read);
      Put16(P + 18, MaxWrite > 0xFFFF ? 0xFFFF : MaxWrite);
      Put16(P + 20, Write > 0xFFFF ? 0xFFFF : Write);
      Put16(P + 28, Write > 0xFFFF ? 0xFFFF : Write);
      Put16(P + 30, 1);
      Put16(P + 34, MaxWrite > 0xFFFF ? 0xFFFF : MaxWrite);  // the one write-speed descriptor
      (void)Profile;
      return 36;
    }
  }
  return 0;
}

bool KnownPage(const RecorderCore& C, uint8_t Code) {
  for (uint8_t P : PagesOf(C))
    if (P == Code) return true;
  return false;
}

bool ValidDataBlockType(uint8_t T) {
  return T <= 3 || (T >= 8 && T <= 13);
}

// Takes a page sent with MODE SELECT after its unchangeable bits were checked.
bool ApplyPage(RecorderCore& C, const uint8_t* P) {
  switch (P[0] & 0x3F) {
    case 0x21:
    case 0x22:
    case 0x23:
      return ApplyVendorPage(C, P);
    case 0x01:
      C.ErrorRecovery = P[2];
      C.ReadRetries = P[3];
      return true;
    case 0x03:
      C.MrwGaa = P[3] & 1;
      return true;
    case 0x08:
      C.WriteCache = P[2] & 0x04;
      return true;
    case 0x2F:
      C.VendorEraseMode = P[2];
      return true;
    case 0x05: {
      WriteParameters W = C.Write;
      W.Bufe = P[2] & 0x40;
      W.LinkSizeValid = P[2] & 0x20;
      W.TestWrite = P[2] & 0x10;
      W.WriteType = P[2] & 0x0F;
      W.MultiSession = P[3] >> 6;
      W.FixedPacket = P[3] & 0x20;
      W.Copy = P[3] & 0x10;
      W.TrackMode = P[3] & 0x0F;
      W.DataBlockType = P[4] & 0x0F;
      W.LinkSize = P[5];
      W.HostApplicationCode = P[7] & 0x3F;
      W.SessionFormat = P[8];
      W.PacketSize = Get32(P + 10);
      W.AudioPause = Get16(P + 14);
      uint16_t Profile = C.CurrentProfile();
      bool Cd = !Profile || IsCdProfile(Profile);
      bool TypeOk = Cd ? W.WriteType <= 3 : (W.WriteType == 0 || W.WriteType == 2 ||
                                              (W.WriteType == 4 && Profile == kProfileDvdRDlJump));
      if (!TypeOk || W.MultiSession == 2 || !ValidDataBlockType(W.DataBlockType)) return false;
      if (W.FixedPacket && (W.PacketSize == 0 || W.PacketSize > 0x10000 || W.WriteType != 0))
        return false;
      if (W.SessionFormat != 0x00 && W.SessionFormat != 0x10 && W.SessionFormat != 0x20)
        return false;
      C.Write = W;
      return true;
    }
  }
  return false;
}

}  // namespace

const std::vector<uint8_t>& PagesOf(const RecorderCore& C) {
  static const std::vector<uint8_t> kMmcPages{0x01, 0x03, 0x05, 0x08, 0x2A, 0x2F};
  static const std::vector<uint8_t> kClass1{0x01, 0x08, 0x21, 0x2A};
  static const std::vector<uint8_t> kClass2{0x01, 0x08, 0x22, 0x23, 0x2A};
  static const std::vector<uint8_t> kClass4{0x01, 0x08, 0x21, 0x22, 0x2A};
  switch (C.Model.Commands) {
    case CommandSet::Class1: return kClass1;
    case CommandSet::Class2: return kClass2;
    case CommandSet::Class4: return kClass4;
    case CommandSet::Mmc: break;
  }
  return kMmcPages;
}

ScsiResult CmdModeSense(RecorderCore& C, const ScsiCommand& Cmd) {
  const bool Ten = Cmd.Cdb[0] == scsiop::kModeSense10;
  uint8_t Control = Cmd.Cdb[2] >> 6;
  uint8_t Code = Cmd.Cdb[2] & 0x3F;
  uint8_t Subpage = Cmd.Cdb[3];
  uint32_t Allocation = Ten ? Get16(Cmd.Cdb + 7) : Cmd.Cdb[4];
  // The older sets describe the disc in a block descriptor, and page 0 asks for it alone.
  const bool Descriptor = !IsMmc(C) && !(Cmd.Cdb[1] & 0x08);
  const bool DescriptorOnly = !IsMmc(C) && Code == 0x00;
  if (Control == 3) return Check(C, sense::kSavingNotSupported);
  if (Subpage != 0 && !(Code == 0x3F && Subpage == 0xFF)) return Check(C, sense::kInvalidFieldInCdb);
  uint8_t Probe[kMaxPage];
  if (Code != 0x3F && !DescriptorOnly && (!KnownPage(C, Code) || !BuildPage(C, Code, Control, Probe)))
    return Check(C, sense::kInvalidFieldInCdb);
  uint8_t Data[16 + kMaxPages * kMaxPage] = {};
  uint32_t Header = Ten ? 8 : 4;
  uint32_t Length = Header;
  if (Descriptor) {
    BuildBlockDescriptor(C, Data + Length);
    Length += 8;
    if (Ten) Data[7] = 8;
    else Data[3] = 8;
  }
  bool SessionPage = false;
  for (uint8_t P : PagesOf(C)) {
    if (DescriptorOnly || (Code != 0x3F && Code != P)) continue;
    Length += BuildPage(C, P, Control, Data + Length);
    SessionPage |= P == 0x22;
  }
  if (Ten) {
    Put16(Data, Length - 2);
  } else {
    Data[0] = uint8_t(Length - 1);
  }
  // The header's device-specific byte tells a write-protected disc, as direct-access devices do.
  if (C.Disc && C.State().WriteProtected) Data[Ten ? 3 : 2] |= kHeaderWriteProtect;
  // The second set's session choice serves one MODE SENSE; the next one tells the last again.
  if (SessionPage && Control == 0 && C.Model.Commands == CommandSet::Class2)
    C.Vendor.SessionSelector = 0;
  return DataIn(Cmd, Data, Length, Allocation);
}

ScsiResult CmdModeSelect(RecorderCore& C, const ScsiCommand& Cmd) {
  const bool Ten = Cmd.Cdb[0] == scsiop::kModeSelect10;
  uint32_t Length = Ten ? Get16(Cmd.Cdb + 7) : Cmd.Cdb[4];
  // SCSI-2 drives also take a list sent without the page format bit.
  if ((IsMmc(C) && !(Cmd.Cdb[1] & 0x10)) || (Cmd.Cdb[1] & 0x01))
    return Check(C, sense::kInvalidFieldInCdb);
  if (Length == 0) return Good();
  if (Cmd.Direction != DataDirection::Out || Length > Cmd.DataLength)
    return Check(C, sense::kInvalidFieldInCdb);
  const uint8_t* D = Cmd.Data;
  uint32_t Header = Ten ? 8 : 4;
  if (Length < Header) return Check(C, sense::kParameterLengthError);
  uint32_t Descriptors = Ten ? Get16(D + 6) : D[3];
  if (Descriptors != 0 && Descriptors != 8) return Check(C, sense::kInvalidFieldInParameters);
  uint32_t Pos = Header + Descriptors;
  if (Pos > Length) return Check(C, sense::kParameterLengthError);
  // Check every page before taking any, so that a bad list changes nothing.
  const WriteParameters SavedWrite = C.Write;
  const VendorState SavedVendor = C.Vendor;
  const uint32_t SavedSpeed = C.WriteSpeed;
  auto Refuse = [&](SenseCode Code) {
    C.Write = SavedWrite;
    C.Vendor = SavedVendor;
    C.WriteSpeed = SavedSpeed;
    return Check(C, Code);
  };
  uint8_t Current[kMaxPage], Mask[kMaxPage];
  std::vector<uint32_t> Starts;
  while (Pos < Length) {
    if (Length - Pos < 2) return Check(C, sense::kParameterLengthError);
    uint8_t Code = D[Pos] & 0x3F;
    uint32_t PageLength = uint32_t(D[Pos + 1]) + 2;
    if (!KnownPage(C, Code) || Code == 0x2A) return Check(C, sense::kInvalidFieldInParameters);
    uint32_t Ours = BuildPage(C, Code, 0, Current);
    BuildPage(C, Code, 1, Mask);
    if (PageLength != Ours) return Check(C, sense::kInvalidFieldInParameters);
    if (Length - Pos < PageLength) return Check(C, sense::kParameterLengthError);
    // The older drives take the fields they know from their own pages and check only those.
    const bool Vendor = Code >= 0x21 && Code <= 0x23;
    for (uint32_t I = 2; I < Ours && !Vendor; ++I)
      if ((D[Pos + I] ^ Current[I]) & ~Mask[I]) return Check(C, sense::kInvalidFieldInParameters);
    Starts.push_back(Pos);
    Pos += PageLength;
  }
  const uint8_t Reported = NextDataMode(C);
  for (uint32_t Start : Starts)
    if (!ApplyPage(C, D + Start)) return Refuse(sense::kInvalidFieldInParameters);
  // MMC drives take no block descriptor settings; the older ones a data mode by density.
  if (Descriptors && !IsMmc(C) && !ApplyBlockDescriptor(C, D + Header, Reported))
    return Refuse(sense::kInvalidFieldInParameters);
  return Good();
}

}  // namespace storage
