// Path records: parsing a request's name into components, and their fixed-block allocator.
#include <fscore/fixed_allocator.h>
#include <fscore/path_record.h>

#include "control/drive.h"

namespace {

constexpr ULONG PATHS_PER_CHUNK = 20;

}  // namespace

FSCORE_API BOOLEAN ParsePathName(PathRecord* Path, const WCHAR* Name, ULONG Length) {
  if (!Path) return 0;
  ULONG count = Length / sizeof(WCHAR);
  if (count > PATH_MAX_CHARACTERS || (count && !Name)) return 0;
  for (ULONG i = 0; i < PATH_MAX_COMPONENTS + 1; ++i) Path->Components[i] = nullptr;
  for (ULONG i = 0; i < PATH_MAX_CHARACTERS + 1; ++i) Path->Text[i] = 0;
  Path->Tag = PATH_RECORD_TAG;
  Path->ComponentCount = 0;
  Path->Reserved = 0;
  Path->NamesFile = 0;
  if (count == 0 || (count == 1 && Name[0] == u'\\')) return 1;

  ULONG at = Name[0] == u'\\' ? 1 : 0;
  ULONG out = 0;  // next free character of Text
  ULONG components = 1;
  Path->Components[0] = Path->Text;
  bool colonSeen = false;
  bool afterBackslash = at == 1;
  bool trailing = false;
  for (; at < count; ++at) {
    WCHAR c = Name[at];
    trailing = false;
    if (c == u':') {
      if (colonSeen) break;
      colonSeen = true;
      if (afterBackslash) continue;
    }
    if (c == u'\\' || c == u':') {
      afterBackslash = c == u'\\';
      if (c == u'\\' && at + 1 == count) {
        trailing = true;
        break;
      }
      if (components == PATH_MAX_COMPONENTS) return 0;
      Path->Text[out++] = 0;
      Path->Components[components++] = Path->Text + out;
      continue;
    }
    afterBackslash = false;
    Path->Text[out++] = c;
  }
  // out never passes count - 1 characters, so the terminator always fits.
  Path->Text[out] = 0;
  Path->ComponentCount = components;
  Path->NamesFile = !trailing;
  return 1;
}

FSCORE_API PathRecord* CreatePathRecord(const WCHAR* Name, ULONG Length) {
  if (!PathAllocator) PathAllocator = CreateFixedAllocator(sizeof(PathRecord), PATHS_PER_CHUNK);
  auto* path = static_cast<PathRecord*>(FixedAllocate(PathAllocator));
  if (!path) return nullptr;
  if (!ParsePathName(path, Name, Length)) {
    FixedFree(PathAllocator, path);
    return nullptr;
  }
  return path;
}

FSCORE_API VOID FreePathRecord(PathRecord* Path) {
  if (Path) FixedFree(PathAllocator, Path);
}

BOOLEAN PathRecordIsEmpty(PathRecord* Path) { return !Path || Path->ComponentCount == 0; }

VOID PathRecordForEachComponent(PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context) {
  if (!Path || !Callback) return;
  for (ULONG i = 0; i < Path->ComponentCount; ++i)
    Callback(Path->Components[i], Path->Components[i], Context);
}
