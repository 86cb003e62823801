// The desktop application as the machine's install leaves it on C:: the program and its
// resource library in their folder, which the App Paths key names, and the drive access library
// in the system folder.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

constexpr char kApplicationFolderDos[] = "C:\\Program Files\\Tovanel\\";

// Copies the build's application files From into the machine's application folder when they
// are newer (nothing when the build has no application) and writes the App Paths key where it
// is missing. Returns lines describing what it did.
std::vector<std::string> InstallApplication(const std::filesystem::path& From);
