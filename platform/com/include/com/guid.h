// Class and interface identifiers, and the result codes every COM call answers.
#pragma once
#include <win32/base_types.h>
#include <win32/code_page_api.h>

#include <cstring>

// Defines the 16-byte identifier that names classes and interfaces, its comparisons, and the
// signed result code. The sign of a result carries the outcome: S_FALSE is 1 and so counts as
// success, while codes written 0x8... are negative and count as failures.
typedef LONG HRESULT;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
// The four fields fill the 16 bytes without padding, which lets IsEqualGUID compare raw memory.
static_assert(sizeof(GUID) == 16);
// IID and CLSID are aliases of one type, so the compiler does not notice when they are swapped.
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef CLSID* LPCLSID;

inline bool IsEqualGUID(REFGUID A, REFGUID B) { return std::memcmp(&A, &B, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID A, REFGUID B) { return IsEqualGUID(A, B); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
// Error 5 becomes 0x80070005; zero and negative values pass through unchanged. The argument is
// evaluated more than once.
#define HRESULT_FROM_WIN32(e) ((HRESULT)(e) <= 0 ? (HRESULT)(e) : (HRESULT)(((e) & 0x0000FFFF) | 0x80070000))
