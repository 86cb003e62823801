// The requests on the machine's registry: keys a program opens are handles of its process's
// record, each with the rights the key's security gave the program.
#include <hostlink/protocol.h>

#include "boot/registry_key.h"
#include "requests/program_registry.h"
#include "server/host_replies.h"
#include "server/host_server.h"
#include "server/host_session.h"

namespace {

using hostlink::Append;
using hostlink::PayloadReader;

// The key a request names: a handle of the program, or a predefined root opened for the
// request alone.
struct KeyInUse {
  RegistryHandle Handle;
  // True when UseKey opened the key for this request. A key from the program's table stays false,
  // because closing it here would leave the program with a dead handle.
  bool Temporary = false;
  ~KeyInUse() {
    if (Temporary && Handle.Key) ZwClose(Handle.Key);
  }
};

// Finds the key for Key and makes sure it carries the rights in Needed. A root is opened anew with
// exactly these rights, so the open itself is the check; a program's handle is checked against
// what it was granted when it was opened. Out must outlive the use of the key, as its destructor
// may close it.
NTSTATUS UseKey(ProgramRecord& Program, const IO_CALLER& Caller, uint32_t Key, ACCESS_MASK Needed, KeyInUse* Out) {
  const std::u16string root = RootKeyPath(Key, Caller);
  if (!root.empty()) {
    ULONG disposition = 0;
    // Set before the open, so the destructor is in charge of whatever key the open leaves behind;
    // a null one is passed over.
    Out->Temporary = true;
    return OpenKeyAs(Caller, root, Needed, false, false, &Out->Handle, &disposition);
  }
  if (!Program.Keys.Get(Key, &Out->Handle)) return STATUS_INVALID_HANDLE;
  // Every bit of Needed must be granted, not just one of them.
  return (Out->Handle.Granted & Needed) == Needed ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

// The path of Key and Sub below it: "" names Key itself.
NTSTATUS PathBelow(ProgramRecord& Program, const IO_CALLER& Caller, uint32_t Key, const uint8_t* Sub,
                   uint32_t SubLength, std::u16string* Path) {
  *Path = RootKeyPath(Key, Caller);
  RegistryHandle h;
  // An empty path means Key is no predefined root, so it is looked up among the program's handles.
  // The handle's granted rights are not consulted: callers pass the path on to OpenKeyAs or
  // DeleteKeyAs together with the caller.
  if (Path->empty()) {
    if (!Program.Keys.Get(Key, &h)) return STATUS_INVALID_HANDLE;
    *Path = h.Path;
  }
  // For a key at path P and the name A\B the result is P\A\B. With no name the separator is left
  // out too, so the path stays that of the key.
  if (SubLength) *Path += u"\\" + WideName(Sub, SubLength);
  return STATUS_SUCCESS;
}

// A request that names a key and a value; false when its lengths are off.
bool ReadValueRequest(PayloadReader& In, hostlink::RegValueRequest* Q, std::u16string* Name) {
  const uint8_t* name = nullptr;
  // The length is bounded before the bytes are taken, and anything left after the name refuses the
  // request.
  if (!In.Get(Q) || Q->NameLength > hostlink::kMaxValueNameBytes || !In.Bytes(Q->NameLength, &name) || !In.AtEnd())
    return false;
  *Name = WideName(name, Q->NameLength);
  return true;
}

// Builds the one reply form shared by value queries and both enumerations: a header with the two
// lengths, then the name, then the data. A failure is sent with the defaults, so both lengths are
// 0 and nothing follows the header.
std::vector<uint8_t> ValueReply(NTSTATUS Status, ULONG Type = 0, const std::string& Name = {},
                                const std::vector<uint8_t>& Data = {}) {
  std::vector<uint8_t> out;
  Append(&out, hostlink::RegValueReply{static_cast<uint32_t>(Status), Type, uint32_t(Name.size()), uint32_t(Data.size())});
  hostlink::AppendBytes(&out, Name.data(), Name.size());
  hostlink::AppendBytes(&out, Data.data(), Data.size());
  return out;
}

}  // namespace

std::vector<uint8_t> HostSession::RegOpen(PayloadReader& In) {
  hostlink::RegOpenRequest q;
  const uint8_t* sub = nullptr;
  // The reply starts out as an invalid-parameter failure, which is why the branch for a malformed
  // request below is empty.
  hostlink::RegOpenReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0, 0};
  std::u16string path;
  RegistryHandle handle;
  if (!In.Get(&q) || q.PathLength > hostlink::kMaxKeyPathBytes || !In.Bytes(q.PathLength, &sub) || !In.AtEnd()) {
  } else if (NTSTATUS s = PathBelow(*Program_, Caller_, q.Key, sub, q.PathLength, &path); !NT_SUCCESS(s)) {
    r.Status = static_cast<uint32_t>(s);
  } else {
    ULONG disposition = 0;  // the reply's fields are packed: not to be written through a pointer
    // Opens by full path as the caller, even when the request names a handle, so the rights of the
    // new handle do not derive from those of the old one.
    NTSTATUS opened = OpenKeyAs(Caller_, path, q.DesiredAccess, q.Create != 0, q.Volatile != 0, &handle, &disposition);
    r.Disposition = disposition;
    if (NT_SUCCESS(opened)) {
      r.Handle = Program_->Keys.Add(handle);
      // Add gives 0 when it cannot take the handle. No number then refers to the open key, so it
      // has to be closed here or it would stay open.
      if (r.Handle == 0) {
        ZwClose(handle.Key);
        opened = STATUS_INSUFFICIENT_RESOURCES;
      }
    }
    r.Status = static_cast<uint32_t>(opened);
  }
  std::vector<uint8_t> out;
  Append(&out, r);
  return out;
}

std::vector<uint8_t> HostSession::RegClose(PayloadReader& In) {
  hostlink::HandleRequest q;
  RegistryHandle h;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  // The number is taken out of the table before the key is closed, so it cannot lead a later
  // request to a closed key.
  if (!Program_->Keys.Remove(q.Handle, &h)) return StatusOnly(STATUS_INVALID_HANDLE);
  return StatusOnly(ZwClose(h.Key));
}

std::vector<uint8_t> HostSession::RegSetValue(PayloadReader& In) {
  hostlink::RegSetValueRequest q;
  const uint8_t *name = nullptr, *data = nullptr;
  if (!In.Get(&q) || q.NameLength > hostlink::kMaxValueNameBytes || q.DataLength > hostlink::kMaxData ||
      !In.Bytes(q.NameLength, &name) || !In.Bytes(q.DataLength, &data) || !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  // Declared in the method's own scope, so a root opened for this request is closed only after the
  // registry call in the return statement has run.
  KeyInUse key;
  NTSTATUS s = UseKey(*Program_, Caller_, q.Key, KEY_SET_VALUE, &key);
  if (!NT_SUCCESS(s)) return StatusOnly(s);
  const std::u16string valueName = WideName(name, q.NameLength);
  UNICODE_STRING n = UnicodeView(valueName);
  // The cast is there for the call's parameter type; the data still lies in the request's payload
  // and is not copied first.
  return StatusOnly(ZwSetValueKey(key.Handle.Key, &n, 0, q.Type, const_cast<uint8_t*>(data), q.DataLength));
}

std::vector<uint8_t> HostSession::RegQueryValue(PayloadReader& In) {
  hostlink::RegValueRequest q;
  std::u16string name;
  if (!ReadValueRequest(In, &q, &name)) return ValueReply(STATUS_INVALID_PARAMETER);
  KeyInUse key;
  NTSTATUS s = UseKey(*Program_, Caller_, q.Key, KEY_QUERY_VALUE, &key);
  if (!NT_SUCCESS(s)) return ValueReply(s);
  ULONG type = 0;
  std::vector<uint8_t> data;
  s = QueryValue(key.Handle.Key, name, &type, &data);
  // The name is left empty, since the program sent it itself; type and data are sent on success
  // alone.
  return NT_SUCCESS(s) ? ValueReply(s, type, {}, data) : ValueReply(s);
}

std::vector<uint8_t> HostSession::RegEnumKey(PayloadReader& In) {
  hostlink::RegEnumRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return ValueReply(STATUS_INVALID_PARAMETER);
  KeyInUse key;
  NTSTATUS s = UseKey(*Program_, Caller_, q.Key, KEY_ENUMERATE_SUB_KEYS, &key);
  std::u16string name;
  // The program walks the subkeys by raising the index from request to request. The host keeps no
  // position, and the status of a failed call, such as an index past the end, goes back unchanged.
  if (NT_SUCCESS(s)) s = EnumerateKey(key.Handle.Key, q.Index, &name);
  return NT_SUCCESS(s) ? ValueReply(s, 0, NarrowName(name)) : ValueReply(s);
}

std::vector<uint8_t> HostSession::RegEnumValue(PayloadReader& In) {
  hostlink::RegEnumRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return ValueReply(STATUS_INVALID_PARAMETER);
  KeyInUse key;
  // Listing values asks for the same right as reading one, since the reply carries each value's
  // data as well as its name.
  NTSTATUS s = UseKey(*Program_, Caller_, q.Key, KEY_QUERY_VALUE, &key);
  std::u16string name;
  ULONG type = 0;
  std::vector<uint8_t> data;
  if (NT_SUCCESS(s)) s = EnumerateValue(key.Handle.Key, q.Index, &name, &type, &data);
  return NT_SUCCESS(s) ? ValueReply(s, type, NarrowName(name), data) : ValueReply(s);
}

std::vector<uint8_t> HostSession::RegDeleteKey(PayloadReader& In) {
  hostlink::RegOpenRequest q;
  const uint8_t* sub = nullptr;
  std::u16string path;
  if (!In.Get(&q) || q.PathLength > hostlink::kMaxKeyPathBytes || !In.Bytes(q.PathLength, &sub) || !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  // A predefined root is never deleted.
  if (q.PathLength == 0 && !RootKeyPath(q.Key, Caller_).empty()) return StatusOnly(STATUS_ACCESS_DENIED);
  // With an empty path and a handle of the program, this yields the handle's own key, which is
  // then the one deleted. The deletion goes by path and leaves the handle in the program's table
  // until RegClose.
  NTSTATUS s = PathBelow(*Program_, Caller_, q.Key, sub, q.PathLength, &path);
  return StatusOnly(NT_SUCCESS(s) ? DeleteKeyAs(Caller_, path) : s);
}

std::vector<uint8_t> HostSession::RegDeleteValue(PayloadReader& In) {
  hostlink::RegValueRequest q;
  std::u16string name;
  if (!ReadValueRequest(In, &q, &name)) return StatusOnly(STATUS_INVALID_PARAMETER);
  KeyInUse key;
  // Deleting a value counts as changing the key, so it needs the same right as setting one.
  NTSTATUS s = UseKey(*Program_, Caller_, q.Key, KEY_SET_VALUE, &key);
  if (!NT_SUCCESS(s)) return StatusOnly(s);
  UNICODE_STRING n = UnicodeView(name);
  return StatusOnly(ZwDeleteValueKey(key.Handle.Key, &n));
}
