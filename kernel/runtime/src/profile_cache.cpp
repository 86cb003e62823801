// The ProfileCache: one profile file's text, read whole and de-scrambled when needed.
#include <runtime/files.h>
#include <runtime/kcf.h>
#include <runtime/memory.h>
#include <runtime/profile.h>
#include <runtime/text.h>

#include "profile_cache.h"

namespace {

// Turns a profile file name into a full path and serves that file's text from a single copy in
// memory. ProfileLoad compares the path with the cached one; on a mismatch it drops the old text,
// reads the whole file, descrambles and checks a .KCF file, and only then fills the cache. Callers
// get a pointer into the cached buffer, not a copy.
struct ProfileCache {
  WCHAR path[ProfilePathBuffer];
  PUCHAR buffer;  // one byte longer than the file; null when nothing is cached
  ULONG size;
};

ProfileCache Cache;
WCHAR DefaultDirectory[140];

// Stops at limit + 1, so a result above limit tells the caller that the string is too long.
ULONG Length(const WCHAR* s, ULONG limit) {
  ULONG n = 0;
  while (n <= limit && s[n] != 0) n++;
  return n;
}

bool SamePath(const WCHAR* a, const WCHAR* b) {
  for (ULONG i = 0;; i++) {
    if (Rtl::towupper(a[i]) != Rtl::towupper(b[i])) return false;
    // The characters matched, so one terminator means both strings end here.
    if (a[i] == 0) return true;
  }
}

bool ReadAll(ULONG_PTR handle, PUCHAR buffer, ULONG size) {
  if (size == 0) return true;
  if (!FileSetPointer(handle, 0)) return false;
  for (ULONG done = 0; done < size;) {
    ULONG n = FileRead(handle, buffer + done, size - done);
    // A read that returns nothing before the full size fails the load, so a partial text is never
    // cached.
    if (n == 0) return false;
    done += n;
  }
  return true;
}

// A plain .KCF text starts with its header; anything else is damaged or not ours.
bool HasKcfHeader(const UCHAR* text, ULONG size) {
  if (size < KcfHeaderLength) return false;
  for (ULONG i = 0; i < KcfHeaderLength; i++)
    if (text[i] != static_cast<UCHAR>(KcfHeader[i])) return false;
  return true;
}

}  // namespace

bool ProfileResolvePath(const WCHAR* fileName, WCHAR path[]) {
  // The default directory is filled in on first use.
  if (DefaultDirectory[0] == 0) {
    const WCHAR* d = u"\\SystemRoot\\";
    for (ULONG i = 0; (DefaultDirectory[i] = d[i]) != 0; i++) {
    }
  }
  if (fileName == nullptr) fileName = u"WIN.INI";
  ULONG n = Length(fileName, PROFILE_MAX_PATH);
  ULONG at = 0;
  // A leading slash or a colon after the first character marks a full path; other names go under
  // the default directory.
  bool full = fileName[0] == u'\\' || fileName[0] == u'/' || (n >= 2 && fileName[1] == u':');
  if (!full) {
    at = Length(DefaultDirectory, PROFILE_MAX_PATH);
    for (ULONG i = 0; i < at; i++) path[i] = DefaultDirectory[i];
    if (at > 0 && path[at - 1] != u'\\' && path[at - 1] != u'/') path[at++] = u'\\';
  }
  if (n > PROFILE_MAX_PATH || at + n > PROFILE_MAX_PATH) return false;
  for (ULONG i = 0; i < n; i++) path[at + i] = fileName[i];
  // The terminator can land at index PROFILE_MAX_PATH, so path needs one element more than that.
  path[at + n] = 0;
  return true;
}

bool ProfileIsScrambled(const WCHAR* path) {
  ULONG n = Length(path, PROFILE_MAX_PATH);
  if (n < 4) return false;
  const WCHAR* tail = path + n - 4;
  return tail[0] == u'.' && Rtl::towupper(tail[1]) == u'K' && Rtl::towupper(tail[2]) == u'C' &&
         Rtl::towupper(tail[3]) == u'F';
}

void ProfileDrop() {
  Rtl::free(Cache.buffer);
  Cache.buffer = nullptr;
  Cache.size = 0;
  Cache.path[0] = 0;
}

VOID ClearProfileCache() { ProfileDrop(); }

bool ProfileLoad(const WCHAR* path, ProfileText* text) {
  // The buffer tells whether something is cached, not the size: an empty file still has a one-byte
  // buffer.
  if (Cache.buffer == nullptr || !SamePath(Cache.path, path)) {
    ProfileDrop();
    ULONG_PTR handle = FileOpen(path);
    if (handle == 0) {
      if (!FileExists(path)) {
        handle = FileCreateNew(path);
      } else {
        // The file exists but did not open, so its flags are cleared and the open is tried once
        // more.
        FileSetFlags(path, 0);
        handle = FileOpen(path);
      }
    }
    if (handle == 0) return false;
    ULONG size = 0;
    PUCHAR buffer = nullptr;
    // The strict bound also keeps size + 1 from wrapping to 0.
    bool ok = FileGetSize(handle, &size) && size < PROFILE_MAX_SIZE;
    if (ok) {
      buffer = static_cast<PUCHAR>(Rtl::malloc(size + 1));
      ok = buffer != nullptr && ReadAll(handle, buffer, size);
    }
    FileClose(handle);
    if (ok) {
      buffer[size] = 0;
      if (ProfileIsScrambled(path))
        ok = KcfDescramble(buffer, size) && HasKcfHeader(buffer, size);
    }
    if (!ok) {
      // The buffer is not in the cache yet, so a failed load leaves the cache empty.
      Rtl::free(buffer);
      return false;
    }
    ULONG n = Length(path, PROFILE_MAX_PATH);
    for (ULONG i = 0; i <= n && i < ProfilePathBuffer; i++) Cache.path[i] = path[i];
    Cache.path[ProfilePathBuffer - 1] = 0;
    Cache.buffer = buffer;
    Cache.size = size;
  }
  text->data = Cache.buffer;
  text->size = Cache.size;
  return true;
}
