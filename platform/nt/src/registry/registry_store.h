// The machine registry in memory, and its REGEDIT4 text form.
#pragma once
#include <nt/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Visible to the stand-in's own tests.
#pragma GCC visibility push(default)

namespace nt::reg {

// Names are kept as given; lookups go through the upcased form.
constexpr size_t kMaxNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
constexpr size_t kMaxValueData = 1 << 20;
constexpr size_t kMaxDepth = 512;

struct Value {
  std::u16string Name;  // "" is the default value
  ULONG Type = 0;
  std::vector<UCHAR> Data;
};

struct Key {
  std::u16string Name;
  Key* Parent = nullptr;  // null for the root and for deleted keys
  bool Deleted = false;
  bool Volatile = false;
  LONGLONG LastWriteTime = 0;
  std::map<std::u16string, std::shared_ptr<Key>> SubKeys;  // by upcased name
  std::vector<Value> Values;                               // in the order first set
  // Lines of the file under this key that did not load, written back as they were so that a
  // save never drops what a person wrote (the root keeps those of sections that did not load).
  std::vector<std::string> KeptLines;

  Key* FindSubKey(const std::u16string& Name) const;
  Value* FindValue(const std::u16string& Name);
  // Adds a subkey, or returns the one of that name.
  Key* AddSubKey(const std::u16string& Name, bool* Created = nullptr);
  void SetValue(const std::u16string& Name, ULONG Type, const UCHAR* Data, size_t Size);
};

std::u16string UpcaseName(const std::u16string& S);

// Guards the tree and every key in it.
std::mutex& Lock();
// With the lock held: "\Registry", with "Machine" and "User" below it. Held as shared_ptr so
// that open handles keep a key alive after it is deleted or the tree is replaced.
std::shared_ptr<Key> RootLocked();
// With the lock held: a fresh tree with the standard keys.
void ResetLocked();
// With the lock held: replaces the tree with one read from Text; bad lines are reported on
// stderr with Origin and their line number, not loaded, and kept for the next save. False
// (with the fresh tree) when Text is no registry file at all: no REGEDIT4 header, or NULs.
bool LoadTextLocked(const std::string& Text, const char* Origin);
std::string SaveTextLocked();

// Whole files; a missing file loads the fresh tree. STATUS_REGISTRY_CORRUPT (said on stderr)
// for a file that is not a registry file or is too large: the caller must not save over it.
NTSTATUS LoadFile(const std::string& Path);
NTSTATUS SaveFile(const std::string& Path);

}  // namespace nt::reg

#pragma GCC visibility pop
