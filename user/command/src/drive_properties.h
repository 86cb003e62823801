// The drive properties dialog's arithmetic: sizes in KB with the locale's separators and the
// compression ratio shown beside the compression kind.
#pragma once
#include <windows.h>

#include <string>

// A number with the thousands separator of the user's locale every three digits.
std::string GroupedNumber(ULONGLONG Value);
// The ratio in hundredths, at most 10000.
ULONG CompressionRatio(ULONGLONG Capacity, ULONGLONG Free, ULONGLONG Third);
// "None" or a ratio of at most 1:1 shows the kind alone; otherwise "2.50:1 (Software)".
std::string CompressionText(const std::string& Kind, bool NoCompression, ULONG Ratio);
