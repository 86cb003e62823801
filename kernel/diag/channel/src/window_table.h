// The channel's windows and readers: a bounded table of each, handles checked by generation,
// the window list in creation order, the own window and the change counter.
//
// One spin lock guards all of it and every window's ring, so appends from any driver and the
// device's requests never see a window half made or half freed. Windows are allocated and
// freed outside the lock.
#pragma once
#include "trace_window.h"

namespace diag {

constexpr ULONG kMaxWindows = 64;
constexpr ULONG kMaxReaders = 128;
// What one handle of the device may hold at once.
constexpr ULONG kMaxReadersPerOpen = 32;
constexpr ULONG kMaxWindowsPerOpen = 16;
constexpr ULONG kMaxReferencesPerOpen = 1024;

constexpr CHAR kOwnWindowName[] = "Diagnostic Traces";

// The objects one device handle took: its references per window and the count of its readers.
// Drivers calling the service table take objects with no owner.
struct HeldReferences {
  ULONG Window;  // window handle, 0 for an unused entry
  ULONG Count;
};
struct OpenRecord {
  ULONG Tag;  // kOpenTag
  ULONG Readers;
  ULONG References;
  HeldReferences Held[kMaxWindowsPerOpen];
};
constexpr ULONG kOpenTag = 0x4F474944;  // "DIGO"

// Holds the channel lock (raising to dispatch level) for its scope.
class ChannelLock {
 public:
  ChannelLock();
  ~ChannelLock();
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

 private:
  KIRQL irql_;
};

// Resets the tables; before anything else is called.
void ChannelInitialize();

// Under the lock. The live window a handle names (DIAG_OWN_WINDOW: the own window), or null.
TraceWindow* ResolveWindow(ULONG Handle);
ULONG HandleOf(const TraceWindow* W);
TraceWindow* OwnWindow();
ULONG ChangeCount();
// The Index-th window in creation order, or null.
TraceWindow* WindowAt(ULONG Index);
// The window a reader reads, when the reader is live and belongs to Owner; else null.
TraceWindow* ReaderWindow(ULONG Reader, const OpenRecord* Owner);

// Take the lock themselves. Create returns a window handle or 0 (no memory, no free slot, or
// Owner at its bounds). Delete drops one reference the owner holds: false when it holds none
// (drivers, having no owner, may not drop the own window's lasting reference).
ULONG CreateWindow(const CHAR* Name, OpenRecord* Owner);
bool DeleteWindow(ULONG Handle, OpenRecord* Owner);
// 0 when no window has the Id or a bound is reached.
ULONG OpenReader(ULONG WindowId, OpenRecord* Owner);
bool CloseReader(ULONG Reader, OpenRecord* Owner);
// Releases everything Owner took.
void ReleaseOwner(OpenRecord* Owner);
// Creates the own window; false when it cannot be made.
bool CreateOwnWindow();
// Forgets the own window and drops its lasting reference.
void ReleaseOwnWindow();

}  // namespace diag
