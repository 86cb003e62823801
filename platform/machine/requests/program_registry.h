// The machine's registry as its programs reach it: the predefined roots as key paths, each
// key's security by where it lies, and keys opened, created and deleted with the caller's rights.
// The host holds its own handles to the keys; what a program's handle may do is what it was
// granted.
#pragma once
#include <ntddk.h>
#include <nt/registry.h>

#include <string>
#include <vector>

#include "requests/object_security.h"
#include "server/program_records.h"

// The key path of a predefined root as Caller sees it ("\Registry\User\<account>" for the
// current user); empty when Root is no root.
std::u16string RootKeyPath(uint32_t Root, const IO_CALLER& Caller);
// Where the key lies decides: the machine's keys everyone reads and the administrators and the
// system change; a user's keys are that user's, the administrators' and the system's.
ObjectSecurity KeySecurity(const std::u16string& Path);
const GenericMapping& KeyMapping();

// Opens, or creates with the keys above it, the key at Path for Caller with Desired.
NTSTATUS OpenKeyAs(const IO_CALLER& Caller, const std::u16string& Path, ACCESS_MASK Desired, bool Create,
                   bool Volatile, RegistryHandle* Out, ULONG* Disposition);
// Deletes the key at Path, which must have no subkeys, when Caller may delete it.
NTSTATUS DeleteKeyAs(const IO_CALLER& Caller, const std::u16string& Path);

NTSTATUS QueryValue(HANDLE Key, const std::u16string& Name, ULONG* Type, std::vector<uint8_t>* Data);
// STATUS_NO_MORE_ENTRIES past the last.
NTSTATUS EnumerateKey(HANDLE Key, ULONG Index, std::u16string* Name);
NTSTATUS EnumerateValue(HANDLE Key, ULONG Index, std::u16string* Name, ULONG* Type, std::vector<uint8_t>* Data);

// Names travel as ANSI text; each byte is one character of the first 256.
std::u16string WideName(const uint8_t* Bytes, size_t Length);
// Characters past the first 256 become '?'.
std::string NarrowName(const std::u16string& Name);
