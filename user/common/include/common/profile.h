// Reader and writer of INI-style profile files, shared by the user-mode programs. A profile
// whose name ends in ".KCF" (any case) is scrambled on disk: it is read after de-scrambling
// and never written. Profiles are small: a file of kProfileSizeLimit bytes or more is refused.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

constexpr DWORD kProfileSizeLimit = 60000;
// The largest scrambled file KcfGetProfileString reads, and the size of its answer.
constexpr DWORD kKcfFileLimit = 32768;
constexpr DWORD kKcfValueSize = 256;

// True when the key exists; the value, cut to Size - 1 and terminated, when Text and Size are given.
BOOL ProfileGetString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPSTR Text, DWORD Size);
// Sets the key (an empty value for a null Value); true also when it already holds that value.
BOOL ProfileSetString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPCSTR Value);
// As ProfileGetString, counting only key lines whose value contains Filter (any case).
BOOL ProfileFindString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPCSTR Filter, LPSTR Value, DWORD Size);
// Replaces the first key line whose value contains Filter.
BOOL ProfileReplaceString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPCSTR Filter, LPCSTR Value);
// Removes the key line; true also when there is none.
BOOL ProfileDeleteKey(LPCSTR File, LPCSTR Section, LPCSTR Key);
// True when the section holds no key line or does not exist.
BOOL ProfileSectionIsEmpty(LPCSTR File, LPCSTR Section);

// The whole file, de-scrambled when its name ends in ".KCF". A missing file is an empty profile.
// A file that cannot be opened has its attributes cleared for a second try only when it is to be
// rewritten (ForWriting): a read never changes a file.
bool LoadProfileFile(LPCSTR File, std::string* Text, bool* Scrambled, bool ForWriting);
// The core of the calls above: read mode when Size is not 0, else write mode, where Text sets
// the key and a null Text deletes it.
BOOL ProfileReadWrite(LPCSTR File, LPCSTR Section, LPCSTR Key, LPCSTR Filter, LPSTR Text, DWORD Size);

// One value of a scrambled profile, de-scrambled in memory (the plain text never reaches a
// file): true when it is not empty; Out (kKcfValueSize bytes) holds it, terminated.
BOOL KcfGetProfileString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPSTR Out);
