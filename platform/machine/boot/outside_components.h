// The outside components a machine has only when its settings ask for them
// (shared/outside_settings.h): at every boot, each one's library is put in the system folder and
// its class registered, or both are taken away.
#pragma once
#include <string>
#include <vector>

// Returns lines describing what it changed.
std::vector<std::string> LayOutOutsideComponents();
