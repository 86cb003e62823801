// Sizes written for the user: figures in the user's locale (its decimal and thousands
// separators), and a free-space figure with the unit that suits it.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace disc {

// A size in GB: three significant figures, two decimals when that gives fewer than five
// characters, none otherwise ("3" -> "3.00", "931" -> "931.00", "2.33" -> "2.33").
std::string FormatNumberLocale(float Gigabytes);
// A whole number with the locale's thousands groups.
std::string FormatSizeLocale(uint64_t Value);

// Bytes as the figure and the unit string id the user reads: GB from 2^31 bytes, whole MB from
// 2 MB, whole KB from 2 KB, else bytes.
struct SizeWithUnit {
  std::string Figure;
  UINT Unit = 0;
};
SizeWithUnit SizeForUser(uint64_t Bytes);
// Text with its first "%s" replaced by Figure and the next by Unit; never used as a format.
std::string WithFigureAndUnit(const std::string& Text, const std::string& Figure, const std::string& Unit);

// The warning after a failed copy to a write-once disc: what happened and what is left free.
std::string WriteOnceFailureText(uint64_t FreeBytes);

}  // namespace disc
