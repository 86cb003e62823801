// The RAM disk's one control request, for tests that change its medium: the input is the new
// medium's serial number (a ULONG, not 0). The disk then reports a changed medium, so the next
// open on it verifies the volume and mounts the new one. Plain numbers, so that programs can
// include it beside windows.h.
#pragma once
#include <cstdint>

namespace ramfs {
// A buffered request of any access on a disk device, function 0x900.
constexpr uint32_t kChangeMediumCode = (0x7u << 16) | (0x900u << 2);
}  // namespace ramfs
