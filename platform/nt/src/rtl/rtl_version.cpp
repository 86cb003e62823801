// The system version the machine reports, read from its registry.
#include <nt/rtl.h>
#include <nt/zw.h>

#include <cstring>

namespace {

// Reads a REG_SZ value into Out (chars, NUL-terminated); false when absent or not a string.
bool ReadString(HANDLE Key, PCWSTR Name, WCHAR* Out, ULONG OutChars) {
  // Holds a value of up to 256 data bytes, 128 characters with any stored terminator. A longer one
  // makes the query fail and so reads as absent. The alignment lets the bytes be read through the
  // structure pointer below.
  alignas(8) UCHAR buffer[offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 256];
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Name);
  ULONG got = 0;
  if (!NT_SUCCESS(ZwQueryValueKey(Key, &name, KeyValuePartialInformation, buffer, sizeof buffer,
                                  &got)))
    return false;
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  if (info->Type != REG_SZ) return false;
  ULONG chars = info->DataLength / sizeof(WCHAR);
  // DataLength may or may not count a terminator, so one is added below and needs a free place:
  // with OutChars 32, a value of 40 characters is cut to 31.
  if (chars >= OutChars) chars = OutChars - 1;
  std::memcpy(Out, info->Data, chars * sizeof(WCHAR));
  Out[chars] = 0;
  return true;
}

// Reads decimal digits up to the first other character and leaves End (may be null) there. Without
// a leading digit the result is 0 and End equals s; a number too large for ULONG wraps.
ULONG ParseNumber(const WCHAR* s, const WCHAR** End) {
  ULONG v = 0;
  while (*s >= u'0' && *s <= u'9') v = v * 10 + (*s++ - u'0');
  if (End) *End = s;
  return v;
}

}  // namespace

NTKERNELAPI NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW VersionInformation) {
  // The caller sets the size before the call; it alone tells which of the two structures the
  // pointer leads to.
  ULONG size = VersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW))
    return STATUS_INVALID_PARAMETER;
  // These stand whenever the key or a usable value is lacking.
  ULONG major = 5, minor = 1, build = 2600;
  WCHAR csd[128] = {};
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key;
  if (NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa))) {
    WCHAR text[32];
    if (ReadString(key, u"CurrentVersion", text, 32)) {
      const WCHAR* dot;
      ULONG a = ParseNumber(text, &dot);
      // Major and minor change together or not at all: "5.2" gives 5 and 2, while "6" or "6."
      // leaves both defaults.
      if (*dot == u'.' && dot[1] >= u'0' && dot[1] <= u'9') {
        major = a;
        minor = ParseNumber(dot + 1, nullptr);
      }
    }
    if (ReadString(key, u"CurrentBuildNumber", text, 32) && text[0] >= u'0' && text[0] <= u'9')
      build = ParseNumber(text, nullptr);
    // The result can be ignored, since a failed read leaves csd all zeros, an empty string.
    ReadString(key, u"CSDVersion", csd, 128);
    ZwClose(key);
  }
  VersionInformation->dwMajorVersion = major;
  VersionInformation->dwMinorVersion = minor;
  VersionInformation->dwBuildNumber = build;
  VersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memcpy(VersionInformation->szCSDVersion, csd, sizeof csd);
  if (size == sizeof(RTL_OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(VersionInformation);
    const WCHAR* p = csd;
    while (*p && (*p < u'0' || *p > u'9')) ++p;  // "Service Pack 2" -> 2
    // With no digit in the text, p stops at the terminator and the service pack is 0.
    ex->wServicePackMajor = static_cast<USHORT>(ParseNumber(p, nullptr));
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x0100;  // single user
    ex->wProductType = 1;     // workstation
    ex->wReserved = 0;
  }
  return STATUS_SUCCESS;
}
