/*
 * Carries out registry requests through the Zw calls, on handles the host opens with full access.
 * OpenKeyAs and DeleteKeyAs first pass the path to KeySecurity, which derives an access list from
 * the path alone, and let CheckAccess decide before they touch the key. OpenKeyAs stores the
 * granted rights beside the handle; the query and enumerate functions take a bare handle and check
 * no rights, so that is up to their caller.
 */
#include "requests/program_registry.h"

#include "boot/registry_key.h"
#include "requests/user_shell_folders.h"

#include <hostlink/protocol.h>

#include <cstring>

namespace {

constexpr char16_t kMachineRoot[] = u"\\Registry\\Machine";
constexpr char16_t kUsersRoot[] = u"\\Registry\\User";
constexpr char16_t kClassesRoot[] = u"\\Registry\\Machine\\SOFTWARE\\Classes";
// Which of two registry views to open: this machine has one, so they ask for nothing.
constexpr ACCESS_MASK kViewFlags = 0x0100 | 0x0200;  // KEY_WOW64_64KEY, KEY_WOW64_32KEY
// Enough for most values at the first try; larger ones are asked for again at their size.
constexpr ULONG kFirstTry = 512;

// Folds only a to z; any other character must match exactly.
bool StartsWithIgnoringCase(const std::u16string& S, const std::u16string& Prefix) {
  if (S.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i) {
    char16_t a = S[i], b = Prefix[i];
    if (a >= u'a' && a <= u'z') a -= 32;
    if (b >= u'a' && b <= u'z') b -= 32;
    if (a != b) return false;
  }
  return true;
}

NTSTATUS ZwOpenOrCreate(const std::u16string& Path, bool Create, bool Volatile, HANDLE* Out, ULONG* Disposition) {
  // UNICODE_STRING counts its bytes in 16 bits, so a longer path would not fit the count. The
  // limit of 0xFFFC bytes is 32766 characters.
  if (Path.size() * sizeof(WCHAR) > 0xFFFC) return STATUS_NAME_TOO_LONG;
  UNICODE_STRING name = UnicodeView(Path);
  OBJECT_ATTRIBUTES attributes;
  // The handle is a kernel handle with full access, so the caller's rights must be checked before
  // a program gets any use of it.
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return Create ? ZwCreateKey(Out, KEY_ALL_ACCESS, &attributes, 0, nullptr,
                              Volatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, Disposition)
                : ZwOpenKey(Out, KEY_ALL_ACCESS, &attributes);
}

// Runs a query that fills a record of unknown size, growing the buffer to what it needs.
template <typename Query>
NTSTATUS QueryWhole(Query Q, std::vector<uint8_t>* Buffer) {
  Buffer->assign(kFirstTry, 0);
  for (;;) {
    ULONG needed = 0;
    NTSTATUS s = Q(Buffer->data(), static_cast<ULONG>(Buffer->size()), &needed);
    // Both codes mean the record did not fit, and needed then holds its size: 600 leads to a
    // second try with 600 bytes. The loop goes on because the value may grow between two tries. A
    // size that is not larger than the buffer ends it, as the same try would repeat forever.
    if (s != STATUS_BUFFER_OVERFLOW && s != STATUS_BUFFER_TOO_SMALL) return s;
    // A value never outgrows the registry's limit; a size past it is no size to trust.
    if (needed <= Buffer->size() || needed > hostlink::kMaxData + kFirstTry) return STATUS_INTERNAL_ERROR;
    Buffer->assign(needed, 0);
  }
}

}  // namespace

std::u16string RootKeyPath(uint32_t Root, const IO_CALLER& Caller) {
  switch (Root) {
    case hostlink::kKeyClassesRoot: return kClassesRoot;
    case hostlink::kKeyLocalMachine: return kMachineRoot;
    case hostlink::kKeyUsers: return kUsersRoot;
    case hostlink::kKeyCurrentUser: {
      // The name may fill its field without a terminator, so its length is bounded by the field.
      std::string account(Caller.UserName, strnlen(Caller.UserName, sizeof(Caller.UserName)));
      const std::u16string path =
          std::u16string(kUsersRoot) + u"\\" + WideName(reinterpret_cast<const uint8_t*>(account.data()), account.size());
      // A user's keys are made for the user's first use of them.
      HANDLE key = nullptr;
      // The handle is closed at once, since only the key's existence matters. A failure is not
      // reported here: the path is returned either way, and opening it later gives the error.
      if (NT_SUCCESS(ZwOpenOrCreate(path, true, false, &key, nullptr))) ZwClose(key);
      LayOutUserShellFolders(path, account);
      return path;
    }
    default: return {};
  }
}

const GenericMapping& KeyMapping() {
  static const GenericMapping kMapping = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
  return kMapping;
}

ObjectSecurity KeySecurity(const std::u16string& Path) {
  using hostlink::Trustee;
  const hostlink::AccessEntry full[] = {{uint8_t(Trustee::Administrators), 1, 0, KEY_ALL_ACCESS},
                                        {uint8_t(Trustee::System), 1, 0, KEY_ALL_ACCESS}};
  ObjectSecurity s;
  s.Form = hostlink::kAccessList;
  s.Entries.assign(std::begin(full), std::end(full));
  // The trailing backslash matters: "\Registry\User" itself does not match and falls under the
  // machine's rule, where everyone may read.
  const std::u16string users = std::u16string(kUsersRoot) + u"\\";
  if (StartsWithIgnoringCase(Path, users)) {
    // For "\Registry\User\bob\Software" the prefix is 15 characters and the next backslash is at
    // 18, so the 3 characters "bob" are the creator. With no further backslash the rest of the
    // path is the name.
    const size_t end = Path.find(u'\\', users.size());
    s.Creator = NarrowName(Path.substr(users.size(), end == std::u16string::npos ? end : end - users.size()));
    s.Entries.push_back({uint8_t(Trustee::Creator), 1, 0, KEY_ALL_ACCESS});
  } else {
    s.Entries.push_back({uint8_t(Trustee::Everyone), 1, 0, KEY_READ});
  }
  return s;
}

NTSTATUS OpenKeyAs(const IO_CALLER& Caller, const std::u16string& Path, ACCESS_MASK Desired, bool Create,
                   bool Volatile, RegistryHandle* Out, ULONG* Disposition) {
  ACCESS_MASK granted = 0;
  // The check comes before any key is made, so a refused caller leaves no new keys behind. The
  // view flags are taken out first, because KEY_ALL_ACCESS does not contain them and the request
  // would be refused.
  NTSTATUS s = CheckAccess(KeySecurity(Path), Caller, Desired & ~kViewFlags, KeyMapping(), &granted);
  if (!NT_SUCCESS(s)) return s;
  HANDLE key = nullptr;
  // The search starts behind "\Registry\", 10 characters. For "\Registry\User\bob\Software" the
  // loop makes "\Registry\User" and "\Registry\User\bob", and the call after it makes the key
  // itself.
  if (Create) {
    // The keys above it are made first, as the registry makes a key only below its parent.
    for (size_t slash = Path.find(u'\\', sizeof(u"\\Registry\\") / sizeof(char16_t) - 1);
         slash != std::u16string::npos; slash = Path.find(u'\\', slash + 1)) {
      HANDLE above = nullptr;
      // A failure is passed over here; if it matters, creating the last key fails too and that
      // status is returned.
      if (NT_SUCCESS(ZwOpenOrCreate(Path.substr(0, slash), true, Volatile, &above, nullptr))) ZwClose(above);
    }
  }
  *Disposition = REG_OPENED_EXISTING_KEY;
  // ZwOpenKey reports no disposition, so the value set just before stands when Create is false.
  s = ZwOpenOrCreate(Path, Create, Volatile, &key, Disposition);
  if (!NT_SUCCESS(s)) return s;
  *Out = {key, Path, granted};
  return STATUS_SUCCESS;
}

NTSTATUS DeleteKeyAs(const IO_CALLER& Caller, const std::u16string& Path) {
  ACCESS_MASK granted = 0;
  NTSTATUS s = CheckAccess(KeySecurity(Path), Caller, DELETE, KeyMapping(), &granted);
  if (!NT_SUCCESS(s)) return s;
  HANDLE key = nullptr;
  // Opened without creating, so a missing key gives the open's error instead of being made and
  // deleted again.
  s = ZwOpenOrCreate(Path, false, false, &key, nullptr);
  if (!NT_SUCCESS(s)) return s;
  s = ZwDeleteKey(key);
  ZwClose(key);
  return s;
}

NTSTATUS QueryValue(HANDLE Key, const std::u16string& Name, ULONG* Type, std::vector<uint8_t>* Data) {
  UNICODE_STRING name = UnicodeView(Name);
  std::vector<uint8_t> buffer;
  NTSTATUS s = QueryWhole(
      [&](PVOID B, ULONG L, PULONG R) { return ZwQueryValueKey(Key, &name, KeyValuePartialInformation, B, L, R); },
      &buffer);
  if (!NT_SUCCESS(s)) return s;
  const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
  *Type = info->Type;
  Data->assign(info->Data, info->Data + info->DataLength);
  return STATUS_SUCCESS;
}

NTSTATUS EnumerateKey(HANDLE Key, ULONG Index, std::u16string* Name) {
  std::vector<uint8_t> buffer;
  NTSTATUS s = QueryWhole(
      [&](PVOID B, ULONG L, PULONG R) { return ZwEnumerateKey(Key, Index, KeyBasicInformation, B, L, R); }, &buffer);
  if (!NT_SUCCESS(s)) return s;
  const auto* info = reinterpret_cast<const KEY_BASIC_INFORMATION*>(buffer.data());
  // NameLength counts bytes and the name has no terminator: 8 bytes are 4 characters.
  Name->assign(reinterpret_cast<const char16_t*>(info->Name), info->NameLength / sizeof(WCHAR));
  return STATUS_SUCCESS;
}

NTSTATUS EnumerateValue(HANDLE Key, ULONG Index, std::u16string* Name, ULONG* Type, std::vector<uint8_t>* Data) {
  std::vector<uint8_t> buffer;
  NTSTATUS s = QueryWhole(
      [&](PVOID B, ULONG L, PULONG R) { return ZwEnumerateValueKey(Key, Index, KeyValueFullInformation, B, L, R); },
      &buffer);
  if (!NT_SUCCESS(s)) return s;
  const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer.data());
  Name->assign(reinterpret_cast<const char16_t*>(info->Name), info->NameLength / sizeof(WCHAR));
  *Type = info->Type;
  // DataOffset counts from the start of the record, not from its name, hence the buffer's own
  // address as base.
  Data->assign(buffer.data() + info->DataOffset, buffer.data() + info->DataOffset + info->DataLength);
  return STATUS_SUCCESS;
}

// Takes unsigned bytes so that 0xE9 becomes U+00E9; a signed char would be sign-extended to
// 0xFFE9.
std::u16string WideName(const uint8_t* Bytes, size_t Length) { return std::u16string(Bytes, Bytes + Length); }

std::string NarrowName(const std::u16string& Name) {
  std::string out;
  for (char16_t c : Name) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}
