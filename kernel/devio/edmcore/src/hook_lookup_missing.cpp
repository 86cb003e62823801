// The CDB hook service's table is not published yet: the lookup answers "not present", so the
// stand-by table serves. The real lookup replaces this file by the same name.
#include "hook_binding.h"

const EdmHookEntries* EdmLookupHookService() { return nullptr; }
