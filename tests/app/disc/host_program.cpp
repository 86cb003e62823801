// The tests run from a folder of their own (so that no drive access library lies beside them),
// where there is no machine host: the programs are told where it is before any test starts one.
#include <stdlib.h>

namespace {

const int gHostNamed = setenv("ZEV_HOST", MACHINE_HOST_PATH, 0);

}  // namespace
