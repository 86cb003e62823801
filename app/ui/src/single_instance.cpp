#include "ui/single_instance.h"

namespace ui {

InstanceOutcome BecomeOnlyInstance(const InstanceSteps& Steps, int Attempts, HANDLE* Marker) {
  bool unreached = false;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    if (Steps.TakeMarker(Marker)) return InstanceOutcome::Only;
    if (HWND first = Steps.FindFirstWindow()) {
      if (Steps.TellFirst(first)) return InstanceOutcome::HandedOver;
      // Its window went between the look and the word: the first start may be ending.
      unreached = true;
    }
    // The first start is still starting (its window comes shortly) or ending.
    if (attempt + 1 < Attempts) Steps.Pause();
  }
  return unreached ? InstanceOutcome::HandOverFailed : InstanceOutcome::FirstHasNoWindow;
}

}  // namespace ui
