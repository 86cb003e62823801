// The window layer's writer of window snapshots: the tree dump and the PNG of the window,
// written on the window's own thread when another program asks for them.
#include <cstdio>
#include <string>

#include "win32/window_snapshot_api.h"
#include "window_ui/paint_api.h"
#include "window_ui/window_dump.h"

namespace {

BOOL WriteSnapshot(HWND Window, LPCSTR Folder, UINT_PTR Number) {
  const std::string base = std::string(Folder) + "/" + std::to_string(Number);
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.resize(tree.size() - 1);
  FILE* file = std::fopen((base + ".txt").c_str(), "wb");
  if (!file) return FALSE;
  const bool written = std::fwrite(tree.data(), 1, tree.size(), file) == tree.size();
  if (std::fclose(file) != 0 || !written) return FALSE;
  return WindowUiWritePng(Window, (base + ".png").c_str());
}

[[maybe_unused]] const bool kInstalled = [] {
  Win32SetWindowSnapshotWriter(&WriteSnapshot);
  return true;
}();

}  // namespace
