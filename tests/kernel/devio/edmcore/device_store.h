// The device manager's settings in the machine registry, as tests that start the manager reset
// them.
#pragma once

// Removes the manager's settings sections so that each test starts with an empty store.
void ClearDeviceStore();
