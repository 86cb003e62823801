// Where a drive's medium files may be: plain relative paths, resolved inside the machine's
// folders so that no description or request reaches a file outside them.
#pragma once
#include <string>

namespace storage {

// A relative path of plain characters (letters, digits, '.', '_', '-', '/') without empty, "."
// or ".." components, of at most 200 characters.
bool PlainMediumPath(const std::string& Path);
// The base of the medium files (the path without its ".img" ending) of Path inside Folder;
// false with *Error when Path is not plain or resolves outside Folder (through a symbolic link).
bool MediumBaseInside(const std::string& Folder, const std::string& Path, std::string* Base, std::string* Error);
// The base of a medium path as written in a hardware description (relative to the machine).
std::string MediumBase(const std::string& MachineFolder, const std::string& Medium);
// Whether two bases name the same files, whatever links lead to them.
bool SameMediumBase(const std::string& A, const std::string& B);

}  // namespace storage
