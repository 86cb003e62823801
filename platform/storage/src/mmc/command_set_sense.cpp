// The sense data of the older command sets where it differs from MMC's: their own keys and
// vendor additional sense codes, which the engine decodes per command-set class.
#include "recorder_core.h"

namespace storage {
namespace {

constexpr SenseCode kSame{0xFF, 0, 0};  // the MMC answer

struct SenseRow {
  SenseCase Case;
  SenseCode Class1, Class2, Class4;
};

const SenseRow kRows[] = {
    {SenseCase::BecomingReady, kSame, kSame, {0x2, 0x28, 0x00}},
    {SenseCase::UnusableDisc, kSame, kSame, {0x2, 0x93, 0x00}},
    {SenseCase::BlankBlock, {0x8, 0x00, 0x00}, {0x8, 0x00, 0x00}, {0x8, 0xB5, 0x00}},
    {SenseCase::NoToc, {0x8, 0x00, 0x00}, {0x8, 0x00, 0x00}, {0x8, 0xB5, 0x00}},
    {SenseCase::NotWritable, {0xB, 0xAD, 0x00}, kSame, {0x5, 0xB6, 0x00}},
    {SenseCase::DiscFull, {0xD, 0xAA, 0x00}, {0xD, 0x00, 0x02}, {0xD, 0xAA, 0x00}},
    {SenseCase::TrackFull, {0xD, 0xAA, 0x00}, {0xD, 0x00, 0x02}, {0xD, 0xBA, 0x00}},
    {SenseCase::OutOfSequence, kSame, kSame, {0x5, 0x94, 0x00}},
};

}  // namespace

SenseCode SenseFor(const RecorderCore& C, SenseCase Case, SenseCode Mmc) {
  for (const SenseRow& Row : kRows) {
    if (Row.Case != Case) continue;
    SenseCode Own = kSame;
    switch (C.Model.Commands) {
      case CommandSet::Class1: Own = Row.Class1; break;
      case CommandSet::Class2: Own = Row.Class2; break;
      case CommandSet::Class4: Own = Row.Class4; break;
      case CommandSet::Mmc: break;
    }
    return Own.Key == kSame.Key ? Mmc : Own;
  }
  return Mmc;
}

}  // namespace storage
