// The product's ".KCF" files: plain profile text scrambled in place, byte by byte, with a key
// derived at run time from a stored seed. Each byte's transform depends on its position modulo
// 256, so a file may also be processed in separate blocks of 256 bytes.
#pragma once
#include <runtime/export.h>

// Restores the plain text in place: 1, or 0 (buffer unchanged) when the key is unusable.
ZEVRTL_API UCHAR KcfDescramble(PUCHAR buffer, ULONG length);
// The inverse, for the tools that produce the product's .KCF files.
ZEVRTL_API UCHAR KcfScramble(PUCHAR buffer, ULONG length);

// Every plain .KCF text starts with this header line; a text that does not is refused, so
// that a damaged or foreign file is not taken for an empty profile.
constexpr char KcfHeader[] = ";KCF";
constexpr ULONG KcfHeaderLength = sizeof(KcfHeader) - 1;

// Diagnostics, for tests: the transform with a given eight-byte seed.
ZEVRTL_API UCHAR KcfTransformWithSeed(const UCHAR* seed, PUCHAR buffer, ULONG length,
                                      UCHAR scramble);
