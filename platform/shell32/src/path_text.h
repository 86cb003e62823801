// Machine paths as text ("E:\folder\name"): joining, splitting and comparing them.
#pragma once
#include <string>
#include <vector>

namespace shell {

// Folder and Name with one backslash between.
std::string Joined(const std::string& Folder, const std::string& Name);
// The last part of a path, and what comes before it (without the backslash, roots keep theirs).
std::string LastPart(const std::string& Path);
std::string ParentOf(const std::string& Path);
// Whether Path is Folder or lies beneath it, ignoring case.
bool IsWithin(const std::string& Path, const std::string& Folder);
// The names of a list of zero-terminated names closed by an empty one.
std::vector<std::string> NameList(const char* List);
bool IsFolder(const std::string& Path);
bool Exists(const std::string& Path);

}  // namespace shell
