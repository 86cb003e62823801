// Object manager: object headers with reference counts, the kernel handle table and the
// namespace of named objects and symbolic links.
#include "ob/object.h"

#include <nt/ke.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace nt {

namespace {

constexpr ULONG kHeaderMagic = 0x4A424F5A;  // "ZOBJ"

// Sits directly in front of each object's body; callers hold only the body pointer, and HeaderOf
// steps back from it.
struct ObjectHeader {
  ULONG Magic;
  std::atomic<LONG> References;
  ObjectType* Type;
  ULONG Pad;  // keeps the body 8-byte aligned
};
// A header size that is no multiple of 8 would misalign the body, which starts right behind it.
static_assert(sizeof(ObjectHeader) % 8 == 0);

// Steps back over the header and checks the mark, so a pointer that did not come from
// ObCreateObject stops the process here rather than having its reference count changed.
ObjectHeader* HeaderOf(PVOID Body) {
  auto* h = reinterpret_cast<ObjectHeader*>(static_cast<char*>(Body) - sizeof(ObjectHeader));
  if (h->Magic != kHeaderMagic) {
    std::fprintf(stderr, "ntoskrnl: %p is not an object\n", Body);
    std::abort();
  }
  return h;
}

// A null Body marks a free slot, which ObInsertHandle may fill again.
struct HandleEntry {
  PVOID Body = nullptr;
  ACCESS_MASK Access = 0;
};

// Lock guards all three containers. Names and NameOf describe the same set and must change
// together: ObRemoveName finds the key in Names through the path kept in NameOf.
struct Tables {
  std::mutex Lock;
  std::vector<HandleEntry> Handles;  // handle value = (index + 1) * 4
  std::map<std::u16string, PVOID> Names;       // upcased path -> object
  std::map<PVOID, std::u16string> NameOf;      // object -> path as given
};

Tables& TablesInstance() {
  static Tables* t = new Tables;  // never destroyed: drivers may run during process exit
  return *t;
}

// The target is a plain pointer because the body is zeroed raw storage on which no constructor
// runs; DeleteSymbolicLink frees the string.
struct SymbolicLink {
  std::u16string* Target;
};

void DeleteSymbolicLink(PVOID Body) { delete static_cast<SymbolicLink*>(Body)->Target; }

}  // namespace

ObjectType SymbolicLinkObjectType = {"SymbolicLink", DeleteSymbolicLink, nullptr};
ObjectType DirectoryObjectType = {"Directory", nullptr, nullptr};

PVOID ObCreateObject(ObjectType* Type, SIZE_T BodySize) {
  // Header and body are one allocation, so the single free in ObDereferenceObject releases both.
  // The zeroed body lets a Delete callback run even when the creator has not filled it in.
  void* p = std::calloc(1, sizeof(ObjectHeader) + BodySize);
  if (!p) return nullptr;
  auto* h = new (p) ObjectHeader;
  h->Magic = kHeaderMagic;
  h->References = 1;
  h->Type = Type;
  return static_cast<char*>(p) + sizeof(ObjectHeader);
}

ObjectType* ObGetObjectType(PVOID Body) { return HeaderOf(Body)->Type; }

// A snapshot: other threads may change the count before the caller looks at it.
LONG ObGetReferenceCount(PVOID Body) { return HeaderOf(Body)->References.load(); }

NTSTATUS ObInsertHandle(PVOID Body, ACCESS_MASK GrantedAccess, PHANDLE Handle) {
  // This reference belongs to the handle and is dropped by ZwClose; the caller keeps its own.
  ObReferenceObject(Body);
  Tables& t = TablesInstance();
  std::lock_guard<std::mutex> g(t.Lock);
  // The lowest free slot is taken, so the value of a closed handle soon comes back for another
  // object.
  size_t i = 0;
  while (i < t.Handles.size() && t.Handles[i].Body) ++i;
  if (i == t.Handles.size()) t.Handles.push_back({});
  t.Handles[i] = {Body, GrantedAccess};
  *Handle = reinterpret_cast<HANDLE>((i + 1) * 4);
  return STATUS_SUCCESS;
}

// Turns a handle value back into a slot: 4 gives 0, 8 gives 1, while 0 and 6 are refused. The
// upper bound is left to the caller, which must compare the index with the table size under the
// lock.
static bool HandleIndex(HANDLE Handle, size_t* Index) {
  auto v = reinterpret_cast<uintptr_t>(Handle);
  if (v == 0 || v % 4 != 0) return false;
  *Index = v / 4 - 1;
  return true;
}

NTSTATUS ObLookupHandle(HANDLE Handle, ObjectType* Type, PVOID* Body, ACCESS_MASK* GrantedAccess) {
  Tables& t = TablesInstance();
  size_t i;
  PVOID b;
  ACCESS_MASK a;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    if (!HandleIndex(Handle, &i) || i >= t.Handles.size() || !t.Handles[i].Body)
      return STATUS_INVALID_HANDLE;
    b = t.Handles[i].Body;
    a = t.Handles[i].Access;
    if (Type && HeaderOf(b)->Type != Type) return STATUS_OBJECT_TYPE_MISMATCH;
    // Taken while the lock is still held; otherwise a ZwClose on another thread could drop the
    // last reference before this one counts.
    ObReferenceObject(b);
  }
  *Body = b;
  if (GrantedAccess) *GrantedAccess = a;
  return STATUS_SUCCESS;
}

// Changes only a to z and keeps the length, so an offset found in the upcased path fits the
// original too; ObLookupPath relies on that.
std::u16string Upcase(const std::u16string& S) {
  std::u16string r(S);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}

std::u16string ToU16(PCUNICODE_STRING S) {
  if (!S || !S->Buffer) return {};
  // Length counts bytes and the buffer need not end in a null, hence the division and the explicit
  // size.
  return std::u16string(S->Buffer, S->Length / sizeof(WCHAR));
}

std::string Narrow(const std::u16string& S) {
  std::string r;
  for (size_t i = 0; i < S.size(); ++i) {
    uint32_t c = S[i];
    // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
    // written as F0 9F 98 80. The ++i consumes the second half.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (S[++i] - 0xDC00);
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else if (c < 0x800) {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      r += static_cast<char>(0xE0 | (c >> 12));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (c >> 18));
      r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

std::u16string Widen(const std::string& S) {
  std::u16string r;
  for (size_t i = 0; i < S.size();) {
    auto b = static_cast<unsigned char>(S[i]);
    uint32_t c;
    size_t n;
    // The lead byte tells the length n and gives the top bits. E2 82 AC starts with 2, then
    // becomes 0x82 and 0x20AC as each further byte adds six bits.
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else { r += u'\uFFFD'; ++i; continue; }
    if (i + n > S.size()) { r += u'\uFFFD'; break; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      auto cb = static_cast<unsigned char>(S[i + k]);
      if ((cb & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (cb & 0x3F);
    }
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2 41
    // 42 gives U+FFFD, then A and B.
    if (!ok) { r += u'\uFFFD'; ++i; continue; }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (c >> 10));
      r += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      r += static_cast<char16_t>(c);
    }
  }
  return r;
}

NTSTATUS ObInsertName(const std::u16string& Path, PVOID Body) {
  if (Path.empty() || Path[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  Tables& t = TablesInstance();
  std::lock_guard<std::mutex> g(t.Lock);
  auto key = Upcase(Path);
  if (t.Names.count(key)) return STATUS_OBJECT_NAME_COLLISION;
  // An object has at most one name, because NameOf holds a single path for it.
  if (t.NameOf.count(Body)) return STATUS_OBJECT_NAME_COLLISION;
  ObReferenceObject(Body);
  t.Names[key] = Body;
  t.NameOf[Body] = Path;
  return STATUS_SUCCESS;
}

// Does nothing for an object without a name, so it may be called twice.
VOID ObRemoveName(PVOID Body) {
  Tables& t = TablesInstance();
  {
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.NameOf.find(Body);
    if (it == t.NameOf.end()) return;
    t.Names.erase(Upcase(it->second));
    t.NameOf.erase(it);
  }
  // Dropped after the lock is released: this may be the last reference, and a Delete callback that
  // uses the namespace or handles would block on the same mutex.
  ObDereferenceObject(Body);
}

std::u16string ObGetName(PVOID Body) {
  Tables& t = TablesInstance();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.NameOf.find(Body);
  return it == t.NameOf.end() ? std::u16string() : it->second;
}

NTSTATUS ObLookupPath(const std::u16string& Path, PVOID* Body, std::u16string* Remainder) {
  if (Path.empty() || Path[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  Tables& t = TablesInstance();
  std::u16string path = Path;
  // Each link followed replaces a prefix; a bound on the number stops link loops.
  for (int links = 0; links < 32; ++links) {
    std::unique_lock<std::mutex> g(t.Lock);
    auto upper = Upcase(path);
    // The longest named prefix that ends at a component boundary wins.
    size_t end = upper.size();
    // For "\Device\CdRom0\a.txt" the whole path is tried first, then the first 14 characters,
    // "\Device\CdRom0"; if that is named, the remainder is "\a.txt".
    for (;;) {
      auto it = t.Names.find(upper.substr(0, end));
      if (it != t.Names.end()) {
        PVOID b = it->second;
        std::u16string rest = path.substr(end);
        if (HeaderOf(b)->Type == &SymbolicLinkObjectType) {
          path = *static_cast<SymbolicLink*>(b)->Target + rest;
          break;
        }
        ObReferenceObject(b);
        *Body = b;
        if (Remainder) *Remainder = rest;
        return STATUS_SUCCESS;
      }
      size_t slash = upper.rfind(u'\\', end - 1);
      // Shortening stops before the leading backslash, so an object named "\" is found only when
      // the path is exactly that.
      if (slash == 0 || slash == std::u16string::npos)
        return STATUS_OBJECT_NAME_NOT_FOUND;
      end = slash;
    }
  }
  return STATUS_OBJECT_PATH_NOT_FOUND;
}

NTSTATUS ObCreateSymbolicLink(const std::u16string& Link, const std::u16string& Target) {
  PVOID b = ObCreateObject(&SymbolicLinkObjectType, sizeof(SymbolicLink));
  if (!b) return STATUS_INSUFFICIENT_RESOURCES;
  static_cast<SymbolicLink*>(b)->Target = new std::u16string(Target);
  NTSTATUS s = ObInsertName(Link, b);
  // If the insertion failed, this was the only reference, and the link goes together with its
  // target string.
  ObDereferenceObject(b);  // the name holds it
  return s;
}

NTSTATUS ObDeleteSymbolicLink(const std::u16string& Link) {
  Tables& t = TablesInstance();
  PVOID b;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Names.find(Upcase(Link));
    if (it == t.Names.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    b = it->second;
    // Names of other kinds of objects are refused here and keep their place.
    if (HeaderOf(b)->Type != &SymbolicLinkObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
  }
  ObRemoveName(b);
  return STATUS_SUCCESS;
}

}  // namespace nt

using namespace nt;

NTKERNELAPI VOID ObReferenceObject(PVOID Object) { HeaderOf(Object)->References.fetch_add(1); }

NTKERNELAPI VOID ObDereferenceObject(PVOID Object) {
  ObjectHeader* h = HeaderOf(Object);
  LONG left = h->References.fetch_sub(1) - 1;
  // Only the thread that brings the count to zero goes on to delete the object.
  if (left > 0) return;
  if (left < 0) {
    KeBugCheckEx(0x18 /* REFERENCE_BY_POINTER */, reinterpret_cast<ULONG_PTR>(Object), 0, 0, 0);
  }
  if (h->Type && h->Type->Delete) h->Type->Delete(Object);
  h->Magic = 0;
  std::free(h);
}

NTKERNELAPI NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                               POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                               PVOID* Object, PVOID HandleInformation) {
  (void)HandleInformation;
  ACCESS_MASK granted = 0;
  NTSTATUS s = ObLookupHandle(Handle, reinterpret_cast<nt::ObjectType*>(ObjectType), Object, &granted);
  if (!NT_SUCCESS(s)) return s;
  // Kernel-mode callers get the object whatever access the handle was granted. For others each
  // desired bit must be present, and the reference from the lookup is given back on refusal.
  if (AccessMode != KernelMode && (granted & DesiredAccess) != DesiredAccess) {
    ObDereferenceObject(*Object);
    *Object = nullptr;
    return STATUS_ACCESS_DENIED;
  }
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ObOpenObjectByPointer(PVOID Object, ULONG HandleAttributes, PVOID PassedAccessState,
                                           ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                           KPROCESSOR_MODE AccessMode, PHANDLE Handle) {
  (void)HandleAttributes;
  (void)PassedAccessState;
  (void)AccessMode;
  if (!Object || !Handle) return STATUS_INVALID_PARAMETER;
  if (ObjectType && HeaderOf(Object)->Type != reinterpret_cast<nt::ObjectType*>(ObjectType))
    return STATUS_OBJECT_TYPE_MISMATCH;
  // DesiredAccess is stored as the granted access, and the new handle holds a reference of its
  // own.
  return ObInsertHandle(Object, DesiredAccess, Handle);
}

NTKERNELAPI NTSTATUS ZwClose(HANDLE Handle) {
  Tables& t = TablesInstance();
  size_t i;
  PVOID b;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    if (!HandleIndex(Handle, &i) || i >= t.Handles.size() || !t.Handles[i].Body)
      return STATUS_INVALID_HANDLE;
    b = t.Handles[i].Body;
    // Emptying the slot under the lock lets only one of two simultaneous closes succeed; the other
    // gets STATUS_INVALID_HANDLE.
    t.Handles[i] = {};
  }
  ObjectType* type = HeaderOf(b)->Type;
  // Runs outside the lock and before the handle's reference is dropped, so the callback sees a
  // live object and may itself use handles and names.
  if (type && type->CloseHandle) type->CloseHandle(b);
  ObDereferenceObject(b);
  return STATUS_SUCCESS;
}
