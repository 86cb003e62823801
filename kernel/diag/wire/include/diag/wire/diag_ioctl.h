// Control requests of the diagnostics device "\\.\BQDIAGV". Shared by the driver and its
// user-mode readers.
//
// Every request carries one buffered block, the same for input and output, of at least
// DIAG_MIN_BLOCK bytes in both directions; Word[i] is its i-th 32-bit word. A refused request
// ends with STATUS_INVALID_PARAMETER and no reply, or STATUS_ACCESS_DENIED when the caller or
// its handle lacks the right to ask.
#pragma once
#include <shared/ioctl.h>
#include <shared/base_types.h>

#include <cstddef>

constexpr ULONG DIAG_MIN_BLOCK = 16;
constexpr ULONG DIAG_FIRST_FUNCTION = 0x800;
constexpr ULONG DIAG_REQUEST_COUNT = 21;  // n from 0 to 20; 17 and 18 are not served

// Request n travels as function 0x800 + n of an unknown-type device, buffered, any access.
constexpr ULONG DiagControlCode(ULONG n) {
  return CTL_CODE(FILE_DEVICE_UNKNOWN, DIAG_FIRST_FUNCTION + n, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

// Reading side. A handle needs read access for these (version, change count and no-operation
// need none).
#define DIAG_IOCTL_VERSION DiagControlCode(0)           // out: Word[0] = 50
#define DIAG_IOCTL_CHANGE_COUNT DiagControlCode(1)      // out: Word[0] = change counter
#define DIAG_IOCTL_WINDOW_NAME DiagControlCode(2)       // DiagWindowNameRequest
#define DIAG_IOCTL_OPEN_READER DiagControlCode(3)       // in: Word[0] = window Id; out: reader or 0
#define DIAG_IOCTL_CLOSE_READER DiagControlCode(4)      // in: Word[0] = reader
#define DIAG_IOCTL_READER_STATE DiagControlCode(5)      // in: Word[0] = reader; out: DiagReaderState
#define DIAG_IOCTL_READ_LINE DiagControlCode(6)         // DiagReadLineRequest
// Writing side. A handle needs write access for these.
#define DIAG_IOCTL_CREATE_WINDOW DiagControlCode(7)     // in: name from byte 0; out: Word[0] = window
#define DIAG_IOCTL_DELETE_WINDOW DiagControlCode(8)     // in: Word[0] = window
#define DIAG_IOCTL_TRIM DiagControlCode(9)              // in: Word[0] = window, Word[1] = lines
#define DIAG_IOCTL_WRITE_TEXT DiagControlCode(10)       // in: Word[0] = window, text from byte 4
#define DIAG_IOCTL_WRITE_CHAR DiagControlCode(11)       // in: Word[0] = window, byte at 4
#define DIAG_IOCTL_WRITE_HEX_BYTE DiagControlCode(12)   // in: Word[0] = window, byte at 4
#define DIAG_IOCTL_WRITE_HEX_WORD DiagControlCode(13)   // in: Word[0] = window, u16 at 4
#define DIAG_IOCTL_WRITE_HEX_DWORD DiagControlCode(14)  // in: Word[0] = window, Word[1]
#define DIAG_IOCTL_WRITE_DECIMAL DiagControlCode(15)    // in: Word[0] = window, Word[1]
#define DIAG_IOCTL_NOP DiagControlCode(16)
#define DIAG_IOCTL_WRITE_WIDE_TEXT DiagControlCode(19)  // in: Word[0] = window, UTF-16 from byte 4
#define DIAG_IOCTL_WRITE_WIDE_CHAR DiagControlCode(20)  // in: Word[0] = window, u16 at 4

static_assert(DIAG_IOCTL_VERSION == 0x222000);
static_assert(DIAG_IOCTL_READ_LINE == 0x222018);
static_assert(DIAG_IOCTL_WRITE_WIDE_CHAR == 0x222050);

// Payload offset of texts and small values in the writing requests.
constexpr ULONG DIAG_TEXT_OFFSET = 4;

// DIAG_IOCTL_WINDOW_NAME. In: Index and NameRoom (1 or more, NameRoom + 4 no larger than the
// output length). Out: Id of the Index-th window in creation order (0 when there is none,
// leaving the name area untouched) and its name at byte 4, cut to NameRoom - 1 characters and
// terminated.
struct DiagWindowNameRequest {
  ULONG Index;
  ULONG NameRoom;
  ULONG Unused[2];
};
struct DiagWindowNameReply {
  ULONG Id;
  CHAR Name[12];  // the name area runs on to NameRoom bytes
};
static_assert(sizeof(DiagWindowNameRequest) == DIAG_MIN_BLOCK);
static_assert(offsetof(DiagWindowNameReply, Name) == 4);

// DIAG_IOCTL_READER_STATE reply. A reader of 0 answers 0, 0, 0 and WritersGone 1.
struct DiagReaderState {
  ULONG FirstLine;     // oldest line still held
  ULONG NextLine;      // the open line
  ULONG OpenLength;    // bytes of the open line so far
  ULONG WritersGone;   // 1 when no writer reference is left
};
static_assert(sizeof(DiagReaderState) == DIAG_MIN_BLOCK);

// DIAG_IOCTL_READ_LINE. Out: the line's bytes from Column, at most MaxLength, from byte 0,
// unterminated; the reply length is the number copied (0 for a line no longer held, a column
// past the line's end, or MaxLength above the output length).
struct DiagReadLineRequest {
  ULONG Reader;
  ULONG Line;
  ULONG Column;
  ULONG MaxLength;
};
static_assert(sizeof(DiagReadLineRequest) == DIAG_MIN_BLOCK);

// Lines are at most this long; a longer text continues on the next line.
constexpr ULONG DIAG_MAX_LINE = 255;
// Window names keep at most this many characters.
constexpr ULONG DIAG_MAX_NAME = 49;
