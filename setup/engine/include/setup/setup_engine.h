// The setup engine: the object through which the installers copy, replace and remove the
// system's files and write the registry entries of its drivers and programs, on the running
// system or on a Windows installation given by its folder. It compares file versions before it
// replaces a file, counts references to shared files in SharedDLLs, leaves files in use to be
// replaced or deleted at the next restart, and keeps a text log with an error count and an
// upgrade count.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Folder kinds, the first argument of every file operation.
enum SetupFolder : int {
  kFolderCurrent = 0,
  kFolderModule = 1,
  kFolderComponent = 2,
  kFolderWindows = 3,
  kFolderSystem = 4,
  kFolderComponentWow64 = 5,
  kFolderSysWow64 = 6,
};
constexpr int kSetupFolderKinds = 7;

// Setup flags of the file, driver and registry operations.
constexpr DWORD SETUP_SHARED = 0x1;       // count a reference in SharedDLLs, or release one
constexpr DWORD SETUP_QUIET = 0x2;        // a missing source or count is not logged
constexpr DWORD SETUP_SIDE_FILE = 0x4;    // neither counted nor logged
constexpr DWORD SETUP_CURRENT_USER = 0x8; // registry operations on HKEY_CURRENT_USER
constexpr DWORD SETUP_INSTALL = 0x10;
constexpr DWORD SETUP_UNINSTALL = 0x20;
constexpr DWORD SETUP_RECOUNT = 0x40;     // the stored SharedDLLs count starts again from 0
constexpr DWORD SETUP_FROM_SHELL32 = 0x80;
constexpr DWORD SETUP_EXTERMINATE = 0x100;

// Engine flags.
constexpr DWORD kEngineStarted = 0x1;
constexpr DWORD kEngineLiveSystem = 0x2;
constexpr DWORD kEngineNt4 = 0x4;
constexpr DWORD kEngineNt5 = 0x8;
constexpr DWORD kEngineRegistrySkipped = 0x10;
constexpr DWORD kEngineRestartNeeded = 0x20;

constexpr DWORD kSetupPathSize = 300;
constexpr DWORD kSetupLogSize = 8000;

// Platform classes.
constexpr int kPlatformWin9x = 1;
constexpr int kPlatformNt4 = 2;
constexpr int kPlatformNt5 = 3;

class SetupEngine {
 public:
  virtual ULONG AddRef();
  virtual ULONG Release();
  virtual int ReservedSlot();
  virtual LPSTR BuildFilePath(int Kind, LPCSTR Name, LPCSTR Extension, LPSTR Out, DWORD Size);
  virtual BOOL DeleteRegistryKey(LPCSTR Key, DWORD Flags);
  virtual BOOL DeleteRegistryValue(LPCSTR Key, LPCSTR Name, DWORD Flags);
  virtual BOOL SetRegistryString(LPCSTR Key, LPCSTR Name, LPCSTR Text, DWORD Flags);
  virtual void SetComponentFolder(int Kind, LPCSTR Name);
  virtual void SetComponentFolderWow64(int Kind, LPCSTR Name);
  virtual BOOL SetupFile(int Kind, LPCSTR Name, DWORD Flags);
  virtual BOOL SetupFileEx(int Kind, LPCSTR Name, DWORD Flags);
  virtual BOOL SetupRegistryString(LPCSTR Key, LPCSTR Name, LPCSTR Text, DWORD Flags);
  virtual BOOL InstallFile(int Kind, LPCSTR Name, DWORD Flags);
  virtual BOOL UninstallFile(int Kind, LPCSTR Name, DWORD Flags);
  virtual void SplitPath(LPCSTR Path, LPSTR Folder, DWORD FolderSize, LPSTR Base, DWORD BaseSize, LPSTR Extension,
                         DWORD ExtensionSize);
  virtual void GetModuleFolder(LPSTR Out, DWORD Size);
  virtual void GetComponentFolder(LPSTR Out, DWORD Size);
  virtual void GetWindowsFolder(LPSTR Out, DWORD Size);
  virtual void GetSystemFolder(LPSTR Out, DWORD Size);
  virtual BOOL FilePresent(LPCSTR Path);
  virtual BOOL CreateFolder(int Kind);
  virtual BOOL RegisterStaticVxD(int Kind, LPCSTR Name, DWORD Flags);
  virtual BOOL RegisterService(int Kind, LPCSTR Name, DWORD Start, DWORD Type, LPCSTR Group, DWORD Tag, DWORD Flags);
  virtual BOOL UnregisterStaticVxD(int Kind, LPCSTR Name, DWORD Flags);
  virtual BOOL UnregisterService(int Kind, LPCSTR Name, DWORD Flags, BOOL* StillReferenced);
  virtual BOOL SetRegistryDword(LPCSTR Key, LPCSTR Name, DWORD Value, DWORD Flags);
  virtual BOOL SetMultiStringEntry(LPCSTR Key, LPCSTR Name, LPCSTR Entry, BOOL Add, DWORD Flags);
  virtual BOOL SetupVxD(int Kind, LPCSTR Name, DWORD Flags);
  virtual BOOL SetupDriver(int Kind, LPCSTR Name, DWORD Start, DWORD Type, LPCSTR Group, DWORD Tag, DWORD Flags,
                           BOOL* StillReferenced);
  virtual BOOL SetupRegistryDword(LPCSTR Key, LPCSTR Name, DWORD Value, DWORD Flags);
  virtual BOOL SetupMultiStringEntry(LPCSTR Key, LPCSTR Name, LPCSTR Entry, DWORD Flags);
  virtual DWORD GetLogLength();
  virtual DWORD ReadLog(DWORD Offset, LPSTR Out, DWORD Size);
  virtual void AppendLog(LPCSTR Text, int Length);
  virtual int GetPlatformClass();
  virtual DWORD GetErrorCount();
  virtual DWORD GetUpgradeCount();

  // Outside the slot table: what the installer DLL needs of the restart work.
  // After it, no deletion of Path is scheduled any more.
  void CancelPendingDeleteOf(LPCSTR Path);
  DWORD Flags() const { return Flags_; }
  DWORD RemovalCount() const { return Removals_; }

 protected:
  virtual ~SetupEngine();

 private:
  friend SetupEngine* CreateSetupEngine(LPCSTR, HMODULE, BOOL*);
  SetupEngine(LPCSTR Target, HMODULE Module);

  bool Live() const { return Flags_ & kEngineLiveSystem; }
  bool Nt() const { return Flags_ & (kEngineNt4 | kEngineNt5); }
  HKEY RootOf(DWORD Flags) const;
  bool RegistryOnTarget();
  void Log(LPCSTR A, LPCSTR B = nullptr, LPCSTR C = nullptr);
  void CountError(DWORD Flags);

  // Shared references (SharedDLLs).
  void AddSharedReference(LPCSTR Path, DWORD Flags);
  bool ReleaseSharedReference(LPCSTR Path, DWORD Flags);
  bool ReadSharedCount(LPCSTR Path, DWORD* Count);

  // Work at the next restart; wininit.ini is Windows 9x's list of it.
  std::string WininitPath();
  bool ScheduleDeletion(LPCSTR Path);
  bool ScheduleReplacement(LPCSTR Target, LPCSTR Source);
  void CancelPendingRenamesTo(LPCSTR Path);
  bool IsPendingRemoval(LPCSTR Path);

  bool CopyVersionChecked(LPCSTR Target, DWORD Flags, bool* Done);
  bool RemoveFileOrSchedule(LPCSTR Path, DWORD Flags);
  bool SideFile(int Kind, LPCSTR Name, LPCSTR Extension, char* Out);
  // *Kept (when given): the shared count kept the file, nothing was removed.
  BOOL UninstallWithSideFile(int Kind, LPCSTR Name, LPCSTR SideExtension, DWORD Flags, bool* Kept = nullptr);

  ULONG References_ = 1;
  DWORD Flags_ = 0;
  DWORD LogLength_ = 0;
  DWORD Upgrades_ = 0;
  DWORD Removals_ = 0;
  DWORD Errors_ = 0;
  char Folders_[kSetupFolderKinds][kSetupPathSize] = {};
  char Log_[kSetupLogSize + 1] = {};
};

// Null when the allocation fails, or (Failed set) when the Windows folder does not exist.
SetupEngine* CreateSetupEngine(LPCSTR Target, HMODULE Module, BOOL* Failed);

// A file's FileVersion as four 16-bit numbers, the first highest; a trailing letter is the
// fourth number (its upper-case code). 0 without a version resource.
uint64_t GetFileVersion64(LPCSTR Path);
// The same reading of a version text ("9.10.76a" is 9, 10, 76 and 65).
uint64_t ParseVersionText(LPCSTR Text);
