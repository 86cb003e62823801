// The end of a client's use of its drive: whatever the platform layer holds is given back.
#include "requests/client_context.h"
#include "sip/sip_list.h"

#include "sip/sip_table.h"

VOID CdbResetClientContext(CdbClientContext* Context) {
  if (Context->DriveOpen) CdbPlatformCloseDrive(&Context->Command);
  if (Context->PlatformOpen) CdbPlatformClose(&Context->Command.Platform);
  if (Context->EnumPlatformOpen) CdbPlatformClose(&Context->Enum.Platform);
  CdbFreeSipList(&Context->Media);
  const UCHAR workingClass = Context->Command.DeviceClass;
  RtlZeroMemory(Context, sizeof(*Context));
  Context->Command.DeviceClass = workingClass;
}
