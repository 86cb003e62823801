// Making a closed disc writable again: the disc is formatted afresh under its own label, and the
// thread of the main window's request gives the drive back afterwards. The format erases what
// the disc held, and nothing writes it back: the user is told so, and accepts, before anything
// is written.
#include <cstdio>
#include <cstring>
#include <image/disc_device.h>
#include <image/iso_tree_scan.h>
#include <image/udf_tree.h>

#include "disc/api_binding.h"
#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/scsi_read_commands.h"
#include "disc/drive_status.h"
#include "disc/exclusive_access.h"
#include "disc/jobs/disc_jobs.h"
#include "disc/jobs/job_window.h"

namespace disc {

namespace {

constexpr int kMountPollRounds = 30;

// The disc's ISO 9660 tree as the volume is made writable; false when the scan reports an error.
bool ScanIsoContent(int Drive) {
  ScsiReadCommands commands;
  image::DiscDevice device(commands, Drive);
  if (device.Initialize() != 0) return false;
  image::DirectoryTree tree;
  return image::ScanIsoTree(device, &tree).Status == 0;
}

// The format of Item, started and waited for until the disc mounts; 1 when it did and the
// operation did not end with an error.
int FormatAndWaitForMount(int Drive, const FormatItem& Item, JobWindow* Window) {
  FormatRequest request = FormatRequestOf(Item);

  if (Window) ++Window->FormatCount;
  const int started = StartFormatOperation(&request);
  if (Window) --Window->FormatCount;
  ReleaseUnmountedDrive(Drive, kReleasePlain);
  if (started != 0) {
    HideWindow(PrepWindowOf(Window, Drive));
    CaptureRecorderLog(Drive);
    AppLogLine(1, "MakeWritable Format Failed, %d", started);
    ShowJobError(kFormatErrorKind, Drive, static_cast<DWORD>(started));
    return 0;
  }
  const ULONGLONG id = static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<LONG>(request.OperationId)));
  bool mounted = false;
  for (int round = 0; round < kMountPollRounds && !mounted; ++round) {
    mounted = IsDriveMounted(Drive, nullptr, nullptr) == 1;
    if (!mounted) Sleep(1000);
  }
  // A format that ended with an error has not made the disc writable, mounted or not.
  OperationStatus status;
  std::memset(&status, 0, sizeof status);
  const bool failed = api::ZEVOperationStatus(id, &status) && status.State == OPSTATE_FINISHED &&
                      status.Result != RESULT_SUCCESS;
  api::ZEVOperationFree(id);
  if (failed) {
    CaptureRecorderLog(Drive);
    AppLogLine(1, "MakeWritable Format Failed, %d", status.Result);
    ShowJobError(kFormatErrorKind, Drive, status.Result);
    return 0;
  }
  return mounted ? 1 : 0;
}

// The warning that the format erases the disc's files; true when the user goes on.
bool LossAccepted(int Drive) {
  const std::string letter(1, static_cast<char>('A' + Drive));
  return JobMessageBox(AppStringWith(kMakeWritableLossText, letter), kJobCaption,
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

}  // namespace

int MakeWritable(int Drive, int KeepUdf) {
  if (Drive < 0 || Drive >= kDriveCount) return 0;
  JobWindow* window = TheJobWindow();
  FormatItem quick = {}, full = {};
  FormatJobRecord job = {};
  job.Quick = &quick;
  job.Full = &full;
  uint32_t error = 0;
  const char root[] = {static_cast<char>('A' + Drive), ':', '\\', '\0'};
  char label[MAX_PATH] = {}, fileSystem[MAX_PATH] = {};
  int result = 0;
  if (!SetFormatJob(Drive, &job, &error, 0) ||
      !GetVolumeInformationA(root, label, MAX_PATH, nullptr, nullptr, nullptr, fileSystem, MAX_PATH)) {
    ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
    return 0;
  }
  CciMediaInfo media = {};
  if (CCI_GetMediaInfo(Drive, &media) != kCciSuccess) {
    ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
    return 0;
  }
  if (media.Flags & CCI_MEDIA_READ_ONLY) {
    HideWindow(PrepWindowOf(window, Drive));
    JobMessageBox(AppString(kCannotMakeWritableText), kJobCaption, MB_OK);
    ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
    return 0;
  }

  FormatItem& target = quick.Type == kFormatNone ? full : quick;
  std::snprintf(target.Label, sizeof target.Label, "%s", label);
  // The UDF tree is not read: nothing uses it after the format. Without it the disc's ISO 9660
  // tree must scan cleanly.
  if (!KeepUdf && !ScanIsoContent(Drive)) {
    ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
    return 0;
  }
  // The copy's offer to make the disc writable has said what the format does; the main window's
  // request has not.
  if (!KeepUdf && !LossAccepted(Drive)) {
    AppLogLine(1, "MakeWritable declined");
    ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
    return 0;
  }
  if (!PrepareDriveForWrite(Drive, nullptr)) {
    HideWindow(PrepWindowOf(window, Drive));
    JobMessageBox(AppString(kDriveNotPreparedText), kJobCaption, MB_OK);
    return 0;
  }
  result = FormatAndWaitForMount(Drive, target, window);
  ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
  return result;
}

DWORD WINAPI MakeWritableThread(LPVOID Drive) {
  const int drive = static_cast<int>(reinterpret_cast<intptr_t>(Drive));
  if (drive < 0 || drive >= kDriveCount) return 1;
  MakeWritable(drive, 0);
  JobWindow* window = TheJobWindow();
  ReleaseDriveSemaphore(window, drive);
  ReleaseJobSemaphore(window, drive);
  return 0;
}

}  // namespace disc
