// The CDB hook service's table, found by the name of its control device. The table lives as
// long as the service's driver, which loads before the manager and never unloads.
#include "hook_binding.h"

#include "cdbhook/hook_table.h"

namespace {

CdbHookTable* Service;  // set under the scan lock by the lookup that found it

BOOLEAN SetRemovalCallback(EDM_REMOVAL_CALLBACK Callback) { return Service->SetRemovalCallback(Callback); }

const EdmHookEntries kService = {SetRemovalCallback};

}  // namespace

const EdmHookEntries* EdmLookupHookService() {
  CdbHookTable* table = CdbHookFindTable();
  if (!table || !table->SetRemovalCallback) return nullptr;
  Service = table;
  return &kService;
}
