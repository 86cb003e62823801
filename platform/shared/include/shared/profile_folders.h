// A user's profile folders: where the shell maps its special folders in the machine, and the
// values of the user's "Shell Folders" key that name them for programs reading the registry.
#pragma once

namespace profile_folders {

constexpr char kProfilesFolder[] = "C:\\Documents and Settings";
constexpr char kAllUsers[] = "All Users";
// Below HKEY_CURRENT_USER.
constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

struct UserFolder {
  int Csidl;              // the shell's number of the folder
  const char* ValueName;  // its value in the user's Shell Folders key
  const char* Path;       // below the user's profile folder
};

inline constexpr UserFolder kUserFolders[] = {
    {0x0010, "Desktop", "Desktop"},  // CSIDL_DESKTOPDIRECTORY
    {0x0005, "Personal", "My Documents"},
    {0x0009, "SendTo", "SendTo"},
    {0x000B, "Start Menu", "Start Menu"},
    {0x0002, "Programs", "Start Menu\\Programs"},
    {0x0007, "Startup", "Start Menu\\Programs\\Startup"},
    {0x001A, "AppData", "Application Data"},
    {0x001C, "Local AppData", "Local Settings\\Application Data"},
    // Where the system's disc burning stages files.
    {0x003B, "CD Burning", "Local Settings\\Application Data\\Microsoft\\CD Burning"},
};

}  // namespace profile_folders
