/*
 * Formats the blank disc in a drive for a span and waits until the drive is mounted. The drive's
 * job semaphore is taken first, with the user asked when it stays busy, and then the host starts
 * the format. The semaphore is given back here only while no format has started; after that it
 * belongs to the job.
 */
#include "disc/span/span_format.h"

#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/drop/drop_host.h>

#include <string>

namespace disc {

namespace {

constexpr DWORD kFirstWaitMs = 2000, kStepWaitMs = 1000;
constexpr int kFirstSteps = 10, kStepsAfterAnswer = 5;
constexpr DWORD kFormatRetryMs = 1000;
constexpr UINT kBusyText = 57370, kFormatFailedText = 57393, kFormatFailedForGood = 139, kCaption = 164;

std::string Letter(int Drive) { return std::string(1, char('A' + Drive)); }

bool TakeWithin(JobWindow& Jobs, int Drive, int Steps) {
  for (int step = 0; step < Steps; ++step)
    if (TakeJobSemaphore(&Jobs, Drive, kStepWaitMs)) return true;
  return false;
}

// The drive's job semaphore; while the drive stays busy the user is asked whether to wait on.
bool TakeForFormat(JobWindow& Jobs, int Drive) {
  // About 12 seconds pass before the first question (2, then ten steps of 1), and about 5 between
  // later ones.
  if (TakeJobSemaphore(&Jobs, Drive, kFirstWaitMs) || TakeWithin(Jobs, Drive, kFirstSteps)) return true;
  for (;;) {
    AppLogLine(2, "Span. Drive Busy\t(semaphore)");
    if (JobMessageBox(AppStringWith(kBusyText, Letter(Drive)), kCaption, MB_OKCANCEL) != IDOK) {
      AppLogLine(3, "Spanning, User Canceled on drive busy");
      return false;
    }
    if (TakeWithin(Jobs, Drive, kStepsAfterAnswer)) return true;
  }
}

}  // namespace

SpanFormatResult FormatForSpan(int Drive, DropHost& Host, MountWait Mount) {
  JobWindow& jobs = Host.Jobs();
  if (!TakeForFormat(jobs, Drive)) return SpanFormatResult::Cancelled;
  HANDLE done = nullptr;
  for (int attempt = 0;; ++attempt) {
    bool cancelled = false;
    done = nullptr;
    if (Host.BeginFormat(Drive, &done, &cancelled)) break;
    if (cancelled) {
      ReleaseJobSemaphore(&jobs, Drive);
      return SpanFormatResult::Cancelled;
    }
    // The first failure is retried without a question; from the second on the user decides.
    if (attempt > 0 &&
        JobMessageBox(AppStringWith(kFormatFailedText, Letter(Drive)), kCaption, MB_OKCANCEL) != IDOK) {
      AppLogLine(2, "Spanning, User Canceled on Format failure");
      AppLogLine(2, "Span, Format\tfailed!");
      ReleaseJobSemaphore(&jobs, Drive);
      JobMessageBox(AppString(kFormatFailedForGood), kCaption, MB_OK);
      return SpanFormatResult::Failed;
    }
    AppLogLine(2, "Spanning, Format failed, trying again");
    Sleep(kFormatRetryMs);
  }
  // The format job has the job semaphore now and gives back all it holds before it signals.
  AppLogLine(3, "Span, Formatting...");
  if (done) {
    // On a timeout the semaphore is not released here, because the job may still hold it.
    const bool ended = WaitForSingleObject(done, kFormatWaitLimitMs) == WAIT_OBJECT_0;
    CloseHandle(done);
    if (!ended) {
      AppLogLine(1, "Span, the format did not end");
      JobMessageBox(AppString(kFormatFailedForGood), kCaption, MB_OK);
      return SpanFormatResult::Failed;
    }
  }
  // A mount of {10, 1000} means up to ten looks a second apart. A drive still not mounted after
  // them counts as formatted all the same.
  for (int check = 0; check < Mount.Checks; ++check) {
    if (IsDriveMounted(Drive, nullptr, nullptr) == 1) {
      AppLogLine(3, "Spanning, Mounted after formatting");
      break;
    }
    Sleep(Mount.StepMs);
  }
  return SpanFormatResult::Formatted;
}

}  // namespace disc
