/*
 * Decides which quick and which full format to offer for the disc in a drive, and estimates the
 * minutes they take. The two SetFormatJob functions check the job record and hand over to
 * FillFormatJob, which gathers drive, medium and settings into a FormatChoiceInput. ChooseFormats
 * decides from that input alone, sending the disc to the write-once, the fresh or the with-data
 * chooser. ComputeVerifyEstimates has to run after it, because it reads the chosen item types. The
 * only state kept between calls is the atomic OS class, which picks the registry key for the
 * verify setting.
 */
#include "disc/format_choice.h"

#include <atomic>
#include <cstring>

#include "disc/app_log.h"
#include "disc/drive_status.h"
#include "disc/disc_identification.h"
#include "disc/reg_key.h"
#include "disc/user_settings.h"

namespace disc {
namespace {

constexpr int kLogLevel = 3;
constexpr int kOsWinXp = 4;
// Written by SetFormatOsClass and read by ReadVerifySetting; atomic, so the two may run on
// different threads.
std::atomic<int> gOsClass{kOsWinXp};

constexpr ULONG kAnyDvdRecordable = CCI_MEDIA_DVD_PLUS_R | CCI_MEDIA_DVD_DASH_R;
// Either flag is enough: the test is a plain bitwise and, not a comparison with the whole mask.
constexpr ULONG kMrwCandidate = CCI_MEDIA_MOUNT_RAINER | CCI_MEDIA_BACKGROUND_FORMATTABLE;

constexpr char kServicesBase[] = "System\\CurrentControlSet\\Services\\";

// Speeds outside this range are replaced.
constexpr ULONG kSpeedLow = 1, kSpeedHigh = 100;
// They stand in for SpeedA and SpeedB respectively. Neither may be 0, since EstimateOf divides by
// both.
constexpr ULONG kDefaultSpeedA = 20, kDefaultSpeedB = 4;

// Sets only the four fields that make up the choice. Label, compression and verify stay as they
// were, so this may come before or after the compression helpers.
void SetItem(FormatItem* Item, int Type, int Kind, int Special, ULONG Revision) {
  Item->Type = Type;
  Item->QuickKind = Kind;
  Item->Special = Special;
  Item->UdfRevision = Revision;
}

// Mount Rainier formats are never compressed.
void NoCompression(FormatItem* Item) {
  Item->Compress = 0;
  Item->CompressionPossible = 0;
}

// Has to follow SetItem, which would overwrite the revision again.
void Udf20ForDvd(const FormatChoiceInput& In, FormatItem* Quick, FormatItem* Full) {
  if (In.Udf20Support & kUdf20ForDvd) Quick->UdfRevision = Full->UdfRevision = kUdf200;
}

// The main window's compression policy, for both items.
void WindowCompression(const FormatChoiceInput& In, FormatItem* Quick, FormatItem* Full) {
  // Outside the main window, or with compression not allowed, both items keep the 0 that StartItem
  // gave them.
  if (In.MainWindow && In.AllowCompression) Quick->Compress = Full->Compress = In.Compress;
}

void Log(const char* Text) { AppLogLine(kLogLevel, "%s", Text); }

// A write-once disc gets a quick item only; the full item is switched off with kFormatNone.
void ChooseWriteOnce(const FormatChoiceInput& In, FormatItem* Quick, FormatItem* Full) {
  Log("SetFormatJob R Media");
  SetItem(Quick, kFormatWriteOnce, kQuickPlain, 0, kUdf150);
  Full->Type = kFormatNone;
  WindowCompression(In, Quick, Full);
  // Recordable DVDs lose the compression that WindowCompression may just have set, so this block
  // has to stay after that call.
  if (In.MediaFlags & kAnyDvdRecordable) {
    NoCompression(Quick);
    NoCompression(Full);
    Udf20ForDvd(In, Quick, Full);
  }
}

// A rewritable disc that is blank or has no open session with data: everything starts anew.
void ChooseFresh(const FormatChoiceInput& In, FormatItem* Quick, FormatItem* Full) {
  const ULONG m = In.MediaFlags, caps = In.DriveCaps;
  Log("SetFormatJob Full = Full format");
  // The full format starts at UDF 2.00 here, while ChooseWithData starts it at 1.50 and leaves the
  // rise to the user's setting.
  SetItem(Full, kFormatFull, kQuickPlain, 0, kUdf200);
  WindowCompression(In, Quick, Full);
  // Mount Rainier needs all four: the user setting, a capable drive, a candidate medium and a
  // window value of exactly 1.
  if (In.UseMrw && (caps & CCI_PROFILE_EASYWRITE) && (m & kMrwCandidate) && In.WindowUseMrw == 1) {
    Log("SetFormatJob Quick = MRW BGF");
    SetItem(Quick, kFormatStartOver, kQuickMountRainier, 1, kUdf102);
    // Cleared before the copy below, so that the full item ends up uncompressed too. The copy
    // replaces every field of the full item, including Verify, which is 0 in the quick item.
    NoCompression(Quick);
    *Full = *Quick;
  } else if (((caps & CCI_PROFILE_DVD_PLUS_RW) && (m & CCI_MEDIA_DVD_PLUS_RW)) || (m & CCI_MEDIA_BD)) {
    Log("SetFormatJob Quick = DVD+RW BGF");
    SetItem(Quick, kFormatStartOver, kQuickDvdPlusRw, 0, kUdf150);
    Udf20ForDvd(In, Quick, Full);
  } else if ((caps & CCI_PROFILE_DVD_DASH_RW) && (m & CCI_MEDIA_DVD_DASH_RW)) {
    Log("SetFormatJob Quick = DVD-RW BGF");
    SetItem(Quick, kFormatStartOver, kQuickDvdDashRw, 0, kUdf150);
    Udf20ForDvd(In, Quick, Full);
  } else if ((caps & CCI_PROFILE_DVD_RAM) && (m & CCI_MEDIA_DVD_RAM)) {
    Log("SetFormatJob Quick = Invalid (blank DVD-RAM)");
    Full->Special = 1;
    // With neither case true, the quick item stays kFormatNone from StartItem. OpenSession can be
    // nonzero here, because In.Blank alone also leads to this chooser.
    if (In.MainWindow) SetItem(Quick, kFormatRestart, kQuickPlain, 1, kUdf200);
    else if (In.OpenSession != 0) SetItem(Quick, kFormatRestart, kQuickPlain, 1, kUdf150);
    Udf20ForDvd(In, Quick, Full);
  } else if (caps & kDriveQxFastFormat) {
    Log("SetFormatJob Quick = QX Fast format");
    SetItem(Quick, kFormatStartOver, kQuickQxFast, Quick->Special, kUdf150);
  } else {
    Log("SetFormatJob Quick = Invalid (blank CD-RW)");
    Quick->Type = kFormatNone;
  }
}

// A rewritable disc with data in an open session.
void ChooseWithData(const FormatChoiceInput& In, FormatItem* Quick, FormatItem* Full) {
  const bool mrwDrive = In.DriveCaps & CCI_PROFILE_EASYWRITE;
  ULONG m = In.MediaFlags;
  // Only the local flags change, so the items still carry the medium's real flags. In a drive
  // without EasyWrite this turns a DVD+RW from the restart branch to the start-over branch below.
  if (!mrwDrive && In.DoubleDensityDvd) m |= CCI_MEDIA_MOUNT_RAINER;
  const bool mrwMedium = m & CCI_MEDIA_MOUNT_RAINER;
  // A restart needs a mounted disc; without one the quick format has to start over.
  const int restart = In.Mounted ? kFormatRestart : kFormatStartOver;
  Log("SetFormatJob Full = Full format");
  SetItem(Full, kFormatFull, kQuickPlain, 0, kUdf150);
  WindowCompression(In, Quick, Full);
  // The DVD types are tested before the plain Mount Rainier case, so the later mrwMedium branch
  // sees only media without the DVD+RW, DVD-RW and DVD-RAM flags.
  if (!mrwMedium && (m & CCI_MEDIA_DVD_PLUS_RW)) {
    Log("SetFormatJob Quick = DVD+RW Quick (Restart)");
    SetItem(Quick, restart, kQuickDvdPlusRw, 0, kUdf150);
    Udf20ForDvd(In, Quick, Full);
  } else if (mrwMedium && (m & CCI_MEDIA_DVD_PLUS_RW)) {
    if (mrwDrive) {
      Log("SetFormatJob Quick = MRW Quick (Restart)");
      SetItem(Quick, restart, kQuickMountRainier, 1, kUdf102);
      NoCompression(Quick);
    } else {
      Log("SetFormatJob Quick = DVD+RW Quick (Start over)");
      // Start over even when the disc is mounted, unlike the neighbouring branches that use
      // restart.
      SetItem(Quick, kFormatStartOver, kQuickDvdPlusRw, 0, kUdf150);
    }
  } else if (m & CCI_MEDIA_DVD_DASH_RW) {
    Log("SetFormatJob Quick = DVD-RW Quick (Restart)");
    SetItem(Quick, restart, kQuickDvdDashRw, 0, kUdf150);
    Udf20ForDvd(In, Quick, Full);
  } else if (m & CCI_MEDIA_DVD_RAM) {
    Log("SetFormatJob Quick = DVD-RAM Quick");
    SetItem(Quick, kFormatRestart, kQuickPlain, 1, kUdf150);
    Full->Special = 1;
    Udf20ForDvd(In, Quick, Full);
  } else if (mrwMedium) {
    Log("SetFormatJob RW Full Format (MRW media)");
    if (mrwDrive) {
      Log("SetFormatJob Quick = CD-MRW Quick (Restart)");
      SetItem(Quick, restart, kQuickMountRainier, 1, kUdf102);
      // As in ChooseFresh, compression goes before the copy, so both items become the same
      // uncompressed job.
      NoCompression(Quick);
      *Full = *Quick;
    } else {
      Log("SetFormatJob Quick = Invalid (CD-MRW in non-MRW drive)");
      Quick->Type = kFormatNone;
    }
  } else if (In.WritableUdf) {
    Log("SetFormatJob RW Full Format (QXFF media)");
    if (In.DriveCaps & kDriveQxFastFormat) {
      Log("SetFormatJob Quick = CD-RW QXFF (Start Over)");
      SetItem(Quick, kFormatStartOver, kQuickQxFast, 1, kUdf150);
    } else {
      Log("SetFormatJob Quick = Invalid (CD-RW QXFF in non-QXFF drive)");
      Quick->Type = kFormatNone;
    }
  } else if (In.Mounted) {
    Log("SetFormatJob Quick = CD-RW Quick");
    SetItem(Quick, kFormatRestart, kQuickPlain, 0, kUdf200);
  } else {
    Log("SetFormatJob Quick = Invalid (non-TVL CD-RW disc)");
    Quick->Type = kFormatNone;
  }
}

// Puts an item into a known state with type kFormatNone. The choosers rely on it: a branch that
// sets nothing leaves the item switched off, with 0 minutes.
void StartItem(const FormatChoiceInput& In, FormatItem* Item, int Verify) {
  std::strncpy(Item->Label, In.Label.c_str(), sizeof Item->Label - 1);
  Item->Drive = In.Drive;
  SetItem(Item, kFormatNone, kQuickPlain, 0, kUdf150);
  Item->Reserved1 = 0;
  Item->VerifyPass = nullptr;
  Item->Compress = 0;
  Item->CompressionPossible = 1;
  Item->MediaFlags = In.MediaFlags;
  Item->MinimumMinutes = Item->MaximumMinutes = 0;
  Item->Verify = Verify;
}

struct Minutes {
  int Min, Max;
};

// The estimate for one item; false where no row matches and the item keeps what it had.
bool EstimateOf(const FormatItem& Item, bool IsFull, const FormatJobRecord& Job, int Verify, Minutes* Out) {
  // Both speeds must be at least 1 here; ComputeVerifyEstimates sees to that before it calls.
  const int a = static_cast<int>(Job.SpeedA), b = static_cast<int>(Job.SpeedB);
  const ULONG m = Item.MediaFlags;
  const bool quickType = Item.Type == kFormatRestart || Item.Type == 3;
  const bool rewritableBd = (m & CCI_MEDIA_BD) && (m & CCI_MEDIA_REWRITABLE);
  // min/max at A, plus the same at B for a verify pass.
  const auto timed = [&](int MinBlocks, int MaxBlocks, int Factor) {
    // Each division is rounded down before the factor is applied, and the factor does not touch
    // the verify part. A full DVD+RW format with A 20, B 4 and verify gives 60/20 + 60/4 = 18 to
    // 90/20 + 90/4 = 4 + 22 = 26 minutes. DVD-RAM gives (360/20)*2 + 360/4 = 126 at least.
    return Minutes{(MinBlocks / a) * Factor + (Verify ? MinBlocks / b : 0),
                   (MaxBlocks / a) * Factor + (Verify ? MaxBlocks / b : 0)};
  };
  // The first matching row wins, so the special cases must stay above the general media rows. For
  // a quick type on other media, speed 1 gives 4 to 5 minutes, speed 2 gives 2 to 3, and anything
  // faster 1 to 2.
  if (quickType && ((m & (CCI_MEDIA_DVD_PLUS_RW | CCI_MEDIA_DVD_RAM | CCI_MEDIA_DVD_DASH_RW)) || rewritableBd))
    *Out = {1, 1};
  else if (quickType && a > 2) *Out = {1, 2};
  else if (quickType) *Out = {4 / a, 4 / a + 1};
  else if (Item.Type == kFormatStartOver && Item.QuickKind == kQuickQxFast) *Out = {2, 3};
  else if ((Job.DriveCaps & CCI_PROFILE_EASYWRITE) && (Item.Type == kFormatStartOver || Item.Type == 3)) *Out = {1, 2};
  else if (m & (CCI_MEDIA_DVD_DASH_RW | CCI_MEDIA_DVD_PLUS_RW)) *Out = IsFull ? timed(60, 90, 1) : Minutes{1, 2};
  else if (m & CCI_MEDIA_DVD_RAM) *Out = timed(360, 490, 2);
  else if ((m & CCI_MEDIA_REWRITABLE) && (m & CCI_MEDIA_DOUBLE_DENSITY)) *Out = timed(97, 180, 1);
  else if (m & CCI_MEDIA_REWRITABLE) *Out = timed(70, 110, 1);
  else return false;
  return true;
}

// Read only: the application writes nothing under the services key.
int ReadVerifySetting() {
  RegKey service;
  service.SetRoot(HKEY_LOCAL_MACHINE);
  service.SetBasePath(kServicesBase);
  service.SetNativeDword(true);
  // Preset to 1, so verification is on unless the read stores another value.
  DWORD verify = 1;
  service.GetDWORD(FormatServiceKey(gOsClass.load()), "VerifyRWMediaOnFormat", &verify);
  return static_cast<int>(verify);
}

// Both variants: steps the drive and the settings decide.
int FillFormatJob(int Drive, FormatJobRecord* Job, uint32_t* Error, FormatChoiceInput In,
                  const WindowFormatSettings* Window) {
  CciDriveIdentity identity;
  CciDriveDetails details;
  std::memset(&identity, 0, sizeof identity);
  std::memset(&details, 0, sizeof details);
  // On failure here or in the media query below, the job record is left untouched, 0 is returned
  // and the code goes to Error if the caller gave one. Success does not write Error.
  uint32_t code = CCI_QueryDrive(Drive, &identity, &details);
  if (code) {
    AppLogLine(kLogLevel, "SetFormatJob CCI_QueryDrive failed, %d", static_cast<int>(code));
    if (Error) *Error = code;
    return 0;
  }
  CciMediaInfo media;
  std::memset(&media, 0, sizeof media);
  code = CCI_GetMediaInfo(Drive, &media);
  if (code) {
    AppLogLine(kLogLevel, "SetFormatJob CCI_GetMediaInfo failed, %d", static_cast<int>(code));
    if (Error) *Error = code;
    return 0;
  }
  In.Drive = Drive;
  In.MediaFlags = media.Flags;
  In.OpenSession = media.OpenSession;
  In.DriveCaps = details.MediaProfiles;
  // Either source is enough. The window's own view counts only when it shows this very drive.
  In.Blank = GetDriveState(Drive, nullptr) != 0 || (Window && Window->IsCurrentDrive && Window->CurrentDiscBlank);
  In.Mounted = IsDriveMounted(Drive, nullptr, nullptr) != 0;
  if (Window) {
    // A blank disc has no label of its own, so the window is asked for the next volume name. The
    // same happens when the disc's label is empty.
    In.Label = In.Blank ? std::string() : Window->DiscLabel;
    if (In.Label.empty() && Window->NextVolumeName) In.Label = Window->NextVolumeName();
  }
  In.Udf20Support = ReadUserSetting("UDF20Support");
  In.UseMrw = ReadUserSetting("UseMRW");
  In.Verify = ReadVerifySetting();
  // Only a disc with data in an open session needs the two content tests.
  if ((media.Flags & CCI_MEDIA_REWRITABLE) && !In.Blank && media.OpenSession) {
    In.DoubleDensityDvd = IsPredecessorDisc(Drive);
    In.WritableUdf = GetDiscContentInfo(Drive, true, nullptr);
  }
  Job->Drive = Drive;
  // Both start from the same drive speed and part only when it is out of range: 48 stays 48 for
  // both, while 0 or 150 becomes 20 for A and 4 for B.
  Job->SpeedA = Job->SpeedB = details.CurrentWriteSpeed;
  Job->DriveCaps = details.MediaProfiles;
  ChooseFormats(In, Job->Quick, Job->Full);
  ComputeVerifyEstimates(Job);
  return 1;
}

}  // namespace

// Every class other than Windows 2000 gets the XP key.
std::string FormatServiceKey(int OsClass) { return OsClass == kOsWin2000 ? "GRVFS" : "GRVFS_XP"; }

void SetFormatOsClass(int OsClass) { gOsClass = OsClass; }

void ChooseFormats(const FormatChoiceInput& In, FormatItem* Quick, FormatItem* Full) {
  // Only the full item carries the verify setting; the quick item is started with 0.
  StartItem(In, Full, In.Verify);
  StartItem(In, Quick, 0);
  const ULONG m = In.MediaFlags;
  // A medium with both flags counts as rewritable.
  if ((m & CCI_MEDIA_WRITE_ONCE) && !(m & CCI_MEDIA_REWRITABLE)) ChooseWriteOnce(In, Quick, Full);
  else if (!(m & CCI_MEDIA_REWRITABLE)) return;  // nothing to format
  else if (In.Blank || In.OpenSession == 0) ChooseFresh(In, Quick, Full);
  else ChooseWithData(In, Quick, Full);
}

void ComputeVerifyEstimates(FormatJobRecord* Job) {
  if (Job->SpeedA < kSpeedLow || Job->SpeedA > kSpeedHigh) Job->SpeedA = kDefaultSpeedA;
  if (Job->SpeedB < kSpeedLow || Job->SpeedB > kSpeedHigh) Job->SpeedB = kDefaultSpeedB;
  // The full item's setting is used for both items, and a job without a full item counts as
  // unverified.
  const int verify = Job->Full ? Job->Full->Verify : 0;
  for (FormatItem* item : {Job->Full, Job->Quick}) {
    if (!item) continue;
    Minutes minutes;
    // An item that is switched off, or that matches no row, keeps the minutes it already has.
    if (item->Type != kFormatNone && EstimateOf(*item, item == Job->Full, *Job, verify, &minutes)) {
      item->MinimumMinutes = minutes.Min;
      item->MaximumMinutes = minutes.Max;
    }
    // The quick item always shows from nothing to a minute.
    if (Job->Quick) {
      Job->Quick->MinimumMinutes = 0;
      Job->Quick->MaximumMinutes = 1;
    }
  }
}

// Returns 1 on success and 0 on failure. A missing record or item also gives 0, but without an
// error code. No window means no compression and no label taken from one.
int SetFormatJob(int Drive, FormatJobRecord* Job, uint32_t* Error, DWORD UseMrwSetting) {
  if (!Job || !Job->Quick || !Job->Full) return 0;
  FormatChoiceInput in;
  in.WindowUseMrw = UseMrwSetting;
  return FillFormatJob(Drive, Job, Error, in, nullptr);
}

int SetFormatJobForWindow(int Drive, FormatJobRecord* Job, uint32_t* Error, const WindowFormatSettings& Window) {
  if (!Job || !Job->Quick || !Job->Full) return 0;
  FormatChoiceInput in;
  in.MainWindow = true;
  in.AllowCompression = Window.AllowCompression;
  in.Compress = Window.Compress;
  in.WindowUseMrw = Window.UseMrw;
  // The window's address is used only during this call, for the blank test and the label.
  return FillFormatJob(Drive, Job, Error, in, &Window);
}

}  // namespace disc
