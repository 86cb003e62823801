// The device manager's side of the CDB hook service: the entries it calls, served by the
// service's table once it is found and by a stand-by table until then.
#pragma once
#include "edm_records.h"

typedef VOID (*EDM_REMOVAL_CALLBACK)(ULONG Code);

struct EdmHookEntries {
  BOOLEAN (*SetRemovalCallback)(EDM_REMOVAL_CALLBACK Callback);
};

// The service's entries when its device is there with a table of a version the manager
// understands; null otherwise (hook_lookup.cpp).
const EdmHookEntries* EdmLookupHookService();
