// The operator's hand on a drive of the running machine: a medium goes in or comes out, or the
// eject button is pressed. Media are files in the machine's media folder, named by file name
// alone, so a request can never reach a file outside it.
#pragma once
#include <ntddk.h>
#include <hostlink/protocol.h>
#include <storage/hardware.h>

#include <string>

struct MediumOutcome {
  NTSTATUS Status;
  std::string Message;
};

// A file name the media folder may hold: letters, digits, '.', '-' and '_', at most 64
// characters, not starting with '.', ending in ".img" or with no ending.
bool MediumNameAllowed(const std::string& Name);

// Changes the medium of the drive at Letter: Insert (a new blank disc of NewKind when Name has no
// files), Remove, EjectButton, AdoptClosed and AdoptOpen (the image Name as a disc of NewKind),
// or SaveImage (the disc in the drive written out as the new image Name). The hardware
// description follows a change, so the medium is still in the drive at the next start.
MediumOutcome ControlMedium(storage::MachineHardware* Hardware, storage::HardwareDescription* Description,
                            const std::string& MachineFolder, char Letter, hostlink::MediumAction Action,
                            const std::string& Name, const std::string& NewKind);
