// The main window's job state as the application sets it up for the disc job threads: a job
// semaphore per drive, the cross-session semaphores of the application object (its stand-in
// here counts what is taken and given back), and the main window's stand-in. A test checks that
// a job gave back exactly what it was handed.
#pragma once
#include <disc/jobs/job_window.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "main_window_stand_in.h"

namespace test {

// The application object's cross-session semaphores: granted unless the test holds the drive.
class CrossSessionStandIn : public disc::CrossSessionDrives {
 public:
  bool TryAcquireDrive(int Drive, bool) override {
    if (HeldElsewhere[Drive] || Held[Drive]) return false;
    Held[Drive] = true;
    return true;
  }
  void ReleaseDriveSemaphore(int Drive) override {
    if (!Held[Drive]) ++Unmatched;
    Held[Drive] = false;
  }
  std::array<std::atomic<bool>, disc::kDriveCount> Held{};
  std::array<std::atomic<bool>, disc::kDriveCount> HeldElsewhere{};
  std::atomic<int> Unmatched{0};
};

class JobWindowFixture {
 public:
  JobWindowFixture() {
    State.Main = Main.Get();
    for (HANDLE& s : State.JobSemaphore) s = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    State.CrossSession = &Drives;
    disc::SetJobWindow(&State);
    disc::ClearFormatRunningFlags();
  }
  ~JobWindowFixture() {
    disc::SetJobWindow(nullptr);
    for (HANDLE s : State.JobSemaphore) CloseHandle(s);
  }
  // Takes both of the drive's semaphores as a job's starter does.
  ::testing::AssertionResult TakeDrive(int Drive) {
    if (!disc::TakeJobSemaphore(&State, Drive, 0)) return ::testing::AssertionFailure() << "job semaphore busy";
    if (!disc::TryAcquireDrive(&State, Drive, false)) {
      disc::ReleaseJobSemaphore(&State, Drive);
      return ::testing::AssertionFailure() << "cross-session semaphore busy";
    }
    return ::testing::AssertionSuccess();
  }
  // Both of the drive's semaphores free, and nothing released that was not held.
  ::testing::AssertionResult DriveGivenBack(int Drive) {
    if (Drives.Held[Drive]) return ::testing::AssertionFailure() << "cross-session semaphore still held";
    if (Drives.Unmatched) return ::testing::AssertionFailure() << Drives.Unmatched << " release(s) without an acquire";
    if (WaitForSingleObject(State.JobSemaphore[Drive], 0) != WAIT_OBJECT_0)
      return ::testing::AssertionFailure() << "job semaphore still held";
    ReleaseSemaphore(State.JobSemaphore[Drive], 1, nullptr);
    return ::testing::AssertionSuccess();
  }

  MainWindowStandIn Main;
  CrossSessionStandIn Drives;
  disc::JobWindow State;
};

}  // namespace test
