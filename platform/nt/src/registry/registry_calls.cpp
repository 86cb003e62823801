// Zw registry calls and the Rtl registry shortcuts, over the in-memory machine registry.
#include "ob/object.h"
#include "registry/registry_store.h"

#include <nt/machine.h>
#include <nt/rtl.h>
#include <nt/zw.h>

#include <cstddef>
#include <cstring>
#include <new>

using nt::reg::Key;
using nt::reg::Value;

namespace {

// Body of a key object. The shared pointer keeps the key's node in memory while a handle is open,
// even after ZwDeleteKey has taken it out of the tree.
struct KeyBody {
  std::shared_ptr<Key> Node;
};

// The object manager releases the body with a plain free, so the destructor has to be run by hand;
// without it the node's share would never be given up.
void DeleteKeyBody(PVOID Body) { static_cast<KeyBody*>(Body)->~KeyBody(); }

// Its address is the type's identity: ObLookupHandle compares it, so a handle to another kind of
// object is refused before the body is cast to KeyBody.
nt::ObjectType KeyObjectType = {"Key", DeleteKeyBody, nullptr};

// Replaces generic rights by the key rights they stand for, because KeyRef::Open compares specific
// bits only. GENERIC_READ becomes KEY_READ, which contains KEY_QUERY_VALUE, so such a handle can
// query values.
ACCESS_MASK MapKeyAccess(ACCESS_MASK a) {
  if (a & GENERIC_READ) a |= KEY_READ;
  if (a & GENERIC_WRITE) a |= KEY_WRITE;
  if (a & GENERIC_EXECUTE) a |= KEY_EXECUTE;
  if (a & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= KEY_ALL_ACCESS;
  return a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

// A key handle in use: holds the object reference for the length of one call.
class KeyRef {
 public:
  // Callers declare the KeyRef before their lock guard, so the reference is dropped after the
  // registry lock has been released.
  ~KeyRef() {
    if (body_) ObDereferenceObject(body_);
  }
  // To be called once per KeyRef, as a second call would overwrite body_ without releasing it.
  // Needed 0 accepts any key handle.
  NTSTATUS Open(HANDLE Handle, ACCESS_MASK Needed) {
    ACCESS_MASK granted = 0;
    PVOID b = nullptr;
    NTSTATUS s = nt::ObLookupHandle(Handle, &KeyObjectType, &b, &granted);
    if (!NT_SUCCESS(s)) return s;
    // Set before the access check, so that the destructor also gives the reference back when
    // access is denied.
    body_ = static_cast<KeyBody*>(b);
    if ((granted & Needed) != Needed) return STATUS_ACCESS_DENIED;
    return STATUS_SUCCESS;
  }
  // With the registry lock held.
  Key* Node() const { return body_->Node.get(); }
  // Hands out a share in the node, not just its address; MakeKeyHandle needs one when the opened
  // key is the base key itself.
  const std::shared_ptr<Key>& Shared() const { return body_->Node; }

 private:
  // Null until Open has found the handle, so Node and Shared may be used only after it succeeded.
  KeyBody* body_ = nullptr;
};

// Checks one path component; ParseKeyPath has already cut at the backslashes, so none can be left
// in it.
bool IsValidKeyName(const std::u16string& n) {
  if (n.empty() || n.size() > nt::reg::kMaxNameChars) return false;
  for (char16_t c : n)
    if (c < 0x20) return false;
  return true;
}

// A missing name and an empty one are the same: both mean the key's unnamed default value.
std::u16string ValueNameOf(PUNICODE_STRING Name) {
  return Name && Name->Buffer ? nt::ToU16(Name) : std::u16string();
}

// Unlike a key name, a value name may be empty.
NTSTATUS CheckValueName(const std::u16string& n) {
  if (n.size() > nt::reg::kMaxValueNameChars) return STATUS_INVALID_PARAMETER;
  for (char16_t c : n)
    if (c < 0x20) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// Splits the object name into a base key and components below it. With the lock held; the base
// reference keeps the base key alive.
NTSTATUS ParseKeyPath(POBJECT_ATTRIBUTES Oa, KeyRef* Base, std::shared_ptr<Key>* Start,
                      std::vector<std::u16string>* Parts) {
  if (!Oa) return STATUS_INVALID_PARAMETER;
  std::u16string path = nt::ToU16(Oa->ObjectName);
  // Length is in bytes, and ToU16 would silently drop half a character at an odd length.
  if (Oa->ObjectName && (Oa->ObjectName->Length & 1)) return STATUS_OBJECT_NAME_INVALID;
  size_t pos = 0;
  if (Oa->RootDirectory) {
    // No particular right on the root handle is asked for; it only has to be a key.
    NTSTATUS s = Base->Open(Oa->RootDirectory, 0);
    if (!NT_SUCCESS(s)) return s;
    if (!path.empty() && path[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    if (Base->Node()->Deleted) return STATUS_KEY_DELETED;
    *Start = Base->Shared();
  } else {
    static const std::u16string kPrefix = u"\\REGISTRY";
    if (path.empty() || path[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    // The prefix is compared without regard to case and must end at a component boundary, so
    // "\REGISTRYX" does not match.
    if (nt::reg::UpcaseName(path.substr(0, kPrefix.size())) != kPrefix ||
        (path.size() > kPrefix.size() && path[kPrefix.size()] != u'\\'))
      return STATUS_OBJECT_NAME_NOT_FOUND;
    *Start = nt::reg::RootLocked();
    // The prefix has 9 characters, so components start at 10. In "\Registry\Machine\System" the
    // first runs from 10 to 17 and the second from 18 to 24. For "\REGISTRY" alone the loop does
    // not run, and the root itself is meant.
    pos = kPrefix.size() + 1;
  }
  Parts->clear();
  while (pos < path.size()) {
    size_t slash = path.find(u'\\', pos);
    // The last component ends at the size of the path. slash + 1 is then past the size, so the
    // trailing test below fires only for a real backslash.
    if (slash == std::u16string::npos) slash = path.size();
    std::u16string part = path.substr(pos, slash - pos);
    // An empty component, as from two backslashes in a row, fails here.
    if (!IsValidKeyName(part)) return STATUS_OBJECT_NAME_INVALID;
    Parts->push_back(part);
    if (Parts->size() > nt::reg::kMaxDepth) return STATUS_OBJECT_NAME_INVALID;
    pos = slash + 1;
    if (slash + 1 == path.size()) return STATUS_OBJECT_NAME_INVALID;  // trailing '\'
  }
  return STATUS_SUCCESS;
}

// With the lock held. Start is where the walk began; any other key is owned by its parent's map.
NTSTATUS MakeKeyHandle(Key* Node, const std::shared_ptr<Key>& Start, ACCESS_MASK Access,
                       PHANDLE Handle) {
  // The walk yields plain pointers, but the handle needs a share in the node, which is found in
  // the parent's map under the upcased name. The caller's lock keeps that entry in place since the
  // walk; with a missing entry the [] would insert an empty one.
  std::shared_ptr<Key> owner =
      Node == Start.get() ? Start : Node->Parent->SubKeys[nt::reg::UpcaseName(Node->Name)];
  PVOID b = nt::ObCreateObject(&KeyObjectType, sizeof(KeyBody));
  if (!b) return STATUS_INSUFFICIENT_RESOURCES;
  // The body is raw zeroed storage, so the shared pointer in it has to be constructed;
  // DeleteKeyBody undoes this.
  new (b) KeyBody{owner};
  NTSTATUS s = nt::ObInsertHandle(b, Access, Handle);
  // The handle now holds its own reference. If inserting it failed, this one was the last, and the
  // object is destroyed.
  ObDereferenceObject(b);
  return s;
}

// Common part of ZwCreateKey and ZwOpenKey: parses the path, walks down from the start key and
// makes a handle for the key reached. Creating a key that exists simply opens it, and Disposition
// tells which of the two happened.
NTSTATUS OpenOrCreate(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES Oa,
                      bool Create, ULONG CreateOptions, PULONG Disposition) {
  if (!KeyHandle) return STATUS_INVALID_PARAMETER;
  *KeyHandle = nullptr;
  KeyRef base;
  // Held from parsing to the finished handle, so no key on the way can vanish. The object
  // manager's table lock is taken inside this one, so code that holds the table lock must not ask
  // for the registry lock.
  std::lock_guard<std::mutex> g(nt::reg::Lock());
  std::shared_ptr<Key> start;
  std::vector<std::u16string> parts;
  NTSTATUS s = ParseKeyPath(Oa, &base, &start, &parts);
  if (!NT_SUCCESS(s)) return s;
  Key* k = start.get();
  // With no components the loop is skipped and the start key itself is opened.
  for (size_t i = 0; i < parts.size(); ++i) {
    Key* next = k->FindSubKey(parts[i]);
    if (!next) {
      // Only the last key is made; the keys above it must exist.
      if (!Create || i + 1 != parts.size()) return STATUS_OBJECT_NAME_NOT_FOUND;
      next = k->AddSubKey(parts[i]);
      // A key below a volatile one is volatile too, whatever the options say.
      next->Volatile = k->Volatile || (CreateOptions & REG_OPTION_VOLATILE);
      if (Disposition) *Disposition = REG_CREATED_NEW_KEY;
      return MakeKeyHandle(next, start, MapKeyAccess(DesiredAccess), KeyHandle);
    }
    k = next;
  }
  if (Disposition) *Disposition = REG_OPENED_EXISTING_KEY;
  return MakeKeyHandle(k, start, MapKeyAccess(DesiredAccess), KeyHandle);
}

// Writes a name into a record with room for Room bytes after Offset; returns the bytes copied.
void CopyOut(PVOID Buffer, ULONG Length, ULONG Offset, const void* Data, size_t Size) {
  // Without this test Length - Offset would wrap around to a huge size.
  if (Offset >= Length) return;
  // With Length 20, Offset 12 and Size 16, only the 8 bytes that fit are copied.
  size_t n = Size < Length - Offset ? Size : Length - Offset;
  std::memcpy(static_cast<UCHAR*>(Buffer) + Offset, Data, n);
}

// Rounds up to a multiple of 4: 12 stays 12, 13 becomes 16 and 30 becomes 32.
ULONG Align4(ULONG n) { return (n + 3) & ~3u; }

// Fills one value record as NT does: the fixed part or nothing, then whatever fits of the
// variable part, with STATUS_BUFFER_OVERFLOW when not all of it fitted.
NTSTATUS FillValueRecord(const Value& v, KEY_VALUE_INFORMATION_CLASS Class, PVOID Buffer,
                         ULONG Length, PULONG ResultLength) {
  // Sizes in the records are in bytes, and names carry no terminating null.
  ULONG nameBytes = static_cast<ULONG>(v.Name.size() * sizeof(WCHAR));
  ULONG dataBytes = static_cast<ULONG>(v.Data.size());
  ULONG fixed, need;
  switch (Class) {
    case KeyValueBasicInformation:
      fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
      need = fixed + nameBytes;
      break;
    case KeyValueFullInformation:
      fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
      // Data starts on a 4-byte boundary behind the name. For the name "Start" with 4 bytes of
      // data: 20 fixed + 10 = 30, aligned to 32, so 36 are needed.
      need = Align4(fixed + nameBytes) + dataBytes;
      break;
    case KeyValuePartialInformation:
      fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
      need = fixed + dataBytes;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // Reported before the size checks, so a caller may ask with a short or null buffer first and
  // then allocate what is needed.
  if (ResultLength) *ResultLength = need;
  if (Length < fixed || !Buffer) return STATUS_BUFFER_TOO_SMALL;
  switch (Class) {
    case KeyValueBasicInformation: {
      KEY_VALUE_BASIC_INFORMATION r = {0, v.Type, nameBytes, {}};
      // Copies fixed bytes, not sizeof(r), which also counts the Name placeholder and padding; a
      // buffer of just the fixed size would be overrun otherwise.
      std::memcpy(Buffer, &r, fixed);
      CopyOut(Buffer, Length, fixed, v.Name.data(), nameBytes);
      break;
    }
    case KeyValueFullInformation: {
      KEY_VALUE_FULL_INFORMATION r = {0, v.Type, Align4(fixed + nameBytes), dataBytes, nameBytes,
                                      {}};
      std::memcpy(Buffer, &r, fixed);
      CopyOut(Buffer, Length, fixed, v.Name.data(), nameBytes);
      // The name may be cut short, but data is copied whole or not at all. DataOffset and
      // DataLength are filled in either way.
      if (Length >= need) CopyOut(Buffer, Length, r.DataOffset, v.Data.data(), dataBytes);
      break;
    }
    default: {
      KEY_VALUE_PARTIAL_INFORMATION r = {0, v.Type, dataBytes, {}};
      std::memcpy(Buffer, &r, fixed);
      // A 4-byte value needs 12 + 4 = 16 bytes; with 12 to 15 the caller gets the header only, and
      // STATUS_BUFFER_OVERFLOW.
      if (Length >= need) CopyOut(Buffer, Length, fixed, v.Data.data(), dataBytes);
      break;
    }
  }
  return Length >= need ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// The full path of a key, "\REGISTRY\MACHINE\...", as KeyNameInformation reports it.
std::u16string FullNameOf(const Key& k) {
  std::u16string path;
  // Walks up to the root, putting each name in front. A deleted key has no parent any more and
  // would yield only its own name, so callers check Deleted first.
  for (const Key* p = &k; p; p = p->Parent) path = u"\\" + p->Name + path;
  return path;
}

// Works like FillValueRecord: computes the fixed and needed sizes, reports the need, then copies
// the header and as much of the name as fits. The caller holds the registry lock, as the node and
// its children are read directly.
NTSTATUS FillKeyRecord(const Key& k, KEY_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length,
                       PULONG ResultLength) {
  // The full path is built for the one class that reports it; the other classes use the key's own
  // name.
  std::u16string fullName = Class == KeyNameInformation ? FullNameOf(k) : std::u16string();
  ULONG nameBytes = static_cast<ULONG>(
      (Class == KeyNameInformation ? fullName.size() : k.Name.size()) * sizeof(WCHAR));
  LARGE_INTEGER t;
  t.QuadPart = k.LastWriteTime;
  ULONG fixed, need;
  switch (Class) {
    case KeyBasicInformation:
      fixed = offsetof(KEY_BASIC_INFORMATION, Name);
      need = fixed + nameBytes;
      break;
    case KeyNodeInformation:
      fixed = offsetof(KEY_NODE_INFORMATION, Name);
      need = fixed + nameBytes;  // keys carry no class
      break;
    case KeyFullInformation:
      fixed = offsetof(KEY_FULL_INFORMATION, Class);
      // This record holds counts and maximum lengths and no name, so the fixed part is all of it.
      need = fixed;
      break;
    case KeyNameInformation:
      fixed = offsetof(KEY_NAME_INFORMATION, Name);
      need = fixed + nameBytes;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  if (ResultLength) *ResultLength = need;
  if (Length < fixed || !Buffer) return STATUS_BUFFER_TOO_SMALL;
  switch (Class) {
    case KeyBasicInformation: {
      KEY_BASIC_INFORMATION r = {t, 0, nameBytes, {}};
      std::memcpy(Buffer, &r, fixed);
      CopyOut(Buffer, Length, fixed, k.Name.data(), nameBytes);
      break;
    }
    case KeyNodeInformation: {
      // The class offset points just behind the name, and the class length is 0.
      KEY_NODE_INFORMATION r = {t, 0, need, 0, nameBytes, {}};
      std::memcpy(Buffer, &r, fixed);
      CopyOut(Buffer, Length, fixed, k.Name.data(), nameBytes);
      break;
    }
    case KeyFullInformation: {
      KEY_FULL_INFORMATION r = {};
      r.LastWriteTime = t;
      // All ones here stands for no class.
      r.ClassOffset = ~0u;
      r.SubKeys = static_cast<ULONG>(k.SubKeys.size());
      r.Values = static_cast<ULONG>(k.Values.size());
      // The longest names are given in bytes, two for each UTF-16 unit, so a caller can size one
      // buffer for all later enumeration calls. They stay 0 when there are no entries.
      for (auto& [upper, child] : k.SubKeys)
        if (child->Name.size() * 2 > r.MaxNameLen) r.MaxNameLen = static_cast<ULONG>(child->Name.size() * 2);
      for (auto& v : k.Values) {
        if (v.Name.size() * 2 > r.MaxValueNameLen) r.MaxValueNameLen = static_cast<ULONG>(v.Name.size() * 2);
        if (v.Data.size() > r.MaxValueDataLen) r.MaxValueDataLen = static_cast<ULONG>(v.Data.size());
      }
      std::memcpy(Buffer, &r, fixed);
      break;
    }
    default: {
      // For "\REGISTRY\MACHINE" the name has 17 characters, so NameLength is 34 and 38 bytes are
      // needed.
      KEY_NAME_INFORMATION r = {nameBytes, {}};
      std::memcpy(Buffer, &r, fixed);
      CopyOut(Buffer, Length, fixed, fullName.data(), nameBytes);
      break;
    }
  }
  return Length >= need ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

}  // namespace

NTKERNELAPI NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                 POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex,
                                 PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
  (void)TitleIndex;
  (void)Class;
  return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, true, CreateOptions,
                      Disposition);
}

// Differs from creating in that a missing last component is an error as well.
NTKERNELAPI NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                               POBJECT_ATTRIBUTES ObjectAttributes) {
  return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, false, 0, nullptr);
}

NTKERNELAPI NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
  KeyRef ref;
  NTSTATUS s = ref.Open(KeyHandle, DELETE);
  if (!NT_SUCCESS(s)) return s;
  std::lock_guard<std::mutex> g(nt::reg::Lock());
  Key* k = ref.Node();
  if (k->Deleted) return STATUS_KEY_DELETED;
  // Only a key without subkeys can go; a caller has to delete a tree from the leaves upwards.
  if (!k->SubKeys.empty()) return STATUS_CANNOT_DELETE;
  Key* parent = k->Parent;
  // The root and the two hive keys below it stay.
  if (!parent || !parent->Parent) return STATUS_CANNOT_DELETE;
  // Other open handles still reach this node through their share, and the flag makes their calls
  // return STATUS_KEY_DELETED. Parent is a plain pointer and is cleared because the parent may be
  // freed before this node.
  k->Deleted = true;
  k->Parent = nullptr;
  parent->SubKeys.erase(nt::reg::UpcaseName(k->Name));  // the handle keeps it alive
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex,
                                   ULONG Type, PVOID Data, ULONG DataSize) {
  (void)TitleIndex;
  KeyRef ref;
  NTSTATUS s = ref.Open(KeyHandle, KEY_SET_VALUE);
  if (!NT_SUCCESS(s)) return s;
  // The name and size are checked before the lock is taken, as they do not depend on the key's
  // state.
  std::u16string name = ValueNameOf(ValueName);
  s = CheckValueName(name);
  if (!NT_SUCCESS(s)) return s;
  if (DataSize > nt::reg::kMaxValueData) return STATUS_INSUFFICIENT_RESOURCES;
  // Null data is accepted for an empty value only.
  if (DataSize && !Data) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(nt::reg::Lock());
  Key* k = ref.Node();
  if (k->Deleted) return STATUS_KEY_DELETED;
  k->SetValue(name, Type, static_cast<const UCHAR*>(Data), DataSize);
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                     KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                     PVOID KeyValueInformation, ULONG Length,
                                     PULONG ResultLength) {
  KeyRef ref;
  NTSTATUS s = ref.Open(KeyHandle, KEY_QUERY_VALUE);
  if (!NT_SUCCESS(s)) return s;
  std::lock_guard<std::mutex> g(nt::reg::Lock());
  Key* k = ref.Node();
  if (k->Deleted) return STATUS_KEY_DELETED;
  // The pointer leads into the key's own list of values, so it is good only under the lock; the
  // record is therefore filled before the lock is released.
  Value* v = k->FindValue(ValueNameOf(ValueName));
  if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
  return FillValueRecord(*v, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTKERNELAPI NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
  KeyRef ref;
  // Deleting a value asks for the same right as writing one.
  NTSTATUS s = ref.Open(KeyHandle, KEY_SET_VALUE);
  if (!NT_SUCCESS(s)) return s;
  std::lock_guard<std::mutex> g(nt::reg::Lock());
  Key* k = ref.Node();
  if (k->Deleted) return STATUS_KEY_DELETED;
  Value* v = k->FindValue(ValueNameOf(ValueName));
  if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
  // The difference from data() is the value's index, which gives the iterator to erase. Later
  // values move down by one, so a caller that deletes while enumerating should ask for the same
  // index again.
  k->Values.erase(k->Values.begin() + (v - k->Values.data()));
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index,
                                    KEY_INFORMATION_CLASS KeyInformationClass,
                                    PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
  KeyRef ref;
  NTSTATUS s = ref.Open(KeyHandle, KEY_ENUMERATE_SUB_KEYS);
  if (!NT_SUCCESS(s)) return s;
  // These two classes describe the opened key itself and are served by ZwQueryKey only.
  if (KeyInformationClass == KeyFullInformation || KeyInformationClass == KeyNameInformation)
    return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(nt::reg::Lock());
  Key* k = ref.Node();
  if (k->Deleted) return STATUS_KEY_DELETED;
  // Callers count Index up from 0 until this status ends the loop.
  if (Index >= k->SubKeys.size()) return STATUS_NO_MORE_ENTRIES;
  auto it = k->SubKeys.begin();
  // Walks from the first subkey on each call. The index is a position at this moment, so adding or
  // deleting subkeys between calls can shift it.
  std::advance(it, Index);
  return FillKeyRecord(*it->second, KeyInformationClass, KeyInformation, Length, ResultLength);
}

NTKERNELAPI NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                         PVOID KeyValueInformation, ULONG Length,
                                         PULONG ResultLength) {
  KeyRef ref;
  NTSTATUS s = ref.Open(KeyHandle, KEY_QUERY_VALUE);
  if (!NT_SUCCESS(s)) return s;
  std::lock_guard<std::mutex> g(nt::reg::Lock());
  Key* k = ref.Node();
  if (k->Deleted) return STATUS_KEY_DELETED;
  if (Index >= k->Values.size()) return STATUS_NO_MORE_ENTRIES;
  return FillValueRecord(k->Values[Index], KeyValueInformationClass, KeyValueInformation, Length,
                         ResultLength);
}

NTKERNELAPI NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                                PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
  KeyRef ref;
  // The key's name can be asked for through any key handle, whatever access it was granted; the
  // other classes need KEY_QUERY_VALUE.
  NTSTATUS s = ref.Open(KeyHandle, KeyInformationClass == KeyNameInformation ? 0 : KEY_QUERY_VALUE);
  if (!NT_SUCCESS(s)) return s;
  std::lock_guard<std::mutex> g(nt::reg::Lock());
  Key* k = ref.Node();
  if (k->Deleted) return STATUS_KEY_DELETED;
  return FillKeyRecord(*k, KeyInformationClass, KeyInformation, Length, ResultLength);
}

NTKERNELAPI NTSTATUS ZwFlushKey(HANDLE KeyHandle) {
  KeyRef ref;
  NTSTATUS s = ref.Open(KeyHandle, 0);
  if (!NT_SUCCESS(s)) return s;
  // Saves the whole registry, not just this key. Without a machine folder the call succeeds and
  // writes nothing.
  return NtMachineFolder() ? NtRegistrySave() : STATUS_SUCCESS;
}

// ---- Rtl shortcuts ----

namespace {

// Finds the key that the Rtl calls work on. On an error Handle and Owned may be unset, so callers
// must test the status before looking at either.
NTSTATUS OpenRelative(ULONG RelativeTo, PCWSTR Path, bool Create, ACCESS_MASK Access,
                      PHANDLE Handle, bool* Owned) {
  ULONG base = RelativeTo & ~RTL_REGISTRY_OPTIONAL;
  // With this flag Path is not a string but a key handle in disguise. It stays the caller's, so
  // Owned is false and the Rtl calls leave it open.
  if (base & RTL_REGISTRY_HANDLE) {
    *Handle = const_cast<PWSTR>(Path);
    *Owned = false;
    return STATUS_SUCCESS;
  }
  // Indexed by the RTL_REGISTRY_ base number, so the order must follow those constants; the range
  // check below keeps the index inside the table.
  static const char16_t* const kBases[] = {
      u"",
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Control",
      u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion",
      u"\\Registry\\Machine\\Hardware\\DeviceMap",
      u"\\Registry\\User\\.Default",
  };
  if (base >= RTL_REGISTRY_MAXIMUM || !Path) return STATUS_INVALID_PARAMETER;
  std::u16string full = kBases[base];
  std::u16string rel = Path;
  // Joins base and path with exactly one added backslash: the services base with "Disk" ends in
  // "\Services\Disk". An empty path means the base key itself, and an absolute path is used as
  // given.
  if (base != RTL_REGISTRY_ABSOLUTE && !rel.empty() && rel[0] != u'\\') full += u'\\';
  full += rel;
  // The byte length has to fit the USHORT fields below; 0xFFFC bytes are 32766 characters.
  if (full.size() * sizeof(WCHAR) > 0xFFFC) return STATUS_NAME_TOO_LONG;
  // Borrows the buffer of full, which therefore has to outlive the call at the end.
  UNICODE_STRING name = {static_cast<USHORT>(full.size() * sizeof(WCHAR)),
                         static_cast<USHORT>(full.size() * sizeof(WCHAR)), full.data()};
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  *Owned = true;
  return Create ? ZwCreateKey(Handle, Access, &oa, 0, nullptr, 0, nullptr)
                : ZwOpenKey(Handle, Access, &oa);
}

}  // namespace

NTKERNELAPI NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName,
                                           ULONG ValueType, PVOID ValueData, ULONG ValueLength) {
  HANDLE h;
  bool owned;
  // The key must exist already; writing a value does not create it.
  NTSTATUS s = OpenRelative(RelativeTo, Path, false, KEY_SET_VALUE, &h, &owned);
  if (!NT_SUCCESS(s)) return s;
  UNICODE_STRING name;
  // A null ValueName gives an empty name, and so the default value.
  RtlInitUnicodeString(&name, ValueName);
  s = ZwSetValueKey(h, &name, 0, ValueType, ValueData, ValueLength);
  // Closed whether or not the write succeeded, and the status of the write is what the caller
  // gets.
  if (owned) ZwClose(h);
  return s;
}

NTKERNELAPI NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName) {
  HANDLE h;
  bool owned;
  NTSTATUS s = OpenRelative(RelativeTo, Path, false, KEY_SET_VALUE, &h, &owned);
  if (!NT_SUCCESS(s)) return s;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, ValueName);
  s = ZwDeleteValueKey(h, &name);
  if (owned) ZwClose(h);
  return s;
}

NTKERNELAPI NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path) {
  HANDLE h;
  bool owned;
  // Opening the key is the whole test, so the handle is closed at once.
  NTSTATUS s = OpenRelative(RelativeTo, Path, false, KEY_READ, &h, &owned);
  if (NT_SUCCESS(s) && owned) ZwClose(h);
  return s;
}

NTKERNELAPI NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
  HANDLE h;
  bool owned;
  // Only the last component is created, so a missing parent gives STATUS_OBJECT_NAME_NOT_FOUND,
  // while a key that exists already counts as success.
  NTSTATUS s = OpenRelative(RelativeTo, Path, true, KEY_READ, &h, &owned);
  if (NT_SUCCESS(s) && owned) ZwClose(h);
  return s;
}
