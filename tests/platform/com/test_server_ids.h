// The classes of the test server library, and the interface of its numbered object.
#pragma once
#include <com/unknown.h>

// {6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F01}
inline constexpr CLSID CLSID_TestNumber = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x01}};
// {6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F02}
inline constexpr IID IID_ITestNumber = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x02}};
// {6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F03}
inline constexpr CLSID CLSID_TestCopyHook = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x03}};

// Small enough to come back whole as a program's exit code.
constexpr LONG kTestNumber = 77;

struct ITestNumber : IUnknown {
  virtual LONG Number() = 0;
};

// The hook answers by the folder's name: "refuse..." IDNO, "cancel..." IDCANCEL, else IDYES.
// TestCopyHookCalls (exported, char* (*)()) lists its calls, one "op source -> destination" a line.
