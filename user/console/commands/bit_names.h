// The names of the bits of every status word and of the operation results, as STATUS and GETFORMATCAPS show them, and how
// the status display prints words and sizes.
#pragma once
#include <windows.h>

#include <span>
#include <string>

namespace zev {

// An entry is shown when all its bits are set in the word.
struct BitName {
  ULONGLONG Value;
  const char* Name;
};

extern const std::span<const BitName> kStatus1Names;
extern const std::span<const BitName> kStatus2Names;
extern const std::span<const BitName> kStatus3Names;
extern const std::span<const BitName> kCapabilitiesNames;
extern const std::span<const BitName> kFormatCapsNames;
// The file-system status word (command 66) as the core sets its bits.
extern const std::span<const BitName> kFileSystemStatusNames;

// The text of an operation's result.
const char* ResultText(ULONG Result);

// The names whose bits are all set in Word, each followed by a blank, three to a line.
std::string BitNamesText(std::span<const BitName> Table, ULONGLONG Word);
void PrintBitNames(std::span<const BitName> Table, ULONGLONG Word);

// A size in bytes with " bytes", or, from 4 GB on, in KB with " KB"; digits grouped by ",".
std::string SizeText(ULONGLONG Bytes);
// The compression ratio "X.YZ:1" of the data held (Capacity - Remaining) over the space Used.
std::string RatioText(ULONGLONG Capacity, ULONGLONG Remaining, ULONGLONG Used);
// A 64-bit word in hexadecimal, the low half padded to eight digits when the high half is set.
std::string Hex64Text(ULONGLONG Word);

}  // namespace zev
