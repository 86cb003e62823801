// GET CONFIGURATION: the profile list and the feature descriptors of the drive, marked current
// for the medium in it.
#include "recorder_core.h"

namespace storage {
namespace {

// Answers which features the drive has and which of them apply to the medium now in it. The table
// kFeatureRows holds, for each feature, one function for presence, one for currency and one for
// the descriptor's bytes. BuildFeature runs a row's functions against a Drive snapshot and writes
// one descriptor; CmdGetConfiguration filters the features and appends their descriptors behind an
// 8-byte header. Table order is therefore reply order. A row's functions also run without a
// medium, when the state pointer is null, so they must test the profile or the pointer before
// reading the state.
bool In(uint16_t P, std::initializer_list<uint16_t> Set) {
  for (uint16_t S : Set)
    if (S == P) return true;
  return false;
}

// Looks at what the drive supports, whatever medium is loaded. The rows use it for presence, while
// In tests the current profile for currency.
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
// Restricted-overwrite DVD-RW counts towards the drive having the DVD-R/-RW write feature, but
// that row excludes it when it decides whether the feature is current.
constexpr std::initializer_list<uint16_t> kDvdMinus = {
    kProfileDvdR, kProfileDvdRwRestricted, kProfileDvdRwSequential, kProfileDvdRDl,
    kProfileDvdRDlJump};
constexpr std::initializer_list<uint16_t> kDvdPlus = {kProfileDvdPlusRw, kProfileDvdPlusR,
                                                     kProfileDvdPlusRDl};
// Membership alone does not make incremental streaming current: the row also wants a disc that is
// not complete and whose effective recording kind is sequential.
constexpr std::initializer_list<uint16_t> kIncremental = {
    kProfileCdR, kProfileCdRw, kProfileDvdR, kProfileDvdRwSequential, kProfileDvdRDl,
    kProfileDdcdR, kProfileDdcdRw, kProfileBdRSrm, kProfileHdDvdR};
// BD-R in random recording mode is left out because it has the write-once row of its own. Mount
// Rainier discs are not listed either; the row tests their Mrw flag separately.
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

// What a row looks at: the drive, the current profile (0 without a usable medium) and, with a
// medium, its state.
struct Drive {
  // A reference, not a copy: BuildFeature makes a Drive for one call and drops it on return.
  const RecorderCore& C;
  uint16_t P;
  // Null exactly when P is 0, since BuildFeature sets both from the same profile value. Testing
  // either one therefore guards the state.
  const MediumState* S;
  // Reads S without a check, so a caller must first have established that there is a medium. The
  // rows do this with a profile or pointer test to the left of the &&.
  bool Formatted() const { return S->Format != FormatState::Unformatted; }
};

using Test = bool (*)(const Drive&);
// Writes the descriptor's bytes after its 4-byte header into Extra (cleared, 128 bytes);
// returns how many there are.
using Fill = uint32_t (*)(const Drive&, bool Current, uint8_t* Extra);

// One feature: its header's version and persistent bit, whether the drive has it, whether it is
// current for the medium, and its bytes (null: none).
struct FeatureRow {
  uint16_t Number;
  uint8_t Version;
  bool Persistent;
  Test Present;
  Test Current;
  Fill Body;
};

bool Always(const Drive&) { return true; }
bool Never(const Drive&) { return false; }
// Writes nothing and relies on the buffer having been cleared by BuildFeature; the return value
// alone makes the four bytes part of the descriptor.
uint32_t FourZeros(const Drive&, bool, uint8_t*) { return 4; }
// Feature bytes that are a single flag byte (and three reserved).
template <uint8_t Flags>
uint32_t FlagByte(const Drive&, bool, uint8_t* E) {
  // The flags are a template argument so that each value yields a plain function that fits the
  // table's Fill pointer.
  E[0] = Flags;
  return 4;
}
// HD DVD read and write: a flag in the first byte and in the third.
uint32_t HdDvdFlags(const Drive&, bool, uint8_t* E) {
  E[0] = 0x01;
  E[2] = 0x01;
  return 4;
}
// Depends on the drive, not on the disc in it, so the flag stays set while a CD-R is loaded. The
// track-at-once and mastering rows share it.
uint8_t CdRwBit(const Drive& D) { return D.C.DriveSupports(kProfileCdRw) ? 0x02 : 0; }

const FeatureRow kFeatureRows[] = {
    {mmc::kFeatureProfileList, 0, true, Always, Always,
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       uint32_t N = 0;
       // Each profile takes four bytes: its number, a current flag and a zero. A drive with three
       // profiles gives 12 bytes.
       for (uint16_t Q : D.C.Model.Profiles) {
         Put16(E + N, Q);
         // With no medium P is 0, so no entry is marked current.
         E[N + 2] = Q == D.P ? 1 : 0;
         N += 4;
         // Extra has 128 bytes, room for 32 profiles. Stopping here keeps a longer list from
         // writing past it; the remaining profiles are not reported.
         if (N >= 128) break;
       }
       return N;
     }},
    // ATAPI, with INQUIRY2; no DBE, as no device-busy events are reported.
    {mmc::kFeatureCore, 2, true, Always, Always,
     [](const Drive&, bool, uint8_t* E) -> uint32_t {
       Put32(E, 2);
       E[4] = 0x02;
       return 8;
     }},
    // Polled events and operational change events.
    {mmc::kFeatureMorphing, 1, true, Always, Always, FlagByte<0x02>},
    // Tray, eject, lock. Bit 2 tells whether a prevent jumper is fitted (0: fitted); ours has
    // none. Whether the medium is locked now is the capabilities page's business, not this
    // feature's.
    {mmc::kFeatureRemovableMedium, 2, true, Always, Always, FlagByte<0x20 | 0x08 | 0x04 | 0x01>},
    {mmc::kFeatureRandomReadable, 0, false, Always,
     [](const Drive& D) { return D.S && (D.S->Disc != DiscStatus::Empty || D.Formatted()); },
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       Put32(E, kBlockSize);
       // The blocking falls back to 1 without a medium, or when the medium's unit is a single
       // block. D.P is tested first so that Info() is consulted only with a current profile.
       Put16(E + 4, D.P && D.C.Info()->EccBlocks > 1 ? D.C.Info()->EccBlocks : 1);
       E[6] = 0x01;
       return 8;
     }},
    {mmc::kFeatureMultiRead, 0, false, [](const Drive& D) { return DriveHasAny(D.C, kCd); },
     [](const Drive& D) { return In(D.P, kCd); }, nullptr},
    {mmc::kFeatureCdRead, 2, false, [](const Drive& D) { return DriveHasAny(D.C, kCd); },
     [](const Drive& D) { return In(D.P, kCd) || In(D.P, kDdcd); }, FourZeros},
    {mmc::kFeatureDvdRead, 2, false, [](const Drive& D) { return DriveHasAny(D.C, kDvd); },
     [](const Drive& D) { return In(D.P, kDvd); },
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       E[0] = 0x01;
       // Follows the drive's support for dual-layer DVD-R, so it does not change with the disc.
       E[2] = D.C.DriveSupports(kProfileDvdRDl) ? 0x01 : 0;
       return 4;
     }},
    {mmc::kFeatureRandomWritable, 1, false,
     [](const Drive& D) { return DriveHasAny(D.C, kRandomWritable); },
     [](const Drive& D) { return (In(D.P, kRandomWritable) || (D.S && D.S->Mrw)) && D.Formatted(); },
     [](const Drive& D, bool Current, uint8_t* E) -> uint32_t {
       // The field is the last block's address, not a count: 1000 formatted blocks give 999.
       // Current is tested first because it implies a medium; without one D.S is null. The zero
       // check keeps the subtraction from wrapping.
       Put32(E, Current && D.S->FormattedBlocks ? D.S->FormattedBlocks - 1 : 0);
       Put32(E + 4, kBlockSize);
       // An empty drive reports 16, as there is no medium to take the unit from.
       Put16(E + 8, D.P ? D.C.Info()->EccBlocks : 16);
       E[10] = 0x01;
       return 12;
     }},
    {mmc::kFeatureIncrementalStreaming, 1, false,
     [](const Drive& D) { return DriveHasAny(D.C, kIncremental); },
     [](const Drive& D) {
       // The profile test has to stay first: it fails for profile 0 and so keeps the null state
       // pointer from being read.
       return In(D.P, kIncremental) && D.S->Disc != DiscStatus::Complete &&
              EffectiveKind(*D.S) == RecordingKind::Sequential;
     },
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       Put16(E, 0x0000 | 1 << 8 | 1 << 10);  // Mode 1 and Mode 2 Form 1 blocks
       E[2] = 0x01 | 0x02;                    // BUF, ARSV
       E[3] = 1;                              // one link size
       // CD media give 7, the same number of link blocks the fourth command set counts between
       // packets. Other families and an empty drive give 16.
       E[4] = D.P && D.C.Info()->Family == MediumFamily::Cd ? 7 : 16;
       return 8;
     }},
    {mmc::kFeatureFormattable, 1, false, [](const Drive& D) { return DriveHasAny(D.C, kFormattable); },
     [](const Drive& D) { return In(D.P, kFormattable); },
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       // Both flag bytes describe the drive's formatting abilities and stay the same whichever
       // disc is loaded. E starts after the header, so E[0] is descriptor byte 4 and E[4] is byte
       // 8.
       E[0] = D.C.DriveSupports(kProfileBdRe) ? 0x03 : 0x00;
       E[4] = D.C.DriveSupports(kProfileBdRRrm) ? 0x01 : 0;
       return 8;
     }},
    {mmc::kFeatureDefectManagement, 1, false,
     [](const Drive& D) { return DriveHasAny(D.C, kDefectManaged); },
     [](const Drive& D) { return (In(D.P, kDefectManaged) || (D.S && D.S->Mrw)) && D.Formatted(); },
     FlagByte<0x80>},
    // Random recording of write-once media.
    {mmc::kFeatureWriteOnce, 0, false, [](const Drive& D) { return D.C.DriveSupports(kProfileBdRRrm); },
     [](const Drive& D) { return D.P == kProfileBdRRrm; },
     [](const Drive&, bool, uint8_t* E) -> uint32_t {
       Put32(E, kBlockSize);
       // The unit can be a constant here because this feature is current for one profile only.
       Put16(E + 4, 32);
       return 8;
     }},
    {mmc::kFeatureRestrictedOverwrite, 0, false,
     [](const Drive& D) { return DriveHasAny(D.C, {kProfileCdRw, kProfileDvdRwRestricted}); },
     [](const Drive& D) {
       // A restricted-overwrite DVD-RW qualifies by its profile alone. A CD-RW must be formatted,
       // and not for Mount Rainier, because such a disc is offered as random writable instead. The
       // profile test comes before Formatted() so that the state is read only with a medium.
       return D.P == kProfileDvdRwRestricted || (D.P == kProfileCdRw && D.Formatted() && !D.S->Mrw);
     },
     nullptr},
    {mmc::kFeatureMrw, 1, false, [](const Drive& D) { return D.C.DriveSupports(kProfileCdRw); },
     [](const Drive& D) { return D.S && D.S->Mrw; },
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       // Bit 0 is set whenever the row is present; support for DVD+RW adds bits 1 and 2, giving
       // 0x07.
       E[0] = 0x01 | (D.C.DriveSupports(kProfileDvdPlusRw) ? 0x06 : 0);
       return 4;
     }},
    {mmc::kFeatureEnhancedDefectReporting, 0, false,
     [](const Drive& D) { return D.C.DriveSupports(kProfileDvdRam); },
     [](const Drive& D) { return D.P == kProfileDvdRam; }, FourZeros},
    {mmc::kFeatureDvdPlusRw, 1, false, [](const Drive& D) { return D.C.DriveSupports(kProfileDvdPlusRw); },
     [](const Drive& D) { return D.P == kProfileDvdPlusRw; },
     [](const Drive&, bool, uint8_t* E) -> uint32_t {
       E[0] = 0x01;
       E[1] = 0x01;  // close only
       return 4;
     }},
    {mmc::kFeatureDvdPlusR, 0, false, [](const Drive& D) { return D.C.DriveSupports(kProfileDvdPlusR); },
     [](const Drive& D) { return D.P == kProfileDvdPlusR; }, FlagByte<0x01>},
    // Blank, intermediate, defect status generation.
    {mmc::kFeatureRigidRestrictedOverwrite, 1, false,
     [](const Drive& D) { return D.C.DriveSupports(kProfileDvdRwRestricted); },
     [](const Drive& D) { return D.P == kProfileDvdRwRestricted; }, FlagByte<0x01 | 0x02 | 0x08>},
    {mmc::kFeatureCdTrackAtOnce, 2, false, [](const Drive& D) { return DriveHasAny(D.C, kCdWrite); },
     [](const Drive& D) { return In(D.P, kCdWrite) && EffectiveKind(*D.S) == RecordingKind::Sequential; },
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       // Gives 0x44 on a drive without CD-RW support and 0x46 with it.
       E[0] = uint8_t(0x40 | 0x04 | CdRwBit(D));
       Put16(E + 2, 1 << 8 | 1 << 10);
       return 4;
     }},
    // Session at once.
    {mmc::kFeatureCdMastering, 1, false, [](const Drive& D) { return DriveHasAny(D.C, kCdWrite); },
     [](const Drive& D) { return In(D.P, kCdWrite) && D.S->Disc == DiscStatus::Empty; },
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       E[0] = uint8_t(0x40 | 0x20 | 0x04 | CdRwBit(D));
       // A three-byte field directly behind the flags, so it fills E[1] to E[3] and completes the
       // four bytes returned.
       Put24(E + 1, 0x00FFFF);
       return 4;
     }},
    {mmc::kFeatureDvdMinusWrite, 2, false, [](const Drive& D) { return DriveHasAny(D.C, kDvdMinus); },
     [](const Drive& D) { return In(D.P, kDvdMinus) && D.P != kProfileDvdRwRestricted; },
     [](const Drive& D, bool, uint8_t* E) -> uint32_t {
       // The base value is 0x44. DVD-RW support adds 0x02 and dual-layer support 0x08, so a drive
       // with both reports 0x4E.
       E[0] = uint8_t(0x40 | 0x04 | (D.C.DriveSupports(kProfileDvdRwSequential) ? 0x02 : 0) |
                      (D.C.DriveSupports(kProfileDvdRDl) ? 0x08 : 0));
       return 4;
     }},
    {mmc::kFeatureDdcdRead, 0, false, [](const Drive& D) { return DriveHasAny(D.C, kDdcd); },
     [](const Drive& D) { return In(D.P, kDdcd); }, FourZeros},
    {mmc::kFeatureDdcdRWrite, 0, false, [](const Drive& D) { return D.C.DriveSupports(kProfileDdcdR); },
     [](const Drive& D) { return D.P == kProfileDdcdR; }, FlagByte<0x04>},
    {mmc::kFeatureDdcdRwWrite, 0, false, [](const Drive& D) { return D.C.DriveSupports(kProfileDdcdRw); },
     [](const Drive& D) { return D.P == kProfileDdcdRw; }, FlagByte<0x03>},
    // Subtypes 0 and 1.
    {mmc::kFeatureCdRwMediaWrite, 0, false, [](const Drive& D) { return D.C.DriveSupports(kProfileCdRw); },
     [](const Drive& D) { return D.P == kProfileCdRw; },
     [](const Drive&, bool, uint8_t* E) -> uint32_t {
       E[1] = 0x03;
       return 4;
     }},
    {mmc::kFeatureBdRPseudoOverwrite, 0, false,
     [](const Drive& D) { return D.C.DriveSupports(kProfileBdRSrm); },
     [](const Drive& D) { return D.P == kProfileBdRSrm && D.Formatted(); }, FourZeros},
    // Not modelled as a medium, readable only.
    {mmc::kFeatureDvdPlusRwDualLayer, 0, false, Never, Never, nullptr},
    {mmc::kFeatureDvdPlusRDualLayer, 0, false,
     [](const Drive& D) { return D.C.DriveSupports(kProfileDvdPlusRDl); },
     [](const Drive& D) { return D.P == kProfileDvdPlusRDl; }, FlagByte<0x01>},
    // Class 0 version bitmaps of BD-RE, BD-R and BD-ROM at descriptor bytes 8, 16 and 24.
    {mmc::kFeatureBdRead, 1, false, [](const Drive& D) { return DriveHasAny(D.C, kBd); },
     [](const Drive& D) { return In(D.P, kBd); },
     [](const Drive&, bool, uint8_t* E) -> uint32_t {
       // Offsets in E are four less than in the descriptor because the header is not part of it: E
       // + 4 is descriptor byte 8. Each bitmap has bits 1 to 3 set.
       for (int I : {4, 12, 20}) Put16(E + I, 0x000E);
       return 28;
     }},
    // Class 0 version bitmaps of BD-RE and BD-R at descriptor bytes 8 and 16.
    {mmc::kFeatureBdWrite, 2, false, [](const Drive& D) { return DriveHasAny(D.C, kBdWrite); },
     [](const Drive& D) { return In(D.P, kBdWrite); },
     [](const Drive&, bool, uint8_t* E) -> uint32_t {
       E[0] = 0x01;
       // Only two bitmaps here, as BD-ROM cannot be written; the body is 20 bytes instead of the
       // 28 of the read feature.
       for (int I : {4, 12}) Put16(E + I, 0x000E);
       return 20;
     }},
    {mmc::kFeatureHdDvdRead, 0, false, [](const Drive& D) { return DriveHasAny(D.C, kHdDvd); },
     [](const Drive& D) { return In(D.P, kHdDvd); },
     HdDvdFlags},
    {mmc::kFeatureHdDvdWrite, 0, false, [](const Drive& D) { return DriveHasAny(D.C, kHdDvdWrite); },
     [](const Drive& D) { return In(D.P, kHdDvdWrite); },
     HdDvdFlags},
    {mmc::kFeaturePowerManagement, 0, true, Always, Always, nullptr},
    {mmc::kFeatureTimeout, 1, true, Always, Always, FourZeros},
    // Read buffer capacity, set CD speed, write speed, stream writing.
    {mmc::kFeatureRealTimeStreaming, 4, false, Always, Always, FlagByte<0x10 | 0x08 | 0x02 | 0x01>},
    // Disc control blocks, which DVD+ media carry; none is listed, as none is read or written.
    {mmc::kFeatureDiscControlBlocks, 0, false, [](const Drive& D) { return DriveHasAny(D.C, kDvdPlus); },
     [](const Drive& D) { return In(D.P, kDvdPlus); }, nullptr},
};

}  // namespace

// Taken from the table itself, so a new row appears here without a second list to maintain. The
// vector is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<uint16_t>& FeatureList() {
  static const std::vector<uint16_t> kFeatures = [] {
    std::vector<uint16_t> Numbers;
    for (const FeatureRow& R : kFeatureRows) Numbers.push_back(R.Number);
    return Numbers;
  }();
  return kFeatures;
}

// Returns the descriptor's whole length, or 0 with Out untouched when the number is unknown or the
// drive lacks the feature. Out needs room for 132 bytes, the header plus a full Extra.
uint32_t BuildFeature(const RecorderCore& C, uint16_t Feature, uint8_t* Out) {
  const FeatureRow* Row = nullptr;
  for (const FeatureRow& R : kFeatureRows)
    if (R.Number == Feature) Row = &R;
  const uint16_t P = C.CurrentProfile();
  // C.Disc is followed only when there is a current profile.
  const Drive D{C, P, P ? &C.Disc->State() : nullptr};
  if (!Row || !Row->Present(D)) return 0;
  const bool Current = Row->Current(D);
  // Cleared on each call, because the Fill functions set only the bytes that are not zero.
  uint8_t Extra[128] = {};
  const uint32_t ExtraLength = Row->Body ? Row->Body(D, Current, Extra) : 0;
  Put16(Out, Feature);
  // Version from bit 2 up, persistent in bit 1, current in bit 0. The core feature, version 2,
  // persistent and always current, gives 0x0B.
  Out[2] = uint8_t(Row->Version << 2 | (Row->Persistent ? 0x02 : 0) | (Current ? 0x01 : 0));
  // Counts only the bytes after the header; the limit of 128 fits the single byte.
  Out[3] = uint8_t(ExtraLength);
  memcpy(Out + 4, Extra, ExtraLength);
  return 4 + ExtraLength;
}

// Request type 0 returns every feature the drive has from the starting number on, 1 only the
// current ones among them, and 2 just the feature named; 3 is refused.
ScsiResult CmdGetConfiguration(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t Rt = Cmd.Cdb[1] & 0x03;
  uint16_t Start = Get16(Cmd.Cdb + 2);
  uint32_t Allocation = Get16(Cmd.Cdb + 7);
  if (Rt == 3) return Check(C, sense::kInvalidFieldInCdb);
  // The header is reserved first and its length filled in at the end, when the size of the reply
  // is known.
  std::vector<uint8_t> D(8);
  Put16(D.data() + 6, C.CurrentProfile());
  uint8_t Descriptor[160];
  for (uint16_t F : FeatureList()) {
    // Skips instead of stopping, so the selection does not depend on the table being sorted by
    // number.
    if (Rt == 2 ? F != Start : F < Start) continue;
    uint32_t N = BuildFeature(C, F, Descriptor);
    // Asking for one feature the drive lacks is no error: the descriptor is skipped and the reply
    // is the header alone.
    if (!N || (Rt == 1 && !(Descriptor[2] & 0x01))) continue;
    D.insert(D.end(), Descriptor, Descriptor + N);
  }
  // The length leaves out its own four bytes, so a bare header says 4 and a header with the
  // 12-byte core descriptor says 16. It covers the whole reply, whatever allocation the host gave.
  Put32(D.data(), uint32_t(D.size() - 4));
  return DataIn(Cmd, D.data(), uint32_t(D.size()), Allocation);
}

}  // namespace storage
