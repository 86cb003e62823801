// CObject and run-time classes: how the framework makes an object of a class it knows only by
// its CRuntimeClass record (a class factory's objects among them).
#pragma once
#include <windows.h>

class CObject;

struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  CObject* (*m_pfnCreateObject)();  // null for a class that cannot be made this way
  CRuntimeClass* m_pBaseClass;
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  bool IsDerivedFrom(const CRuntimeClass* Base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
      if (c == Base) return true;
    return false;
  }
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
  bool IsKindOf(const CRuntimeClass* Class) const { return GetRuntimeClass()->IsDerivedFrom(Class); }
  static CRuntimeClass classCObject;

 protected:
  CObject() = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNCREATE(class_name)              \
 public:                                          \
  static CRuntimeClass class##class_name;         \
  CRuntimeClass* GetRuntimeClass() const override; \
  static CObject* CreateObject();

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                                   \
  CObject* class_name::CreateObject() { return new class_name; }                                            \
  CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)),         \
                                                 &class_name::CreateObject, RUNTIME_CLASS(base_class_name)}; \
  CRuntimeClass* class_name::GetRuntimeClass() const { return &class_name::class##class_name; }
