// The list of driver notify records and the system property store.
#include <runtime/notify.h>
#include <runtime/property_list.h>

#include "notify_internal.h"

namespace {
DriverNotifyInfo* notifyHead = nullptr;
bool ifsStarted = false;
bool storeCreated = false;
PropertyEntry* store = nullptr;
}  // namespace

bool CreatePropertyStore() {
  storeCreated = true;
  return true;
}

void DeletePropertyStore() {
  storeCreated = false;
  PropertyListFree(&store);
}

void ForgetNotifyRecords() {
  notifyHead = nullptr;
  ifsStarted = false;
}

ZEVRTL_API DriverNotifyInfo* RegisterDriverNotifyInfo(DriverNotifyInfo* Record) {
  // A record already on the list stays where it is: linking it again would make the list
  // point to itself, and the started callbacks would never end.
  for (DriverNotifyInfo* r = notifyHead; r; r = r->Next)
    if (r == Record) return Record;
  Record->Next = notifyHead;
  notifyHead = Record;
  return Record;
}

ZEVRTL_API VOID NotifyIfsStarted() {
  if (ifsStarted) return;
  ifsStarted = true;
  for (DriverNotifyInfo* r = notifyHead; r; r = r->Next)
    if (r->FirstStartedCallback) r->FirstStartedCallback();
  // From the current head: records registered by a first-pass callback take part.
  for (DriverNotifyInfo* r = notifyHead; r; r = r->Next)
    if (r->SecondStartedCallback) r->SecondStartedCallback();
}

ZEVRTL_API ULONG_PTR GetSystemProperty(const CHAR* Name) {
  if (!Name || !storeCreated) return 0;
  return PropertyListGet(store, Name);
}

ZEVRTL_API UCHAR SetSystemProperty(const CHAR* Name, ULONG_PTR Value) {
  if (!Name || !storeCreated) return 0;
  return PropertyListSet(&store, Name, Value) ? 1 : 0;
}
