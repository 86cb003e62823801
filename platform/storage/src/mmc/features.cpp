// GET CONFIGURATION: the profile list and the feature descriptors of the drive, marked current
// for the medium in it.
#include "recorder_core.h"

namespace storage {
namespace {

bool In(uint16_t P, std::initializer_list<uint16_t> Set) {
  for (uint16_t S : Set)
    if (S == P) return true;
  return false;
}

bool DriveHasAny(const RecorderCore& C, std::initializer_list<uint16_t> Set) {
  for (uint16_t S : Set)
    if (C.DriveSupports(S)) return true;
  return false;
}

constexpr std::initializer_list<uint16_t> kCd = {kProfileCdRom, kProfileCdR, kProfileCdRw};
constexpr std::initializer_list<uint16_t> kCdWrite = {kProfileCdR, kProfileCdRw};
constexpr std::initializer_list<uint16_t> kDvd = {
    kProfileDvdRom, kProfileDvdR, kProfileDvdRam, kProfileDvdRwRestricted,
    kProfileDvdRwSequential, kProfileDvdRDl, kProfileDvdRDlJump, kProfileDvdPlusRw,
    kProfileDvdPlusR, kProfileDvdPlusRDl};
constexpr std::initializer_list<uint16_t> kDvdMinus = {
    kProfileDvdR, kProfileDvdRwRestricted, kProfileDvdRwSequential, kProfileDvdRDl,
    kProfileDvdRDlJump};
constexpr std::initializer_list<uint16_t> kDvdPlus = {kProfileDvdPlusRw, kProfileDvdPlusR,
                                                     kProfileDvdPlusRDl};
constexpr std::initializer_list<uint16_t> kIncremental = {
    kProfileCdR, kProfileCdRw, kProfileDvdR, kProfileDvdRwSequential, kProfileDvdRDl,
    kProfileDdcdR, kProfileDdcdRw, kProfileBdRSrm, kProfileHdDvdR};
constexpr std::initializer_list<uint16_t> kRandomWritable = {
    kProfileDvdRam, kProfileDvdPlusRw, kProfileBdRe, kProfileHdDvdRam, kProfileHdDvdRw};
constexpr std::initializer_list<uint16_t> kFormattable = {
    kProfileCdRw, kProfileDvdRwRestricted, kProfileDvdRwSequential, kProfileDvdPlusRw,
    kProfileDvdRam, kProfileBdRSrm, kProfileBdRRrm, kProfileBdRe, kProfileHdDvdRam,
    kProfileHdDvdRw, kProfileDdcdRw};
constexpr std::initializer_list<uint16_t> kDefectManaged = {
    kProfileDvdRam, kProfileBdRe, kProfileBdRRrm, kProfileHdDvdRam};
constexpr std::initializer_list<uint16_t> kBd = {kProfileBdRom, kProfileBdRSrm, kProfileBdRRrm,
                                                 kProfileBdRe};
constexpr std::initializer_list<uint16_t> kBdWrite = {kProfileBdRSrm, kProfileBdRRrm,
                                                      kProfileBdRe};
constexpr std::initializer_list<uint16_t> kHdDvd = {kProfileHdDvdRom, kProfileHdDvdR,
                                                    kProfileHdDvdRam, kProfileHdDvdRw};
constexpr std::initializer_list<uint16_t> kHdDvdWrite = {kProfileHdDvdR, kProfileHdDvdRam,
                                                         kProfileHdDvdRw};
constexpr std::initializer_list<uint16_t> kDdcd = {kProfileDdcdRom, kProfileDdcdR, kProfileDdcdRw};

const std::vector<uint16_t> kFeatures = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0010, 0x001D, 0x001E, 0x001F, 0x0020, 0x0021, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0037, 0x0038, 0x003A, 0x003B, 0x0040, 0x0041, 0x0050, 0x0051,
    0x0100, 0x0105, 0x0107, 0x010A};

}  // namespace

const std::vector<uint16_t>& FeatureList() { return kFeatures; }

uint32_t BuildFeature(const RecorderCore& C, uint16_t Feature, uint8_t* Out) {
  const uint16_t P = C.CurrentProfile();
  const MediumState* S = P ? &C.Disc->State() : nullptr;
  bool Present = false, Current = false, Persistent = false;
  uint8_t Version = 0;
  uint8_t Extra[128] = {};
  uint32_t ExtraLength = 0;
  switch (Feature) {
    case 0x0000: {  // profile list
      Present = Current = Persistent = true;
      for (uint16_t Q : C.Model.Profiles) {
        Put16(Extra + ExtraLength, Q);
        Extra[ExtraLength + 2] = Q == P ? 1 : 0;
        ExtraLength += 4;
        if (ExtraLength >= sizeof Extra) break;
      }
      break;
    }
    case 0x0001:  // core: ATAPI, with INQUIRY2; no DBE, as no device-busy events are reported
      Present = Current = Persistent = true;
      Version = 2;
      Put32(Extra, 2);
      Extra[4] = 0x02;
      ExtraLength = 8;
      break;
    case 0x0002:  // morphing: polled events and operational change events
      Present = Current = Persistent = true;
      Version = 1;
      Extra[0] = 0x02;
      ExtraLength = 4;
      break;
    case 0x0003:  // removable medium: tray, eject, lock
      Present = Current = Persistent = true;
      Version = 2;
      // Bit 2 tells whether a prevent jumper is fitted (0: fitted); ours has none. Whether the
      // medium is locked now is the capabilities page's business, not this feature's.
      Extra[0] = uint8_t(0x20 | 0x08 | 0x04 | 0x01);
      ExtraLength = 4;
      break;
    case 0x0010:  // random readable
      Present = true;
      Current = S && (S->Disc != DiscStatus::Empty || S->Format != FormatState::Unformatted);
      Version = 0;
      Put32(Extra, kBlockSize);
      Put16(Extra + 4, P && C.Info()->EccBlocks > 1 ? C.Info()->EccBlocks : 1);
      Extra[6] = 0x01;
      ExtraLength = 8;
      break;
    case 0x001D:  // multi-read
      Present = DriveHasAny(C, kCd);
      Current = In(P, kCd);
      break;
    case 0x001E:  // CD read
      Present = DriveHasAny(C, kCd);
      Current = In(P, kCd) || In(P, kDdcd);
      Version = 2;
      ExtraLength = 4;
      break;
    case 0x001F:  // DVD read
      Present = DriveHasAny(C, kDvd);
      Current = In(P, kDvd);
      Version = 2;
      Extra[0] = 0x01;
      Extra[2] = C.DriveSupports(kProfileDvdRDl) ? 0x01 : 0;
      ExtraLength = 4;
      break;
    case 0x0020: {  // random writable
      Present = DriveHasAny(C, kRandomWritable);
      Current = (In(P, kRandomWritable) || (S && S->Mrw)) && S->Format != FormatState::Unformatted;
      Version = 1;
      Put32(Extra, Current && S->FormattedBlocks ? S->FormattedBlocks - 1 : 0);
      Put32(Extra + 4, kBlockSize);
      Put16(Extra + 8, P ? C.Info()->EccBlocks : 16);
      Extra[10] = 0x01;
      ExtraLength = 12;
      break;
    }
    case 0x0021:  // incremental streaming writable
      Present = DriveHasAny(C, kIncremental);
      Current = In(P, kIncremental) && S->Disc != DiscStatus::Complete &&
                EffectiveKind(*S) == RecordingKind::Sequential;
      Version = 1;
      Put16(Extra, 0x0000 | 1 << 8 | 1 << 10);  // Mode 1 and Mode 2 Form 1 blocks
      Extra[2] = 0x01 | 0x02;                    // BUF, ARSV
      Extra[3] = 1;                              // one link size
      Extra[4] = P && C.Info()->Family == MediumFamily::Cd ? 7 : 16;
      ExtraLength = 8;
      break;
    case 0x0023:  // formattable
      Present = DriveHasAny(C, kFormattable);
      Current = In(P, kFormattable);
      Version = 1;
      Extra[0] = DriveHasAny(C, {kProfileBdRe}) ? 0x03 : 0x00;
      Extra[4] = C.DriveSupports(kProfileBdRRrm) ? 0x01 : 0;
      ExtraLength = 8;
      break;
    case 0x0024:  // hardware defect management
      Present = DriveHasAny(C, kDefectManaged);
      Current = (In(P, kDefectManaged) || (S && S->Mrw)) && S->Format != FormatState::Unformatted;
      Version = 1;
      Extra[0] = 0x80;
      ExtraLength = 4;
      break;
    case 0x0025:  // write once (random recording)
      Present = C.DriveSupports(kProfileBdRRrm);
      Current = P == kProfileBdRRrm;
      Put32(Extra, kBlockSize);
      Put16(Extra + 4, 32);
      ExtraLength = 8;
      break;
    case 0x0026:  // restricted overwrite
      Present = DriveHasAny(C, {kProfileCdRw, kProfileDvdRwRestricted});
      Current = P == kProfileDvdRwRestricted ||
                (P == kProfileCdRw && S->Format != FormatState::Unformatted && !S->Mrw);
      break;
    case 0x0028:  // MRW
      Present = C.DriveSupports(kProfileCdRw);
      Current = S && S->Mrw;
      Version = 1;
      Extra[0] = 0x01 | (C.DriveSupports(kProfileDvdPlusRw) ? 0x06 : 0);
      ExtraLength = 4;
      break;
    case 0x0029:  // enhanced defect reporting
      Present = C.DriveSupports(kProfileDvdRam);
      Current = P == kProfileDvdRam;
      ExtraLength = 4;
      break;
    case 0x002A:  // DVD+RW
      Present = C.DriveSupports(kProfileDvdPlusRw);
      Current = P == kProfileDvdPlusRw;
      Version = 1;
      Extra[0] = 0x01;
      Extra[1] = 0x01;  // close only
      ExtraLength = 4;
      break;
    case 0x002B:  // DVD+R
      Present = C.DriveSupports(kProfileDvdPlusR);
      Current = P == kProfileDvdPlusR;
      Extra[0] = 0x01;
      ExtraLength = 4;
      break;
    case 0x002C:  // rigid restricted overwrite
      Present = C.DriveSupports(kProfileDvdRwRestricted);
      Current = P == kProfileDvdRwRestricted;
      Version = 1;
      Extra[0] = 0x01 | 0x02 | 0x08;  // blank, intermediate, defect status generation
      ExtraLength = 4;
      break;
    case 0x002D:  // CD track at once
      Present = DriveHasAny(C, kCdWrite);
      Current = In(P, kCdWrite) && EffectiveKind(*S) == RecordingKind::Sequential;
      Version = 2;
      Extra[0] = uint8_t(0x40 | 0x04 | (C.DriveSupports(kProfileCdRw) ? 0x02 : 0));
      Put16(Extra + 2, 1 << 8 | 1 << 10);
      ExtraLength = 4;
      break;
    case 0x002E:  // CD mastering (session at once)
      Present = DriveHasAny(C, kCdWrite);
      Current = In(P, kCdWrite) && S->Disc == DiscStatus::Empty;
      Version = 1;
      Extra[0] = uint8_t(0x40 | 0x20 | 0x04 | (C.DriveSupports(kProfileCdRw) ? 0x02 : 0));
      Put24(Extra + 1, 0x00FFFF);
      ExtraLength = 4;
      break;
    case 0x002F:  // DVD-R/-RW write
      Present = DriveHasAny(C, kDvdMinus);
      Current = In(P, kDvdMinus) && P != kProfileDvdRwRestricted;
      Version = 2;
      Extra[0] = uint8_t(0x40 | 0x04 | (C.DriveSupports(kProfileDvdRwSequential) ? 0x02 : 0) |
                         (C.DriveSupports(kProfileDvdRDl) ? 0x08 : 0));
      ExtraLength = 4;
      break;
    case 0x0030:  // DDCD read
      Present = DriveHasAny(C, kDdcd);
      Current = In(P, kDdcd);
      ExtraLength = 4;
      break;
    case 0x0031:  // DDCD-R write
      Present = C.DriveSupports(kProfileDdcdR);
      Current = P == kProfileDdcdR;
      Extra[0] = 0x04;
      ExtraLength = 4;
      break;
    case 0x0032:  // DDCD-RW write
      Present = C.DriveSupports(kProfileDdcdRw);
      Current = P == kProfileDdcdRw;
      Extra[0] = 0x03;
      ExtraLength = 4;
      break;
    case 0x0037:  // CD-RW media write support: subtypes 0 and 1
      Present = C.DriveSupports(kProfileCdRw);
      Current = P == kProfileCdRw;
      Extra[1] = 0x03;
      ExtraLength = 4;
      break;
    case 0x0038:  // BD-R pseudo-overwrite
      Present = C.DriveSupports(kProfileBdRSrm);
      Current = P == kProfileBdRSrm && S->Format != FormatState::Unformatted;
      ExtraLength = 4;
      break;
    case 0x003A:  // DVD+RW dual layer: not modelled as a medium, readable only
      Present = false;
      break;
    case 0x003B:  // DVD+R dual layer
      Present = C.DriveSupports(kProfileDvdPlusRDl);
      Current = P == kProfileDvdPlusRDl;
      Extra[0] = 0x01;
      ExtraLength = 4;
      break;
    case 0x0040:  // BD read
      Present = DriveHasAny(C, kBd);
      Current = In(P, kBd);
      Version = 1;
      // Class 0 version bitmaps of BD-RE, BD-R and BD-ROM at descriptor bytes 8, 16 and 24
      // (Extra starts at descriptor byte 4).
      for (int I : {4, 12, 20}) Put16(Extra + I, 0x000E);
      ExtraLength = 28;
      break;
    case 0x0041:  // BD write
      Present = DriveHasAny(C, kBdWrite);
      Current = In(P, kBdWrite);
      Version = 2;
      Extra[0] = 0x01;
      // Class 0 version bitmaps of BD-RE and BD-R at descriptor bytes 8 and 16.
      for (int I : {4, 12}) Put16(Extra + I, 0x000E);
      ExtraLength = 20;
      break;
    case 0x0050:  // HD DVD read
      Present = DriveHasAny(C, kHdDvd);
      Current = In(P, kHdDvd);
      Extra[0] = 0x01;
      Extra[2] = 0x01;
      ExtraLength = 4;
      break;
    case 0x0051:  // HD DVD write
      Present = DriveHasAny(C, kHdDvdWrite);
      Current = In(P, kHdDvdWrite);
      Extra[0] = 0x01;
      Extra[2] = 0x01;
      ExtraLength = 4;
      break;
    case 0x0100:  // power management
      Present = Current = Persistent = true;
      break;
    case 0x0105:  // timeout
      Present = Current = Persistent = true;
      Version = 1;
      ExtraLength = 4;
      break;
    case 0x0107:  // real-time streaming
      Present = Current = true;
      Version = 4;
      Extra[0] = 0x10 | 0x08 | 0x02 | 0x01;  // read buffer capacity, set CD speed, write speed, stream writing
      ExtraLength = 4;
      break;
    case 0x010A:  // disc control blocks, which DVD+ media carry; none is listed, as none is read or written
      Present = DriveHasAny(C, kDvdPlus);
      Current = In(P, kDvdPlus);
      break;
  }
  if (!Present) return 0;
  Put16(Out, Feature);
  Out[2] = uint8_t(Version << 2 | (Persistent ? 0x02 : 0) | (Current ? 0x01 : 0));
  Out[3] = uint8_t(ExtraLength);
  memcpy(Out + 4, Extra, ExtraLength);
  return 4 + ExtraLength;
}

ScsiResult CmdGetConfiguration(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t Rt = Cmd.Cdb[1] & 0x03;
  uint16_t Start = Get16(Cmd.Cdb + 2);
  uint32_t Allocation = Get16(Cmd.Cdb + 7);
  if (Rt == 3) return Check(C, sense::kInvalidFieldInCdb);
  std::vector<uint8_t> D(8);
  Put16(D.data() + 6, C.CurrentProfile());
  uint8_t Descriptor[160];
  for (uint16_t F : FeatureList()) {
    if (Rt == 2 ? F != Start : F < Start) continue;
    uint32_t N = BuildFeature(C, F, Descriptor);
    if (!N || (Rt == 1 && !(Descriptor[2] & 0x01))) continue;
    D.insert(D.end(), Descriptor, Descriptor + N);
  }
  Put32(D.data(), uint32_t(D.size() - 4));
  return DataIn(Cmd, D.data(), uint32_t(D.size()), Allocation);
}

}  // namespace storage
