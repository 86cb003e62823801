// COleObjectFactory: the class factory of one framework class, known by class id and run-time
// class. Each module keeps the list of its factories, which its DllGetClassObject walks
// (AfxDllGetClassObject); AfxDllCanUnloadNow says when nothing of the module is in use.
#pragma once
#include <com/unknown.h>

#include "mfc/command_target.h"
#include "mfc/string_class.h"

class COleObjectFactory : public CCmdTarget {
 public:
  COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, LPCTSTR lpszProgID);
  ~COleObjectFactory() override;

  REFCLSID GetClassID() const { return m_clsid; }
  LPCTSTR GetProgID() const { return m_strProgID; }
  BOOL IsRegistered() const { return m_bRegistered; }
  // In-process servers are found through the registry: registering only marks the factory as
  // ready to serve; nothing is published.
  BOOL Register();
  void Revoke() { m_bRegistered = FALSE; }
  static BOOL RegisterAll();
  static void RevokeAll();
  // A new object of the factory's class, with its one reference; null when it cannot be made.
  virtual CCmdTarget* OnCreateObject();
  // A factory lives as long as its module, whatever its clients release.
  void OnFinalRelease() override {}

  BEGIN_INTERFACE_PART(ClassFactory, IClassFactory)
    HRESULT CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, LPVOID* ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;
  END_INTERFACE_PART(ClassFactory)

  DECLARE_INTERFACE_MAP()

  COleObjectFactory* m_pNextFactory = nullptr;

 protected:
  CLSID m_clsid;
  CRuntimeClass* m_pRuntimeClass;
  BOOL m_bMultiInstance;
  CString m_strProgID;
  BOOL m_bRegistered = FALSE;
};

// The module's count of objects that keep it in use (each live object of a factory's class
// takes one lock in its constructor, as the shell extension's handler does).
void AfxOleLockApp();
void AfxOleUnlockApp();
BOOL AfxOleCanExitApp();

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when the module's lock count is 0 and no factory is referenced beyond its own count.
HRESULT AfxDllCanUnloadNow();
