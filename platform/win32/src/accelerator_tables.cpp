// Accelerator tables loaded from a module's resources.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "resource_reader.h"
#include "resource_table.h"
#include "win32/accelerator_api.h"
#include "win32/error_codes.h"

namespace {

// The flags an entry may carry besides kAcceleratorLastEntry.
constexpr WORD kEntryFlags = FVIRTKEY | FNOINVERT | FSHIFT | FCONTROL | FALT;

// Each table's handle is the address of its heap-allocated vector, so the unique_ptr matters: the
// address stays the same while the map changes around it.
struct Tables {
  std::mutex Lock;  // guards Entries
  std::map<HACCEL, std::unique_ptr<std::vector<ACCEL>>> Entries;
};

// Allocated once and never deleted, so calls made while static objects are being destroyed still
// find a live lock and map.
Tables& TheTables() {
  static Tables* tables = new Tables;
  return *tables;
}

}  // namespace

WINBASEAPI HACCEL LoadAcceleratorsA(HINSTANCE hInstance, LPCSTR lpTableName) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!win32::FindResourceBytes(hInstance, lpTableName, RT_ACCELERATOR, &data, &size)) return nullptr;
  auto entries = std::make_unique<std::vector<ACCEL>>();
  win32::ResourceReader reader(data, size);
  // Only an entry flagged kAcceleratorLastEntry ends the table. Data that runs out first, or an
  // entry with an unknown flag, fails the whole load, and nothing is registered.
  for (bool last = false; !last;) {
    AcceleratorResourceEntry entry = {};
    if (!reader.Read(&entry, sizeof entry) || (entry.Flags & ~(kEntryFlags | kAcceleratorLastEntry))) {
      SetLastError(ERROR_BAD_FORMAT);
      return nullptr;
    }
    last = entry.Flags & kAcceleratorLastEntry;
    entries->push_back({static_cast<BYTE>(entry.Flags & kEntryFlags), entry.Key, entry.Command});
  }
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> hold(tables.Lock);
  // The handle is taken before the move, which leaves entries null.
  const HACCEL handle = reinterpret_cast<HACCEL>(entries.get());
  tables.Entries[handle] = std::move(entries);
  return handle;
}

WINBASEAPI BOOL DestroyAcceleratorTable(HACCEL hAccel) {
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> hold(tables.Lock);
  if (!tables.Entries.erase(hAccel)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

WINBASEAPI int CopyAcceleratorTableA(HACCEL hAccelSrc, ACCEL* lpAccelDst, int cAccelEntries) {
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> hold(tables.Lock);
  const auto found = tables.Entries.find(hAccelSrc);
  if (found == tables.Entries.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const std::vector<ACCEL>& entries = *found->second;
  // A null destination asks for the number of entries, whatever cAccelEntries says.
  if (!lpAccelDst) return static_cast<int>(entries.size());
  // A negative count becomes 0 before the cast, which would otherwise make it huge. With 5 entries
  // and room for 3, 3 are copied.
  const size_t copied = std::min(entries.size(), static_cast<size_t>(std::max(cAccelEntries, 0)));
  std::copy_n(entries.begin(), copied, lpAccelDst);
  return static_cast<int>(copied);
}
