// The binding of the recorder runtime: one entry per export the application calls, looked up
// when the library is loaded, first by its plain name and then, for the KWR4VSD exports, in
// the decorated form ("_Name@Bytes").
#include <disc/recorder_helper.h>

#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

namespace disc {
namespace {

constexpr char kLibraryName[] = "Kelptc.DLL";

// These values index both kExports and gEntries, so a new entry needs its row at the same place in
// kExports.
enum Entry {
  kScsiId,
  kStartWriteSession,
  kCloseWriteSession,
  kStartSucceedTurs,
  kStopSucceedTurs,
  kQueryReserveEx,
  kQueryAutoInsert,
  kDisableAutoInsert,
  kEnableAutoInsert,
  kStartCommandLogging,
  kCaptureCommandLog,
  kStopCommandLogging,
  kEntryCount,
};

struct Export {
  const char* Name;
  int ArgumentBytes;  // of the decorated name; -1: plain name only
};
// The second number builds the decorated name: KWR4VSDStartWriteSession with 4 is also looked up
// as "_KWR4VSDStartWriteSession@4". The 16 of StartCommandLogging stands for four arguments of 4
// bytes.
constexpr Export kExports[kEntryCount] = {
    {"SessMgrGetSCSIIdForDriveLetter", -1}, {"KWR4VSDStartWriteSession", 4},
    {"KWR4VSDCloseWriteSession", 4},        {"KWR4VSDStartSucceedTURs", 4},
    {"KWR4VSDStopSucceedTURs", 4},          {"KWR4VSDQueryReserveEx", 4},
    {"KWR4VSDQueryAutoInsert", 4},          {"KWR4VSDDisableAutoInsert", 0},
    {"KWR4VSDEnableAutoInsert", 0},         {"KWR4VSDStartCommandLogging", 16},
    {"KWR4VSDCaptureCurrentCommandLog", 4}, {"KWR4VSDStopCommandLogging", 4},
};

// Written only by the load and the last release; the wrappers read them.
std::mutex gLock;
HMODULE gLibrary = nullptr;
// Counts the loads asked for, including those that failed.
int gReferences = 0;
FARPROC gEntries[kEntryCount] = {};

// The caller holds gLock and has set gLibrary.
FARPROC Lookup(const Export& E) {
  FARPROC p = GetProcAddress(gLibrary, E.Name);
  if (!p && E.ArgumentBytes >= 0) {
    const std::string decorated = "_" + std::string(E.Name) + "@" + std::to_string(E.ArgumentBytes);
    p = GetProcAddress(gLibrary, decorated.c_str());
  }
  return p;
}

// The bound export as a function of type F, or null.
template <typename F>
F Bound(Entry E) {
  // The lock covers only the copying of the pointer, not the call made with it. Whoever calls an
  // export must therefore hold a reference until it returns, or the last release could unload the
  // code under it.
  std::lock_guard<std::mutex> hold(gLock);
  if (!gLibrary || !gEntries[E]) return nullptr;
  F f;
  std::memcpy(&f, &gEntries[E], sizeof f);
  return f;
}

// The argument types given here become the signature of the export, so a wrapper has to pass
// exactly the types the export takes. Missing is returned when the library or the export is not
// there.
template <typename... A>
int Call(Entry E, int Missing, A... Arguments) {
  auto f = Bound<int (*)(A...)>(E);
  return f ? f(Arguments...) : Missing;
}

bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

}  // namespace

bool LoadRecorderHelper() {
  std::lock_guard<std::mutex> hold(gLock);
  // The count rises before the outcome is known, so a failed load needs its release too. Until the
  // count is back at 0, further calls only report the first outcome and do not try again.
  if (gReferences++ > 0) return gLibrary != nullptr;
  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, sizeof folder);
  // A folder that does not fit makes the call return the size it needs, which is why a length of
  // the buffer's size or more is a failure.
  if (length == 0 || length >= sizeof folder) return false;
  gLibrary = LoadLibraryA((std::string(folder) + "\\" + kLibraryName).c_str());
  // An export that is not found leaves a null entry and does not fail the load; its wrapper then
  // returns its own missing value.
  if (gLibrary)
    for (int e = 0; e < kEntryCount; ++e) gEntries[e] = Lookup(kExports[e]);
  return gLibrary != nullptr;
}

void ReleaseRecorderHelper() {
  std::lock_guard<std::mutex> hold(gLock);
  // A release without a load is ignored, so the count cannot fall below 0.
  if (gReferences == 0 || --gReferences > 0) return;
  // Cleared before the library goes, so that no entry points into unloaded code.
  std::memset(gEntries, 0, sizeof gEntries);
  if (gLibrary) FreeLibrary(gLibrary);
  gLibrary = nullptr;
}

bool IsRecorderHelperLoaded() {
  std::lock_guard<std::mutex> hold(gLock);
  return gLibrary != nullptr;
}

namespace recorder {

int SessMgrGetSCSIIdForDriveLetter(char Letter, uint8_t* Port, uint8_t* Target, uint8_t* Lun) {
  if (!IsLetter(Letter)) return kCallFailed;
  return Call(kScsiId, kCallFailed, Letter, Port, Target, Lun);
}
// The value for a missing export differs by wrapper: 0 here and for the auto-insert calls,
// kCallFailed or kReserveQueryFailed for the others.
int KWR4VSDStartWriteSession(RecorderAddress A) { return Call(kStartWriteSession, 0, A); }
int KWR4VSDCloseWriteSession(RecorderAddress A) { return Call(kCloseWriteSession, 0, A); }
int KWR4VSDStartSucceedTURs(RecorderAddress A) { return Call(kStartSucceedTurs, kCallFailed, A); }
int KWR4VSDStopSucceedTURs(RecorderAddress A) { return Call(kStopSucceedTurs, kCallFailed, A); }
int KWR4VSDQueryReserveEx(uint8_t* Record) { return Call(kQueryReserveEx, kReserveQueryFailed, Record); }
int KWR4VSDQueryAutoInsert(uint32_t* On) { return Call(kQueryAutoInsert, 0, On); }
int KWR4VSDDisableAutoInsert() { return Call(kDisableAutoInsert, 0); }
int KWR4VSDEnableAutoInsert() { return Call(kEnableAutoInsert, 0); }
int KWR4VSDStartCommandLogging(RecorderAddress A, uint32_t Level, uint32_t Flags, const char* Path) {
  return Call(kStartCommandLogging, kCallFailed, A, Level, Flags, Path);
}
int KWR4VSDCaptureCurrentCommandLog(RecorderAddress A) { return Call(kCaptureCommandLog, kCallFailed, A); }
int KWR4VSDStopCommandLogging(RecorderAddress A) { return Call(kStopCommandLogging, kCallFailed, A); }

// Packs the address with the lun in the low byte, the target above it and the port above that:
// port 1, target 2, lun 0 give 0x010200. A result of 0 or less from the lookup counts as failure
// and leaves *Address alone.
bool AddressOfDrive(int Drive, RecorderAddress* Address) {
  uint8_t port = 0, target = 0, lun = 0;
  if (Drive < 0 || Drive >= 26) return false;
  if (SessMgrGetSCSIIdForDriveLetter(static_cast<char>('A' + Drive), &port, &target, &lun) <= 0) return false;
  *Address = RecorderAddress(lun) | RecorderAddress(target) << 8 | RecorderAddress(port) << 16;
  return true;
}

}  // namespace recorder
}  // namespace disc
