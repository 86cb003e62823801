// What the media monitor's tests read of a drive: its Status1, and a bounded wait for the
// medium to be seen present or gone.
#pragma once
#include "core_fixture.h"

inline ULONGLONG Status1Of(DRIVE T) {
  DriveStatus s{};
  GetDriveStatusWords(T, &s);
  return s.Status1;
}

inline ::testing::AssertionResult MediumPresentBecomes(DRIVE T, bool Present) {
  return WaitInCore([&] { return ((Status1Of(T) & S1_MEDIAPRESENT) != 0) == Present; },
                    Present ? "the medium to be seen" : "the medium to be seen gone");
}
