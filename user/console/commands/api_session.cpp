// The program's instance of the drive access library, made before main by the framework's
// unnamed registration and ended with the program.
#include "drive_commands.h"

namespace zev {
namespace {

int MakeInstance(int, char**) {
  if (MekInitInstance()) console::ConRegisterExit(MekTermInstance);
  else console::ConSetDriversLoaded(false);
  return 0;
}

const console::ConRegistration kInitialisation(nullptr, nullptr, MakeInstance);

}  // namespace
}  // namespace zev
