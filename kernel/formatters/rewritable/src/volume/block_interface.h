// A short use of the drive's block interface: open it, make the calls, close it again.
#pragma once
#include <fscore/core.h>

#include "writer/block_writer.h"

namespace udfm {

// Calls Body (table, handle) with the interface opened; false when the drive has none or it
// did not open, otherwise what Body answers.
template <typename F>
bool WithBlockInterface(DRIVE Drive, F Body) {
  auto* table = reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive));
  if (!table || !table->Open) return false;
  BoioCache* handle = table->Open(Drive);
  if (!handle) return false;
  bool result = Body(table, handle);
  table->Close(handle);
  return result;
}

}  // namespace udfm
