// What a drop thread asks of the main window beyond its job state: the dialogs it shows on its
// own thread and the format of a blank disc. The main window implements it.
#pragma once
#include <windows.h>

#include "disc/drop/dropped_file_scan.h"
#include "disc/jobs/job_messages.h"
#include "disc/jobs/job_window.h"
#include "disc/span/span_copy.h"

namespace disc {

// How long a drop waits for a format it started to end.
constexpr DWORD kFormatWaitLimitMs = 4 * 60 * 60 * 1000;

class DropHost {
 public:
  virtual ~DropHost() = default;
  // The main window's job state: its window, the drives' job and cross-session semaphores.
  virtual JobWindow& Jobs() = 0;
  // A file larger than the disc: offers the disc-authoring application or its web page.
  virtual void OfferAuthoring(const ScanInfo& Info, HDROP Drop) = 0;
  // Formats the blank disc in the drive (asking the user); the event is signalled at the
  // format's end. False when refused or not started.
  virtual bool BeginFormat(int Drive, HANDLE* Done) = 0;
  // The dialogs and the next disc of a span.
  virtual SpanHost& Spanning() = 0;
};

}  // namespace disc
