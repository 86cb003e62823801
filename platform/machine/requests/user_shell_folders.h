// A user's "Shell Folders" key, as a logon leaves it: the paths of the user's profile folders,
// for programs that read them from the registry rather than ask the shell.
#pragma once
#include <string>

// Writes the values missing below the user's key (UserKey, "\Registry\User\<account>"), once
// per account while the host runs; a value a program changed stays.
void LayOutUserShellFolders(const std::u16string& UserKey, const std::string& Account);
