/*
 * Turns a Windows error code into its English message. The texts sit in a constant table that a
 * single lookup function scans from the top, comparing codes for equality. Nothing is allocated,
 * formatted or changed at run time, so lookups need no lock and no set-up call. Messages come back
 * exactly as stored, with their line ending and any insert markers still in them, so filling those
 * in is left to whoever asks.
 */
#include "error_texts.h"

#include "win32/environment_api.h"
#include "win32/error_codes.h"
#include "win32/error_text_api.h"
#include "win32/version_api.h"
#include "win32/window_api.h"

namespace {

// One row of the table. It owns nothing: the text is a string literal, which lives as long as the
// program's image, so copying a row copies only the code and a pointer.
struct ErrorEntry {
  // Compared as a whole value. An error wrapped in an HRESULT, such as 0x80070005 for access
  // denied (5), matches no row; it has to be unwrapped before the lookup.
  DWORD Code;
  // Ends in a carriage return and line feed, which a caller that wants the message inside a longer
  // line has to strip.
  const char* Text;
};

// Rows need no particular order for the lookup to work, but a code entered twice would only ever
// give its first text. New rows should keep the "\r\n" ending so that callers can treat all
// messages alike. The texts for ERROR_BAD_EXE_FORMAT and ERROR_MR_MID_NOT_FOUND hold inserts (%1,
// %2), which are plain characters here and must not be taken for printf conversions.
constexpr ErrorEntry kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command.\r\n"},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_BAD_LENGTH, "The program issued a command but the command length is incorrect.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {ERROR_WRONG_DISK, "The wrong diskette is in the drive.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_LABEL_TOO_LONG, "The volume label you entered exceeds the label character limit of the target file system.\r\n"},
    {ERROR_NOT_LOCKED, "The segment is already unlocked.\r\n"},
    {ERROR_BAD_PATHNAME, "The specified path is invalid.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid application.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller.\r\n"},
    {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {ERROR_INVALID_FLAGS, "Invalid flags.\r\n"},
    {ERROR_UNRECOGNIZED_VOLUME, "The volume does not contain a recognized file system.\r\n"},
    {ERROR_FILE_INVALID, "The volume for a file has been externally altered so that the opened file is no longer valid.\r\n"},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {ERROR_MEDIA_CHANGED, "The media in the drive may have changed.\r\n"},
    {ERROR_NO_MEDIA_IN_DRIVE, "No media in drive.\r\n"},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error.\r\n"},
    {ERROR_REQUEST_ABORTED, "The request was aborted.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle.\r\n"},
    {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class.\r\n"},
    {ERROR_CLASS_ALREADY_EXISTS, "Class already exists.\r\n"},
    {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist.\r\n"},
    {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows.\r\n"},
    {ERROR_INVALID_INDEX, "Invalid index.\r\n"},
    {ERROR_INVALID_THREAD_ID, "The thread identifier is invalid.\r\n"},
    {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service.\r\n"},
    {ERROR_UNRECOGNIZED_MEDIA, "The disk media is not recognized. It may not be formatted.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file.\r\n"},
};

}  // namespace

namespace win32 {

// The result points into constant storage: callers may keep it, but must neither free nor write to
// it. ERROR_SUCCESS has a row of its own, so code zero gives a real message and not null.
const char* ErrorText(DWORD Code) {
  // A linear scan that stops at the first equal code: ERROR_FILE_NOT_FOUND passes over two rows
  // and returns the text of the third. An unknown code costs a walk through the whole table.
  for (const ErrorEntry& e : kErrorTexts)
    if (e.Code == Code) return e.Text;
  // Null means that the table has no row for this code. The last error is left as it was, and
  // callers must test the pointer before using it as a string.
  return nullptr;
}

}  // namespace win32
