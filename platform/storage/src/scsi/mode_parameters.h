// MODE SENSE and MODE SELECT, six- and ten-byte forms, for the tape and disk models: the
// header, the one block descriptor and the pages a model builds, and the strict reading of a
// parameter list before a model applies it.
#pragma once
#include <cstdint>
#include <vector>

#include "scsi_answers.h"

namespace storage::scsi {

enum class PageControl : uint8_t { Current = 0, Changeable = 1, Default = 2, Saved = 3 };

using Page = std::vector<uint8_t>;  // a whole page: code, length and body

// What a model reports for one page control.
struct ModeData {
  uint8_t MediumType = 0;
  uint8_t DeviceSpecific = 0;  // write protection and the like
  bool HasDescriptor = false;
  uint8_t Descriptor[8] = {};
  std::vector<Page> Pages;  // in the order page 0x3F lists them
};

// Answers MODE SENSE(6) (0x1A) or (10) (0x5A) from Data, built by the model for the page
// control the CDB asks (saved values are not supported). Page 0 is the header and the block
// descriptor alone; an unknown page is an invalid field.
template <typename Build>
ScsiResult ModeSense(const ScsiCommand& Cmd, Build&& Data);
ScsiResult ModeSenseFrom(const ScsiCommand& Cmd, const ModeData& Data);
PageControl ModeSensePageControl(const ScsiCommand& Cmd);

// A MODE SELECT parameter list as sent.
struct ModeSelectList {
  bool Empty = true;  // a list of no bytes changes nothing
  uint8_t DeviceSpecific = 0;
  bool HasDescriptor = false;
  uint8_t Descriptor[8] = {};
  std::vector<Page> Pages;  // the parameters-savable bit cleared
};
// Reads the parameter list of MODE SELECT(6) (0x15) or (10) (0x55); false with the sense when
// the CDB or the list is malformed (saving pages is not supported).
bool ParseModeSelect(const ScsiCommand& Cmd, ModeSelectList* List, SenseCode* Why);
// True when Sent differs from Current only in the bits Mask allows (all three of one length).
bool OnlyChangeable(const Page& Sent, const Page& Current, const Page& Mask);
// The page with that code in Pages, or null.
const Page* FindPage(const std::vector<Page>& Pages, uint8_t Code);

template <typename Build>
ScsiResult ModeSense(const ScsiCommand& Cmd, Build&& Data) {
  PageControl Control = ModeSensePageControl(Cmd);
  if (Control == PageControl::Saved) return Check(sense::kSavingNotSupported);
  return ModeSenseFrom(Cmd, Data(Control));
}

}  // namespace storage::scsi
