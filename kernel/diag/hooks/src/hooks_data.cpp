// The trace hooks' globals. Everything runs under the runtime's system lock.
#include <dhk/trace_hooks.h>

#include "hooks_data.h"

namespace dhk {

namespace {
constexpr ULONG kOpticalPriority = 20, kBlockPriority = 50, kFileSystemPriority = 120;
}  // namespace

FormatterRecord g_OpticalRecord = {DRIVER_INTERFACE_VERSION, nullptr, nullptr, 0, nullptr, nullptr,
                                   kOpticalPriority, OpticalConfigure, "diag:opio"};
FormatterRecord g_BlockRecord = {DRIVER_INTERFACE_VERSION, nullptr, BlockMount, 0, nullptr, nullptr,
                                 kBlockPriority, nullptr, "diag:boio"};
FormatterRecord g_FileSystemRecord = {DRIVER_INTERFACE_VERSION, nullptr, FileSystemMount, 0, nullptr, nullptr,
                                      kFileSystemPriority, nullptr, "diag:ifsd"};
ULONG g_OpticalSlot = 0;
ULONG g_BlockSlot = 0;
ULONG g_FileSystemSlot = 0;
FixedAllocator* g_BlockRecords = nullptr;
FixedAllocator* g_OpticalRecords = nullptr;
// The runtime keeps the record and does not call it back; DhkShutdown is its callback.
DriverNotifyInfo g_Notify = {nullptr, DhkShutdown, nullptr, nullptr};

}  // namespace dhk
