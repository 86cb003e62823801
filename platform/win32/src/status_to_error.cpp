/*
 * Turns NT statuses into the last error a program reads. Outcome tells success from failure by the
 * sign bit and looks failures up through ErrorOfStatus, a linear search of a fixed table in which
 * several statuses may share one error.
 */
#include "status_to_error.h"

#include "win32/error_codes.h"

namespace win32 {

DWORD ErrorOfStatus(uint32_t Status) {
  struct Row {
    uint32_t Status;
    DWORD Error;
  };
  static const Row kRows[] = {
      {0xC0000001, ERROR_GEN_FAILURE},         {0xC0000002, ERROR_INVALID_FUNCTION},
      {0xC0000008, ERROR_INVALID_HANDLE},      {0xC000000D, ERROR_INVALID_PARAMETER},
      {0xC000000E, ERROR_DEV_NOT_EXIST},       {0xC000000F, ERROR_FILE_NOT_FOUND},
      {0xC0000010, ERROR_INVALID_FUNCTION},    {0xC0000013, ERROR_NOT_READY},
      {0xC0000014, ERROR_UNRECOGNIZED_MEDIA},  {0xC0000017, ERROR_NOT_ENOUGH_MEMORY},
      {0xC0000022, ERROR_ACCESS_DENIED},       {0xC0000023, ERROR_INSUFFICIENT_BUFFER},
      {0xC0000024, ERROR_INVALID_HANDLE},      {0xC0000033, ERROR_INVALID_NAME},
      {0xC0000034, ERROR_FILE_NOT_FOUND},      {0xC0000035, ERROR_ALREADY_EXISTS},
      {0xC0000039, ERROR_BAD_PATHNAME},        {0xC000003A, ERROR_PATH_NOT_FOUND},
      {0xC000003B, ERROR_BAD_PATHNAME},        {0xC0000043, ERROR_SHARING_VIOLATION},
      {0xC000009A, ERROR_NO_SYSTEM_RESOURCES}, {0xC00000A2, ERROR_WRITE_PROTECT},
      {0xC00000A3, ERROR_NOT_READY},           {0xC00000BB, ERROR_NOT_SUPPORTED},
      {0xC0000178, ERROR_NO_MEDIA_IN_DRIVE},   {0xC0000184, ERROR_INVALID_FUNCTION},
      {0xC0000185, ERROR_IO_DEVICE},           {0x80000005, ERROR_MORE_DATA},
      {0x80000011, ERROR_BUSY},
  };
  for (const Row& r : kRows)
    if (r.Status == Status) return r.Error;
  // A status without a row still ends as an error, never as ERROR_SUCCESS.
  return ERROR_GEN_FAILURE;
}

BOOL Outcome(uint32_t Status) {
  // The top bit marks warnings as well as errors: 0x00000103 is positive and succeeds, while
  // 0x80000005 turns negative and fails with ERROR_MORE_DATA.
  if (static_cast<int32_t>(Status) >= 0) {
    // A success also clears the error left by an earlier call.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  SetLastError(ErrorOfStatus(Status));
  return FALSE;
}

}  // namespace win32
