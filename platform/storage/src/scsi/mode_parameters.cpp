// MODE SENSE answers and MODE SELECT parameter lists of the tape and disk models.
#include "mode_parameters.h"

#include <cstring>

#include "scsi_bytes.h"

namespace storage::scsi {

// Builds MODE SENSE answers from a model's pages and splits MODE SELECT lists into pages for the
// model to judge. The page control picked here decides which values the model supplies;
// ModeSenseFrom then lays out header, descriptor and pages. In the other direction ParseModeSelect
// checks structure alone, and the model uses FindPage and OnlyChangeable to compare the sent pages
// with its own before applying them.
PageControl ModeSensePageControl(const ScsiCommand& Cmd) { return PageControl(Cmd.Cdb[2] >> 6); }

ScsiResult ModeSenseFrom(const ScsiCommand& Cmd, const ModeData& Data) {
  const bool Ten = Cmd.Cdb[0] == scsiop::kModeSense10;
  const bool NoDescriptor = Cmd.Cdb[1] & 0x08;
  const uint8_t Code = Cmd.Cdb[2] & 0x3F;
  const uint32_t Allocation = Ten ? Get16(Cmd.Cdb + 7) : Cmd.Cdb[4];
  const uint32_t Header = Ten ? 8 : 4;
  std::vector<uint8_t> Out(Header, 0);
  if (Data.HasDescriptor && !NoDescriptor) Out.insert(Out.end(), Data.Descriptor, Data.Descriptor + 8);
  // Measured from what was really added, so it is 0 when the CDB disables descriptors or the model
  // has none.
  const uint32_t DescriptorLength = uint32_t(Out.size()) - Header;
  if (Code == 0x3F) {
    for (const Page& P : Data.Pages) Out.insert(Out.end(), P.begin(), P.end());
  } else if (Code != 0) {
    const Page* P = FindPage(Data.Pages, Code);
    if (!P) return Check(sense::kInvalidFieldInCdb);
    Out.insert(Out.end(), P->begin(), P->end());
  }
  // The mode data length counts the bytes after itself; a six-byte header holds at most 255.
  if (!Ten && Out.size() > 256) Out.resize(256);
  if (Ten) {
    // With a descriptor and one 20-byte page, Out holds 36 bytes and this says 34; the six-byte
    // form holds 32 and says 31.
    Put16(Out.data(), uint32_t(Out.size() - 2));
    Out[2] = Data.MediumType;
    Out[3] = Data.DeviceSpecific;
    Put16(Out.data() + 6, DescriptorLength);
  } else {
    Out[0] = uint8_t(Out.size() - 1);
    Out[1] = Data.MediumType;
    Out[2] = Data.DeviceSpecific;
    Out[3] = uint8_t(DescriptorLength);
  }
  // The allocation length cuts the copy here, after the length field was set, so a short read
  // still reveals the full size.
  return DataIn(Cmd, Out.data(), uint32_t(Out.size()), Allocation);
}

bool ParseModeSelect(const ScsiCommand& Cmd, ModeSelectList* List, SenseCode* Why) {
  const bool Ten = Cmd.Cdb[0] == scsiop::kModeSelect10;
  if (Cmd.Cdb[1] & 0x01) return *Why = sense::kInvalidFieldInCdb, false;  // save pages
  const uint32_t Length = Ten ? Get16(Cmd.Cdb + 7) : Cmd.Cdb[4];
  // Rejects a CDB that promises more bytes than the buffer has, before a byte of D is read.
  if (Length > Cmd.DataLength || (Length && (Cmd.Direction != DataDirection::Out || !Cmd.Data)))
    return *Why = sense::kInvalidFieldInCdb, false;
  *List = ModeSelectList{};
  if (Length == 0) return true;
  List->Empty = false;
  const uint8_t* D = Cmd.Data;
  const uint32_t Header = Ten ? 8 : 4;
  if (Length < Header) return *Why = sense::kParameterLengthError, false;
  List->DeviceSpecific = Ten ? D[3] : D[2];
  const uint32_t DescriptorLength = Ten ? Get16(D + 6) : D[3];
  if (DescriptorLength != 0 && DescriptorLength != 8) return *Why = sense::kInvalidFieldInParameters, false;
  // Ensures the descriptor copy stays inside the list and At starts no further than Length.
  if (Header + DescriptorLength > Length) return *Why = sense::kParameterLengthError, false;
  if (DescriptorLength) {
    List->HasDescriptor = true;
    std::memcpy(List->Descriptor, D + Header, 8);
  }
  for (uint32_t At = Header + DescriptorLength; At < Length;) {
    if (Length - At < 2) return *Why = sense::kParameterLengthError, false;
    const uint32_t PageLength = 2u + D[At + 1];
    // Compared with the bytes left, so a page cannot run past the list. PageLength is at least 2,
    // so the loop moves on.
    if (PageLength > Length - At) return *Why = sense::kParameterLengthError, false;
    Page P(D + At, D + At + PageLength);
    // Drops the top two bits so the stored code compares equal to a plain page code.
    P[0] &= 0x3F;
    // A page sent twice is refused rather than letting the later one win.
    if (FindPage(List->Pages, P[0])) return *Why = sense::kInvalidFieldInParameters, false;
    List->Pages.push_back(std::move(P));
    At += PageLength;
  }
  return true;
}

bool OnlyChangeable(const Page& Sent, const Page& Current, const Page& Mask) {
  if (Sent.size() != Current.size() || Mask.size() != Current.size()) return false;
  // Starts after code and length. XOR marks the differing bits and ~Mask keeps the forbidden ones:
  // 0x00 against 0x04 under mask 0x04 leaves 0 and passes, while 0x01 against 0x04 leaves 0x01 and
  // fails.
  for (size_t I = 2; I < Sent.size(); ++I)
    if ((Sent[I] ^ Current[I]) & ~Mask[I]) return false;
  return true;
}

const Page* FindPage(const std::vector<Page>& Pages, uint8_t Code) {
  for (const Page& P : Pages)
    if (!P.empty() && (P[0] & 0x3F) == Code) return &P;
  return nullptr;
}

}  // namespace storage::scsi
