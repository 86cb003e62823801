// The product configuration's exports: the ConfigValues record, read from the scrambled
// "PConfig.KCF" at start-up, and its single switches by item number.
#pragma once
#include <fscore/core.h>
#include <fscore/wire/config_values.h>

// 0 or 1 for an existing item (loading the file first while it is not loaded); false with the
// value untouched for any other item or a null Value.
FSCORE_API BOOLEAN GetPCLongValue(ULONG Item, ULONG* Value);
// Sets a settable item to bit 0 of Value; false for read-only and unknown items.
FSCORE_API BOOLEAN SetPCLongValue(ULONG Item, ULONG Value);
// There are no string items: always false, the buffer untouched.
FSCORE_API BOOLEAN GetPCStringValue(ULONG Item, CHAR* Buffer, ULONG Size);
FSCORE_API VOID GetCurrentConfigValues(ConfigValues* Out);
// The record as it stood right after the last successful load of the file.
FSCORE_API VOID GetFactoryConfigValues(ConfigValues* Out);
// Takes only the user-settable switches from the record; everything else stays.
FSCORE_API VOID SetUserConfigValues(const ConfigValues* In);
// True for a character outside "A".."Z" and for letters whose mounting is switched off.
FSCORE_API BOOLEAN IsMountDisabled(ULONG Letter);
// Switches mounting on one drive letter off or back on; other characters are ignored.
FSCORE_API VOID SetMountDisabled(ULONG Letter, BOOLEAN Disabled);
// Writing locked out because another vendor's DVD-RAM driver owns DVD-RAM: decided once.
FSCORE_API BOOLEAN IsWriteLockedOut();
// The component INI file, relative to the system root.
FSCORE_API const WCHAR* GetIniFileName();
FSCORE_API ULONG GetSystemType();
// Start-up of the configuration: a fresh record with the built-in defaults, then the file.
// Answers whether the file was read.
FSCORE_API BOOLEAN InitProductConfig();

// Inside the core.
VOID SetDefaultConfig();
BOOLEAN LoadProductConfig();
VOID ApplyConfigKey(const CHAR* Key, const CHAR* Value);
// The two locations of the file, tried in order.
extern const WCHAR* const ProductConfigPaths[2];
