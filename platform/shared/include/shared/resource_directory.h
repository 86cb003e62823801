// The resource table our resource compiler puts into a program or library: one exported record
// (kSymbol) that lists every resource with its type, name and bytes. The resource calls find it
// through the module handle; the bytes of each kind are laid out as the classic binary resource
// formats lay them out, except bitmaps and icons, which hold a PNG image.
#pragma once
#include <cstdint>

namespace resource_directory {

constexpr char kSymbol[] = "ZevResourceDirectory";
constexpr uint32_t kMagic = 0x53455258;  // "XRES"
constexpr uint32_t kVersion = 1;

// A type or name is a number (the Name pointer null) or a text held in upper case, as lookups
// ignore case.
struct Entry {
  const char* TypeName;
  const char* Name;
  uint16_t TypeId;
  uint16_t NameId;
  uint32_t Size;
  const void* Data;
};

struct Directory {
  uint32_t Magic;
  uint32_t Version;
  uint32_t Count;
  const Entry* Entries;
};

}  // namespace resource_directory
