// The machine's emulated hardware as the host starts it: the drives its hardware description
// lists, each with its device, port target and, for CD drives, class stack and drive letter.
#pragma once
#include <storage/hardware.h>

#include <memory>
#include <string>
#include <vector>

// Starts the machine's loaded hardware description, with the classes' lower filters from the
// registry. Returns lines describing each drive; on failure *Running stays empty and the lines
// say why.
std::vector<std::string> StartMachineHardware(storage::HardwareDescription* Description,
                                              std::unique_ptr<storage::MachineHardware>* Running);
