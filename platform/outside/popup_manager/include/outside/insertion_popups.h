// The media-insertion popup manager ("InsertionPopups.dll"), an automation class of another
// vendor that many machines lack: a program registers as its client and blocks the system's
// popups for inserted media while it writes, then unblocks them. The machine installs this
// stand-in only when its setting asks for it (shared/outside_settings.h). Every call returns an
// HRESULT and is recorded for tests.
#pragma once
#include <windows.h>
#include <com/dispatch.h>
#include <com/guid.h>

#include <cstdint>

#define POPUPSAPI extern "C" __attribute__((visibility("default")))

// {04BB7723-4252-47A8-A764-B5CCEDDA0594}
inline constexpr CLSID CLSID_InsertionPopupManager = {
    0x04BB7723, 0x4252, 0x47A8, {0xA7, 0x64, 0xB5, 0xCC, 0xED, 0xDA, 0x05, 0x94}};
// {FA37F085-14E9-4F9C-BAC8-20B055014BF4}
inline constexpr IID IID_IInsertionPopupManager = {
    0xFA37F085, 0x14E9, 0x4F9C, {0xBA, 0xC8, 0x20, 0xB0, 0x55, 0x01, 0x4B, 0xF4}};

// Its own operations follow IDispatch's, in this order.
struct IInsertionPopupManager : IDispatch {
  // Client must not be null; a client registers once per object (again: the same answer).
  virtual HRESULT RegisterClient(const GUID* Client) = 0;
  // Blocks the popups of the kinds in the mask for the registered client; blocks nest.
  // E_UNEXPECTED before RegisterClient, E_INVALIDARG for an empty mask.
  virtual HRESULT BlockPopups(ULONG Kinds) = 0;
  // Ends the newest block; S_FALSE when none is in force.
  virtual HRESULT UnblockPopups() = 0;
};

// The calls made so far in this process, one line each ("BlockPopups 0x3FE -> 0"), into Buffer
// (terminated, cut to Size); the length of the whole text.
POPUPSAPI uint32_t InsertionPopups_StandIn_Calls(char* Buffer, uint32_t Size);
POPUPSAPI void InsertionPopups_StandIn_ClearCalls();
