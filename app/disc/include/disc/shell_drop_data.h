// The block by which the shell extension hands dropped files to the application's main window
// (WM_COPYDATA, marked kShellDropMarker): the operation, the target folder and a drop list of
// ANSI names. The sender builds it, the receiver copies what it keeps.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace disc {

constexpr ULONG_PTR kShellDropMarker = 0xF00D0000;
constexpr size_t kShellDropTargetAt = 4;
constexpr size_t kShellDropTargetSize = 260;
constexpr size_t kShellDropListAt = 264;  // the DROPFILES header, then the names
constexpr size_t kShellDropHeaderSize = 20;
// The block's size without the names: fields, header and the two closing zero bytes.
constexpr size_t kShellDropFixedSize = 286;

// The block for Names dropped onto Target, operation 0 (a plain drop); a target longer than
// the field holds is cut to it, and empty names are left out.
std::vector<uint8_t> BuildShellDropData(const std::vector<std::string>& Names, const std::string& Target);

// The drop measure: 0 when a name begins with the target's first character (a drop within one
// drive), else the sum over the names of (length + 1), minus 1.
size_t MeasureDropList(const std::string& Target, const std::vector<std::string>& Names);

}  // namespace disc
