// The filter devices by address key, so that a client can ask about a drive it knows only by
// its SCSI address.
#include "cdbhook_data.h"

namespace {

struct FilterNode {
  LIST_ENTRY Links;
  PDEVICE_OBJECT Filter;
  ULONG AddressKey;
};
LAYOUT_32(sizeof(FilterNode) == 16);

// The links come first in a node.
FilterNode* NodeOf(PLIST_ENTRY E) { return reinterpret_cast<FilterNode*>(E); }

VOID Unlink(PLIST_ENTRY E) {
  E->Blink->Flink = E->Flink;
  E->Flink->Blink = E->Blink;
}

// A system power state in which the machine sleeps or hibernates.
constexpr ULONG kFirstSleepState = 2, kLastSleepState = 5;

}  // namespace

NTSTATUS FilterListAdd(PDEVICE_OBJECT Filter, ULONG AddressKey) {
  auto* node = static_cast<FilterNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FilterNode), kFilterNodeTag));
  if (node == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  node->Filter = Filter;
  node->AddressKey = AddressKey;
  KIRQL irql;
  KeAcquireSpinLock(&g_FilterLock, &irql);
  node->Links.Flink = &g_FilterList;
  node->Links.Blink = g_FilterList.Blink;
  g_FilterList.Blink->Flink = &node->Links;
  g_FilterList.Blink = &node->Links;
  KeReleaseSpinLock(&g_FilterLock, irql);
  return STATUS_SUCCESS;
}

VOID FilterListRemove(PDEVICE_OBJECT Filter) {
  FilterNode* found = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&g_FilterLock, &irql);
  for (PLIST_ENTRY e = g_FilterList.Flink; e != &g_FilterList; e = e->Flink) {
    if (NodeOf(e)->Filter != Filter) continue;
    found = NodeOf(e);
    Unlink(e);
    break;
  }
  KeReleaseSpinLock(&g_FilterLock, irql);
  if (found) ExFreePoolWithTag(found, kFilterNodeTag);
}

PDEVICE_OBJECT FilterListTakeLast() {
  FilterNode* last = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&g_FilterLock, &irql);
  if (g_FilterList.Blink != &g_FilterList) {
    last = NodeOf(g_FilterList.Blink);
    Unlink(&last->Links);
  }
  KeReleaseSpinLock(&g_FilterLock, irql);
  if (last == nullptr) return nullptr;
  PDEVICE_OBJECT filter = last->Filter;
  ExFreePoolWithTag(last, kFilterNodeTag);
  return filter;
}

BOOLEAN FilterListIsAsleep(ULONG AddressKey) {
  if (AddressKey == kUnknownAddress) return FALSE;
  BOOLEAN asleep = FALSE;
  KIRQL irql;
  // The filter leaves the list before it is deleted, so its extension is good under the lock.
  KeAcquireSpinLock(&g_FilterLock, &irql);
  for (PLIST_ENTRY e = g_FilterList.Flink; e != &g_FilterList; e = e->Flink) {
    if (NodeOf(e)->AddressKey != AddressKey) continue;
    const ULONG state = AsHookFilter(NodeOf(e)->Filter)->LastSystemPowerState;
    asleep = state >= kFirstSleepState && state <= kLastSleepState;
    break;
  }
  KeReleaseSpinLock(&g_FilterLock, irql);
  return asleep;
}
