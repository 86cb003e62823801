// A test client of the device manager, standing in for the outside drivers that would use its
// requests: a program asks it, through "\\.\TestEdmClient", to open a drive, send one request
// built from the program's fields (rules of the request unchecked) and close the drive again.
// Shared by the driver and the program.
#pragma once
#include <shared/base_types.h>

#define EDM_CLIENT_DEVICE_NAME u"\\Device\\TestEdmClient"
#define EDM_CLIENT_LINK_NAME u"\\??\\TestEdmClient"

// Device type 0x22, function 0x800, buffered, any access; administrators only.
constexpr ULONG IOCTL_EDM_CLIENT_REQUEST = 0x222000;

// The request in; the reply (a ULONG) out.
struct EdmClientRequest {
  CHAR Letter;     // the drive, by the manager's "DriveLetter" property
  UCHAR Command;   // IOREQ byte 0
  USHORT Options;  // IOREQ options
  ULONG Block;     // IOREQ block address or parameter
};
static_assert(sizeof(EdmClientRequest) == 8);

// The reply: the request's Q result word, or one of these when it was never sent.
constexpr ULONG EDM_CLIENT_NO_DRIVE = 0xFFFFFFFF;   // no device has the letter, or none opened
constexpr ULONG EDM_CLIENT_NO_ANSWER = 0xFFFFFFFE;  // the engine did not answer in time
