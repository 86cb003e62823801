// GetPrivateProfileString and friends over the ProfileCache.
#include <runtime/files.h>
#include <runtime/profile.h>
#include <runtime/text.h>

#include "file_replace.h"
#include "profile_cache.h"

namespace {

ULONG CopyCut(char* to, const UCHAR* from, ULONG length, ULONG room) {
  ULONG n = length < room ? length : room;
  for (ULONG i = 0; i < n; i++) to[i] = static_cast<char>(from[i]);
  return n;
}

ULONG TextLength(const char* s) {
  ULONG n = 0;
  while (s[n] != 0) n++;
  return n;
}

// Each key of the section followed by a NUL, then one more NUL; keys are cut to the room
// left minus 3 and the listing stops when 2 bytes or fewer remain.
ULONG ListKeys(const ProfileText& text, const ProfileSection& section, char* buffer, ULONG size) {
  ULONG used = 0, first = 0;
  bool any = false;
  ULONG cursor = section.body;
  ProfileEntry entry;
  while (ProfileNextEntry(text, &cursor, &entry)) {
    ULONG room = size - used;
    if (room <= 2) break;
    ULONG n = CopyCut(buffer + used, text.data + entry.keyStart, entry.keyLength, room - 3);
    buffer[used + n] = 0;
    used += n + 1;
    if (!any) first = n;
    any = true;
  }
  buffer[used] = 0;
  return first;
}

// Writes pieces of the new file; remembers whether every write was complete.
class Writer {
 public:
  explicit Writer(ULONG_PTR handle) : handle_(handle) {}
  void Put(const void* data, ULONG length) {
    if (ok_ && length != 0) ok_ = FileWrite(handle_, data, length) == length;
  }
  void Put(const char* s) { Put(s, TextLength(s)); }
  bool ok() const { return ok_; }

 private:
  ULONG_PTR handle_;
  bool ok_ = true;
};

void PutEntry(Writer& w, const char* key, const char* value) {
  w.Put(key);
  w.Put("=");
  w.Put(value);
  w.Put("\r\n");
}

// The directory of a path, up to and including its last backslash, into a buffer with room for
// the temporary name.
bool DirectoryOf(const WCHAR* path, WCHAR* directory) {
  ULONG last = 0;
  bool found = false;
  for (ULONG i = 0; path[i] != 0; i++)
    if (path[i] == u'\\') {
      last = i;
      found = true;
    }
  if (!found) return false;
  for (ULONG i = 0; i <= last; i++) directory[i] = path[i];
  directory[last + 1] = 0;
  return true;
}

}  // namespace

ULONG GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              char* buffer, ULONG size, const WCHAR* fileName) {
  if (section == nullptr) {
    if (buffer != nullptr && size != 0) buffer[0] = 0;
    return 0;
  }
  if (buffer == nullptr || size == 0) return 0;
  WCHAR path[ProfilePathBuffer];
  ProfileText text;
  ProfileSection found;
  if (ProfileResolvePath(fileName, path) && ProfileLoad(path, &text) &&
      ProfileFindSection(text, section, &found)) {
    if (key == nullptr) return ListKeys(text, found, buffer, size);
    ProfileEntry entry;
    if (ProfileFindKey(text, found, key, &entry)) {
      ULONG n = CopyCut(buffer, text.data + entry.valueStart, entry.valueLength, size - 1);
      buffer[n] = 0;
      return n;
    }
  }
  if (defaultValue == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  ULONG n = CopyCut(buffer, reinterpret_cast<const UCHAR*>(defaultValue), TextLength(defaultValue),
                    size - 1);
  buffer[n] = 0;
  return n;
}

UCHAR WritePrivateProfileString(const char* section, const char* key, const char* value,
                                const WCHAR* fileName) {
  if (section == nullptr || key == nullptr || value == nullptr) {
    ProfileDrop();
    return 0;
  }
  WCHAR path[ProfilePathBuffer];
  if (!ProfileResolvePath(fileName, path)) return 0;
  // Scrambled files are produced by the product's tools only.
  if (ProfileIsScrambled(path)) return 0;
  ProfileText text;
  if (!ProfileLoad(path, &text)) return 0;

  ProfileSection found;
  bool haveSection = ProfileFindSection(text, section, &found);
  ProfileEntry entry;
  bool haveKey = haveSection && ProfileFindKey(text, found, key, &entry);
  if (haveKey && ProfileEqualNoCase(text.data + entry.valueStart, entry.valueLength, value))
    return 1;

  WCHAR temporary[ProfilePathBuffer + 12];
  if (!DirectoryOf(path, temporary)) return 0;
  ULONG_PTR handle = FileCreateUnique(temporary);
  if (handle == 0) return 0;
  Writer w(handle);
  if (haveKey) {
    w.Put(text.data, entry.lineStart);
    PutEntry(w, key, value);
    w.Put(text.data + entry.nextLine, text.size - entry.nextLine);
  } else if (haveSection) {
    w.Put(text.data, found.body);
    if (!found.headerEnded) w.Put("\r\n");
    PutEntry(w, key, value);
    w.Put(text.data + found.body, text.size - found.body);
  } else {
    w.Put(text.data, text.size);
    w.Put("\r\n[");
    w.Put(section);
    w.Put("]\r\n");
    PutEntry(w, key, value);
  }
  FileClose(handle);
  if (w.ok()) {
    ProfileDrop();
    // The new text takes the profile's name in one step: a reader sees the old file or the
    // new one, never a half-written or missing one.
    if (FileReplace(path, temporary)) return 1;
  }
  FileDelete(temporary);
  return 0;
}

ULONG GetPrivateProfileLong(const char* section, const char* key, ULONG defaultValue,
                            const WCHAR* fileName) {
  char text[40];
  if (GetPrivateProfileString(section, key, "", text, sizeof text, fileName) == 0)
    return defaultValue;
  return Rtl::atol(text);
}

UCHAR WritePrivateProfileLong(const char* section, const char* key, ULONG value,
                              const WCHAR* fileName) {
  char text[16];
  Rtl::ltoa(value, text, 16);
  return WritePrivateProfileString(section, key, text, fileName);
}
