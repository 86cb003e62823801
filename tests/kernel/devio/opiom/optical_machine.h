// A machine with the core, the engine, the device manager and the optical layer started on it,
// and one emulated recorder at E: holding a medium of the test's choice. Everything runs on the
// virtual clock; the layer is called the way the core calls it, with the system lock held.
#pragma once
#include <gtest/gtest.h>
#include <ntddk.h>
#include <nt/clock.h>
#include <storage/hardware.h>
#include <storage/recorder.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wait_until.h>

#include "control/drive.h"
#include "opio_drive.h"

class OpticalMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the recorder with a new medium of this profile name ("CD-RW", "BD-RE") and the
  // layer above it.
  void Boot(const char* NewMedium);
  // The attached drive of E: and the layer's object of it (null when none).
  DRIVE Drive();
  OpioDrive* Layer();
  // The emulated recorder at E:.
  storage::Recorder* Recorder() const;
  // Opens the medium through the optical interface and lets it go again, as a mount that finds
  // no volume does: the medium stays open and held in.
  ::testing::AssertionResult OpenMedium();
  // Waits, moving the clock on, until the tray of E: is open.
  ::testing::AssertionResult WaitForTrayOpen(const char* What);
  // The medium's image file, as independent tools read it.
  std::string ImagePath() const { return Folder + "/media/E.img"; }
  // Waits, moving the clock on, until the manager's and the stand-in's work is done.
  void Settle();
  // The machine loses power and comes back: every driver goes, the folder (the discs' images
  // and states) stays as it is, and the machine is set up again for the test to boot.
  void PowerCycle();

  std::string Folder;
  std::unique_ptr<storage::MachineHardware> Hardware;
  // A filter a test puts above the engine's control device: started before the device manager
  // opens that device, and stopped once the manager is gone.
  std::function<void()> StartAboveEngine, StopAboveEngine;

 private:
  bool KeepFolder = false;
};

// A command sent straight to the drive, as another program on the host would.
::testing::AssertionResult DriveCommand(storage::Recorder* R, std::vector<uint8_t> Cdb, std::vector<uint8_t> Out = {});
// FORMAT UNIT, immediate, with one descriptor.
::testing::AssertionResult FormatUnit(storage::Recorder* R, uint8_t Type, uint32_t Blocks, uint32_t Parameter);

// Runs F with the system lock held, as the core's callers of the layer do.
template <typename F>
auto InCore(F Body) {
  SystemLockScope lock;
  return Body();
}
