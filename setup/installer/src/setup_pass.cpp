// The install or uninstall pass: every file, driver and registry entry of the system, in the
// order the system's layers need them, through the setup engine.
#include <common/processor_settings.h>
#include <common/profile.h>
#include <common/registry.h>

#include <cstdlib>
#include <string>

#include "driver_tables.h"
#include "pass_state.h"
#include "replaced_settings.h"

namespace {

constexpr char kCdRomClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E965-E325-11CE-BFC1-08002BE10318}";
constexpr char kDiskClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E967-E325-11CE-BFC1-08002BE10318}";
constexpr char kTapeClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6D807884-7D21-11CF-801C-08002BE10318}";
constexpr char kLowerFilters[] = "LowerFilters";
constexpr char kServices[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kExplorerPolicies[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr char kUdfReaderService[] = "SYSTEM\\CurrentControlSet\\Services\\Brevnor";
constexpr char kUdfReaderKept[] = "SOFTWARE\\Brimlet\\Pellucid\\Tarnwick-Brevnor";
constexpr char kPellucid[] = "SOFTWARE\\Brimlet\\Pellucid";
constexpr char kBrimlet[] = "SOFTWARE\\Brimlet";
constexpr char kOlderPellucid[] = "SOFTWARE\\OSKALDE\\Pellucid";
constexpr char kCdBurning[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CD Burning";
constexpr char kCdBurningKept[] = "SOFTWARE\\Brimlet\\Pellucid\\CurrentVersion\\ALL\\CD Burning";
constexpr char kAlwaysUnloadDll[] = "Software\\Microsoft\\Windows\\CurrentVersion\\explorer\\AlwaysUnloadDll";
constexpr char kPreviousClassId[] = "{5CA3D70E-1895-11CF-8E15-001234567890}";
constexpr DWORD kNoDriveTypeAutoRun = 0x91;
constexpr DWORD kNoDriveAutoRun = 3;
// More references than this to one driver are taken for a damaged count.
constexpr int kMaxReferenceRounds = 100;
constexpr char kInstalledCopyName[] = "ZEVInst.DLL";
constexpr char kInstalledCopyFresh[] = "ZEVInst.NEW";

constexpr const char* kAutoRunValues[] = {"NoDriveTypeAutoRun", "NoDriveAutoRun", nullptr};
constexpr const char* kDefaultValue[] = {"", nullptr};

const ReplacedValues kAutoRunPolicies = {HKEY_CURRENT_USER, kExplorerPolicies, kAutoRunValues, "Auto-run policies"};
const ReplacedValues kUnloadSetting = {HKEY_LOCAL_MACHINE, kAlwaysUnloadDll, kDefaultValue, "AlwaysUnloadDll"};

// Flags says which way the engine goes and Caller holds the request as it came. RemovalOf changes
// the first and leaves the second, so a step holding a removal copy sees Install() false even
// while Caller still has kZevInstall. Take care which of the two a new test uses.
struct Pass {
  PassState* State;
  SetupEngine* Engine;
  DWORD Flags;  // the setup flags
  DWORD Caller;
  int Platform;
  bool Install() const { return Flags & SETUP_INSTALL; }
  bool Live() const { return Engine->Flags() & kEngineLiveSystem; }
  std::string Path(int Kind, const char* Name) const {
    char path[kSetupPathSize];
    return Engine->BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  }
  bool Present(int Kind, const char* Name) const { return Engine->FilePresent(Path(Kind, Name).c_str()); }
};

// The installed copy of the installer, which a later install compares itself with and an
// uninstall hands its work to: this very file, kept in the component folder under the name
// the installers look for there. Put in place by a rename, so that a copy of it that is
// loaded meanwhile keeps its file.
void KeepInstalledCopy(const Pass& P) {
  char self[kSetupPathSize];
  const DWORD n = GetModuleFileNameA(P.State->Self, self, sizeof self);
  // A return of 0 is a failure, and one equal to the buffer size means a cut path, from which the
  // wrong file or none would be copied. Nothing is reported; the pass goes on with whatever copy
  // was there before.
  if (n == 0 || n >= sizeof self) return;
  const std::string copy = P.Path(kFolderComponent, kInstalledCopyName);
  const std::string fresh = P.Path(kFolderComponent, kInstalledCopyFresh);
  // FALSE lets the copy overwrite a fresh file left by an earlier try. Both names lie in the
  // component folder, so the rename stays on one volume. If it fails, the old copy is untouched
  // and the fresh one is deleted.
  if (!CopyFileA(self, fresh.c_str(), FALSE)) return;
  if (!MoveFileExA(fresh.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileA(fresh.c_str());
}

// The same pass as a removal: older generations go whatever the pass installs.
Pass RemovalOf(const Pass& P) {
  // The bits of an install are cleared before the uninstall bit is set: SETUP_INSTALL |
  // SETUP_RECOUNT becomes SETUP_UNINSTALL alone, and other bits pass through. Caller is copied as
  // it is.
  return {P.State, P.Engine, (P.Flags & ~(SETUP_INSTALL | SETUP_RECOUNT)) | SETUP_UNINSTALL, P.Caller, P.Platform};
}

// Tools still running would hold their files open, so RunSetupPass calls this ahead of the steps
// that remove files. Without the library or its export the pass simply goes on. The library is
// freed again so that this process does not keep it loaded.
void KillRunningTools(const Pass& P) {
  const std::string api = P.Path(kFolderSystem, "ZEVAPI_W.DLL");
  HMODULE library = LoadLibraryA(api.c_str());
  if (!library) return;
  typedef BOOL (*MekCommandFunction)(LPCSTR);
  if (auto command = LibraryExport<MekCommandFunction>(library, "MekCommand")) command("killall");
  FreeLibrary(library);
}

// Entry and file share one name, such as ZEV\ZEVBOIOW.VXD, and go the same way. Called with a
// RemovalOf pass, this takes an older driver out of the list even while the main pass installs.
void SetupVxdListEntry(const Pass& P, const char* Name) {
  if (P.Install())
    ProfileSetString(P.State->IniPath.c_str(), kVxdList, Name, "");
  else
    ProfileDeleteKey(P.State->IniPath.c_str(), kVxdList, Name);
  P.Engine->SetupFile(kFolderSystem, Name, P.Flags);
}

void SetupDriverRow(const Pass& P, const DriverRow& Row, DWORD ExtraFlags = 0, BOOL* StillReferenced = nullptr) {
  char source[kSetupPathSize];
  P.Engine->GetModuleFolder(source, sizeof source);
  const std::string file = Row.File;
  // The shipped files are looked for side by side in the module's folder, so only the part after
  // the last backslash counts: Drivers\A.SYS is looked for as A.SYS. A name with no backslash is
  // taken whole, because find_last_of then gives npos and npos + 1 is 0.
  const std::string shipped = std::string(source) + "\\" + file.substr(file.find_last_of('\\') + 1);
  // An optional driver that was not shipped is left out before the engine is asked for it. A
  // removal never takes this way out, as an earlier install may have put the driver there; it asks
  // for quiet instead.
  if (Row.Optional && P.Install() && GetFileAttributesA(shipped.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  DWORD flags = P.Flags | ExtraFlags | (Row.Shared ? SETUP_SHARED : 0);
  if (Row.Optional && !P.Install()) flags |= SETUP_QUIET;
  P.Engine->SetupDriver(Row.Kind, Row.File, Row.Start, Row.Type, Row.Group, Row.Tag, flags, StillReferenced);
}

void SetupDriverTable(const Pass& P, DriverTable Table, DWORD ExtraFlags = 0) {
  for (size_t i = 0; i < Table.Count; ++i) SetupDriverRow(P, Table.Rows[i], ExtraFlags);
}

// A filter's LowerFilters entry follows its file: listed while the file is there.
void FollowLowerFilter(const Pass& P, int Kind, const char* File, const char* Entry) {
  // Call it after the engine has dealt with the file. Windows cannot start a drive whose
  // LowerFilters names a driver that is gone, so an entry outliving its file would take the CD
  // drives away.
  P.Engine->SetMultiStringEntry(kCdRomClass, kLowerFilters, Entry, P.Present(Kind, File), 0);
}

// ---- Steps ----

void SetupLegacyFiles(const Pass& P) {
  SetupEngine* e = P.Engine;
  e->SetupFile(kFolderSystem, "Drivers\\PConfig.KCF", P.Flags);
  if (P.Caller & (kZevUninstall | kZevPreviousShellExtension))
    for (const char* file : {"ZEVCTRLW.EXE", "ZEVSHX_W.DLL", "ZEVCResW.DLL"}) e->SetupFile(kFolderComponent, file, P.Flags);
  if (P.Caller & kZevUninstall) {
    for (const char* file : {"ZEVInst.DLL", "MEKWCMD.EXE", "MEKWCRes.DLL", "MEKWCTRL.EXE", "MEKWSHX.DLL", "MEKMRMsg.ISO"})
      e->SetupFile(kFolderComponent, file, P.Flags);
    e->SetupFile(kFolderWindows, "ZEV.EXE", P.Flags | SETUP_SHARED | SETUP_RECOUNT);
    e->SetupFile(kFolderSystem, "MEKWAPI.DLL", P.Flags | SETUP_SHARED | SETUP_RECOUNT);
  }
  // Needs both bits. The delete below is a separate test and has the last word here when
  // kZevUninstall is set too. SetupDiagnostics comes later and, when it runs, sets or deletes the
  // same key again by the pass's direction.
  if ((P.Caller & kZevNoDeviceFencing) && (P.Caller & kZevInstall))
    ProfileSetString(P.State->IniPath.c_str(), kPreferences, "DisableDeviceFencing", "1");
  if (P.Caller & kZevUninstall) ProfileDeleteKey(P.State->IniPath.c_str(), kPreferences, "DisableDeviceFencing");
}

// Windows 9x is finished with its VxDs and returns. The NT platforms share the base drivers and
// then part, and one that is not NT 5 takes the NT 4 tables. Calls and table rows run in the order
// the drivers are set up.
void SetupFileSystemDrivers(const Pass& P) {
  SetupEngine* e = P.Engine;
  const bool older = P.Caller & kZevUninstall;
  if (P.Platform == kPlatformWin9x) {
    SetupVxdListEntry(P, "ZEV\\ZEVBOIOW.VXD");
    if (older) {
      for (const char* vxd : {"ZEV\\MEKWBOIO.VXD", "ZEV\\MEKWCOFS.VXD", "ZEV\\MEKWDRCT.VXD", "ZEV\\MEKWOPIO.VXD",
                              "ZEV\\MEKWUDF.VXD", "ZEV\\MEKWUDFA.VXD"})
        SetupVxdListEntry(P, vxd);
      e->SetupVxD(kFolderSystem, "BQProp.VXD", P.Flags | SETUP_SHARED);
      e->SetupVxD(kFolderSystem, "BQRTLW.VXD", P.Flags | SETUP_SHARED);
      e->SetupFile(kFolderSystem, "IOSUBSYS\\MEKWIFS.VXD", P.Flags | SETUP_SHARED | SETUP_RECOUNT);
      e->SetupVxD(kFolderComponent, "MEKWDRes.VXD", P.Flags);
      e->SetupVxD(kFolderComponent, "MEKWPool.VXD", P.Flags);
    }
    for (const char* vxd : {"ZEV\\ZEVOPIOW.VXD", "ZEV\\ZEVUDF_W.VXD", "ZEV\\ZEVUDFAW.VXD"}) SetupVxdListEntry(P, vxd);
    e->SetupVxD(kFolderSystem, "ZEVPropW.VXD", P.Flags | SETUP_SHARED);
    e->SetupVxD(kFolderSystem, "ZEVRTL_W.VXD", P.Flags | SETUP_SHARED);
    e->SetupFile(kFolderSystem, "IOSUBSYS\\ZEVIFS_W.VXD", P.Flags | SETUP_SHARED | SETUP_RECOUNT);
    e->SetupVxD(kFolderComponent, "ZEVDResW.VXD", P.Flags);
    e->SetupVxD(kFolderComponent, "ZEVPoolW.VXD", P.Flags);
    return;
  }
  SetupDriverTable(P, NtBaseDrivers());
  if (P.Platform == kPlatformNt5) {
    const DriverTable core = Nt5CoreDrivers();
    // Row 0 is taken out of the loop because it has a LowerFilters entry to follow it. The entry's
    // name is fixed to ZEVCDBHM here, so that driver has to stay first in the table; with another
    // in front, the entry would follow the wrong file.
    SetupDriverRow(P, core.Rows[0]);
    FollowLowerFilter(P, kFolderSystem, core.Rows[0].File, "ZEVCDBHM");
    for (size_t i = 1; i < core.Count; ++i) SetupDriverRow(P, core.Rows[i]);
    if (older) {
      // The older generations go before the file-system group's drivers are installed.
      const Pass removal = RemovalOf(P);
      const DriverTable old = Nt5OlderDrivers();
      for (size_t i = 0; i < old.Count; ++i) {
        SetupDriverRow(removal, old.Rows[i]);
        // std::string compares the text, where two char pointers would compare addresses. The
        // match is exact, folder and case included, so a changed spelling in the table would leave
        // the old filter's entry behind.
        if (std::string(old.Rows[i].File) == "Drivers\\BQCDBHK5.SYS")
          FollowLowerFilter(P, kFolderSystem, old.Rows[i].File, "BQCDBHK5");
      }
    }
    SetupDriverTable(P, Nt5FileSystemDrivers());
  } else {
    if (older) {
      const Pass removal = RemovalOf(P);
      SetupDriverTable(removal, Nt4OlderDrivers());
    }
    SetupDriverTable(P, Nt4Drivers());
  }
}

// The OS's own UDF reader hands its drives over while the system is installed. Its service key
// is kept aside once (a second install never overwrites the kept copy) and put back on
// removal only where the OS has not made a new one meanwhile.
void SetupUdfReaderHandover(const Pass& P) {
  // On Windows 9x the reader is a file, renamed aside and back. MoveFileA fails when the target
  // exists, which keeps a second install from overwriting the copy set aside and a removal from
  // overwriting a newer reader.
  if (P.Platform == kPlatformWin9x) {
    const std::string reader = P.Path(kFolderSystem, "IOSUBSYS\\Brevnor.VXD");
    const std::string aside = P.Path(kFolderSystem, "IOSUBSYS\\Brevnor.~db");
    if (P.Install())
      MoveFileA(reader.c_str(), aside.c_str());
    else
      MoveFileA(aside.c_str(), reader.c_str());
    if (!P.Install()) P.Engine->DeleteRegistryValue(kExplorerPolicies, "NoSaveSettings", 0);
    return;
  }
  if (!P.Live()) return;
  const bool live = RegistryKeyExists(kUdfReaderService, HKEY_LOCAL_MACHINE);
  const bool kept = RegistryKeyExists(kUdfReaderKept, HKEY_LOCAL_MACHINE);
  // The move takes its destination first. With live and kept both true nothing moves in either
  // direction; on a removal the kept copy then stays, and the key around it, not being empty,
  // stays too.
  if (P.Install() && live && !kept)
    RegistryMoveTree(kUdfReaderKept, HKEY_LOCAL_MACHINE, kUdfReaderService, HKEY_LOCAL_MACHINE);
  else if (!P.Install() && kept && !live)
    RegistryMoveTree(kUdfReaderService, HKEY_LOCAL_MACHINE, kUdfReaderKept, HKEY_LOCAL_MACHINE);
  // The keys the kept copy lay in go with it when nothing else is in them.
  if (!P.Install())
    for (const char* parent : {kPellucid, kBrimlet}) RemoveKeyIfEmpty(HKEY_LOCAL_MACHINE, parent);
}

void SetupPreviousExplorerExtension(const Pass& P) {
  SetupEngine* e = P.Engine;
  const std::string control = P.Path(kFolderComponent, "ZEVCTRLW.EXE");
  const std::string extension = P.Path(kFolderComponent, "ZEVSHX_W.DLL");
  const std::string classKey = std::string("SOFTWARE\\Classes\\CLSID\\") + kPreviousClassId;
  const std::string server = classKey + "\\InProcServer32";
  const char kContextMenu[] = "SOFTWARE\\Classes\\Drive\\ShellEx\\ContextMenuHandlers\\Zorlane";
  const char kPropertySheet[] = "SOFTWARE\\Classes\\Drive\\ShellEx\\PropertySheetHandlers\\Zorlane";
  const std::string helper =
      std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\") + kPreviousClassId;
  // Run and Approved hold other programs' values as well, so only the values named here are set or
  // taken out, and neither key is among the deletions below.
  e->SetupRegistryString(kRun, "ZEV", control.c_str(), P.Flags);
  e->SetupRegistryString(classKey.c_str(), "", "Zorlane", P.Flags);
  e->SetupRegistryString(server.c_str(), "", extension.c_str(), P.Flags);
  e->SetupRegistryString(server.c_str(), "ThreadingModel", "Apartment", P.Flags);
  e->SetupRegistryString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", kPreviousClassId,
                         "Zorlane", P.Flags);
  e->SetupRegistryString(kContextMenu, "", kPreviousClassId, P.Flags);
  e->SetupRegistryString(kPropertySheet, "", kPreviousClassId, P.Flags);
  e->SetupRegistryString(helper.c_str(), "", "", P.Flags);
  if (P.Caller & kZevUninstall) {
    // The inner server key goes before the class key that holds it: Windows NT does not delete a
    // key that still has subkeys.
    e->DeleteRegistryKey(server.c_str(), 0);
    e->DeleteRegistryKey(classKey.c_str(), 0);
    e->DeleteRegistryKey(kContextMenu, 0);
    e->DeleteRegistryKey(kPropertySheet, 0);
    e->DeleteRegistryKey(helper.c_str(), 0);
  }
}

// A program with a Run value: the value follows the file.
void SetupRunProgram(const Pass& P, int Kind, const char* File, const char* Value, DWORD Flags) {
  // When SetupFile reports failure the Run value is left as it was. Otherwise presence decides,
  // not the pass's direction: a shared file still there after a removal keeps its value, and one
  // that is gone loses it, so that logon does not look for a missing program.
  if (!P.Engine->SetupFile(Kind, File, Flags)) return;
  const std::string path = P.Path(Kind, File);
  if (P.Engine->FilePresent(path.c_str()))
    P.Engine->SetRegistryString(kRun, Value, path.c_str(), 0);
  else
    P.Engine->DeleteRegistryValue(kRun, Value, 0);
}

void SetupDiagnostics(const Pass& P) {
  if (!(P.Caller & (kZevDiagnostics | kZevUninstall))) return;
  SetupEngine* e = P.Engine;
  const DWORD flags = P.Flags | SETUP_SHARED | SETUP_QUIET;
  SetupRunProgram(P, kFolderWindows, "ZEVDiag.EXE", "ZEVDiag", flags | (P.Install() ? 0 : SETUP_EXTERMINATE));
  if (P.Platform != kPlatformWin9x && (P.Caller & kZevUninstall)) {
    e->SetupDriver(kFolderSystem, "Drivers\\ZEVDiagN.SYS", 1, 2, "Base", 6, flags, nullptr);
    e->SetupDriver(kFolderSystem, "Drivers\\ZEVPMonN.SYS", 1, 2, "Base", 7, flags, nullptr);
  }
  if (P.Platform == kPlatformWin9x) {
    e->SetupVxD(kFolderSystem, "ZEVDiagV.VXD", flags);
    e->SetupVxD(kFolderSystem, "ZEVPMonW.VXD", flags);
  } else {
    const struct {
      const char* File;
      DWORD Tag;
    } drivers[] = {{"Drivers\\ZEVDiagM.SYS", 6}, {"Drivers\\ZEVPMonM.SYS", 7}, {"Drivers\\ZEVRTL_M.SYS", 4}};
    for (const auto& d : drivers) {
      BOOL referenced = FALSE;
      // This first call is outside the bound. If it leaves two references, rounds 0 and 1 release
      // them and the loop ends after three calls; one driver gets at most 101. A failed call ends
      // the loop as well, and an install makes this one call only.
      bool removed = e->SetupDriver(kFolderSystem, d.File, 1, 2, "Base", d.Tag, flags, &referenced);
      // Bounded: each round releases one reference.
      for (int round = 0; !P.Install() && removed && referenced && round < kMaxReferenceRounds; ++round)
        removed = e->SetupDriver(kFolderSystem, d.File, 1, 2, "Base", d.Tag, flags, &referenced);
    }
  }
  // Explorer's unload setting and the diagnostics' preferences: kept and put back, as the
  // install found them.
  if (P.Live()) {
    if (P.Install()) {
      // The keeping must come first: after the write below, the installer's own 1 would be kept as
      // if it had been found there, and a removal would put that back.
      KeepValuesBeforeChange(kUnloadSetting);
      e->SetRegistryString(kAlwaysUnloadDll, "", "1", 0);
    } else {
      RestoreKeptValues(kUnloadSetting);
    }
  }
  if (P.Install()) {
    ProfileSetString(P.State->IniPath.c_str(), kPreferences, "DisableDeviceFencing", "1");
    ProfileSetString(P.State->IniPath.c_str(), kPreferences, "DmekCdFormat", "1");
  } else {
    ProfileDeleteKey(P.State->IniPath.c_str(), kPreferences, "DisableDeviceFencing");
    ProfileDeleteKey(P.State->IniPath.c_str(), kPreferences, "DmekCdFormat");
  }
  SetupRunProgram(P, kFolderComponent, "ZEVMon_W.EXE", "ZEVMon_W", P.Flags | SETUP_QUIET);
  const DWORD quiet = P.Flags | SETUP_QUIET;
  if (P.Platform == kPlatformWin9x) {
    SetupVxdListEntry(P, "ZEV\\ZEVDiagW.VXD");
  } else if (P.Platform == kPlatformNt5) {
    e->SetupDriver(kFolderComponent, "ZEVDHK_M.SYS", 2, 2, "File system", 0, quiet, nullptr);
  } else {
    if (P.Caller & kZevUninstall) {
      const DWORD removal = RemovalOf(P).Flags | SETUP_QUIET;
      e->SetupDriver(kFolderComponent, "ZEVDHK_M.SYS", 2, 2, "File system", 0, removal, nullptr);
    }
    e->SetupDriver(kFolderComponent, "ZEVDiagN.SYS", 2, 2, "File system", 0, quiet, nullptr);
  }
}

// The older tape and icon files; with an install also the drives' auto-run policies, kept as
// the user had them and put back on removal.
void SetupLegacyTapeFiles(const Pass& P) {
  // Stands before the test of the caller's bits, so each removal on a live system puts the
  // policies back, whether or not the tape files were asked for.
  if (P.Live() && !P.Install()) RestoreKeptValues(kAutoRunPolicies);
  if (!(P.Caller & (kZevUninstall | kZevLegacyTapeFiles))) return;
  // These files are only ever removed: an install asked to remove them does so too, rather
  // than look for files no distribution ships.
  const Pass removal = RemovalOf(P);
  SetupEngine* e = P.Engine;
  e->SetupFile(kFolderComponent, "MEKDrive.ICO", removal.Flags);
  if (P.Platform == kPlatformWin9x) {
    for (const char* vxd : {"ZEV\\MEKWDOFS.VXD", "ZEV\\MEKWBTIO.VXD", "ZEV\\MEKWQ113.VXD", "ZEV\\MEKWTPIO.VXD",
                            "ZEV\\MEKWWTDC.VXD"})
      SetupVxdListEntry(removal, vxd);
    e->SetupFile(kFolderSystem, "IOSubSys\\Moskel.VXD", removal.Flags);
  } else {
    SetupDriverTable(removal, NtTapeDrivers());
  }
  if (P.Caller & kZevInstall) {
    // Kept before the two writes, or their values would be the ones kept. SETUP_CURRENT_USER has
    // to match the root named in kAutoRunPolicies, so that what is kept is what gets changed.
    if (P.Live()) KeepValuesBeforeChange(kAutoRunPolicies);
    e->SetRegistryDword(kExplorerPolicies, "NoDriveTypeAutoRun", kNoDriveTypeAutoRun, SETUP_CURRENT_USER);
    e->SetRegistryDword(kExplorerPolicies, "NoDriveAutoRun", kNoDriveAutoRun, SETUP_CURRENT_USER);
  }
}

// Windows' own CD burning is handed its settings back from the copy the take-over kept.
void RestoreCdBurning(const Pass& P) {
  if (!P.Live() || !RegistryKeyExists(kCdBurningKept, HKEY_CURRENT_USER)) return;
  RegistryCopyTree(kCdBurning, HKEY_CURRENT_USER, kCdBurningKept, HKEY_CURRENT_USER);
}

void SetupFilterDrivers(const Pass& P) {
  if (!(P.Caller & (kZevInstall | kZevUninstall))) return;
  SetupEngine* e = P.Engine;
  const DWORD flags = P.Flags | SETUP_SHARED;
  if (P.Platform == kPlatformWin9x) {
    e->SetupFile(kFolderSystem, "IOSUBSYS\\CDBPORTW.VXD", flags);
    e->SetupVxD(kFolderSystem, "EDMCOREW.VXD", flags);
    return;
  }
  if (P.Platform == kPlatformNt4) {
    e->SetupDriver(kFolderSystem, "Drivers\\CDBPORTN.SYS", 0, 2, "SCSI CDROM Class", 2, flags, nullptr);
    e->SetupDriver(kFolderSystem, "Drivers\\EDMCORE.SYS", 2, 2, "Filter", 1, flags, nullptr);
    return;
  }
  e->SetupDriver(kFolderSystem, "Drivers\\CDBPORT.SYS", 0, 1, "Filter", 1, flags, nullptr);
  if (P.Install()) {
    e->SetMultiStringEntry(kCdRomClass, kLowerFilters, "CDBPORT", TRUE, 0);
  } else if (!P.Present(kFolderSystem, "Drivers\\CDBPORT.SYS")) {
    // An install lists the filter for the CD class alone, but a removal clears it from the disk
    // and tape classes as well. This waits until the file is gone; while other references keep the
    // file, the entries and the service key stay.
    for (const char* cls : {kCdRomClass, kDiskClass, kTapeClass}) e->SetMultiStringEntry(cls, kLowerFilters, "CDBPORT", FALSE, 0);
    if (P.Live()) RegistryDeleteTree((std::string(kServices) + "CDBPORT").c_str(), HKEY_LOCAL_MACHINE);
  }
  e->SetupDriver(kFolderSystem, "Drivers\\EDMCORE.SYS", 2, 2, "Filter", 1, flags, nullptr);
  if (!P.Install() && !P.Present(kFolderSystem, "Drivers\\EDMCORE.SYS") && P.Live())
    RegistryDeleteTree((std::string(kServices) + "EDMCORE").c_str(), HKEY_LOCAL_MACHINE);
  if (!P.Live()) return;
  if (!P.Install()) {
    // Restore before delete: the kept CD burning settings lie under the key deleted next, and the
    // other order would lose them.
    RestoreCdBurning(P);
    RegistryDeleteTree(kPellucid, HKEY_CURRENT_USER);
    RegistryDeleteTree((std::string(kServices) + "CDBPORTN").c_str(), HKEY_LOCAL_MACHINE);
    return;
  }
  RegistryDeleteTree(kOlderPellucid, HKEY_CURRENT_USER);
  // The later move wins at each end. From ZEVCDBHM, X, CDBPORT, Talvek20 the first gives CDBPORT,
  // ZEVCDBHM, X, Talvek20 and the second Talvek20, CDBPORT, ZEVCDBHM, X; the loop then sends
  // ZEVCDBHM to the end. A Kwr4 entry, moved after it, ends up behind it.
  RegistryMultiStringMoveFirst(kCdRomClass, kLowerFilters, "CDBPORT", HKEY_LOCAL_MACHINE);
  RegistryMultiStringMoveFirst(kCdRomClass, kLowerFilters, "Talvek20", HKEY_LOCAL_MACHINE);
  for (const char* last : {"ZEVCDBHM", "Kwr4_xp", "Kwr4_2k", "Kwr4_2K"})
    RegistryMultiStringMoveLast(kCdRomClass, kLowerFilters, last, HKEY_LOCAL_MACHINE);
  RegistryMultiStringRemove(kCdRomClass, kLowerFilters, "_", HKEY_LOCAL_MACHINE);
  // DeleteFlag marks a service that Windows is to delete at the next start. Left over from an
  // uninstall since the last restart, it would cost the newly installed drivers their services on
  // that restart.
  for (const char* service : {"EDMCORE", "CDBPORT"})
    RegistryRemoveValue((std::string(kServices) + service).c_str(), "DeleteFlag", HKEY_LOCAL_MACHINE);
}

// With the other product's CD burning switch set, Windows' own CD burning is turned off; its
// settings are kept once, before the first change, and come back on removal.
void TakeOverCdBurning(const Pass& P) {
  if (P.Platform != kPlatformNt5 || !(P.Caller & kZevInstall) || !P.Live()) return;
  char value[kKcfValueSize] = {};
  // A setting that cannot be read counts as off, and so does text in which atoi finds no number:
  // "1" goes on, "0" or "no" stops here.
  if (!ReadPconfigString("DisableIMAPI", value, nullptr) || std::atoi(value) == 0) return;
  if (!RegistryKeyExists(kCdBurning, HKEY_CURRENT_USER)) return;
  if (!RegistryKeyExists(kCdBurningKept, HKEY_CURRENT_USER))
    RegistryCopyTree(kCdBurningKept, HKEY_CURRENT_USER, kCdBurning, HKEY_CURRENT_USER);
  RegistryRemoveValue(kCdBurning, "Auto Eject", HKEY_CURRENT_USER);
  RegistryRemoveValue(kCdBurning, "DriveIndex", HKEY_CURRENT_USER);
  RegistryWriteString(kCdBurning, "CD Recorder Drive", "", HKEY_CURRENT_USER);
}

// Has to come after the steps that set these files up, which might otherwise not find them.
// DeleteFileA's result is not looked at, so a missing file is no error.
void DeleteShippedTools(const Pass& P) {
  for (const char* file : {"ZEV.exe", "ZEVDiagSetup.exe", "ZEVDiag.exe", "ZEVCMD_W.exe", "ZEVDiagM.SYS", "ZEVDHK_M.SYS",
                           "ZEVPMonM.SYS"})
    DeleteFileA(P.Path(kFolderModule, file).c_str());
}

// The drivers' INF and catalog files. Counted by no pass; shipped with no build of ours, so a
// missing one is passed over quietly rather than filling the log the caller shows.
void SetupDriverPackages(const Pass& P) {
  static const char* const kDrivers[] = {"ZEVBMFSM", "ZEVBOIOM", "ZEVCDBHM", "EDMCORE",  "ZEVIFS_M", "ZEVPoolM",
                                         "ZEVOPIOM", "CDBPORT",  "ZEVRTL_M", "ZEVDResM", "ZEVUDF_M", "ZEVUDFAM"};
  // One name gives two files: ZEVIFS_M becomes Inf\ZEVIFS_M.INF under the Windows folder and
  // CatRoot\ZEVIFS_M.CAT under the system folder.
  for (const char* d : kDrivers) P.Engine->SetupFile(kFolderWindows, (std::string("Inf\\") + d + ".INF").c_str(), P.Flags | SETUP_QUIET);
  for (const char* d : kDrivers)
    P.Engine->SetupFile(kFolderSystem, (std::string("CatRoot\\") + d + ".CAT").c_str(), P.Flags | SETUP_QUIET);
}

}  // namespace

void RunSetupPass(PassState* State) {
  const bool install = State->CallerFlags & kZevInstall;
  // The install bit alone decides the direction: kZevInstall | kZevForce gives SETUP_INSTALL |
  // SETUP_RECOUNT, while kZevForce without it gives SETUP_UNINSTALL only.
  State->SetupFlags = install ? SETUP_INSTALL | ((State->CallerFlags & kZevForce) ? SETUP_RECOUNT : 0) : SETUP_UNINSTALL;
  // Filled by position. Flags and Caller have the same type, so the compiler would not notice them
  // swapped.
  const Pass P = {State, State->Engine, State->SetupFlags, State->CallerFlags, State->Engine->GetPlatformClass()};
  if (install) {
    // The folder has to exist before KeepInstalledCopy can copy into it.
    P.Engine->CreateFolder(kFolderComponent);
    // An uninstall since the last restart left the folder to be removed then: it stays now.
    char folder[kSetupPathSize];
    P.Engine->GetComponentFolder(folder, sizeof folder);
    P.Engine->CancelPendingDeleteOf(folder);
    KeepInstalledCopy(P);
    if (!State->Client.empty()) ProfileSetString(State->IniPath.c_str(), kClientFolders, State->Client.c_str(), "");
  } else {
    KillRunningTools(P);
    DeleteFileA(State->IniPath.c_str());
  }
  SetupLegacyFiles(P);
  SetupFileSystemDrivers(P);
  SetupUdfReaderHandover(P);
  if (State->CallerFlags & (kZevUninstall | kZevPreviousShellExtension)) SetupPreviousExplorerExtension(P);
  SetupDiagnostics(P);
  SetupLegacyTapeFiles(P);
  SetupFilterDrivers(P);
  TakeOverCdBurning(P);
  // Read before the last two steps, so that nothing they add to the count, such as a missing INF
  // or catalog file, can turn a good pass into kZevFailed.
  const DWORD errors = P.Engine->GetErrorCount();
  if (install) DeleteShippedTools(P);
  SetupDriverPackages(P);
  if (errors) State->Result |= kZevFailed;
}
