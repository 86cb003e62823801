// The help video installed beside the application: a page in the installation's Help folder.
#pragma once
#include <string>

namespace ui {

// The page for the installed program path (".../Tovanel/bin/Tovanel.exe" gives
// ".../Tovanel/Help/LaunchVID_Tovanel.html"); empty when the path has too few folders.
std::string HelpVideoPathFor(const std::string& InstalledPath);
// The page as the machine's installation names it (HKLM "Software\Korvane\Tovanel\8.0", "Path").
std::string HelpVideoPath();
bool IsHelpVideoPresent();

}  // namespace ui
