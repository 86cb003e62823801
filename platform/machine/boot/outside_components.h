// The outside components a machine has only when its settings ask for them
// (shared/outside_settings.h): at every boot, each one's library is put in the system folder and
// its class registered, or both are taken away.
#pragma once
#include <string>
#include <vector>

// Returns lines describing what it changed.
std::vector<std::string> LayOutOutsideComponents();

// Starts the outside drivers the settings ask for (the recorder maker's reservation driver), to
// be called before the drives come; adds lines describing what it started, and answers false
// when one that was asked for did not start.
bool StartOutsideDrivers(std::vector<std::string>* Lines);
// Stops what StartOutsideDrivers started, once the drivers that used it have done their work.
void StopOutsideDrivers();
