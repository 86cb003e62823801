// The renames and deletions programs left for the next boot (MoveFileExA with
// MOVEFILE_DELAY_UNTIL_REBOOT): the Session Manager's PendingFileRenameOperations, pairs of a
// source and a target ("" deletes the source; a target beginning "!" may replace a file), carried
// out in order on the machine's C: before any driver loads, then cleared.
#pragma once
#include <string>
#include <vector>

constexpr char16_t kSessionManagerKey[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingRenamesValue[] = u"PendingFileRenameOperations";

// Lines describing what was done and what could not be.
std::vector<std::string> ApplyPendingRenames();
