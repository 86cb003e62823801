// The engine's life, its folders, its log and the registry operations.
#include "setup/setup_engine.h"

#include <common/registry.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine_assert.h"
#include "engine_text.h"

using setup::CopyCut;

namespace {
// This file in the System folder marks a Windows 9x installation.
constexpr char kVmm32[] = "VMM32.VXD";
// This driver in System32 tells NT 5 from NT 4.
constexpr char kClassPnp[] = "Drivers\\ClassPNP.SYS";
}  // namespace

// Fills the folder table that the other operations build their paths from. A given Target makes
// the engine work on files only, even when it names the running Windows; without one the engine is
// live and also works on the registry.
SetupEngine::SetupEngine(LPCSTR Target, HMODULE Module) {
  std::string windows;
  if (Target && *Target) {
    windows = Target;
  } else {
    char live[kSetupPathSize] = {};
    const UINT n = GetWindowsDirectoryA(live, sizeof live);
    // On a buffer too small GetWindowsDirectoryA returns the size it needs, so a result not below
    // the buffer's size is no path.
    if (n > 0 && n < sizeof live) windows.assign(live, n);
    Flags_ |= kEngineLiveSystem;
  }
  while (windows.size() > 3 && windows.back() == '\\') windows.pop_back();
  CopyCut(Folders_[kFolderWindows], kSetupPathSize, windows);
  // When the folder does not exist kEngineStarted stays off, and CreateSetupEngine takes that as
  // failure.
  if (!windows.empty() && setup::IsFolder(windows)) {
    std::string system = windows + "\\System";
    CopyCut(Folders_[kFolderSysWow64], kSetupPathSize, windows + "\\SysWOW64");
    // The platform is judged by the files of the installation and not by asking the running
    // system, so it also holds for a target folder. With VMM32.VXD neither NT flag is set, which
    // stands for Windows 9x.
    if (!setup::Exists(system + "\\" + kVmm32)) {
      system = windows + "\\System32";
      Flags_ |= setup::Exists(system + "\\" + kClassPnp) ? kEngineNt5 : kEngineNt4;
    }
    CopyCut(Folders_[kFolderSystem], kSetupPathSize, system);
    Flags_ |= kEngineStarted;
  }
  // Both calls read the table, so their order matters: the component folder starts as the Windows
  // folder, and the Wow64 one is then copied from it.
  SetComponentFolder(kFolderWindows, nullptr);
  SetComponentFolderWow64(kFolderComponent, nullptr);
  char module[kSetupPathSize] = {};
  // Without a module, the program's own file.
  const DWORD n = GetModuleFileNameA(Module, module, sizeof module);
  // A path that was cut or not found gives an empty text, and the module folder then becomes ".".
  std::string folder = n > 0 && n < sizeof module ? std::string(module, n) : std::string();
  const size_t slash = folder.find_last_of('\\');
  CopyCut(Folders_[kFolderModule], kSetupPathSize, slash == std::string::npos ? "." : folder.substr(0, slash));
  CopyCut(Folders_[kFolderCurrent], kSetupPathSize, ".");
}

// The destructor is protected, so outside callers end the engine through Release, which gets here
// with the count at 0.
SetupEngine::~SetupEngine() { SETUP_ASSERT(!References_); }

// The new engine starts with one reference, which passes to the caller, who gives it back with
// Release. An engine that did not start is released here, and null is returned.
SetupEngine* CreateSetupEngine(LPCSTR Target, HMODULE Module, BOOL* Failed) {
  if (Failed) *Failed = FALSE;
  SetupEngine* engine = new (std::nothrow) SetupEngine(Target, Module);
  if (!engine) return nullptr;
  if (!(engine->Flags_ & kEngineStarted)) {
    if (Failed) *Failed = TRUE;
    engine->Release();
    return nullptr;
  }
  return engine;
}

ULONG SetupEngine::AddRef() { return ++References_; }

ULONG SetupEngine::Release() {
  SETUP_ASSERT(References_);
  if (References_ == 0) return 0;
  // The count is copied first, because the member is gone after the delete.
  const ULONG left = --References_;
  if (left == 0) delete this;
  return left;
}

// Keeps its place in the virtual table; taking it out would move each slot after it for callers
// already built.
int SetupEngine::ReservedSlot() { return 0; }

// An absolute Name wins over Kind, an unknown Kind means ".", and a null Name gives the folder
// itself. In "C:\WINNT\System32", "X.SYS" with the extension "NMS" gives
// "C:\WINNT\System32\X.NMS". A result longer than Size is cut.
LPSTR SetupEngine::BuildFilePath(int Kind, LPCSTR Name, LPCSTR Extension, LPSTR Out, DWORD Size) {
  std::string path;
  if (Name && setup::IsAbsolute(Name)) {
    path = Name;
  } else {
    path = Kind >= 0 && Kind < kSetupFolderKinds ? Folders_[Kind] : ".";
    if (Name) {
      // A root such as "C:\" already ends in a backslash and gets no second one.
      if (path.empty() || path.back() != '\\') path += '\\';
      path += Name;
    }
  }
  if (Extension) path = setup::WithExtension(path, Extension);
  CopyCut(Out, Size, path);
  return Out;
}

void SetupEngine::SetComponentFolder(int Kind, LPCSTR Name) {
  // The component folder cannot be given relative to itself, so that kind, like the current
  // folder, means the Windows folder. A second call therefore replaces the first and does not nest
  // below it.
  if (Kind == kFolderCurrent || Kind == kFolderComponent) Kind = kFolderWindows;
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  CopyCut(Folders_[kFolderComponent], kSetupPathSize, path);
}

void SetupEngine::SetComponentFolderWow64(int Kind, LPCSTR Name) {
  // Here the two kinds fall back to the component folder. Its path is copied, so a later
  // SetComponentFolder does not move this one.
  if (Kind == kFolderCurrent || Kind == kFolderComponentWow64) Kind = kFolderComponent;
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  CopyCut(Folders_[kFolderComponentWow64], kSetupPathSize, path);
}

// The separators stay with their parts, so joining the three gives the path again: "C:\A\B.TXT"
// splits into "C:\A\", "B" and ".TXT". A null path gives three empty texts.
void SetupEngine::SplitPath(LPCSTR Path, LPSTR Folder, DWORD FolderSize, LPSTR Base, DWORD BaseSize, LPSTR Extension,
                            DWORD ExtensionSize) {
  const std::string path = Path ? Path : "";
  const size_t slash = path.find_last_of("\\:");
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  if (dot != std::string::npos) name.resize(dot);
  CopyCut(Folder, FolderSize, folder);
  CopyCut(Base, BaseSize, name);
  CopyCut(Extension, ExtensionSize, extension);
}

void SetupEngine::GetModuleFolder(LPSTR Out, DWORD Size) { CopyCut(Out, Size, Folders_[kFolderModule]); }
void SetupEngine::GetComponentFolder(LPSTR Out, DWORD Size) { CopyCut(Out, Size, Folders_[kFolderComponent]); }
void SetupEngine::GetWindowsFolder(LPSTR Out, DWORD Size) { CopyCut(Out, Size, Folders_[kFolderWindows]); }
void SetupEngine::GetSystemFolder(LPSTR Out, DWORD Size) { CopyCut(Out, Size, Folders_[kFolderSystem]); }

BOOL SetupEngine::FilePresent(LPCSTR Path) {
  if (!setup::Exists(Path)) return FALSE;
  // On the live system a file due for deletion at the restart, with no replacement waiting,
  // already counts as absent.
  return !(Live() && IsPendingRemoval(Path));
}

BOOL SetupEngine::CreateFolder(int Kind) {
  char path[kSetupPathSize];
  BuildFilePath(Kind, nullptr, nullptr, path, sizeof path);
  // The call also fails when the folder exists, so its result is ignored and the check below
  // decides. It makes one level only; the parent has to exist.
  CreateDirectoryA(path, nullptr);
  if (setup::IsFolder(path)) return TRUE;
  Log("unable to create folder ", path, "\n");
  ++Errors_;
  return FALSE;
}

int SetupEngine::GetPlatformClass() {
  if (Flags_ & kEngineNt5) return kPlatformNt5;
  if (Flags_ & kEngineNt4) return kPlatformNt4;
  return kPlatformWin9x;
}

DWORD SetupEngine::GetErrorCount() { return Errors_; }
DWORD SetupEngine::GetUpgradeCount() { return Upgrades_; }

// ---- Log ----

DWORD SetupEngine::GetLogLength() { return LogLength_; }

void SetupEngine::AppendLog(LPCSTR Text, int Length) {
  if (!Text) return;
  size_t n = Length < 0 ? std::strlen(Text) : static_cast<size_t>(Length);
  // The text is cut to the room left: at 7990 characters, a text of 25 keeps its first 10.
  // LogLength_ thus stays within kSetupLogSize, the subtraction cannot wrap, and the extra byte of
  // Log_ holds the closing zero.
  if (n > kSetupLogSize - LogLength_) n = kSetupLogSize - LogLength_;
  std::memcpy(Log_ + LogLength_, Text, n);
  LogLength_ += static_cast<DWORD>(n);
  Log_[LogLength_] = '\0';
}

DWORD SetupEngine::ReadLog(DWORD Offset, LPSTR Out, DWORD Size) {
  if (Flags_ & kEngineRegistrySkipped) {
    // Cleared so that later reads do not repeat the line; an operation skipped after this sets the
    // flag again.
    Flags_ &= ~kEngineRegistrySkipped;
    AppendLog("registry updates skipped\n", -1);
  }
  if (!Out || Offset >= LogLength_) return 0;
  DWORD n = LogLength_ - Offset;
  if (n > Size) n = Size;
  std::memcpy(Out, Log_ + Offset, n);
  // Out gets no closing zero; the caller goes by the returned count, and 0 means that nothing is
  // left at Offset.
  return n;
}

void SetupEngine::Log(LPCSTR A, LPCSTR B, LPCSTR C) {
  for (LPCSTR text : {A, B, C})
    if (text) AppendLog(text, -1);
}

// Quiet and side file operations leave the error count alone.
void SetupEngine::CountError(DWORD Flags) {
  if (!(Flags & (SETUP_QUIET | SETUP_SIDE_FILE))) ++Errors_;
}

// ---- Registry ----

HKEY SetupEngine::RootOf(DWORD Flags) const {
  return (Flags & SETUP_CURRENT_USER) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// On a target installation the registry is not the target's: the work is skipped and the
// log says so once.
bool SetupEngine::RegistryOnTarget() {
  if (Live()) return false;
  Flags_ |= kEngineRegistrySkipped;
  return true;
}

BOOL SetupEngine::DeleteRegistryKey(LPCSTR Key, DWORD Flags) {
  // A skipped operation counts as success: the true on the left ends the expression before the
  // registry is touched. The four operations below work the same way.
  return RegistryOnTarget() || RegistryRemoveKey(Key, RootOf(Flags));
}

BOOL SetupEngine::DeleteRegistryValue(LPCSTR Key, LPCSTR Name, DWORD Flags) {
  return RegistryOnTarget() || RegistryRemoveValue(Key, Name, RootOf(Flags));
}

BOOL SetupEngine::SetRegistryString(LPCSTR Key, LPCSTR Name, LPCSTR Text, DWORD Flags) {
  return RegistryOnTarget() || RegistryWriteString(Key, Name, Text, RootOf(Flags));
}

BOOL SetupEngine::SetRegistryDword(LPCSTR Key, LPCSTR Name, DWORD Value, DWORD Flags) {
  return RegistryOnTarget() || RegistryWriteDword(Key, Name, Value, RootOf(Flags));
}

BOOL SetupEngine::SetMultiStringEntry(LPCSTR Key, LPCSTR Name, LPCSTR Entry, BOOL Add, DWORD Flags) {
  return RegistryOnTarget() || RegistryMultiStringAddRemove(Key, Name, Entry, Add, RootOf(Flags));
}

// ---- Setup operations: the install or the removal, chosen by the flags ----

BOOL SetupEngine::SetupFileEx(int Kind, LPCSTR Name, DWORD Flags) {
  // The flag only changes where a copy takes its source; a removal does not look at it.
  return SetupFile(Kind, Name, Flags | SETUP_FROM_SHELL32);
}

// SETUP_INSTALL decides alone. With neither flag set the assertion only reports, and the value is
// still deleted; Text is not used then.
BOOL SetupEngine::SetupRegistryString(LPCSTR Key, LPCSTR Name, LPCSTR Text, DWORD Flags) {
  if (Flags & SETUP_INSTALL) return SetRegistryString(Key, Name, Text, Flags);
  SETUP_ASSERT(0 != (SETUP_UNINSTALL & Flags));
  return DeleteRegistryValue(Key, Name, Flags);
}

BOOL SetupEngine::SetupRegistryDword(LPCSTR Key, LPCSTR Name, DWORD Value, DWORD Flags) {
  if (Flags & SETUP_INSTALL) return SetRegistryDword(Key, Name, Value, Flags);
  SETUP_ASSERT(0 != (SETUP_UNINSTALL & Flags));
  return DeleteRegistryValue(Key, Name, Flags);
}

BOOL SetupEngine::SetupMultiStringEntry(LPCSTR Key, LPCSTR Name, LPCSTR Entry, DWORD Flags) {
  if (!(Flags & SETUP_INSTALL)) SETUP_ASSERT(0 != (SETUP_UNINSTALL & Flags));
  // Entry is passed on for a removal too, because the value holds a list and the entry has to be
  // named.
  return SetMultiStringEntry(Key, Name, Entry, (Flags & SETUP_INSTALL) != 0, Flags);
}

BOOL SetupEngine::SetupVxD(int Kind, LPCSTR Name, DWORD Flags) {
  if (Flags & SETUP_INSTALL) return RegisterStaticVxD(Kind, Name, Flags);
  SETUP_ASSERT(0 != (SETUP_UNINSTALL & Flags));
  return UnregisterStaticVxD(Kind, Name, Flags);
}

BOOL SetupEngine::SetupDriver(int Kind, LPCSTR Name, DWORD Start, DWORD Type, LPCSTR Group, DWORD Tag, DWORD Flags,
                              BOOL* StillReferenced) {
  // Set before the choice, so that an install also leaves a defined answer.
  if (StillReferenced) *StillReferenced = FALSE;
  if (Flags & SETUP_INSTALL) {
    SETUP_ASSERT(0 == ((SETUP_UNINSTALL & Flags) | (SETUP_EXTERMINATE & Flags)));
    return RegisterService(Kind, Name, Start, Type, Group, Tag, Flags);
  }
  SETUP_ASSERT(0 != (SETUP_UNINSTALL & Flags));
  BOOL kept = FALSE;
  // Start, Type, Group and Tag serve the install only. A TRUE result with StillReferenced set
  // means that one reference was released and the driver stays.
  const BOOL removed = UnregisterService(Kind, Name, Flags, &kept);
  if (StillReferenced) *StillReferenced = kept;
  return removed;
}
