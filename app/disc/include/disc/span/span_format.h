// The format of each new disc of a span: the drive's job semaphore taken (asking the user while
// the drive stays busy), the format started (retried, asking the user after a failed retry), its
// end and the disc's mount waited for.
#pragma once
#include <windows.h>

namespace disc {

class DropHost;

enum class SpanFormatResult { Formatted, Cancelled, Failed };

// How long the mount of the formatted disc is waited for: Checks checks StepMs apart. The span
// goes on either way.
struct MountWait {
  int Checks;
  DWORD StepMs;
};

// Formats the blank disc in Drive for a span. Cancelled: the user ended the span (the drive was
// busy, or the format was refused); Failed: the format did not start and the user was told.
// Nothing of the drive is held on return.
SpanFormatResult FormatForSpan(int Drive, DropHost& Host, MountWait Mount);

}  // namespace disc
