// The runtime's exports of the ".KCF" scrambler (kcf/kcf_transform.h) for the drivers.
#pragma once
#include <kcf/kcf_transform.h>
#include <runtime/export.h>

// Restores the plain text in place: 1, or 0 (buffer unchanged) when the key is unusable.
ZEVRTL_API UCHAR KcfDescramble(PUCHAR buffer, ULONG length);
// The inverse, for the tools that produce the product's .KCF files.
ZEVRTL_API UCHAR KcfScramble(PUCHAR buffer, ULONG length);

// Every plain .KCF text starts with this header line.
inline constexpr const auto& KcfHeader = kcf::kHeader;
constexpr ULONG KcfHeaderLength = kcf::kHeaderLength;

// Diagnostics, for tests: the transform with a given eight-byte seed.
ZEVRTL_API UCHAR KcfTransformWithSeed(const UCHAR* seed, PUCHAR buffer, ULONG length,
                                      UCHAR scramble);
