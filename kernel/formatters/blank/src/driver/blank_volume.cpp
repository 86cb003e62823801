// The list of records and the undoing of every hook a record put in place.
#include "driver/blank_volume.h"

#include <nt/ex.h>
#include <nt/ke.h>

#include <cstring>

#include "driver/drive_hooks.h"
#include "driver/optical_hooks.h"

namespace bmfs {

// Filled in by BmfsRegister. While it is 0, BlankVolumeOf answers null for every drive.
ULONG g_BmfsSlot = 0;

namespace {
constexpr ULONG kVolumeTag = TAG4('B', 'm', 'V', 'l');

KSPIN_LOCK g_ListLock;
LONG g_ListLockReady = 0;
BlankVolume* g_Volumes = nullptr;

PKSPIN_LOCK ListLock() {
  if (InterlockedCompareExchange(&g_ListLockReady, 1, 0) == 0) KeInitializeSpinLock(&g_ListLock);
  return &g_ListLock;
}

// Puts Saved back into Slot when the slot still holds Hook; another layer that wrapped it
// since keeps its wrapper.
template <typename Fn>
void PutBack(Fn* Slot, Fn Hook, Fn Saved) {
  if (*Slot == Hook) *Slot = Saved;
}
}  // namespace

// The formatter slot holds the record's address as an integer, so a slot cleared to 0 reads back
// as null.
BlankVolume* BlankVolumeOf(DRIVE Drive) {
  return Drive && g_BmfsSlot ? reinterpret_cast<BlankVolume*>(GetFormatterSlotData(Drive, g_BmfsSlot)) : nullptr;
}

BlankVolume* CreateBlankVolume(DRIVE Drive) {
  auto* v = static_cast<BlankVolume*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(BlankVolume), kVolumeTag));
  if (!v) return nullptr;
  // The zeros are relied on: Presented 0 keeps the hooks passing calls through, a null BlockIo
  // makes WrapVolume fetch it on the second pass, and a null OpticalIo makes UnhookBlankVolume
  // skip the optical entries.
  std::memset(v, 0, sizeof(*v));
  v->Drive = Drive;
  KIRQL irql;
  KeAcquireSpinLock(ListLock(), &irql);
  // The record goes in at the head with its link set first. OpticalContext is still null here, so
  // FindBlankVolume cannot match it to a real context until BmfsMount fills it in.
  v->Next = g_Volumes;
  g_Volumes = v;
  KeReleaseSpinLock(ListLock(), irql);
  SetFormatterSlotData(Drive, g_BmfsSlot, reinterpret_cast<ULONG_PTR>(v));
  return v;
}

BlankVolume* FindBlankVolume(OpioDrive* Context) {
  KIRQL irql;
  KeAcquireSpinLock(ListLock(), &irql);
  BlankVolume* v = g_Volumes;
  while (v && v->OpticalContext != Context) v = v->Next;
  KeReleaseSpinLock(ListLock(), irql);
  return v;
}

// V->OpticalIo must be set before the call. All four entries are saved before the first is
// replaced, so a hook that runs at once finds the entry it forwards to.
VOID HookOptical(BlankVolume* V) {
  OpticalIoTable* t = V->OpticalIo;
  V->SavedGetMetrics = t->GetMetrics;
  V->SavedGetAppendAddress = t->GetAppendAddress;
  V->SavedGetLastSessionAddresses = t->GetLastSessionAddresses;
  V->SavedRead = t->Read;
  t->GetMetrics = BmfsGetMetrics;
  t->GetAppendAddress = BmfsGetAppendAddress;
  t->GetLastSessionAddresses = BmfsGetLastSessionAddresses;
  t->Read = BmfsRead;
}

VOID UnhookBlankVolume(DRIVE Drive) {
  BlankVolume* v = BlankVolumeOf(Drive);
  if (!v) return;
  // Cleared before anything is put back: a hook still entered from here on forwards to the saved
  // entry instead of answering from the image.
  v->Presented = 0;
  PutBack(&Drive->GetDriveStatus, BmfsGetDriveStatus, v->SavedGetDriveStatus);
  PutBack(&Drive->Unmount, BmfsUnmount, v->SavedUnmount);
  // This slot and the three after it are wrapped only on the second pass. If that never came, they
  // do not hold the hooks, and PutBack leaves them alone rather than storing the null saved
  // pointers.
  PutBack(&Drive->Create, BmfsCreate, v->SavedCreate);
  PutBack(&Drive->CreateDir, BmfsCreateDir, v->SavedCreateDir);
  PutBack(&Drive->GetMediaInfo, BmfsGetMediaInfo, v->SavedGetMediaInfo);
  PutBack(&Drive->GetFileSystemInformation, BmfsGetFileSystemInformation, v->SavedGetFileSystemInformation);
  // The read hook goes before the image does: a read that finds the hook gone reaches the
  // disc, never a freed image.
  if (OpticalIoTable* t = v->OpticalIo) {
    PutBack(&t->GetMetrics, BmfsGetMetrics, v->SavedGetMetrics);
    PutBack(&t->GetAppendAddress, BmfsGetAppendAddress, v->SavedGetAppendAddress);
    PutBack(&t->GetLastSessionAddresses, BmfsGetLastSessionAddresses, v->SavedGetLastSessionAddresses);
    PutBack(&t->Read, BmfsRead, v->SavedRead);
  }
  SetFormatterSlotData(Drive, g_BmfsSlot, 0);
  KIRQL irql;
  KeAcquireSpinLock(ListLock(), &irql);
  // The walk keeps the address of the link, not the record, so the head needs no case of its own.
  // With A, v, B on the list, it stops at A's Next and stores B there; with v first, it stores
  // into g_Volumes.
  for (BlankVolume** at = &g_Volumes; *at; at = &(*at)->Next) {
    if (*at != v) continue;
    *at = v->Next;
    break;
  }
  KeReleaseSpinLock(ListLock(), irql);
  FreeBlankImage(v->Image);
  ExFreePoolWithTag(v, kVolumeTag);
}

}  // namespace bmfs
