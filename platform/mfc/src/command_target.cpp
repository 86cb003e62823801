/*
 * Gives command targets their reference count, their lookup of interfaces by IID and the shared
 * entry points of their dispatch part. An interface is a part embedded in the object, found by its
 * offset in a chain of maps running from the derived class to the base. Calls arriving at the
 * dispatch part are turned back to the owning object, so that all of them use the object's one
 * count and lookup.
 */
#include "mfc/command_target.h"

#include <atomic>

CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};
CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", static_cast<int>(sizeof(CCmdTarget)), nullptr,
                                             &CObject::classCObject};

// The base map has no entries of its own; derived maps name the dispatch part where they want it.
const AFX_INTERFACEMAP_ENTRY CCmdTarget::_interfaceEntries[] = {{nullptr, 0}};
// The null base function ends the walk in GetInterface, as the null piid above ends the entries of
// this map.
const AFX_INTERFACEMAP CCmdTarget::interfaceMap = {nullptr, &CCmdTarget::_interfaceEntries[0]};

CCmdTarget::CCmdTarget() = default;
CCmdTarget::~CCmdTarget() = default;

ULONG CCmdTarget::InternalAddRef() {
  return static_cast<ULONG>(std::atomic_ref<long>(m_dwRef).fetch_add(1) + 1);
}

ULONG CCmdTarget::InternalRelease() {
  // The new count is kept in a local because OnFinalRelease may delete the object, after which
  // m_dwRef can't be read.
  const long left = std::atomic_ref<long>(m_dwRef).fetch_sub(1) - 1;
  if (left == 0) OnFinalRelease();
  return static_cast<ULONG>(left);
}

LPUNKNOWN CCmdTarget::GetInterface(const void* iid) {
  const IID& wanted = *static_cast<const IID*>(iid);
  const bool unknown = IsEqualGUID(wanted, IID_IUnknown);
  for (const AFX_INTERFACEMAP* map = GetInterfaceMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_INTERFACEMAP_ENTRY* entry = map->pEntry; entry->piid; ++entry) {
      const bool dispatchPart = entry->nOffset == AFX_PART_OFFSET(CCmdTarget, m_xDispatch);
      // A map may name the dispatch part before automation is enabled; until then it must not be
      // handed out, not even as the answer for IID_IUnknown.
      if (dispatchPart && !m_bAutomation) continue;
      // IID_IUnknown takes the first usable entry, so repeated queries give the same pointer while
      // the maps and the automation state stay the same.
      if (unknown || IsEqualGUID(*entry->piid, wanted))
        return reinterpret_cast<LPUNKNOWN>(reinterpret_cast<BYTE*>(this) + entry->nOffset);
    }
  }
  if (m_bAutomation && IsEqualGUID(wanted, IID_IDispatch)) return &m_xDispatch;
  return nullptr;
}

HRESULT CCmdTarget::InternalQueryInterface(const void* iid, LPVOID* ppvObj) {
  if (!ppvObj) return E_POINTER;
  LPUNKNOWN part = iid ? GetInterface(iid) : nullptr;
  *ppvObj = part;
  if (!part) return E_NOINTERFACE;
  ExternalAddRef();
  return S_OK;
}

LPDISPATCH CCmdTarget::GetIDispatch(BOOL bAddRef) {
  if (!m_bAutomation) return nullptr;
  // With bAddRef FALSE the caller only borrows the pointer and must not release it.
  if (bAddRef) ExternalAddRef();
  return &m_xDispatch;
}

ULONG CCmdTarget::XDispatch::AddRef() {
  METHOD_PROLOGUE(CCmdTarget, Dispatch)
  return pThis->ExternalAddRef();
}
ULONG CCmdTarget::XDispatch::Release() {
  METHOD_PROLOGUE(CCmdTarget, Dispatch)
  return pThis->ExternalRelease();
}
HRESULT CCmdTarget::XDispatch::QueryInterface(REFIID iid, LPVOID* ppvObj) {
  METHOD_PROLOGUE(CCmdTarget, Dispatch)
  return pThis->ExternalQueryInterface(&iid, ppvObj);
}
HRESULT CCmdTarget::XDispatch::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}
