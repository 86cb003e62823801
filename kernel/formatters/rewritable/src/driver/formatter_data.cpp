// The formatter's driver-wide state: its record with the core, the slot number the core gave
// it, the runtime's shutdown record and the commit counter every volume shares.
#include "driver/formatter.h"
#include "driver/registration.h"

namespace udfm {

namespace {
constexpr ULONG kPriority = 70;
}  // namespace

FormatterRecord g_UdfFormatterRecord = {DRIVER_INTERFACE_VERSION, nullptr, UdfMount, 1, UdfGetFormatName,
                                        UdfGetFormatCaps, kPriority, nullptr, "udf"};
ULONG g_UdfSlot = 0;
DriverNotifyInfo g_UdfNotify = {nullptr, UdfUnload, nullptr, nullptr};
UCHAR g_CommitCounter = 0;

}  // namespace udfm
