// The recorder E: as another program of the machine sees it while the application works on it:
// its volume's label, whether the core sees a medium, whether a job holds the drive.
#pragma once
#include <ui/tovanel_app.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "core_packets.h"
#include "machine_operator.h"

namespace test {

// The recorder's drive index, and how long one step of the application's work may take.
constexpr int kE = kRecorder - 'A';
constexpr auto kStepLimit = std::chrono::seconds(240);

// The label of E:'s volume, "(none)" when there is none.
inline std::string Label() {
  char label[64] = "";
  if (!GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) return "(none)";
  return label;
}

// Whether the core sees a medium in E:, asked of the core so that no volume of E: is opened
// while a job has the drive.
inline bool MediumIn() {
  HANDLE core = CreateFileA("\\\\.\\ZEVIFS", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (core == INVALID_HANDLE_VALUE) return true;
  DriveStatus s{};
  const bool in = !DriveStatusOf(core, kRecorder, &s) || (s.Status1 & S1_MEDIAPRESENT);
  CloseHandle(core);
  return in;
}

// No job of any program holds E:'s cross-session semaphore.
inline bool DriveFree() {
  const std::string name = std::string(kDriveSemaphorePrefix) + char(kRecorder);
  HANDLE s = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
  if (!s) return true;
  const bool free = WaitForSingleObject(s, 0) == WAIT_OBJECT_0;
  if (free) ReleaseSemaphore(s, 1, nullptr);
  CloseHandle(s);
  return free;
}

}  // namespace test
