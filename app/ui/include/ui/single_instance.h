// The single-instance rule of a start: the first start holds a marker object for its life; a
// later start tells the first one's window to come forward and ends. A start whose word did not
// reach the first one has not handed over: it looks again, and once the first one has gone it
// runs as the instance itself.
#pragma once
#include <windows.h>

#include <functional>

namespace ui {

struct InstanceSteps {
  // True when this start is the first: *Marker is its marker (null when none could be made).
  // False when another start holds the marker.
  std::function<bool(HANDLE* Marker)> TakeMarker;
  // The first start's window, or null while it has none.
  std::function<HWND()> FindFirstWindow;
  // Tells that window to come forward (and what else the command line asks); false when the
  // word did not reach it.
  std::function<bool(HWND First)> TellFirst;
  // Between attempts.
  std::function<void()> Pause;
};

enum class InstanceOutcome {
  Only,              // this start runs as the instance
  HandedOver,        // the first start was told
  FirstHasNoWindow,  // the first start showed no window in any attempt
  HandOverFailed,    // the first start's window was found but never reached
};

// Tries Attempts times, pausing between attempts. *Marker is set for Only.
InstanceOutcome BecomeOnlyInstance(const InstanceSteps& Steps, int Attempts, HANDLE* Marker);

}  // namespace ui
