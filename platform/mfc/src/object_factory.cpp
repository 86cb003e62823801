/*
 * Keeps a module-wide list of class factories and serves COM's requests for them. A factory links
 * itself in when constructed and out when destroyed; AfxDllGetClassObject finds it by class id,
 * and the IClassFactory it hands out creates objects through OnCreateObject. The list is walked
 * and changed under one lock, while the count of application locks is a separate atomic. Unloading
 * is allowed only when neither that count nor a factory's references stand against it.
 */
#include "mfc/object_factory.h"

#include <atomic>
#include <mutex>

namespace {

// One module's: this library is linked into each module that uses it.
std::recursive_mutex gFactoryLock;
COleObjectFactory* gFactories = nullptr;  // guarded by gFactoryLock
std::atomic<long> gObjectLocks{0};

}  // namespace

BEGIN_INTERFACE_MAP(COleObjectFactory, CCmdTarget)
  INTERFACE_PART(COleObjectFactory, IID_IClassFactory, ClassFactory)
END_INTERFACE_MAP()

COleObjectFactory::COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                                     LPCTSTR lpszProgID)
    : m_clsid(clsid), m_pRuntimeClass(pRuntimeClass), m_bMultiInstance(bMultiInstance), m_strProgID(lpszProgID) {
  std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
  // New factories go to the head, so of two with the same class id the later one is found first.
  m_pNextFactory = gFactories;
  gFactories = this;
}

COleObjectFactory::~COleObjectFactory() {
  std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
  // link points at the pointer that leads to the factory, so the head and a middle entry are
  // removed by the same assignment.
  for (COleObjectFactory** link = &gFactories; *link; link = &(*link)->m_pNextFactory) {
    if (*link == this) {
      *link = m_pNextFactory;
      break;
    }
  }
}

BOOL COleObjectFactory::Register() {
  // Only sets the flag; AfxDllGetClassObject goes by the list and does not look at it.
  m_bRegistered = TRUE;
  return TRUE;
}

BOOL COleObjectFactory::RegisterAll() {
  std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
  BOOL all = TRUE;
  // Register stands left of && so that it still runs after an earlier factory has failed.
  for (COleObjectFactory* factory = gFactories; factory; factory = factory->m_pNextFactory)
    all = factory->Register() && all;
  return all;
}

void COleObjectFactory::RevokeAll() {
  std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
  for (COleObjectFactory* factory = gFactories; factory; factory = factory->m_pNextFactory) factory->Revoke();
}

CCmdTarget* COleObjectFactory::OnCreateObject() {
  CObject* made = m_pRuntimeClass ? m_pRuntimeClass->CreateObject() : nullptr;
  CCmdTarget* target = dynamic_cast<CCmdTarget*>(made);
  // An object that is not a CCmdTarget has no interface map to answer with, so it is deleted here
  // and the caller gets null.
  if (made && !target) delete made;
  return target;
}

ULONG COleObjectFactory::XClassFactory::AddRef() {
  METHOD_PROLOGUE(COleObjectFactory, ClassFactory)
  return pThis->ExternalAddRef();
}
ULONG COleObjectFactory::XClassFactory::Release() {
  METHOD_PROLOGUE(COleObjectFactory, ClassFactory)
  return pThis->ExternalRelease();
}
HRESULT COleObjectFactory::XClassFactory::QueryInterface(REFIID iid, LPVOID* ppvObj) {
  METHOD_PROLOGUE(COleObjectFactory, ClassFactory)
  return pThis->ExternalQueryInterface(&iid, ppvObj);
}

HRESULT COleObjectFactory::XClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, LPVOID* ppvObject) {
  METHOD_PROLOGUE(COleObjectFactory, ClassFactory)
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // An outer object is refused after *ppvObject has been cleared, so the caller never sees a stale
  // pointer.
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  CCmdTarget* made = pThis->OnCreateObject();
  if (!made) return E_OUTOFMEMORY;
  // The new object's own reference goes once the caller holds the one it asked for.
  const HRESULT hr = made->ExternalQueryInterface(&riid, ppvObject);
  // If the query failed, this drops the only reference, and the new object goes with it.
  made->InternalRelease();
  return hr;
}

HRESULT COleObjectFactory::XClassFactory::LockServer(BOOL fLock) {
  fLock ? AfxOleLockApp() : AfxOleUnlockApp();
  return S_OK;
}

void AfxOleLockApp() { ++gObjectLocks; }
void AfxOleUnlockApp() { --gObjectLocks; }
BOOL AfxOleCanExitApp() { return gObjectLocks <= 0; }

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Held until the query returns, so the factory cannot leave the list between being found and
  // being referenced.
  std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
  for (COleObjectFactory* factory = gFactories; factory; factory = factory->m_pNextFactory)
    if (IsEqualGUID(factory->GetClassID(), rclsid)) return factory->ExternalQueryInterface(&riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AfxDllCanUnloadNow() {
  if (!AfxOleCanExitApp()) return S_FALSE;
  std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
  // A count of one is taken as the factory's own; anything above it is a client still holding the
  // factory.
  for (COleObjectFactory* factory = gFactories; factory; factory = factory->m_pNextFactory)
    if (factory->m_dwRef > 1) return S_FALSE;
  return S_OK;
}
