// A program's security attributes as the host reads them: the form of the object's access and
// its entries, each naming a group the host knows.
#pragma once
#include <hostlink/protocol.h>

#include <vector>

#include "win32/security_api.h"

namespace win32 {

// False (ERROR_INVALID_PARAMETER set) for a descriptor that is not one. Entries for accounts
// the host cannot tell apart are left out: they name no caller it serves.
bool DescribeSecurity(const SECURITY_ATTRIBUTES* Attributes, uint8_t* Form,
                      std::vector<hostlink::AccessEntry>* Entries);

}  // namespace win32
