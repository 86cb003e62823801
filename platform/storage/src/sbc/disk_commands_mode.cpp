// MODE SENSE and MODE SELECT (6) and (10) of the disk drive: write protection and DPO/FUA in
// the header, a block descriptor with the medium's blocks and block length, and the caching
// page 0x08 whose write-cache bit can be changed.
#include "disk_core.h"

namespace storage {
namespace {

Page CachingPage(const DiskCore& C, PageControl Control) {
  Page P(20, 0);
  P[0] = 0x08;
  P[1] = 0x12;
  if (Control == PageControl::Changeable) {
    P[2] = 0x04;  // WCE
  } else {
    P[2] = (Control == PageControl::Default || C.WriteCache) ? 0x04 : 0x00;
  }
  return P;
}

ModeData BuildModeData(DiskCore& C, PageControl Control) {
  ModeData D;
  const bool Mask = Control == PageControl::Changeable;
  D.DeviceSpecific = Mask ? 0 : uint8_t(0x10 | (C.Loaded() && C.State().WriteProtected ? 0x80 : 0));
  if (C.Loaded() && !Mask) {
    D.HasDescriptor = true;
    Put32(D.Descriptor, C.State().Blocks);
    Put24(D.Descriptor + 5, C.State().BlockSize);
  }
  D.Pages = {CachingPage(C, Control)};
  return D;
}

}  // namespace

ScsiResult DiskModeSense(DiskCore& C, const ScsiCommand& Cmd) {
  return ModeSense(Cmd, [&](PageControl Control) { return BuildModeData(C, Control); });
}

ScsiResult DiskModeSelect(DiskCore& C, const ScsiCommand& Cmd) {
  ModeSelectList L;
  SenseCode Why;
  if (!ParseModeSelect(Cmd, &L, &Why)) return Check(Why);
  if (L.Empty) return Good();
  // The descriptor may only say what the medium is (zeros leave it as it is).
  if (L.HasDescriptor) {
    const uint32_t Blocks = Get32(L.Descriptor), Length = Get24(L.Descriptor + 5);
    const bool Same = C.Loaded() && (Blocks == 0 || Blocks == C.State().Blocks) &&
                      (Length == 0 || Length == C.State().BlockSize);
    if (!Same && (Blocks || Length)) return Check(sense::kInvalidFieldInParameters);
  }
  bool WriteCache = C.WriteCache;
  const ModeData Current = BuildModeData(C, PageControl::Current), Mask = BuildModeData(C, PageControl::Changeable);
  for (const Page& P : L.Pages) {
    const Page* Now = FindPage(Current.Pages, P[0]);
    if (!Now || !OnlyChangeable(P, *Now, *FindPage(Mask.Pages, P[0])))
      return Check(sense::kInvalidFieldInParameters);
    WriteCache = P[2] & 0x04;
  }
  C.WriteCache = WriteCache;
  return Good();
}

}  // namespace storage
