// A program that links the drive access library and makes one query and a few changes of the
// core's state, printing for each "<name> <result> <denied|allowed>" (denied: the request came
// back with ERROR_ACCESS_DENIED). The system scripts run it as different accounts.
#include <api/zevapi.h>

#include <cstdio>

namespace {

void Report(const char* Name, int Result) {
  std::printf("%s %d %s\n", Name, Result, GetLastError() == ERROR_ACCESS_DENIED ? "denied" : "allowed");
}

}  // namespace

int main() {
  SetLastError(0);
  ConfigValues values = {};
  Report("MekGetCurrentConfigValues", MekGetCurrentConfigValues(&values));
  SetLastError(0);
  Report("MekSetUserConfigValues", MekSetUserConfigValues(&values));
  SetLastError(0);
  Report("MekBlockEjectingMountedMedia", MekBlockEjectingMountedMedia());
  SetLastError(0);
  Report("MekUnBlockEjectingMountedMedia", MekUnBlockEjectingMountedMedia());
  SetLastError(0);
  Report("MekDisableAutoMount", MekDisableAutoMount('E'));
  SetLastError(0);
  Report("MekStartAsyncOp", static_cast<int>(MekStartAsyncOp('E', 0, OP_FLUSH, 0, nullptr, nullptr)));
  return 0;
}
