// CCmdTarget: the framework's reference-counted object, its message map (the commands it
// handles) and its interface map, a table of the COM interfaces it answers, each served by a
// nested "interface part" member. A part finds its object again with METHOD_PROLOGUE, from the
// member's place in the object.
#pragma once
#include <com/dispatch.h>
#include <com/unknown.h>
#include <windows.h>

#include <cstddef>

#include "mfc/message_map.h"
#include "mfc/runtime_class.h"

struct AFX_INTERFACEMAP_ENTRY {
  const IID* piid;  // null ends the table
  size_t nOffset;   // of the part within the object
};

struct AFX_INTERFACEMAP {
  const AFX_INTERFACEMAP* (*pfnGetBaseMap)();
  const AFX_INTERFACEMAP_ENTRY* pEntry;
};

// The place of a part member in its object. The classes have virtual functions, where offsetof
// is the compiler's own extension (both of ours give the member's place).
#define AFX_PART_OFFSET(theClass, member)                                   \
  ([]() -> size_t {                                                         \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
    return offsetof(theClass, member);                                      \
    _Pragma("GCC diagnostic pop")                                           \
  }())

#define DECLARE_INTERFACE_MAP()                                  \
 protected:                                                      \
  static const AFX_INTERFACEMAP_ENTRY _interfaceEntries[];       \
  static const AFX_INTERFACEMAP interfaceMap;                    \
                                                                 \
 public:                                                         \
  static const AFX_INTERFACEMAP* GetThisInterfaceMap();          \
  const AFX_INTERFACEMAP* GetInterfaceMap() const override;

#define BEGIN_INTERFACE_MAP(theClass, theBase)                                                               \
  const AFX_INTERFACEMAP* theClass::GetThisInterfaceMap() { return &theClass::interfaceMap; }                \
  const AFX_INTERFACEMAP* theClass::GetInterfaceMap() const { return &theClass::interfaceMap; }              \
  const AFX_INTERFACEMAP theClass::interfaceMap = {&theBase::GetThisInterfaceMap, &theClass::_interfaceEntries[0]}; \
  const AFX_INTERFACEMAP_ENTRY theClass::_interfaceEntries[] = {
#define INTERFACE_PART(theClass, iid, localClass) {&(iid), AFX_PART_OFFSET(theClass, m_x##localClass)},
#define END_INTERFACE_MAP() \
  { nullptr, 0 }            \
  }                         \
  ;

// A part: a nested class for one interface; its IUnknown methods are written by the class.
#define BEGIN_INTERFACE_PART(localClass, baseInterface)      \
  class X##localClass : public baseInterface {               \
   public:                                                   \
    ULONG AddRef() override;                                 \
    ULONG Release() override;                                \
    HRESULT QueryInterface(REFIID iid, LPVOID* ppvObj) override;
#define END_INTERFACE_PART(localClass) \
  }                                    \
  m_x##localClass;                     \
  friend class X##localClass;

#define METHOD_PROLOGUE(theClass, localClass)                                                        \
  theClass* pThis = reinterpret_cast<theClass*>(reinterpret_cast<BYTE*>(this) -                      \
                                                AFX_PART_OFFSET(theClass, m_x##localClass));         \
  (void)pThis;

class CCmdTarget : public CObject {
 public:
  CCmdTarget();
  ~CCmdTarget() override;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;

  // What the parts forward to: the map's interfaces and the object's one count.
  ULONG ExternalAddRef() { return InternalAddRef(); }
  ULONG ExternalRelease() { return InternalRelease(); }
  HRESULT ExternalQueryInterface(const void* iid, LPVOID* ppvObj) { return InternalQueryInterface(iid, ppvObj); }
  ULONG InternalAddRef();
  // The object goes (OnFinalRelease) with its last reference.
  ULONG InternalRelease();
  HRESULT InternalQueryInterface(const void* iid, LPVOID* ppvObj);
  // The part for the interface, without a reference; IUnknown is the first entry's part.
  LPUNKNOWN GetInterface(const void* iid);
  // Lets the object answer IDispatch (its dispatch part) where the map names it.
  void EnableAutomation() { m_bAutomation = true; }
  LPDISPATCH GetIDispatch(BOOL bAddRef);
  virtual void OnFinalRelease() { delete this; }
  virtual const AFX_INTERFACEMAP* GetInterfaceMap() const { return &interfaceMap; }
  static const AFX_INTERFACEMAP* GetThisInterfaceMap() { return &interfaceMap; }

  // Commands: the handler the message map chain names for the command id and notification code
  // is called; FALSE when there is none.
  virtual BOOL OnCmdMsg(UINT nID, int nCode);
  virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
  static const AFX_MSGMAP* GetThisMessageMap();

  static CRuntimeClass classCCmdTarget;
  CRuntimeClass* GetRuntimeClass() const override { return &classCCmdTarget; }

  long m_dwRef = 1;

  // The dispatch part: automation with no members of its own.
  BEGIN_INTERFACE_PART(Dispatch, IDispatch)
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT, DWORD, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPCWSTR*, UINT, DWORD, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, DWORD, WORD, void*, void*, void*, UINT*) override { return E_NOTIMPL; }
  END_INTERFACE_PART(Dispatch)

 protected:
  static const AFX_INTERFACEMAP_ENTRY _interfaceEntries[];
  static const AFX_INTERFACEMAP interfaceMap;

 private:
  bool m_bAutomation = false;
};
