// The registry calls: each a request to the host, which keeps the keys this process opened.
#include <cstring>
#include <string>
#include <vector>

#include "handle_table.h"
#include "host_connection.h"
#include "status_to_error.h"
#include "win32/error_codes.h"
#include "win32/registry_api.h"

namespace {

using hostlink::Request;

// The top bit is set, so ErrorOf takes it as a failure and a reply too short to hold a status
// cannot pass for success.
constexpr uint32_t kGenFailure = 0xC0000001;  // a reply without its status
// RegCloseKey tells a root from an opened key by kFirstRoot alone, so the numbers the host gives
// to opened keys have to stay below 0x80000000.
constexpr ULONG_PTR kFirstRoot = 0x80000000, kLastRoot = 0x80000003;

// An open key: the host's number for it.
class HostKey : public win32::KernelObject {
 public:
  explicit HostKey(uint32_t Host) : Host_(Host) {}
  uint32_t Host() const { return Host_; }
  // Tells the host to close its key. RegCloseKey calls it after taking the handle out of the
  // table, OpenKey when no handle could be made.
  BOOL Closed() override;

 private:
  // The number from the host's open reply, sent in requests. It is not the HKEY the program holds,
  // which is a handle table entry.
  uint32_t Host_;
};

// The sign bit separates failures from the rest: 0x00000103 is positive as a signed number and
// counts as success, 0xC0000001 is negative and is translated.
LSTATUS ErrorOf(uint32_t Status) { return static_cast<int32_t>(Status) >= 0 ? ERROR_SUCCESS : win32::ErrorOfStatus(Status); }

// The host's number of a key: a predefined root's own value, or an open key's.
LSTATUS KeyNumber(HKEY Key, uint32_t* Number) {
  // On 64-bit a predefined root is sign-extended, so 0xFFFFFFFF80000002 is cut to 0x80000002
  // before the range check.
  const auto value = reinterpret_cast<ULONG_PTR>(Key) & 0xFFFFFFFFu;
  // The sign test keeps out a 64-bit value such as 0x0000000080000002, whose low half only looks
  // like a root; it goes on to the handle table.
  if (value >= kFirstRoot && value <= kLastRoot && reinterpret_cast<intptr_t>(Key) < 0) {
    *Number = static_cast<uint32_t>(value);
    return ERROR_SUCCESS;
  }
  // The cast gives null both for an unknown handle and for a handle to another kind of object, so
  // either ends as ERROR_INVALID_HANDLE.
  auto key = std::dynamic_pointer_cast<HostKey>(win32::ObjectOf(Key));
  if (!key) return ERROR_INVALID_HANDLE;
  *Number = key->Host();
  return ERROR_SUCCESS;
}

// Sends a request; the reply's status as an error code, the reply in *Reply.
LSTATUS Ask(Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply) {
  win32::HostConnection* host = win32::HostConnection::Get();
  if (!host) return ERROR_DEV_NOT_EXIST;
  // No usable reply came back at all, as opposed to a reply whose status reports a failure.
  if (!host->Call(R, Payload, Reply)) return ERROR_GEN_FAILURE;
  uint32_t status = kGenFailure;
  // Each reply starts with its status, and the reply records read later start at the same byte, so
  // they include it.
  if (Reply->size() >= 4) std::memcpy(&status, Reply->data(), 4);
  return ErrorOf(status);
}

// Data of these types is converted between one and two bytes a character; data of other types
// passes through byte for byte.
bool IsText(DWORD Type) { return Type == REG_SZ || Type == REG_EXPAND_SZ || Type == REG_MULTI_SZ; }

// ANSI text as the registry keeps it, and back; one character a byte.
std::vector<uint8_t> Widened(const BYTE* Data, DWORD Size) {
  // The low byte comes first: "A" (0x41) becomes 41 00, and the size doubles. No terminator is
  // added; one is stored only if the caller counted it.
  std::vector<uint8_t> out;
  for (DWORD i = 0; i < Size; ++i) {
    out.push_back(Data[i]);
    out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> Narrowed(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> out;
  // A character above 0xFF becomes "?". An odd last byte is dropped, so 5 bytes give 2 characters,
  // and writing the test as i + 1 < Size keeps it right for size 0.
  for (size_t i = 0; i + 1 < Size; i += 2) out.push_back(Data[i + 1] ? '?' : Data[i]);
  return out;
}

// Puts a value's data where the caller asked, as the registry calls do: the size always, the
// data when it fits, ERROR_MORE_DATA when it does not.
LSTATUS GiveData(DWORD Type, const uint8_t* Data, size_t Size, LPDWORD lpType, BYTE* lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  // Converted before the size is reported, because the caller counts ANSI bytes: "ab" with its
  // terminator is 6 bytes from the host and 3 here.
  std::vector<uint8_t> data = IsText(Type) ? Narrowed(Data, Size) : std::vector<uint8_t>(Data, Data + Size);
  if (lpType) *lpType = Type;
  if (!lpcbData) return ERROR_SUCCESS;
  // The same variable brings the room in and takes the size out, so the room must be saved before
  // it is overwritten.
  const DWORD room = *lpcbData;
  *lpcbData = static_cast<DWORD>(data.size());
  if (!lpData) return ERROR_SUCCESS;
  // By now the caller has the type and the needed size, so it can retry with a larger buffer;
  // lpData is untouched.
  if (data.size() > room) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
  return ERROR_SUCCESS;
}

// Puts a name where the caller asked: *Chars holds the room with its terminator, and gets the
// name's length without it.
LSTATUS GiveName(const uint8_t* Name, size_t Length, LPSTR Out, LPDWORD Chars) {
  if (!Out || !Chars) return ERROR_INVALID_PARAMETER;
  // "Run" has length 3 and needs room for 4. Unlike GiveData, a failure here leaves *Chars as it
  // was and does not report the needed length.
  if (Length + 1 > *Chars) return ERROR_MORE_DATA;
  std::memcpy(Out, Name, Length);
  Out[Length] = '\0';
  *Chars = static_cast<DWORD>(Length);
  return ERROR_SUCCESS;
}

// The reply of a value request, checked: its record and the name and data it says follow.
bool ValueReplyOf(const std::vector<uint8_t>& Reply, hostlink::RegValueReply* R) {
  if (Reply.size() < sizeof(*R)) return false;
  std::memcpy(R, Reply.data(), sizeof(*R));
  // Added in 64 bits, since lengths of 0xFFFFFFFF and 2 would wrap to 1 in 32. The exact match
  // lets callers index the name and data without checking again.
  return uint64_t(R->NameLength) + R->DataLength == Reply.size() - sizeof(*R);
}

LSTATUS OpenKey(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, bool Create, bool Volatile, PHKEY phkResult,
                LPDWORD lpdwDisposition) {
  // Shared by create and open. The result is cleared before anything else can fail, so a failed
  // call leaves a null key behind.
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  uint32_t key = 0;
  if (LSTATUS e = KeyNumber(hKey, &key)) return e;
  const size_t length = lpSubKey ? std::strlen(lpSubKey) : 0;
  // Checked before the length is narrowed to 32 bits for the request.
  if (length > hostlink::kMaxKeyPathBytes) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::RegOpenRequest{key, samDesired, Create, Volatile, 0, uint32_t(length)});
  hostlink::AppendBytes(&payload, lpSubKey, length);
  if (LSTATUS e = Ask(Request::RegOpen, payload, &reply)) return e;
  hostlink::RegOpenReply r = {};
  // A success status alone is not enough: the whole record must be there before the handle in it
  // is used.
  if (reply.size() < sizeof(r)) return ERROR_GEN_FAILURE;
  std::memcpy(&r, reply.data(), sizeof(r));
  HANDLE handle = win32::InsertHandle(std::make_shared<HostKey>(r.Handle));
  if (!handle) {
    // The host has already opened the key, and without a handle nobody could close it later, so a
    // temporary HostKey closes it now.
    HostKey(r.Handle).Closed();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *phkResult = static_cast<HKEY>(handle);
  if (lpdwDisposition) *lpdwDisposition = r.Disposition;
  return ERROR_SUCCESS;
}

BOOL HostKey::Closed() {
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::HandleRequest{Host_});
  return Ask(Request::RegClose, payload, &reply) == ERROR_SUCCESS;
}

// A request that names a key and a value: the key's number, the name's length and the name.
std::vector<uint8_t> ValueRequest(uint32_t Key, LPCSTR Name) {
  // A null name and an empty one make the same request, with length 0.
  const size_t length = Name ? std::strlen(Name) : 0;
  std::vector<uint8_t> payload;
  hostlink::Append(&payload, hostlink::RegValueRequest{Key, uint32_t(length)});
  hostlink::AppendBytes(&payload, Name, length);
  return payload;
}

// The Index-th subkey or value of a key: the checked reply in *Reply and *R.
LSTATUS Enumerate(HKEY Key, DWORD Index, Request R, std::vector<uint8_t>* Reply, hostlink::RegValueReply* Out) {
  uint32_t key = 0;
  // Resolves the key first, so a bad handle fails without a request. *Out may be used only when
  // the result is ERROR_SUCCESS.
  if (LSTATUS e = KeyNumber(Key, &key)) return e;
  std::vector<uint8_t> payload;
  hostlink::Append(&payload, hostlink::RegEnumRequest{key, Index});
  if (LSTATUS e = Ask(R, payload, Reply)) return e;
  return ValueReplyOf(*Reply, Out) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

}  // namespace

WINBASEAPI LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions, REGSAM samDesired,
                                   const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  // OpenKey accepts a null path, which RegOpenKeyExA lets through; creating a key requires one.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return OpenKey(hKey, lpSubKey, samDesired, true, dwOptions & REG_OPTION_VOLATILE, phkResult, lpdwDisposition);
}

WINBASEAPI LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, lpSubKey, samDesired, false, false, phkResult, nullptr);
}

WINBASEAPI LSTATUS RegCloseKey(HKEY hKey) {
  uint32_t key = 0;
  // Run first to prove the handle is a key; otherwise RemoveHandle below could take away a handle
  // to some other object.
  if (LSTATUS e = KeyNumber(hKey, &key)) return e;
  if (key >= kFirstRoot) return ERROR_SUCCESS;  // the roots stay open
  // Leaves the table before the host is asked, so the handle is gone even if the host's close
  // fails. The shared pointer keeps the object alive for Closed.
  std::shared_ptr<win32::KernelObject> object = win32::RemoveHandle(hKey);
  if (!object) return ERROR_INVALID_HANDLE;
  return object->Closed() ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

WINBASEAPI LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                  DWORD cbData) {
  if (cbData && !lpData) return ERROR_INVALID_PARAMETER;
  uint32_t key = 0;
  if (LSTATUS e = KeyNumber(hKey, &key)) return e;
  const std::vector<uint8_t> data = IsText(dwType) ? Widened(lpData, cbData) : std::vector<uint8_t>(lpData, lpData + cbData);
  // The limit applies to the data as sent, so text, doubled by Widened, may have only half as many
  // bytes as binary data.
  if (data.size() > hostlink::kMaxData) return ERROR_INVALID_PARAMETER;
  const size_t nameLength = lpValueName ? std::strlen(lpValueName) : 0;
  std::vector<uint8_t> payload, reply;
  // The two lengths show where the name ends and the data begins, as neither is sent with a
  // separator.
  hostlink::Append(&payload, hostlink::RegSetValueRequest{key, dwType, uint32_t(nameLength), uint32_t(data.size())});
  hostlink::AppendBytes(&payload, lpValueName, nameLength);
  hostlink::AppendBytes(&payload, data.data(), data.size());
  return Ask(Request::RegSetValue, payload, &reply);
}

WINBASEAPI LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, BYTE* lpData,
                                    LPDWORD lpcbData) {
  uint32_t key = 0;
  if (LSTATUS e = KeyNumber(hKey, &key)) return e;
  std::vector<uint8_t> reply;
  if (LSTATUS e = Ask(Request::RegQueryValue, ValueRequest(key, lpValueName), &reply)) return e;
  hostlink::RegValueReply r;
  if (!ValueReplyOf(reply, &r)) return ERROR_GEN_FAILURE;
  // The data follows the record and the name, so the name's length is skipped even though this
  // call does not return the name.
  return GiveData(r.Type, reply.data() + sizeof(r) + r.NameLength, r.DataLength, lpType, lpData, lpcbData);
}

WINBASEAPI LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                                 LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  std::vector<uint8_t> reply;
  hostlink::RegValueReply r;
  if (LSTATUS e = Enumerate(hKey, dwIndex, Request::RegEnumKey, &reply, &r)) return e;
  if (LSTATUS e = GiveName(reply.data() + sizeof(r), r.NameLength, lpName, lpcchName)) return e;
  // Must come before the count is cleared below, since the count still tells whether there is room
  // for the terminator. The class is reported as empty and the time as zero.
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = '\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = {};
  return ERROR_SUCCESS;
}

WINBASEAPI LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                                 LPDWORD lpType, BYTE* lpData, LPDWORD lpcbData) {
  std::vector<uint8_t> reply;
  hostlink::RegValueReply r;
  if (LSTATUS e = Enumerate(hKey, dwIndex, Request::RegEnumValue, &reply, &r)) return e;
  // If the name does not fit, the type, data and size stay untouched. If only the data does not
  // fit, the name count already holds the length, so a caller must reset it before retrying.
  if (LSTATUS e = GiveName(reply.data() + sizeof(r), r.NameLength, lpValueName, lpcchValueName)) return e;
  return GiveData(r.Type, reply.data() + sizeof(r) + r.NameLength, r.DataLength, lpType, lpData, lpcbData);
}

WINBASEAPI LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  uint32_t key = 0;
  if (LSTATUS e = KeyNumber(hKey, &key)) return e;
  const size_t length = std::strlen(lpSubKey);
  if (length > hostlink::kMaxKeyPathBytes) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> payload, reply;
  // Uses the open request's record, with only the key and the path length filled in.
  hostlink::Append(&payload, hostlink::RegOpenRequest{key, 0, 0, 0, 0, uint32_t(length)});
  hostlink::AppendBytes(&payload, lpSubKey, length);
  return Ask(Request::RegDeleteKey, payload, &reply);
}

WINBASEAPI LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  uint32_t key = 0;
  if (LSTATUS e = KeyNumber(hKey, &key)) return e;
  std::vector<uint8_t> reply;
  return Ask(Request::RegDeleteValue, ValueRequest(key, lpValueName), &reply);
}
