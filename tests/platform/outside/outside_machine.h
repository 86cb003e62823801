// The machine of the outside components' tests: one recorder E: whose long operations run a
// thousand times faster than real, so that an erase or a session close ends within a test; and
// the drive's own answers, read as a program reads them.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace outside_test {

const std::string& Machine();
// Starts the machine's host when this process has not yet, and returns once it has booted: the
// system folder exists and the boot's own lay-out of it is done.
void StartMachine();
// Puts a new blank disc of Kind ("CD-RW", "CD-R") named Name into E: and waits until it is ready.
::testing::AssertionResult InsertNewDisc(const std::string& Name, const std::string& Kind);
// Puts the image file Image another tool made into E: as a disc of Kind named Name ("--as"):
// finalised, or with its session left open when Appendable; waits until it is ready.
::testing::AssertionResult InsertImage(const std::string& Image, const std::string& Name, const std::string& Kind,
                                       bool Appendable);
// Waits (bounded) until the disc in E: is ready.
::testing::AssertionResult RecorderReady();

// READ DISC INFORMATION on E:, through a volume handle of this program.
struct DiscState {
  UCHAR DiscStatus;        // 0 blank, 1 incomplete, 2 complete
  UCHAR LastSessionState;  // 0 empty, 1 incomplete, 3 complete
  UCHAR Sessions;
};
::testing::AssertionResult ReadDiscState(DiscState* State);
// Writes Blocks blocks of data at the next writable address 0 of a blank disc in E:.
::testing::AssertionResult WriteFirstBlocks(ULONG Blocks);

}  // namespace outside_test
