// The file-system revision an eject setting asks a disc to be closed with, as a 4-bit code in
// the eject option words, and its entry in the settings dialogs' revision lists (the
// application's and the shell extension's show the same six entries).
#pragma once
#include <windows.h>

namespace disc {

constexpr int kEjectRevisionEntries = 6;

// The list entry a code selects: 1.02, 1.5, 2.0, 2.5, none, other.
inline int EjectRevisionEntryOf(DWORD Nibble) {
  if ((Nibble & 0xB) == 0xB) return 5;
  if ((Nibble & 0x9) == 0x9) return 3;
  if (Nibble & 0x2) return 0;
  if (Nibble & 0x1) return 1;
  if (Nibble & 0x8) return 2;
  return 4;
}

// The code an entry stands for (0 for an entry outside the list).
inline DWORD EjectRevisionNibbleOf(int Entry) {
  constexpr DWORD kCodes[kEjectRevisionEntries] = {2, 1, 8, 9, 0, 11};
  return Entry >= 0 && Entry < kEjectRevisionEntries ? kCodes[Entry] : 0;
}

}  // namespace disc
