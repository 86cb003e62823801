// The block GetFileVersionInfoA gives and VerQueryValueA reads: a header, then the resource's
// "Key\0Value\0" pairs as the file holds them, ended by an empty key. Callers treat the block as
// opaque; only these two calls look inside.
#pragma once
#include "win32/version_api.h"

namespace win32 {

struct VersionBlockHeader {
  DWORD Length;  // the whole block's bytes
  DWORD Magic;
  VS_FIXEDFILEINFO Fixed;
  WORD Translation[2];  // language, code page
};
static_assert(sizeof(VersionBlockHeader) == 64);
constexpr DWORD kVersionBlockMagic = 0x52455656;  // "VVER"
constexpr WORD kVersionLanguage = 0x0409;        // U.S. English
constexpr WORD kVersionCodePage = 1200;          // UTF-16, as resource compilers write

}  // namespace win32
