// LOG SENSE of the tape drive: the supported pages (0x00), TapeAlert (0x2E, 64 flags, cleared
// once read) and the tape capacity page (0x31: remaining and total capacity of the first two
// partitions, in kilobytes as the system's engine reads them).
#include <vector>

#include "tape_core.h"

namespace storage {
namespace {

struct Parameter {
  uint16_t Code;
  std::vector<uint8_t> Value;
};

std::vector<uint8_t> Value32(uint32_t V) {
  std::vector<uint8_t> B(4);
  Put32(B.data(), V);
  return B;
}

// The page with its parameters from code Pointer on.
std::vector<uint8_t> LogPage(uint8_t Code, const std::vector<Parameter>& Parameters, uint16_t Pointer) {
  std::vector<uint8_t> Page(4, 0);
  Page[0] = Code;
  for (const Parameter& P : Parameters) {
    if (P.Code < Pointer) continue;
    uint8_t Head[4] = {uint8_t(P.Code >> 8), uint8_t(P.Code), 0x40, uint8_t(P.Value.size())};
    Page.insert(Page.end(), Head, Head + 4);
    Page.insert(Page.end(), P.Value.begin(), P.Value.end());
  }
  Put16(Page.data() + 2, uint32_t(Page.size() - 4));
  return Page;
}

}  // namespace

ScsiResult CmdLogSense(TapeCore& C, const ScsiCommand& Cmd) {
  if (Cmd.Cdb[1] & 0x03) return Check(sense::kInvalidFieldInCdb);  // no saving, no change lists
  const uint8_t Code = Cmd.Cdb[2] & 0x3F;
  const uint16_t Pointer = Get16(Cmd.Cdb + 5);
  const uint32_t Allocation = Get16(Cmd.Cdb + 7);
  std::vector<uint8_t> Page;
  switch (Code) {
    case 0x00: {
      Page = {0x00, 0, 0, 3, 0x00, 0x2E, 0x31};
      break;
    }
    case 0x2E: {
      std::vector<Parameter> Flags;
      for (uint16_t F = 1; F <= 64; ++F) Flags.push_back({F, {uint8_t((C.TapeAlerts >> (F - 1)) & 1)}});
      Page = LogPage(Code, Flags, Pointer);
      C.TapeAlerts = 0;
      break;
    }
    case 0x31: {
      if (!C.Loaded()) return Check(sense::kNoMedium);
      const TapeState& S = C.State();
      uint32_t Remaining[2] = {}, Total[2] = {};
      for (size_t P = 0; P < 2 && P < S.Partitions.size(); ++P) {
        Remaining[P] = RemainingKB(S, S.Partitions[P]);
        Total[P] = PartitionKB(S, S.Partitions[P]);
      }
      Page = LogPage(Code, {{1, Value32(Remaining[0])}, {2, Value32(Remaining[1])},
                            {3, Value32(Total[0])}, {4, Value32(Total[1])}},
                     Pointer);
      break;
    }
    default:
      return Check(sense::kInvalidFieldInCdb);
  }
  return DataIn(Cmd, Page.data(), uint32_t(Page.size()), Allocation);
}

}  // namespace storage
