// MODE SENSE(6) and MODE SELECT(6) of the tape drive: the header with write protection,
// buffered mode and speed, the block descriptor with the density code and the block length,
// and the pages 0x0F (data compression), 0x10 (device configuration), 0x11 (medium partition,
// tape_partitions.cpp), 0x20 (a vendor page of 12 bytes whose byte 8 bit 0 is kept) and, on
// drives that have it, 0x2A (capabilities).
#include <algorithm>

#include "tape_core.h"

namespace storage {
namespace {

bool KnownAlgorithm(uint32_t A) { return A == 0x00 || A == 0x01 || A == 0x20; }

Page CompressionPage(const TapeCore& C, PageControl Control) {
  Page P(16, 0);
  P[0] = 0x0F;
  P[1] = 0x0E;
  if (Control == PageControl::Changeable) {
    P[2] = P[3] = 0x80;
    std::fill(P.begin() + 4, P.begin() + 12, 0xFF);
    return P;
  }
  const bool Defaults = Control == PageControl::Default;
  P[2] = uint8_t(0x40 | ((Defaults || C.Mode.Compression) ? 0x80 : 0));  // capable, enabled
  P[3] = (Defaults || C.Mode.Decompression) ? 0x80 : 0;
  Put32(P.data() + 4, Defaults ? 0x20 : C.Mode.CompressionAlgorithm);
  Put32(P.data() + 8, Defaults ? 0x20 : C.Mode.DecompressionAlgorithm);
  return P;
}

Page ConfigurationPage(const TapeCore& C, PageControl Control) {
  Page P(16, 0);
  P[0] = 0x10;
  P[1] = 0x0E;
  if (Control == PageControl::Changeable) {
    P[2] = 0x40;  // change active partition
    P[3] = 0xFF;
    return P;
  }
  P[3] = Control == PageControl::Default ? 0 : uint8_t(C.Partition);
  P[8] = 0x40;   // block identifiers supported
  P[10] = 0x18;  // end of data written, synchronised at early warning
  P[14] = (Control == PageControl::Default || C.Mode.Compression) ? 1 : 0;
  return P;
}

Page VendorPage(const TapeCore& C, PageControl Control) {
  Page P(12, 0);
  P[0] = 0x20;
  P[1] = 0x0A;
  P[8] = Control == PageControl::Changeable ? 0x01 : Control == PageControl::Default ? 0 : C.Mode.VendorFlags;
  return P;
}

Page CapabilitiesPage(TapeCore& C, PageControl Control) {
  Page P(20, 0);
  P[0] = 0x2A;
  P[1] = 0x12;
  if (Control == PageControl::Changeable) return P;
  const bool Protected = C.Loaded() && C.State().WriteProtected;
  P[4] = uint8_t(0x20 | (Protected ? 0x01 : 0));  // reverse spacing; read-only cartridge
  P[5] = 0x20;                                     // partitions (quick file access)
  P[6] = 0xC0;                                     // compression, ECC; transfer limit below
  P[7] = 0x06;                                     // 512- and 1024-byte blocks
  Put16(P.data() + 8, 1024);                       // kilobytes a second
  uint32_t Block = C.Mode.BlockLength ? C.Mode.BlockLength : 512;
  Put16(P.data() + 12, std::max<uint32_t>(1, 0x10000 / Block));  // blocks in one transfer
  Put16(P.data() + 14, 1024);
  Put16(P.data() + 16, 1024);  // buffer, in 512-byte units
  return P;
}

ModeData BuildModeData(TapeCore& C, PageControl Control) {
  ModeData D;
  const bool Mask = Control == PageControl::Changeable, Defaults = Control == PageControl::Default;
  const bool Protected = C.Loaded() && C.State().WriteProtected;
  D.DeviceSpecific = Mask ? 0x7F : uint8_t((Protected ? 0x80 : 0) | (Defaults ? 0x10 : C.Mode.BufferedMode << 4) |
                                           (Defaults ? 0 : C.Mode.Speed));
  D.HasDescriptor = true;
  if (Mask) {
    D.Descriptor[0] = 0xFF;
    Put24(D.Descriptor + 5, 0xFFFFFF);
  } else {
    D.Descriptor[0] = C.Loaded() ? C.State().Density : 0;
    Put24(D.Descriptor + 5, Defaults ? (C.Loaded() ? C.State().BlockSize : 512) : C.Mode.BlockLength);
  }
  D.Pages = {CompressionPage(C, Control), ConfigurationPage(C, Control), MediumPartitionPage(C, Control),
             VendorPage(C, Control)};
  if (C.Model.CapabilitiesPage) D.Pages.push_back(CapabilitiesPage(C, Control));
  return D;
}

// What a MODE SELECT changes, gathered before anything is applied.
struct ModeChanges {
  TapeModeSettings Settings;
  bool ChangePartition = false;
  uint32_t ActivePartition = 0;
  bool Partition = false;
  std::vector<uint32_t> Sizes;
};

bool CheckDescriptor(TapeCore& C, const ModeSelectList& L, ModeChanges* M) {
  if (!L.HasDescriptor) return true;
  const uint8_t Density = L.Descriptor[0];
  // 0 keeps the default, 0x7F the current density; a cartridge keeps its own.
  const bool Known = Density == 0 || Density == 0x7F ||
                     (C.Loaded() ? Density == C.State().Density : FindTapeFormatByDensity(Density) != nullptr);
  const uint32_t Length = Get24(L.Descriptor + 5);
  if (!Known || Length > kMaxTapeBlockSize) return false;
  M->Settings.BlockLength = Length;
  return true;
}

bool CheckPage(TapeCore& C, const Page& P, ModeChanges* M, SenseCode* Why) {
  const uint8_t Code = P[0];
  if (Code == 0x11) return PartitionSizes(C, P, &M->Partition, &M->Sizes, Why);
  ModeData Current = BuildModeData(C, PageControl::Current), Mask = BuildModeData(C, PageControl::Changeable);
  const Page* Now = FindPage(Current.Pages, Code);
  if (!Now || !OnlyChangeable(P, *Now, *FindPage(Mask.Pages, Code))) return false;
  switch (Code) {
    case 0x0F:
      M->Settings.Compression = P[2] & 0x80;
      M->Settings.Decompression = P[3] & 0x80;
      M->Settings.CompressionAlgorithm = Get32(P.data() + 4);
      M->Settings.DecompressionAlgorithm = Get32(P.data() + 8);
      return KnownAlgorithm(M->Settings.CompressionAlgorithm) && KnownAlgorithm(M->Settings.DecompressionAlgorithm);
    case 0x10:
      M->ChangePartition = P[2] & 0x40;
      M->ActivePartition = P[3];
      if (!M->ChangePartition) return true;
      if (!C.Loaded()) return *Why = sense::kNoMedium, false;
      return M->ActivePartition < C.State().Partitions.size();
    case 0x20:
      M->Settings.VendorFlags = P[8];
      return true;
    default:  // the capabilities page changes nothing
      return true;
  }
}

}  // namespace

ScsiResult CmdModeSense(TapeCore& C, const ScsiCommand& Cmd) {
  return ModeSense(Cmd, [&](PageControl Control) { return BuildModeData(C, Control); });
}

ScsiResult CmdModeSelect(TapeCore& C, const ScsiCommand& Cmd) {
  ModeSelectList L;
  SenseCode Why;
  if (!ParseModeSelect(Cmd, &L, &Why)) return Check(Why);
  if (L.Empty) return Good();
  ModeChanges M;
  M.Settings = C.Mode;
  M.Settings.BufferedMode = (L.DeviceSpecific >> 4) & 0x07;
  M.Settings.Speed = L.DeviceSpecific & 0x0F;
  if (M.Settings.BufferedMode > 1 || !CheckDescriptor(C, L, &M)) return Check(sense::kInvalidFieldInParameters);
  for (const Page& P : L.Pages) {
    Why = sense::kInvalidFieldInParameters;
    if (!CheckPage(C, P, &M, &Why)) return Check(Why);
  }
  // Everything is valid: apply.
  C.Mode = M.Settings;
  if (M.Partition && !Repartition(C, M.Sizes)) return Check(sense::kWriteError);
  if (M.ChangePartition) {
    C.Partition = M.ActivePartition;
    C.Object = 0;
  }
  return Good();
}

}  // namespace storage
