// The version text this copy of the installer reports and compares (set by its build).
#include "pass_state.h"

LPCSTR InstallerVersionText() { return ZEV_INSTALLER_VERSION; }
