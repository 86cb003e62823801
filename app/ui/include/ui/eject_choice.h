// The eject options words' bits as the eject flows read them, and the questions the flows ask
// before a disc leaves the drive: the eject choice (close the session or not) and the warning
// before a dual-layer DVD-R is closed.
#pragma once
#include <windows.h>

namespace ui {

constexpr DWORD kEjectShowBits = 0xF;          // ask before ejecting; equal in both words
constexpr DWORD kEjectCloseBits = 0xF0;        // close the session before ejecting
constexpr DWORD kEjectBdGroup = 0xF00;         // the close's option bits for Blu-ray media
constexpr DWORD kEjectCdGroup = 0xF0000;       // for CD media
constexpr DWORD kEjectDvdGroup = 0xF00000;     // for DVD media
constexpr DWORD kEjectFinaliseBits = 0xF000000;
constexpr DWORD kEjectCloseToIso = 0x40000;    // the close is shown in the progress window

struct EjectChoiceInfo {
  bool SoftCompression;
  int MediaClass;  // 1 CD, 2 DVD, 3 Blu-ray
  int Drive;
  bool WriteProtect;
  bool AfterDvdQuestion;
  bool Rewritable = false;
  bool MountRainier = false;
};

// Asks whether the session is closed before the eject; *Word gets the close bits set or
// cleared. 1 to eject, anything else when the user cancelled. The drive counts as the eject
// dialog's while the question is open.
int RunEjectChoice(HWND Owner, DWORD* Word, const EjectChoiceInfo& Info);
// The warning before a dual-layer DVD-R is closed: IDYES or IDNO, with 8 added when the user
// wants no more such warnings.
int RunDualLayerWarning(HWND Owner, int Drive);

}  // namespace ui
