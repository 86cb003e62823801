// The formatter's driver-wide state: its record with the core, the slot number the core gave
// it and the runtime's shutdown record.
#include "driver/format_names.h"
#include "driver/formatter.h"
#include "volume/udfa_volume.h"

namespace udfa {

namespace {
// After the block layer (40), before the rewritable formatter (70): a write-once medium is
// this formatter's before the other sees it.
constexpr ULONG kPriority = 60;
}  // namespace

FormatterRecord g_UdfaFormatterRecord = {DRIVER_INTERFACE_VERSION, nullptr, UdfaMount, 1, UdfaGetFormatName,
                                         UdfaGetFormatCaps, kPriority, nullptr, "udfa"};
ULONG g_UdfaSlot = 0;
DriverNotifyInfo g_UdfaNotify = {nullptr, UdfaUnload, nullptr, nullptr};

}  // namespace udfa
