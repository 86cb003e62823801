// Settings of the system and the user that the install changes: what was there is kept once,
// before the first change, and put back when the system is removed. A record lies under
// "SOFTWARE\Korvane\ZEV\Replaced Settings\<name>" in the same root as the settings.
#pragma once
#include <windows.h>

struct ReplacedValues {
  HKEY Root;
  const char* Key;
  const char* const* Names;  // null-terminated; "" is the key's default value
  const char* Record;        // the record's name
};

// Keeps the values (and whether the key and each value existed) unless a record is kept already.
void KeepValuesBeforeChange(const ReplacedValues& Values);
// Puts the kept values back, deletes those that were absent and the key when the install made
// it and left it empty, and drops the record. Nothing without a record.
void RestoreKeptValues(const ReplacedValues& Values);
// Deletes the key when it holds no value and no sub-key; true when it did.
bool RemoveKeyIfEmpty(HKEY Root, const char* Key);
// True when a record of that name is kept.
bool ValuesKept(HKEY Root, const char* Record);
