/*
 * Wraps the Zw registry calls in an object that owns one key handle. Open and Create produce it
 * and the destructor closes the handle. The typed readers get bytes and type from Raw and check
 * the type themselves, while the setters go through SetRaw. Status codes stop here: callers see
 * nullopt or an empty list for a failed read and false for a failed write.
 */
#include "boot/registry_key.h"

UNICODE_STRING UnicodeView(const std::u16string& s) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(s.c_str());
  // Length counts bytes without the terminator, so "Run" gives 6. The field has 16 bits, which
  // limits a name to 32,767 characters.
  u.Length = static_cast<USHORT>(s.size() * sizeof(WCHAR));
  u.MaximumLength = u.Length;
  return u;
}

namespace {

NTSTATUS OpenOrCreate(const std::u16string& path, bool create, HANDLE* out) {
  UNICODE_STRING name = UnicodeView(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  NTSTATUS s = create ? ZwCreateKey(out, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)
                      : ZwOpenKey(out, KEY_ALL_ACCESS, &attributes);
  // Open and Create test the handle and not the status, so null has to mean failure.
  if (!NT_SUCCESS(s)) *out = nullptr;
  return s;
}

}  // namespace

RegistryKey::~RegistryKey() {
  // An object that was moved from holds null, so each handle is closed once.
  if (handle_) ZwClose(handle_);
}

std::optional<RegistryKey> RegistryKey::Open(const std::u16string& path) {
  HANDLE h = nullptr;
  OpenOrCreate(path, false, &h);
  if (!h) return std::nullopt;
  return RegistryKey(h);
}

// Creates the missing keys along the path one level at a time, as the registry creates a key
// only below an existing parent.
std::optional<RegistryKey> RegistryKey::Create(const std::u16string& path) {
  HANDLE h = nullptr;
  size_t next = path.find(u'\\', 1);
  while (next != std::u16string::npos) {
    std::u16string prefix = path.substr(0, next);
    // "\Registry" has 9 characters and is passed over; "\Registry\Machine" has 17 and is the first
    // level handled.
    if (prefix.size() > 10) {  // past "\Registry\"
      // Creating a level that already exists opens it. The status is not looked at here; the call
      // for the full path decides the result.
      OpenOrCreate(prefix, true, &h);
      if (h) ZwClose(h);
    }
    next = path.find(u'\\', next + 1);
  }
  OpenOrCreate(path, true, &h);
  if (!h) return std::nullopt;
  return RegistryKey(h);
}

// Starts with 256 bytes and grows to the size the call asks for. It tries four times at most, as
// the value may change between two calls.
std::optional<std::vector<UCHAR>> RegistryKey::Raw(const std::u16string& name, ULONG* type) const {
  UNICODE_STRING n = UnicodeView(name);
  std::vector<UCHAR> buffer(256);
  for (int tries = 0; tries < 4; ++tries) {
    ULONG needed = 0;
    NTSTATUS s = ZwQueryValueKey(handle_, &n, KeyValuePartialInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &needed);
    if (s == STATUS_BUFFER_OVERFLOW || s == STATUS_BUFFER_TOO_SMALL) {
      // A size that already fits would bring no progress, and more than 16 MiB is refused.
      if (needed <= buffer.size() || needed > (1u << 24)) return std::nullopt;
      buffer.resize(needed);
      continue;
    }
    if (!NT_SUCCESS(s)) return std::nullopt;
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    *type = info->Type;
    return std::vector<UCHAR>(info->Data, info->Data + info->DataLength);
  }
  return std::nullopt;
}

std::optional<ULONG> RegistryKey::Dword(const std::u16string& name) const {
  ULONG type = 0;
  auto raw = Raw(name, &type);
  if (!raw || type != REG_DWORD || raw->size() != 4) return std::nullopt;
  // The bytes are little-endian: 01 02 00 00 gives 0x0201, which is 513.
  return static_cast<ULONG>((*raw)[0] | (*raw)[1] << 8 | (*raw)[2] << 16 | (ULONG)(*raw)[3] << 24);
}

// Cuts at each zero and stops at the first empty string, so a 0 b 0 0 gives "a" and "b". A last
// string without a terminator is kept, and an odd byte at the end is ignored.
static std::vector<std::u16string> SplitStrings(const std::vector<UCHAR>& raw) {
  std::vector<std::u16string> out;
  std::u16string current;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    char16_t c = static_cast<char16_t>(raw[i] | raw[i + 1] << 8);
    if (c == 0) {
      if (current.empty()) break;
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::optional<std::u16string> RegistryKey::String(const std::u16string& name) const {
  ULONG type = 0;
  auto raw = Raw(name, &type);
  if (!raw || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  auto parts = SplitStrings(*raw);
  // A value with no text gives an empty string; nullopt is kept for a value that is missing or of
  // another type.
  return parts.empty() ? std::u16string() : parts[0];
}

// Ends at the first empty string, so a list that may hold empty ones has to be read with
// StringList.
std::vector<std::u16string> RegistryKey::MultiString(const std::u16string& name) const {
  ULONG type = 0;
  auto raw = Raw(name, &type);
  if (!raw || type != REG_MULTI_SZ) return {};
  return SplitStrings(*raw);
}

// Each zero ends a string, even an empty one: a 0 0 b 0 0 reads as "a", "", "b" and one more empty
// string, which is dropped at the end.
std::vector<std::u16string> RegistryKey::StringList(const std::u16string& name) const {
  ULONG type = 0;
  auto raw = Raw(name, &type);
  std::vector<std::u16string> out;
  if (!raw || type != REG_MULTI_SZ) return out;
  std::u16string current;
  bool ended = true;  // the last string read has its terminator
  for (size_t i = 0; i + 1 < raw->size(); i += 2) {
    const char16_t c = static_cast<char16_t>((*raw)[i] | (*raw)[i + 1] << 8);
    if (c != 0) {
      current += c;
      ended = false;
      continue;
    }
    out.push_back(current);
    current.clear();
    ended = true;
  }
  if (!ended) out.push_back(current);
  // The list's own terminator reads as one empty string at its end.
  if (!out.empty() && out.back().empty() && ended) out.pop_back();
  return out;
}

bool RegistryKey::DeleteValue(const std::u16string& name) {
  UNICODE_STRING n = UnicodeView(name);
  return NT_SUCCESS(ZwDeleteValueKey(handle_, &n));
}

// Asks for index 0, 1, 2 and so on until a call fails, which is how the end of the list shows.
std::vector<std::u16string> RegistryKey::SubkeyNames() const {
  std::vector<std::u16string> names;
  std::vector<UCHAR> buffer(1024);
  for (ULONG i = 0;; ++i) {
    ULONG needed = 0;
    NTSTATUS s = ZwEnumerateKey(handle_, i, KeyBasicInformation, buffer.data(),
                                static_cast<ULONG>(buffer.size()), &needed);
    if (!NT_SUCCESS(s)) break;
    auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer.data());
    // NameLength is in bytes and the name has no terminator, so the length must be given.
    names.emplace_back(info->Name, info->NameLength / sizeof(WCHAR));
  }
  return names;
}

std::vector<std::u16string> RegistryKey::ValueNames() const {
  std::vector<std::u16string> names;
  std::vector<UCHAR> buffer(1024);
  for (ULONG i = 0;; ++i) {
    ULONG needed = 0;
    NTSTATUS s = ZwEnumerateValueKey(handle_, i, KeyValueBasicInformation, buffer.data(),
                                     static_cast<ULONG>(buffer.size()), &needed);
    if (!NT_SUCCESS(s)) break;
    auto* info = reinterpret_cast<KEY_VALUE_BASIC_INFORMATION*>(buffer.data());
    names.emplace_back(info->Name, info->NameLength / sizeof(WCHAR));
  }
  return names;
}

bool RegistryKey::SetRaw(const std::u16string& name, ULONG type, const void* data, ULONG size) {
  UNICODE_STRING n = UnicodeView(name);
  return NT_SUCCESS(ZwSetValueKey(handle_, &n, 0, type, const_cast<void*>(data), size));
}

bool RegistryKey::SetDword(const std::u16string& name, ULONG value) {
  return SetRaw(name, REG_DWORD, &value, sizeof(value));
}

bool RegistryKey::SetString(const std::u16string& name, const std::u16string& value, ULONG type) {
  // The terminator is stored too: "abc" takes 8 bytes.
  return SetRaw(name, type, value.c_str(), static_cast<ULONG>((value.size() + 1) * sizeof(WCHAR)));
}

// Each string gets its zero and the list one more: "a" and "b" become a 0 b 0 0, 10 bytes. An
// empty list is a single zero.
bool RegistryKey::SetMultiString(const std::u16string& name, const std::vector<std::u16string>& values) {
  std::u16string all;
  for (const auto& v : values) {
    all += v;
    all += u'\0';
  }
  all += u'\0';
  return SetRaw(name, REG_MULTI_SZ, all.data(), static_cast<ULONG>(all.size() * sizeof(WCHAR)));
}
