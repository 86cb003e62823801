// Stand-in internals of the object manager, shared by the parts of the kernel stand-in.
#pragma once
#include <nt/ob.h>

#include <string>

// Visible outside the library so that tests of the stand-in can reach its internals.
#pragma GCC visibility push(default)
namespace nt {

struct ObjectType {
  const char* Name;
  // Called once when the last reference goes, before the storage is released.
  void (*Delete)(PVOID Body);
  // Called when a handle to the object is closed (the file object's cleanup, for instance).
  void (*CloseHandle)(PVOID Body);
};

extern ObjectType ThreadObjectType;
extern ObjectType SymbolicLinkObjectType;
extern ObjectType DirectoryObjectType;

// Creates an object with one reference and a zeroed body of BodySize bytes.
PVOID ObCreateObject(ObjectType* Type, SIZE_T BodySize);
ObjectType* ObGetObjectType(PVOID Body);
LONG ObGetReferenceCount(PVOID Body);

// Kernel handles: a handle holds one reference and the access it was granted.
NTSTATUS ObInsertHandle(PVOID Body, ACCESS_MASK GrantedAccess, PHANDLE Handle);
// Looks a handle up and takes a reference; Type null accepts any type.
NTSTATUS ObLookupHandle(HANDLE Handle, ObjectType* Type, PVOID* Body, ACCESS_MASK* GrantedAccess);

// The object namespace. Names are full paths ("\Device\ZEVIFS", "\??\E:"), compared without
// regard to case. A named object holds one reference for its name.
NTSTATUS ObInsertName(const std::u16string& Path, PVOID Body);
VOID ObRemoveName(PVOID Body);
// Resolves a path: symbolic links met on the way are followed; on success *Body has a new
// reference and *Remainder holds the part of the path below the object found ("" or "\...").
NTSTATUS ObLookupPath(const std::u16string& Path, PVOID* Body, std::u16string* Remainder);
// The name an object was inserted under, or "".
std::u16string ObGetName(PVOID Body);

// Symbolic links ("\??\X:" to "\Device\CdRom0").
NTSTATUS ObCreateSymbolicLink(const std::u16string& Link, const std::u16string& Target);
NTSTATUS ObDeleteSymbolicLink(const std::u16string& Link);

std::u16string ToU16(PCUNICODE_STRING S);
std::u16string Upcase(const std::u16string& S);
std::string Narrow(const std::u16string& S);  // UTF-16 to UTF-8
std::u16string Widen(const std::string& S);   // UTF-8 to UTF-16

}  // namespace nt
#pragma GCC visibility pop
