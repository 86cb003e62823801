// What a drop thread asks of the main window beyond its job state: the dialogs it shows on its
// own thread and the format of a blank disc. The main window implements it.
#pragma once
#include <windows.h>

#include <string>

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
  // A file larger than any disc, with the authoring application installed: whether the user
  // hands the drop to it (the question about the authoring application).
  virtual bool AskAuthoring(const ScanInfo& Info) = 0;
  // The maker's web page (the web-link settings), offered when that application is missing.
  virtual std::string WebSite() = 0;
  // Formats the blank disc in the drive (asking the user); the caller holds the drive's job
  // semaphore. True when the format job runs: it takes the semaphore over, gives back all it
  // holds at its end and then signals *Done (which the caller closes). False when nothing was
  // started, the caller still holding the semaphore; *Cancelled (when given) tells whether the
  // user refused the format rather than the format failing to start.
  virtual bool BeginFormat(int Drive, HANDLE* Done, bool* Cancelled = nullptr) = 0;
  // The dialogs and the next disc of a span.
  virtual SpanHost& Spanning() = 0;
};

}  // namespace disc
