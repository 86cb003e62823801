// A name the disc can hold for a file whose name is too long: cut to the limit with its
// extension kept, and numbered until no file of that name lies in the destination folder.
#pragma once
#include <string>

#include "disc/jobs/job_messages.h"

namespace disc {

// Fills Request.Result with the name; also answers it.
std::string MakeUniqueLongName(const LongNameRequest& Request);

}  // namespace disc
