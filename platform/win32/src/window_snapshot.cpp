// Where the window core finds the writer of window snapshots, when the drawn layer is loaded.
#include "window_snapshot.h"

#include <atomic>
#include <cstdlib>

namespace win32 {
namespace {

std::atomic<WIN32_WINDOW_SNAPSHOT_WRITER> gWriter{nullptr};

}  // namespace

bool TakeWindowSnapshot(HWND Window, UINT Message, WPARAM WParam, LRESULT* Result) {
  if (Message != WM_WINDOW_SNAPSHOT) return false;
  const char* folder = std::getenv(kWindowSnapshotsVariable);
  if (!folder || !*folder) return false;
  const WIN32_WINDOW_SNAPSHOT_WRITER writer = gWriter.load(std::memory_order_acquire);
  *Result = writer && writer(Window, folder, WParam) ? 1 : 0;
  return true;
}

}  // namespace win32

WINBASEAPI VOID Win32SetWindowSnapshotWriter(WIN32_WINDOW_SNAPSHOT_WRITER Writer) {
  win32::gWriter.store(Writer, std::memory_order_release);
}
