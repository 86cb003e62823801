// The profile and feature probe of a media open: which path opens the medium (recorder or
// random-writable optical) and what kind of medium it is.
#include "media/media_open.h"

namespace {

// Capabilities page, byte 2 (at 8 + 2 behind the mode header): what the drive reads.
constexpr ULONG kReadBitsAt = 8 + 2;
constexpr UCHAR kReadsCdR = 0x01, kReadsCdRw = 0x02, kReadsDvdRom = 0x08, kReadsDvdR = 0x10;
constexpr ULONG kMmcCommandSet = 3;

// Profiles whose medium the profile alone classifies.
struct ProfileClass {
  USHORT Profile;
  UCHAR WorkingClass;
  ULONG Flags;
};
constexpr ULONG kDvd = CDB_MEDIA_DVD, kRandom = CDB_MEDIA_RANDOM_WRITABLE;
const ProfileClass kByProfile[] = {
    // Sequentially recorded DVD, BD-R and HD DVD-R: written as a recorder writes a CD-R.
    {mmc::kProfileDvdR, DEVCLASS_WORM, kDvd},
    {mmc::kProfileDvdRwSequential, DEVCLASS_WORM, kDvd | CDB_MEDIA_REWRITABLE_DVD},
    {mmc::kProfileDvdRDl, DEVCLASS_WORM, kDvd | CDB_MEDIA_DUAL_LAYER},
    {mmc::kProfileDvdRDlJump, DEVCLASS_WORM, kDvd | CDB_MEDIA_DUAL_LAYER},
    {mmc::kProfileDvdPlusR, DEVCLASS_WORM, kDvd | CDB_MEDIA_PLUS_R},
    {mmc::kProfileDvdPlusRDl, DEVCLASS_WORM, kDvd | CDB_MEDIA_PLUS_R | CDB_MEDIA_DUAL_LAYER},
    {mmc::kProfileBdRSrm, DEVCLASS_WORM, kDvd | CDB_MEDIA_BD},
    {mmc::kProfileBdRRrm, DEVCLASS_WORM, kDvd | CDB_MEDIA_BD},
    {mmc::kProfileHdDvdR, DEVCLASS_WORM, kDvd | CDB_MEDIA_HDDVD},
    {mmc::kProfileHdDvdRDl, DEVCLASS_WORM, kDvd | CDB_MEDIA_HDDVD | CDB_MEDIA_HDDVD_DUAL_LAYER},
    // Media written in place: the optical path.
    {mmc::kProfileDvdRam, DEVCLASS_RWOPTICAL, kDvd | kRandom},
    {mmc::kProfileDvdRwRestricted, DEVCLASS_RWOPTICAL, kDvd | CDB_MEDIA_REWRITABLE_DVD | CDB_MEDIA_RESTRICTED_OVERWRITE},
    {mmc::kProfileDvdPlusRw, DEVCLASS_RWOPTICAL, kDvd | CDB_MEDIA_REWRITABLE_DVD | kRandom},
    {mmc::kProfileBdRe, DEVCLASS_RWOPTICAL, CDB_MEDIA_BD | kRandom},
    {mmc::kProfileHdDvdRam, DEVCLASS_RWOPTICAL, CDB_MEDIA_HDDVD | kRandom},
    {mmc::kProfileHdDvdRw, DEVCLASS_RWOPTICAL, CDB_MEDIA_HDDVD | kRandom},
    {mmc::kProfileHdDvdRwDl, DEVCLASS_RWOPTICAL, CDB_MEDIA_HDDVD | CDB_MEDIA_HDDVD_DUAL_LAYER | kRandom},
    // Double-density CDs: the DDCD bits name the kind (ROM 1, R 2, RW 3).
    {mmc::kProfileDdcdRom, DEVCLASS_WORM, 1},
    {mmc::kProfileDdcdR, DEVCLASS_WORM, 2},
    {mmc::kProfileDdcdRw, DEVCLASS_WORM, 3},
};

// The features the probe asks; each 0 when the drive does not have it current. HdDvdRead is
// the drive's HD DVD-R read bit, not the medium's: HD DVD media are known by their profiles.
struct Features {
  ULONG Profile, BdPseudoOverwrite, BdRead, HdDvdRead, DvdMinusWriteOnce, RestrictedOverwrite;
  ULONG DvdRead, RandomWritable, DvdPlusRw, DvdPlusR, DvdPlusRDl, DefectManaged, MrwWrite, Mrw;
  ULONG DefectReporting;
};

struct Query {
  USHORT Feature;
  ULONG Kind;
  ULONG Features::*Answer;
  USHORT SkipWithOption;  // the feature is not asked when this option is given
  USHORT OnlyWithOption;  // asked only when this option is given
};
const Query kQueries[] = {
    {mmc::kFeatureProfileList, 0, &Features::Profile, 0, 0},
    {mmc::kFeatureBdRPseudoOverwrite, 0, &Features::BdPseudoOverwrite, 0, 0},
    {mmc::kFeatureBdRead, 0, &Features::BdRead, 0, 0},
    {mmc::kFeatureHdDvdRead, 0, &Features::HdDvdRead, DISALLOW_HDDVD, 0},
    {mmc::kFeatureDvdMinusWrite, 0, &Features::DvdMinusWriteOnce, 0, 0},
    {mmc::kFeatureDvdMinusWrite, 4, &Features::RestrictedOverwrite, 0, 0},
    {mmc::kFeatureDvdRead, 0, &Features::DvdRead, 0, 0},
    {mmc::kFeatureRandomWritable, 0, &Features::RandomWritable, 0, 0},
    {mmc::kFeatureDvdPlusRw, 0, &Features::DvdPlusRw, 0, 0},
    {mmc::kFeatureDvdPlusR, 0, &Features::DvdPlusR, 0, 0},
    {mmc::kFeatureDvdPlusRDualLayer, 0, &Features::DvdPlusRDl, 0, CDB_OPEN_OPTION_DUAL_LAYER_PLUS_R},
    {mmc::kFeatureDefectManagement, 0, &Features::DefectManaged, 0, 0},
    {mmc::kFeatureMrw, 2, &Features::MrwWrite, 0, 0},
    {mmc::kFeatureMrw, 1, &Features::Mrw, 0, 0},
    {mmc::kFeatureEnhancedDefectReporting, 0, &Features::DefectReporting, 0, 0},
};

QRESULT AskFeatures(CdbCommandState* S, USHORT Options, Features* F) {
  *F = {};
  for (const Query& q : kQueries) {
    if ((q.SkipWithOption & Options) || (q.OnlyWithOption && !(q.OnlyWithOption & Options))) continue;
    ULONG answer = 0;
    QRESULT r = CdbFeatureQuery(S, q.Feature, q.Kind, &answer);
    if (QCode(r) == Q_INVALID_COMMAND) answer = 0;
    else if (r != 0) return r;
    F->*q.Answer = answer;
  }
  return 0;
}

// Class and flags of the medium, first match: BD-R in random mode, the profiles that say it
// all, the write-once DVD features, then the features of media written in place.
VOID Classify(const Features& F, UCHAR* WorkingClass, ULONG* Flags) {
  const USHORT profile = (USHORT)F.Profile;
  ULONG flags = 0;
  UCHAR cls = *WorkingClass;
  if (F.DvdRead) flags |= kDvd;
  if (F.BdRead) flags |= CDB_MEDIA_BD;
  if (F.DefectReporting) flags |= CDB_MEDIA_DEFECT_REPORTING;

  const ProfileClass* known = nullptr;
  for (const ProfileClass& p : kByProfile)
    if (p.Profile == profile) known = &p;
  if (profile == mmc::kProfileBdRRrm && F.BdPseudoOverwrite) {
    cls = DEVCLASS_RWOPTICAL;
    flags |= CDB_MEDIA_BD | CDB_MEDIA_BD_R_RANDOM | kRandom;
  } else if (known) {
    cls = known->WorkingClass;
    flags |= known->Flags;
  } else if (F.DvdMinusWriteOnce || F.DvdPlusR || F.DvdPlusRDl) {
    cls = DEVCLASS_WORM;
    flags |= kDvd | (F.DvdPlusR || F.DvdPlusRDl ? CDB_MEDIA_PLUS_R : 0) | (F.DvdPlusRDl ? CDB_MEDIA_DUAL_LAYER : 0);
  } else if (F.RestrictedOverwrite) {
    cls = DEVCLASS_RWOPTICAL;
    flags |= kDvd | CDB_MEDIA_REWRITABLE_DVD | CDB_MEDIA_RESTRICTED_OVERWRITE;
  } else if (F.DvdPlusRw) {
    cls = DEVCLASS_RWOPTICAL;
    flags |= kDvd | CDB_MEDIA_REWRITABLE_DVD | kRandom;
  } else if (F.Mrw) {
    // Mount Rainier: written in packets the drive places itself.
    cls = DEVCLASS_RWOPTICAL;
    flags |= CDB_MEDIA_INCREMENTAL | kRandom;
  } else if (F.RandomWritable || F.DefectManaged) {
    cls = DEVCLASS_RWOPTICAL;
    flags |= kRandom;
  }
  *WorkingClass = cls;
  *Flags |= flags;
}

}  // namespace

QRESULT CdbProbeMedia(CdbCommandState* State, CdbMediaState* Media, const UCHAR* Page, ULONG Got, USHORT Options) {
  State->RecorderClass = 0;
  const UCHAR reads = Got > kReadBitsAt ? Page[kReadBitsAt] : 0;
  if (reads & (kReadsCdR | kReadsCdRw)) State->DeviceClass = DEVCLASS_WORM;
  const BOOLEAN dvdDrive = (reads & kReadsDvdRom) != 0;
  if (Options & CDB_OPEN_OPTION_8000) Media->Flags |= CDB_MEDIA_OPTION_8000;
  if (State->DeviceClass != DEVCLASS_WORM && !(reads & kReadsDvdR) && !dvdDrive) return 0;

  CdbDiscInfo disc;
  QRESULT r = CdbReadDiscInfo(State, &disc);
  if (QCode(r) == Q_INVALID_MEDIA || QCode(r) == Q_INVALID_COMMAND) {
    // A drive that keeps no disc information writes its medium in place.
    State->DeviceClass = DEVCLASS_RWOPTICAL;
    Media->Flags |= kRandom;
    return 0;
  }
  if (r != 0 && QCode(r) != Q_BAD_BLOCK) return r;  // BAD_BLOCK: a blank disc

  State->RecorderClass = kMmcCommandSet;
  Media->Flags |= CDB_MEDIA_MMC_PROBED;
  Features f;
  r = AskFeatures(State, Options, &f);
  if (r != 0) return r;
  Classify(f, &State->DeviceClass, &Media->Flags);

  if (Media->Flags & (CDB_MEDIA_INCREMENTAL | CDB_MEDIA_RESTRICTED_OVERWRITE)) {
    r = CdbReadDiscInfo(State, &disc);
    if (r != 0) return r;
    Media->DiscStateByte = disc.BackgroundFormat;
  }
  return 0;
}
