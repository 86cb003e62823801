// The configuration store: one registry key per settings section under Control\DDM, strings as
// REG_SZ and numbers as 4-byte REG_BINARY values, and the sixteen values of a device section.
#include <stdio.h>
#include <string.h>

#include "edmcore_data.h"

namespace {

const char kRoot[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DDM\\";
const char kDevicePrefix[] = "Device.";
const char kDebugSection[] = "DEBUG";
const char kNotUsed[] = "NOT USED";
const char kRemoved[] = "Removed";
// SectionPath uses this size for both its narrow buffer and the caller's wide one. The root takes
// 55 characters, so a section name from a kNameChars buffer, at most 63, gives 118 and fits.
constexpr ULONG kPathChars = 160;
constexpr ULONG kNameChars = 64;
// The fixed header before Data takes 12 bytes, which leaves 500 bytes of data, or 250 UTF-16
// characters.
constexpr ULONG kValueInfoBytes = 512;
constexpr ULONG kNumberBytes = 4;

// A section's key path, widened; the device's section is "Device.N", none is the root itself.
VOID SectionPath(const char* Section, WCHAR* Path) {
  CHAR narrow[kPathChars];
  snprintf(narrow, sizeof(narrow), "%s%s", kRoot, Section);
  size_t n = strlen(narrow);
  // The root key is named without its closing backslash.
  if (!Section[0] && n) narrow[--n] = 0;
  // The loop runs to n inclusive, so the terminator is copied too. Going through UCHAR keeps a
  // character above 0x7F from being sign-extended into a different wide one.
  for (size_t i = 0; i <= n; i++) Path[i] = (UCHAR)narrow[i];
}

// Section 3 gives "Device.3". A negative section gives an empty name, which SectionPath turns into
// the root key, so root values share the same read and write functions.
VOID DeviceSectionName(LONG Section, CHAR* Name, ULONG Size) {
  if (Section < 0) Name[0] = 0;
  else snprintf(Name, Size, "%s%d", kDevicePrefix, (int)Section);
}

// Returns null on failure; otherwise the caller closes the handle. Reads pass FALSE so that asking
// about a section never creates it. Creation adds the last key of the path only, so the root must
// exist first: see EdmCreateRootKey.
HANDLE OpenSection(const char* Section, BOOLEAN Create) {
  WCHAR path[kPathChars];
  SectionPath(Section, path);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE h = nullptr;
  NTSTATUS s = Create ? ZwCreateKey(&h, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)
                      : ZwOpenKey(&h, KEY_READ, &oa);
  return NT_SUCCESS(s) ? h : nullptr;
}

// Text that doesn't fit is cut to Chars - 1 characters and still terminated. Chars must be at
// least 1.
VOID Widen(const char* From, WCHAR* To, ULONG Chars) {
  ULONG i = 0;
  for (; From[i] && i + 1 < Chars; i++) To[i] = (UCHAR)From[i];
  To[i] = 0;
}

// Reads a value's data into Info; FALSE when the value is missing.
BOOLEAN QueryValue(const char* Section, const char* Key, KEY_VALUE_PARTIAL_INFORMATION* Info, ULONG Size) {
  HANDLE h = OpenSection(Section, FALSE);
  if (!h) return FALSE;
  WCHAR wide[kNameChars];
  Widen(Key, wide, kNameChars);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, wide);
  ULONG got = 0;
  NTSTATUS s = ZwQueryValueKey(h, &name, KeyValuePartialInformation, Info, Size, &got);
  ZwClose(h);
  // A value longer than the buffer is read as far as the buffer holds.
  if (s == STATUS_BUFFER_OVERFLOW) {
    // After an overflow DataLength still gives the value's full length, and callers loop by it. A
    // 600-byte value is cut to 500 here, or they would read past the buffer.
    ULONG room = Size - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    if (Info->DataLength > room) Info->DataLength = room;
    return TRUE;
  }
  return NT_SUCCESS(s);
}

BOOLEAN SetValue(const char* Section, const char* Key, ULONG Type, const void* Data, ULONG Size) {
  HANDLE h = OpenSection(Section, TRUE);
  if (!h) return FALSE;
  WCHAR wide[kNameChars];
  Widen(Key, wide, kNameChars);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, wide);
  NTSTATUS s = ZwSetValueKey(h, &name, 0, Type, (PVOID)Data, Size);
  ZwClose(h);
  return NT_SUCCESS(s);
}

// Returns the length without the terminator. Default applies only when the query fails: a stored
// empty string stays empty. The value's type is not checked, its bytes are simply taken as UTF-16.
ULONG ReadStringIn(const char* Section, const char* Key, const char* Default, char* Buffer, ULONG Size) {
  if (!Buffer || !Size) return 0;
  alignas(8) UCHAR raw[kValueInfoBytes];
  auto* info = (KEY_VALUE_PARTIAL_INFORMATION*)raw;
  ULONG n = 0;
  if (QueryValue(Section, Key, info, sizeof(raw))) {
    ULONG chars = info->DataLength / sizeof(WCHAR);
    for (; n < chars && n + 1 < Size; n++) {
      // Each character is put together from two bytes, low byte first; an odd last byte was
      // already dropped by the division. Stored data need not end in a zero, so the loop is
      // bounded by chars as well.
      WCHAR c = (WCHAR)(info->Data[2 * n] | (info->Data[2 * n + 1] << 8));
      if (!c) break;
      Buffer[n] = c < 0x100 ? (char)c : '?';
    }
  } else {
    for (; Default && Default[n] && n + 1 < Size; n++) Buffer[n] = Default[n];
  }
  Buffer[n] = 0;
  return n;
}

// The wide copy is allocated because Value has no length limit here. The stored size counts the
// terminator: "Removed" takes 16 bytes.
BOOLEAN WriteStringIn(const char* Section, const char* Key, const char* Value) {
  ULONG n = (ULONG)strlen(Value);
  WCHAR* wide = (WCHAR*)EdmAllocate((n + 1) * sizeof(WCHAR));
  if (!wide) return FALSE;
  Widen(Value, wide, n + 1);
  BOOLEAN ok = SetValue(Section, Key, REG_SZ, wide, (n + 1) * sizeof(WCHAR));
  EdmFree(wide);
  return ok;
}

// A number is the first four bytes of the value's data whatever its type; a shorter value
// holds no number and the default applies.
ULONG ReadNumberIn(const char* Section, const char* Key, ULONG Default) {
  alignas(8) UCHAR raw[kValueInfoBytes];
  auto* info = (KEY_VALUE_PARTIAL_INFORMATION*)raw;
  // Because the type is ignored, a REG_SZ "1" is long enough too: its bytes 31 00 00 00 read as
  // 49, not 1.
  if (!QueryValue(Section, Key, info, sizeof(raw)) || info->DataLength < kNumberBytes) return Default;
  ULONG v;
  RtlCopyMemory(&v, info->Data, sizeof(v));
  return v;
}

}  // namespace

// Creates the root key and any key above it that a fresh registry lacks.
NTSTATUS EdmCreateRootKey() {
  WCHAR path[kPathChars];
  SectionPath("", path);
  NTSTATUS s = STATUS_UNSUCCESSFUL;
  // Starts at 1 to skip the leading backslash, then cuts the path at each separator in turn:
  // \Registry, \Registry\Machine and so on down to DDM. Keys that exist are merely opened.
  for (ULONG i = 1;; i++) {
    if (path[i] != u'\\' && path[i] != 0) continue;
    WCHAR saved = path[i];
    path[i] = 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE h = nullptr;
    // A failure on an upper level doesn't end the loop. Each pass overwrites s, so the caller gets
    // the status of the root key itself.
    s = ZwCreateKey(&h, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (NT_SUCCESS(s)) ZwClose(h);
    // The separator goes back before the next pass, which needs the longer path; a saved zero
    // means the whole path has been handled.
    path[i] = saved;
    if (!saved) break;
  }
  return s;
}

ULONG EdmReadString(LONG Section, const char* Key, const char* Default, char* Buffer, ULONG Size) {
  CHAR name[kNameChars];
  DeviceSectionName(Section, name, sizeof(name));
  return ReadStringIn(name, Key, Default, Buffer, Size);
}

BOOLEAN EdmWriteString(LONG Section, const char* Key, const char* Value) {
  CHAR name[kNameChars];
  DeviceSectionName(Section, name, sizeof(name));
  return WriteStringIn(name, Key, Value);
}

ULONG EdmReadNumber(LONG Section, const char* Key, ULONG Default) {
  CHAR name[kNameChars];
  DeviceSectionName(Section, name, sizeof(name));
  return ReadNumberIn(name, Key, Default);
}

BOOLEAN EdmWriteNumber(LONG Section, const char* Key, ULONG Value) {
  CHAR name[kNameChars];
  DeviceSectionName(Section, name, sizeof(name));
  return SetValue(name, Key, REG_BINARY, &Value, sizeof(Value));
}

BOOLEAN EdmReadDebugWindow() {
  CHAR text[16];
  ReadStringIn(kDebugSection, "Window", "0", text, sizeof(text));
  ULONG v = 0;
  // Only leading digits count: "1x" gives 1, while "x1" gives 0 and so FALSE.
  for (const char* p = text; *p >= '0' && *p <= '9'; p++) v = v * 10 + (ULONG)(*p - '0');
  return v != 0;
}

// A missing key or MakeName reads as the default and so counts as free. Removed is kept apart from
// free because EdmFullScan stops at the first free section: with 0 in use, 1 removed and 2 in use,
// it still reaches 2.
ULONG EdmSectionState(LONG Section) {
  if (Section < 0) return EDM_SECTION_FREE;
  CHAR make[16];
  EdmReadString(Section, "MakeName", kNotUsed, make, sizeof(make));
  if (!strcmp(make, kNotUsed)) return EDM_SECTION_FREE;
  return strcmp(make, kRemoved) ? EDM_SECTION_IN_USE : EDM_SECTION_REMOVED;
}

// The key and its other values stay; MakeName alone marks the section, and EdmWriteSection may
// then reuse it. A negative number is refused, since it would mark the root key.
BOOLEAN EdmMarkSectionRemoved(LONG Section) {
  if (Section < 0) return FALSE;
  CHAR name[kNameChars];
  DeviceSectionName(Section, name, sizeof(name));
  BOOLEAN ok = WriteStringIn(name, "", "");
  // The write stands before "&& ok" so that it is made even when the first one failed.
  return WriteStringIn(name, "MakeName", kRemoved) && ok;
}

// The fields set to all ones keep that value when a stored section lacks theirs; the rest start at
// zero.
VOID EdmBlankConfig(DRIVER_CONFIG* c) {
  RtlZeroMemory(c, sizeof(*c));
  c->HostAdapter = 0xFFFF;
  c->ScsiPath = 0xFFFF;
  c->Irq = 0xFF;
  c->Dma = 0xFF;
  c->Reserved22 = 0xFF;
}

namespace {

// The sixteen values of a device section and the configuration bytes each mirrors.
enum class Field { Make, Model, Byte, Word, Long, Writable, MediaAtBoot };
// Offset counts bytes from the start of DRIVER_CONFIG. The Writable and MediaAtBoot kinds don't
// use it, as their values live in the device record.
struct SectionValue {
  const char* Key;
  Field Kind;
  ULONG Offset;
};
// Both the writing and the reading of a section go through this table, so an entry changed here
// changes both. The keys are the names in the registry: values stored under an old spelling would
// no longer be found.
const SectionValue kSectionValues[] = {
    {"MakeName", Field::Make, offsetof(DRIVER_CONFIG, Vendor)},
    {"ModelName", Field::Model, offsetof(DRIVER_CONFIG, Product)},
    {"Device Type", Field::Byte, offsetof(DRIVER_CONFIG, InterfaceKind)},
    {"Tape Card", Field::Word, offsetof(DRIVER_CONFIG, HostAdapter)},
    {"Addr", Field::Byte, offsetof(DRIVER_CONFIG, TargetId)},
    {"IO Port", Field::Word, offsetof(DRIVER_CONFIG, ScsiPath)},
    {"IRQ", Field::Byte, offsetof(DRIVER_CONFIG, Irq)},
    {"DMA", Field::Byte, offsetof(DRIVER_CONFIG, Dma)},
    {"Prefered Rate", Field::Word, offsetof(DRIVER_CONFIG, MaxRate)},
    {"Drive Mode", Field::Byte, offsetof(DRIVER_CONFIG, Removable)},
    {"Port Delay", Field::Byte, offsetof(DRIVER_CONFIG, Vendor) - 1},
    {"ROM version", Field::Long, offsetof(DRIVER_CONFIG, Revision)},
    {"Setting Flags", Field::Byte, offsetof(DRIVER_CONFIG, Flags)},
    {"Peripheral type", Field::Byte, offsetof(DRIVER_CONFIG, DeviceClass)},
    {"Writable Device", Field::Writable, 0},
    {"MediaAtBootup", Field::MediaAtBoot, 0},
};
constexpr ULONG kMakeChars = 8;
constexpr ULONG kModelChars = 16;

// Words are built low byte first, so 34 12 gives 0x1234, and byte access needs no alignment. Text
// and device-record kinds give 0.
ULONG ReadField(const DRIVER_CONFIG* c, const SectionValue& v) {
  const UCHAR* b = (const UCHAR*)c + v.Offset;
  ULONG x = 0;
  switch (v.Kind) {
    case Field::Byte: x = b[0]; break;
    case Field::Word: x = (ULONG)(b[0] | (b[1] << 8)); break;
    case Field::Long: RtlCopyMemory(&x, b, 4); break;
    default: break;
  }
  return x;
}

// The reverse of ReadField. Bits beyond the field's width are dropped: 0x1FF written to a byte
// leaves 0xFF.
VOID WriteField(DRIVER_CONFIG* c, const SectionValue& v, ULONG x) {
  UCHAR* b = (UCHAR*)c + v.Offset;
  switch (v.Kind) {
    case Field::Byte: b[0] = (UCHAR)x; break;
    case Field::Word: b[0] = (UCHAR)x; b[1] = (UCHAR)(x >> 8); break;
    case Field::Long: RtlCopyMemory(b, &x, 4); break;
    default: break;
  }
}

}  // namespace

// A device without a section (or with a removed one) takes the lowest section that is not in
// use; then every value is written from its configuration and flags.
BOOLEAN EdmWriteSection(edmDevice* d) {
  // A negative section counts as free, so a new device comes here too. With 0 in use, 1 removed
  // and 2 in use it takes 1. Filling the lowest place leaves no gap at which EdmFullScan would
  // stop early.
  if (EdmSectionState(d->Section) != EDM_SECTION_IN_USE) {
    LONG n = 0;
    while (EdmSectionState(n) == EDM_SECTION_IN_USE) n++;
    d->Section = n;
  }
  const DRIVER_CONFIG* c = &d->Block.Config;
  BOOLEAN ok = TRUE;
  for (const SectionValue& v : kSectionValues) {
    switch (v.Kind) {
      case Field::Make:
      case Field::Model: {
        // Zeroed and one longer than the longest name, so the text is terminated even when the
        // configuration's name fills all its characters.
        CHAR text[kModelChars + 1] = {};
        ULONG limit = v.Kind == Field::Make ? kMakeChars : kModelChars;
        const char* from = (const char*)c + v.Offset;
        for (ULONG i = 0; i < limit && from[i]; i++) text[i] = from[i];
        // A failed write doesn't stop the others; it only makes the final result FALSE.
        ok = EdmWriteString(d->Section, v.Key, text) && ok;
        break;
      }
      case Field::Writable: ok = EdmWriteNumber(d->Section, v.Key, d->Writable) && ok; break;
      case Field::MediaAtBoot: ok = EdmWriteNumber(d->Section, v.Key, d->MediaAtBoot) && ok; break;
      default: ok = EdmWriteNumber(d->Section, v.Key, ReadField(c, v)) && ok; break;
    }
  }
  return ok;
}

VOID EdmConfigFromSection(LONG Section, DRIVER_CONFIG* c) {
  EdmBlankConfig(c);
  for (const SectionValue& v : kSectionValues) {
    switch (v.Kind) {
      case Field::Make:
        // The size counts the terminator, so up to eight characters are taken. "NOT USED" is
        // exactly eight and arrives whole.
        EdmReadString(Section, v.Key, kNotUsed, c->Vendor, kMakeChars + 1);
        break;
      case Field::Model:
        EdmReadString(Section, v.Key, kNotUsed, c->Product, kModelChars + 1);
        break;
      case Field::Writable:
      // These two aren't part of the configuration; EdmProbeDevice sets them on the device record.
      case Field::MediaAtBoot: break;
      // The field's present content serves as the default, so a missing or too short value leaves
      // the blank one: without "IRQ", Irq stays 0xFF.
      default: WriteField(c, v, EdmReadNumber(Section, v.Key, ReadField(c, v))); break;
    }
  }
}
