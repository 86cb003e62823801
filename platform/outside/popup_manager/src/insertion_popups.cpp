// The popup manager's class: one object per program that asks, holding its client and the
// blocks in force. The machine shows no popups for inserted media, so a block changes nothing
// else; what matters to the programs is that the calls answer as the real class does, and the
// tests read them from the record.
#include "outside/insertion_popups.h"

#include <com/guid_text.h>
#include <com/server_module.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "outside/call_log.h"

namespace {

outside::CallLog& Calls() {
  static outside::CallLog log;
  return log;
}

std::string Hex(ULONG Value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(Value));
  return text;
}

class PopupManager final : public IInsertionPopupManager, public com::ServerObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return com::GiveInterface(this,
                              IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
                                  IsEqualGUID(riid, IID_IInsertionPopupManager),
                              ppv);
  }
  ULONG AddRef() override { return Referenced(); }
  ULONG Release() override { return Released(); }

  // No type information: programs call the operations through the interface's slots.
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, DWORD, void** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPCWSTR*, UINT, DWORD, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, DWORD, WORD, void*, void*, void*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }

  HRESULT RegisterClient(const GUID* Client) override {
    if (!Client) return Calls().Recorded(__func__, "null", E_POINTER);
    std::lock_guard<std::mutex> g(Lock_);
    Client_ = com::GuidText(*Client);
    return Calls().Recorded(__func__, Client_, S_OK);
  }
  HRESULT BlockPopups(ULONG Kinds) override {
    std::lock_guard<std::mutex> g(Lock_);
    if (Client_.empty()) return Calls().Recorded(__func__, Hex(Kinds), E_UNEXPECTED);
    if (!Kinds) return Calls().Recorded(__func__, Hex(Kinds), E_INVALIDARG);
    ++Blocks_;
    return Calls().Recorded(__func__, Hex(Kinds), S_OK);
  }
  HRESULT UnblockPopups() override {
    std::lock_guard<std::mutex> g(Lock_);
    if (!Blocks_) return Calls().Recorded(__func__, "", S_FALSE);
    --Blocks_;
    return Calls().Recorded(__func__, "", S_OK);
  }

 private:
  std::mutex Lock_;
  std::string Client_;  // guarded by Lock_; empty until a client registers
  ULONG Blocks_ = 0;    // guarded by Lock_
};

IUnknown* NewPopupManager() { return static_cast<IInsertionPopupManager*>(new PopupManager); }

com::ObjectFactory gFactories[] = {{CLSID_InsertionPopupManager, NewPopupManager}};

}  // namespace

POPUPSAPI HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return com::ClassObjectOf(gFactories, rclsid, riid, ppv);
}

POPUPSAPI HRESULT DllCanUnloadNow() { return com::ServerUses() == 0 ? S_OK : S_FALSE; }

POPUPSAPI uint32_t InsertionPopups_StandIn_Calls(char* Buffer, uint32_t Size) { return Calls().Copy(Buffer, Size); }
POPUPSAPI void InsertionPopups_StandIn_ClearCalls() { Calls().Clear(); }
