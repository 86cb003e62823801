// Walks a folder tree of a machine drive with the ordinary find calls.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct TreeEntry {
  std::string Relative;  // "sub\name", from the walked folder
  bool Directory;
  ULONGLONG Size;
};

// Every file and folder under Root (not Root itself), parents before their children, in the
// order the drive lists them; false when a folder could not be listed.
bool WalkTree(const std::string& Root, std::vector<TreeEntry>* Out);
std::string JoinPath(const std::string& Folder, const std::string& Name);
