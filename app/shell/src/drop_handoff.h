// The hand-off of a right-drag drop to the application: the pending block that names the
// dropped files and their target, the temporary folder the shell copies in their place, and
// the state of the drive the drop goes to.
#pragma once
#include <com/data_object.h>
#include <windows.h>

#include <string>
#include <vector>

namespace tovshell {

// Whether the drive holds a medium the system recognises or a blank one; *Mounted (may be
// null) tells whether it was recognised as a volume.
bool MediumRecognised(int Drive, bool* Mounted);
// The flags of the drive's media record; 0 when it cannot be read.
DWORD MediaFlagsOf(int Drive);

// Replaces the pending block by one for Names dropped onto Target (operation 0). False, with
// the user told, when memory for it cannot be had.
bool BuildDropBlock(const std::vector<std::string>& Names, const std::string& Target);
// Points the pending block at another target folder (cut to the field).
void RetargetDropBlock(const std::string& Target);
// Sends the pending block to the application's window with the shell's operation (0 for a
// plain drop); nothing without a block or a window.
void SendDropBlock(UINT Operation);

// "%c:\~KRVTMP" with the drive letter of the Windows folder ("C" when it is not known).
std::string TemporaryDropFolder();
// Gives the data object a drop list naming Folder alone in place of the dropped names; false
// when its list is not one of UTF-16 names right after the header, or it takes no new list.
bool ReplaceDropList(IDataObject* Items, const std::string& Folder);

}  // namespace tovshell
