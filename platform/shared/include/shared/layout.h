// How a record states its layout. The system's records were laid out for a 32-bit build. A record
// that carries addresses, handles or function pointers keeps those numbers on a 32-bit build and
// takes its natural layout on 64-bit: LAYOUT_32 states them, checked where pointers are 4 bytes
// (every target is also compiled with -m32). A record that carries none is the same on both
// widths, and a plain static_assert states its numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFu
#define LAYOUT_32(...) static_assert(__VA_ARGS__)
#else
#define LAYOUT_32(...) static_assert(true)
#endif
