// A write-once medium's layout with its space budget bound, on a machine whose core is started
// (the budget reports through it) but holds no drive: the budget, the table and the readers of
// recorded tables are exercised on their own, with the system lock held as the core's callers
// hold it, and the result code they reported taken after each step.
#pragma once
#include <fscore/operation.h>
#include <runtime/thread.h>

#include <memory>
#include <optional>

#include "optical_machine.h"
#include "space/space_budget.h"

namespace udfa::test {

constexpr ULONG kBlock = 2048;

class SpaceFixture : public OpticalMachine {
 protected:
  void SetUp() override {
    OpticalMachine::SetUp();
    lock_.emplace();
    Layout = MediaLayout{};
    Budget = std::make_unique<SpaceBudget>(&Layout);
  }
  void TearDown() override {
    Budget.reset();
    lock_.reset();
    OpticalMachine::TearDown();
  }

  // A write-once medium of Capacity blocks whose next writable block is Next, the budget bound
  // with the physical partition at PartitionStart.
  void Bind(ULONG Capacity, ULONG Next, ULONG PartitionStart, ULONG PacketBlocks = 16) {
    Layout.Flags = LAYOUT_WRITE_ONCE | LAYOUT_WRITE_ONCE_SIZED | LAYOUT_APPENDABLE;
    Layout.Capacity = Capacity;
    Layout.NextWritable = Next;
    Layout.BlockSize = kBlock;
    Layout.PacketBlocks = PacketBlocks;
    Budget->Bind(PartitionStart);
    TakeResult();
  }

  // The code reported since the last call (RESULT_SUCCESS for none), cleared for the next step.
  ULONG TakeResult() {
    constexpr CHAR kResultProperty[] = "ERRCODE";
    ULONG result = ThreadGetProperty(lock_->Context(), kResultProperty);
    ThreadSetProperty(lock_->Context(), kResultProperty, RESULT_SUCCESS);
    return result;
  }

  VatTable& Table() { return Budget->Views.Vat; }

  MediaLayout Layout;
  std::unique_ptr<SpaceBudget> Budget;

 private:
  std::optional<SystemLockScope> lock_;
};

}  // namespace udfa::test
