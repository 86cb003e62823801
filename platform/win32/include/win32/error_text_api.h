// The system's text for an error code, and message texts with inserts, as programs show them.
#pragma once
#include <cstdarg>

#include "win32/base_types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define ERROR_MR_MID_NOT_FOUND 317L

// An element of the inserts' array (FORMAT_MESSAGE_ARGUMENT_ARRAY).
typedef ULONG_PTR DWORD_PTR;

// The text of lpSource (FROM_STRING) or of error dwMessageId (FROM_SYSTEM; FROM_HMODULE finds no
// message table in our libraries, so with FROM_SYSTEM it falls back to the system's texts), with
// inserts "%1".."%99" (an optional "!printf format!" after the number, "s" by default) taken
// from Arguments: an array of pointer-sized values with ARGUMENT_ARRAY, else a va_list read in
// insert order. Escapes: "%n" a line break, "%0" the end without one, "%%", "%.", "%!", "%r",
// "%t", "%b". MAX_WIDTH_MASK turns the text's own line breaks into blanks. With ALLOCATE_BUFFER
// lpBuffer receives a block the caller frees with LocalFree (at least nSize bytes); otherwise
// nSize is lpBuffer's size. The characters written without the terminator; 0 with
// ERROR_MR_MID_NOT_FOUND for an unknown code, ERROR_INSUFFICIENT_BUFFER, or ERROR_INVALID_PARAMETER.
WINBASEAPI DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
