// The command processor's texts and its plain message boxes.
#pragma once
#include <windows.h>

#include <initializer_list>
#include <string>

// The string Id of the program's table with %1, %2 ... replaced by the inserts in order.
std::string CmdFormatText(UINT Id, std::initializer_list<std::string> Inserts);
// The message boxes of the commands: no owner, an OK button.
void CmdMessage(LPCSTR Text, LPCSTR Caption);
