// The shell's own classes as a COM server: the count of its live objects and factory locks that
// DllCanUnloadNow reads, the reference count its objects share, and wide text made 8-bit.
#pragma once
#include <com/unknown.h>

#include <atomic>
#include <string>

namespace shell {

std::atomic<long>& ServerUses();

// The reference count of an object of the server; the object goes with the last reference.
class ServerObject {
 public:
  ServerObject() { ++ServerUses(); }
  virtual ~ServerObject() { --ServerUses(); }
  ServerObject(const ServerObject&) = delete;
  ServerObject& operator=(const ServerObject&) = delete;

 protected:
  ULONG Referenced() { return ++References_; }
  ULONG Released() {
    const ULONG left = --References_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> References_{1};
};

// Hands out Object as the interface asked for, with a reference, when it is one of its own.
inline HRESULT GiveInterface(IUnknown* Object, bool Known, void** Out) {
  if (!Out) return E_POINTER;
  *Out = Known ? Object : nullptr;
  if (!Known) return E_NOINTERFACE;
  Object->AddRef();
  return S_OK;
}

// UTF-16 text in the system's code page; null is empty.
std::string Narrowed(LPCWSTR Text);

}  // namespace shell
