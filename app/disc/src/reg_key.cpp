/*
 * Reads and writes registry values below a root and a base path, keeping numbers and flags as text
 * unless native DWORDs are switched on. The typed setters and getters fill one shared set of
 * pending fields (name, full path, type, buffer, size), and a single write or read routine then
 * acts on them and leaves its outcome in LastResult_. A text read can store the caller's present
 * value as the default when the value is missing. Enumeration keeps a key open and an index
 * running between calls. Because of this shared state, an object can serve only one call at a
 * time.
 */
#include "disc/reg_key.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace disc {
namespace {

constexpr DWORD kStandardTextSize = 120;
constexpr DWORD kEnumNameSize = 120;
constexpr DWORD kEnumClassSize = 120;

// The attribute lets the compiler check the arguments against the format. Text beyond 511
// characters is cut off.
std::string Printed(const char* Format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* Format, ...) {
  char text[512];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  return text;
}

// "%.4lf" for a precision of 4.
std::string FixedPointText(double Value, DWORD Precision) {
  const std::string format = Printed("%%.%ldlf", static_cast<long>(Precision));
  char text[512];
  std::snprintf(text, sizeof text, format.c_str(), Value);
  return text;
}

}  // namespace

RegKey::~RegKey() { Close(); }

// A MaxTextSize_ of 0 means that no size was chosen, and 120 bytes are used.
DWORD RegKey::TextBufferSize() const { return MaxTextSize_ ? MaxTextSize_ : kStandardTextSize; }

LONG RegKey::Write(const std::string& SubKey, const std::string& Name, DWORD Type, const void* Data, DWORD Size) {
  ValueName_ = Name;
  FullSubKey_ = BasePath_ + SubKey;
  PendingType_ = Type;
  // Only the pointer is kept, so the data has to live until WriteValue() returns. The const is
  // cast away because reads use the same field for a buffer they fill; a write only reads through
  // it.
  PendingData_ = const_cast<void*>(Data);
  PendingSize_ = Size;
  return WriteValue();
}

LONG RegKey::WriteText(const std::string& SubKey, const std::string& Name, const std::string& Text) {
  // Copied into the object so that the pending pointer stays valid during the write. The size
  // counts the terminating zero, so an empty text is 1 byte long and passes the check for a size
  // of 0.
  ValueText_ = Text;
  return Write(SubKey, Name, REG_SZ, ValueText_.c_str(), static_cast<DWORD>(ValueText_.size() + 1));
}

LONG RegKey::SetBinary(const std::string& SubKey, const std::string& Name, const void* Data, DWORD Size) {
  return Write(SubKey, Name, REG_BINARY, Data, Size);
}

LONG RegKey::SetDouble(const std::string& SubKey, const std::string& Name, double Value) {
  return WriteText(SubKey, Name, FixedPointText(Value, Precision_));
}

LONG RegKey::SetFloat(const std::string& SubKey, const std::string& Name, float Value) {
  const std::string format = Printed("%%.%ldf", static_cast<long>(Precision_));
  char text[512];
  std::snprintf(text, sizeof text, format.c_str(), static_cast<double>(Value));
  return WriteText(SubKey, Name, text);
}

// Stored as "TRUE" or "FALSE" in word mode, otherwise as "1" or "0".
LONG RegKey::SetBool(const std::string& SubKey, const std::string& Name, bool Value) {
  return WriteText(SubKey, Name, BoolAsWords_ ? (Value ? "TRUE" : "FALSE") : Printed("%ld", Value ? 1L : 0L));
}

LONG RegKey::SetDWORD(const std::string& SubKey, const std::string& Name, DWORD Value) {
  if (NativeDword_) {
    // ValueText_ serves here as storage for the 4 raw bytes, not as readable text.
    ValueText_.assign(reinterpret_cast<const char*>(&Value), sizeof Value);
    return Write(SubKey, Name, REG_DWORD, ValueText_.data(), sizeof Value);
  }
  return WriteText(SubKey, Name, Printed("%lu", static_cast<unsigned long>(Value)));
}

LONG RegKey::SetString(const std::string& SubKey, const std::string& Name, const std::string& Text) {
  return WriteText(SubKey, Name, Text);
}

// Expects the pending fields to be filled. A missing name, size or data pointer is refused with
// its own code before the registry is touched.
LONG RegKey::WriteValue() {
  KeyCreated_ = false;
  if (ValueName_.empty()) return LastResult_ = kRegNoValueName;
  if (PendingSize_ == 0) return LastResult_ = kRegNoDataSize;
  if (!PendingData_) return LastResult_ = kRegNoData;
  HKEY key = nullptr;
  if (CreateMissingKeys_) {
    char noClass[] = "";
    LastResult_ = RegCreateKeyExA(Root_, FullSubKey_.c_str(), 0, noClass, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  &Disposition_);
    // The create call also opens a key that exists already; only the disposition tells the two
    // apart.
    KeyCreated_ = LastResult_ == ERROR_SUCCESS && Disposition_ == REG_CREATED_NEW_KEY;
  } else {
    LastResult_ = RegOpenKeyExA(Root_, FullSubKey_.c_str(), 0, KEY_ALL_ACCESS, &key);
  }
  if (LastResult_ != ERROR_SUCCESS) return LastResult_;
  LastResult_ = RegSetValueExA(key, ValueName_.c_str(), 0, PendingType_, static_cast<const BYTE*>(PendingData_),
                               PendingSize_);
  const LONG closed = RegCloseKey(key);
  // A failed close is reported only when the write succeeded, so it never hides the write's own
  // error.
  if (LastResult_ == ERROR_SUCCESS) LastResult_ = closed;
  return LastResult_;
}

// PendingSize_ goes in as the room in the buffer and comes out as the size of the value. Type and
// size change only after a successful query or when a default is written.
LONG RegKey::ReadValue() {
  ValueDefaulted_ = false;
  HKEY key = nullptr;
  LastResult_ = RegOpenKeyExA(Root_, FullSubKey_.c_str(), 0, KEY_READ, &key);
  // With CreateMissingKeys_ set, a failed open goes on to the default below, since writing it can
  // create the key.
  if (LastResult_ != ERROR_SUCCESS && !CreateMissingKeys_) return LastResult_;
  if (LastResult_ == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = PendingSize_;
    LastResult_ = RegQueryValueExA(key, ValueName_.c_str(), nullptr, &type, static_cast<BYTE*>(PendingData_), &size);
    if (LastResult_ == ERROR_SUCCESS) {
      PendingType_ = type;
      PendingSize_ = size;
    }
    RegCloseKey(key);
  }
  // Only a value that is not there takes the default: one that is there but did not fit the
  // buffer is the user's and stays.
  const bool missing = LastResult_ == ERROR_FILE_NOT_FOUND || LastResult_ == ERROR_PATH_NOT_FOUND;
  if (missing && WriteDefault_ && !DefaultText_.empty()) {
    // Saved first, because the write below uses the same pending fields and points them at the
    // default text.
    void* buffer = PendingData_;
    const DWORD room = PendingSize_;
    PendingType_ = REG_SZ;
    PendingData_ = DefaultText_.data();
    PendingSize_ = static_cast<DWORD>(DefaultText_.size() + 1);
    // WriteValue() replaces LastResult_, so a default that was stored turns the missing value into
    // a success. It is copied to the caller's buffer only if it fits with its terminating zero.
    if (WriteValue() == ERROR_SUCCESS && buffer && room >= PendingSize_) {
      std::memcpy(buffer, DefaultText_.c_str(), PendingSize_);
      ValueDefaulted_ = true;
    }
  }
  return LastResult_;
}

bool RegKey::ReadText(const std::string& SubKey, const std::string& Name, const std::string& Default) {
  ValueName_ = Name;
  FullSubKey_ = BasePath_ + SubKey;
  DefaultText_ = WriteDefault_ ? Default : std::string();
  // One zero byte more than the query is told of, since the registry may hold text without a
  // terminating zero.
  std::vector<char> buffer(TextBufferSize() + 1, '\0');
  PendingType_ = REG_SZ;
  PendingData_ = buffer.data();
  PendingSize_ = TextBufferSize();
  ReadValue();
  // The buffer ends with this function, so the pointer to it must not stay behind in the object.
  PendingData_ = nullptr;
  if (LastResult_ != ERROR_SUCCESS && !ValueDefaulted_) return false;
  // The bytes 0A 00 00 00 of a REG_DWORD become the text "10", so the number getters can parse it
  // like any other text.
  if (!ValueDefaulted_ && PendingType_ == REG_DWORD && PendingSize_ == sizeof(DWORD)) {
    // Another program may keep the number as a number.
    DWORD number;
    std::memcpy(&number, buffer.data(), sizeof number);
    ValueText_ = Printed("%lu", static_cast<unsigned long>(number));
    return true;
  }
  ValueText_.assign(buffer.data(), strnlen(buffer.data(), PendingSize_));
  return true;
}

LONG RegKey::GetBinary(const std::string& SubKey, const std::string& Name, void* Buffer, DWORD* Size) {
  ValueName_ = Name;
  FullSubKey_ = BasePath_ + SubKey;
  // An empty default keeps ReadValue() from writing one. *Size is the room on entry and the size
  // read on return; after a failure it is left as it was.
  DefaultText_.clear();
  PendingType_ = REG_BINARY;
  PendingData_ = Buffer;
  PendingSize_ = Size ? *Size : 0;
  ReadValue();
  if (LastResult_ == ERROR_SUCCESS && Size) *Size = PendingSize_;
  PendingData_ = nullptr;
  return LastResult_;
}

LONG RegKey::GetDouble(const std::string& SubKey, const std::string& Name, double* Value) {
  // *Value has to be set before the call, as it is also the default that may be written. It stays
  // as it was if the read fails or the text is not a number.
  if (ReadText(SubKey, Name, FixedPointText(*Value, Precision_))) std::sscanf(ValueText_.c_str(), "%lf", Value);
  return LastResult_;
}

LONG RegKey::GetFloat(const std::string& SubKey, const std::string& Name, float* Value) {
  const std::string format = Printed("%%.%ldf", static_cast<long>(Precision_));
  char text[512];
  std::snprintf(text, sizeof text, format.c_str(), static_cast<double>(*Value));
  if (ReadText(SubKey, Name, text)) std::sscanf(ValueText_.c_str(), "%f", Value);
  return LastResult_;
}

LONG RegKey::GetBool(const std::string& SubKey, const std::string& Name, bool* Value) {
  const std::string fallback = BoolAsWords_ ? (*Value ? "TRUE" : "FALSE") : Printed("%ld", *Value ? 1L : 0L);
  if (!ReadText(SubKey, Name, fallback)) return LastResult_;
  // In word mode "true" in either case and "1" are true, and all other text is false. In number
  // mode, text that does not parse, such as "TRUE", leaves *Value unchanged.
  if (BoolAsWords_) {
    *Value = strcasecmp(ValueText_.c_str(), "TRUE") == 0 || ValueText_ == "1";
  } else {
    long number = 0;
    if (std::sscanf(ValueText_.c_str(), "%ld", &number) == 1) *Value = number != 0;
  }
  return LastResult_;
}

LONG RegKey::GetDWORD(const std::string& SubKey, const std::string& Name, DWORD* Value) {
  if (NativeDword_) {
    const bool writeDefault = WriteDefault_, createMissing = CreateMissingKeys_;
    // Switched off for this one read, so that a missing key ends it at once and nothing is
    // written; both settings are put back afterwards.
    WriteDefault_ = CreateMissingKeys_ = false;
    DWORD number = 0, size = sizeof number;
    GetBinary(SubKey, Name, &number, &size);
    WriteDefault_ = writeDefault;
    CreateMissingKeys_ = createMissing;
    if (LastResult_ == ERROR_SUCCESS && size == sizeof number) *Value = number;
    return LastResult_;
  }
  unsigned long number = 0;
  if (ReadText(SubKey, Name, Printed("%lu", static_cast<unsigned long>(*Value))) &&
      std::sscanf(ValueText_.c_str(), "%lu", &number) == 1)
    *Value = static_cast<DWORD>(number);
  return LastResult_;
}

LONG RegKey::GetString(const std::string& SubKey, const std::string& Name, std::string* Text) {
  if (ReadText(SubKey, Name, *Text)) *Text = ValueText_;
  return LastResult_;
}

LONG RegKey::EnumAt() {
  char name[kEnumNameSize] = {};
  char className[kEnumClassSize] = {};
  DWORD nameSize = sizeof name, classSize = sizeof className;
  // The index moves on with each call, whatever the result, so the next call asks for the
  // following subkey. The end of the list arrives as an error code from the registry.
  LastResult_ = RegEnumKeyExA(OpenKey_, EnumIndex_++, name, &nameSize, nullptr, className, &classSize, &LastWriteTime_);
  if (LastResult_ == ERROR_SUCCESS) {
    SubKeyName_.assign(name, strnlen(name, sizeof name));
    ClassName_.assign(className, strnlen(className, sizeof className));
  }
  return LastResult_;
}

// Opens the key and delivers its first subkey in the same call; NextSubKey() then continues from
// the second. The Close() at the start drops an earlier enumeration and sets the index back to 0.
LONG RegKey::EnumSubKeys(const std::string& SubKey) {
  Close();
  FullSubKey_ = BasePath_ + SubKey;
  LastResult_ = RegOpenKeyExA(Root_, FullSubKey_.c_str(), 0, KEY_ALL_ACCESS, &OpenKey_);
  if (LastResult_ != ERROR_SUCCESS) {
    OpenKey_ = nullptr;
    return LastResult_;
  }
  EnumOpen_ = true;
  return EnumAt();
}

LONG RegKey::NextSubKey() {
  if (!EnumOpen_) return LastResult_ = ERROR_INVALID_HANDLE;
  return EnumAt();
}

// May be called with nothing open and then returns success. LastResult_ is not touched, so closing
// does not hide an earlier error.
LONG RegKey::Close() {
  LONG closed = ERROR_SUCCESS;
  if (OpenKey_) closed = RegCloseKey(OpenKey_);
  OpenKey_ = nullptr;
  EnumOpen_ = false;
  EnumIndex_ = 0;
  return closed;
}

// Deletes from the bottom up, because RegDeleteKeyA refuses a key that still has subkeys: for A
// with A\B and A\B\C the order is C, B, A. Each level enumerates through an object of its own.
LONG RegKey::DeleteKeyTree(const std::string& SubKey) {
  RegKey children;
  children.SetRoot(Root_);
  children.SetBasePath(BasePath_);
  // Always the first child, until none is left; a child that will not go ends the delete, or
  // the enumeration would find it first again for ever.
  while (children.EnumSubKeys(SubKey) == ERROR_SUCCESS) {
    const std::string child = SubKey + "\\" + children.SubKeyName();
    // The name has been copied, so the parent need not stay open while the child's tree is
    // deleted.
    children.Close();
    // The nested call runs on this same object, so LastResult_ already holds the error that
    // stopped it.
    if (DeleteKeyTree(child) != ERROR_SUCCESS) return LastResult_;
  }
  children.Close();
  return LastResult_ = RegDeleteKeyA(Root_, (BasePath_ + SubKey).c_str());
}

// Works on a key of its own and leaves the pending fields and a running enumeration alone. A key
// that does not exist is not created; the open's error is returned.
LONG RegKey::DeleteValue(const std::string& SubKey, const std::string& Name) {
  HKEY key = nullptr;
  LastResult_ = RegOpenKeyExA(Root_, (BasePath_ + SubKey).c_str(), 0, KEY_ALL_ACCESS, &key);
  if (LastResult_ != ERROR_SUCCESS) return LastResult_;
  LastResult_ = RegDeleteValueA(key, Name.c_str());
  RegCloseKey(key);
  return LastResult_;
}

}  // namespace disc
