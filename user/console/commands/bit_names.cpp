// The bit-name tables, and the printing rules of the status display.
#include "bit_names.h"

#include <fscore/wire/command_packet.h>
#include <fscore/wire/format_caps.h>

#include <cstdio>
#include <iterator>

#include <console.h>

namespace zev {
namespace {

constexpr int kNamesPerLine = 3;
constexpr int kDigitGroup = 3;
constexpr ULONGLONG kBytesLimit = 1ULL << 32;
constexpr int kKilobyteShift = 10;
constexpr ULONGLONG kHundredths = 100;

// The order of the rows is the order of display, since BitNamesText walks a table from front to
// back.
constexpr BitName kStatus1[] = {
    {S1_ENABLED, "ENABLED"}, {S1_MEDIAPRESENT, "MEDIAPRESENT"}, {S1_PHYSMOUNTED, "PHYSMOUNTED"},
    {S1_PHYSFORMATTED, "PHYSFORMATTED"}, {S1_PHYSWRITABLE, "PHYSWRITABLE"}, {S1_PHYSFORMATTABLE, "PHYSFORMATTABLE"},
    {S1_WRITEPROTECTED, "WRITEPROTECTED"}, {S1_HARDCOMP, "HARDCOMP"}, {S1_WRITEONCE, "WRITEONCE"},
    {S1_FIXEDCAPACITY, "FIXEDCAPACITY"}, {S1_FLUSHWITHREWIND, "FLUSHWITHREWIND"},
    {S1_CHECKQFAFIRSTADDRESS, "CHECKQFAFIRSTADDRESS"}, {S1_DUALPARTITIONABLE, "DUALPARTITIONABLE"},
    {S1_ONESHOTQFA, "ONESHOTQFA"}, {S1_APPENDONLY, "APPENDONLY"}, {S1_SEEKEOD, "SEEKEOD"},
    {S1_DUALPARTITION, "DUALPARTITION"}, {S1_VOLATILEEOD, "VOLATILEEOD"}, {S1_VARIABLEFRAMESIZE, "VARIABLEFRAMESIZE"},
    {S1_REWRITABLEQFA, "REWRITABLEQFA"}, {S1_CAPACITYESTIMATES, "CAPACITYESTIMATES"}, {S1_REWOUND, "REWOUND"},
    {S1_IMPLIEDSEEKS, "IMPLIEDSEEKS"}, {S1_HARDCOMPAVAILABLE, "HARDCOMPAVAILABLE"}, {S1_DUALDENSITY, "DUALDENSITY"},
    {S1_BLANK, "BLANK"}, {S1_LIMITEDWRITEPASSES, "LIMITEDWRITEPASSES"}, {S1_SESSIONS, "SESSIONS"},
    {S1_SESSIONOPEN, "SESSIONOPEN"}, {S1_LOWDENSITY, "LOWDENSITY"}, {S1_HIGHDENSITY, "HIGHDENSITY"},
    {S1_BACKGROUNDFORMATTABLE, "BACKGROUNDFORMATTABLE"}, {S1_FORMATINITIALIZING, "FORMATINITIALIZING"},
    {S1_FINALIZABLE, "FINALIZABLE"}, {S1_EJECTNEEDED, "EJECTNEEDED"}, {S1_AUTOINSERTDISABLED, "AUTOINSERTDISABLED"},
    {S1_BG_FORMAT_OPEN, "BG_FORMAT_OPEN"}, {S1_WRITABLE_DRIVE, "WRITABLE_DRIVE"},
    {S1_MOUNT_RAINER_DEVICE, "MOUNT_RAINER_DEVICE"}, {S1_HARDWARE_DEFECT_MAPPING, "HARDWARE_DEFECT_MAPPING"},
    {S1_NEEDS_LEADOUT, "NEEDS_LEADOUT"}, {S1_OPTICAL_CD, "OPTICAL_CD"}, {S1_OPTICAL_DVD, "OPTICAL_DVD"},
    {S1_OPTICAL_DOUBLE_DENSITY, "OPTICAL_DOUBLE_DENSITY"}, {S1_OPTICAL_WRITEONCE, "OPTICAL_WRITEONCE"},
    {S1_OPTICAL_REWRITABLE, "OPTICAL_REWRITABLE"}, {S1_OPTICAL_PLUSR, "OPTICAL_PLUSR"}, {S1_OPTICAL_RAM, "OPTICAL_RAM"},
    {S1_MEDIA_AT_BOOTUP, "MEDIA_AT_BOOTUP"}, {S1_REWRITES, "REWRITES"}, {S1_PHYSREADABLE, "PHYSREADABLE"},
    {S1_DRTDM, "DRTDM"}, {S1_DUALLAYER, "DUALLAYER"}, {S1_OPTICAL_BD, "OPTICAL_BD"},
    {S1_OPTICAL_HD_DVD, "OPTICAL_HD_DVD"},
};
// The fixed count stops the build when an edit drops or doubles a row; a deliberate change must
// adjust it as well.
static_assert(std::size(kStatus1) == 55);

constexpr BitName kStatus2[] = {
    {S2_RECOGNIZED, "RECOGNIZED"}, {S2_SOFTCOMP, "SOFTCOMP"}, {S2_READONLY, "READONLY"},
    {S2_MEDIAFULL, "MEDIAFULL"}, {S2_FLUSHNEEDED, "FLUSHNEEDED"}, {S2_LABELVALID, "LABELVALID"},
    {S2_MEDIADAMAGED, "MEDIADAMAGED"}, {S2_REWINDNEEDED, "REWINDNEEDED"}, {S2_CHECKSUMS, "CHECKSUMS"},
    {S2_KNOWNCAPACITY, "KNOWNCAPACITY"}, {S2_NOEOMHANDLING, "NOEOMHANDLING"}, {S2_SESSIONCLOSABLE, "SESSIONCLOSABLE"},
    {S2_DIRECTIO, "DIRECTIO"}, {S2_DISKCACHING, "DISKCACHING"}, {S2_ATTACHED, "ATTACHED"},
    {S2_DUALPARTITIONOFF, "DUALPARTITIONOFF"}, {S2_FILLINGCACHE, "FILLINGCACHE"}, {S2_FILTERCOMP, "FILTERCOMP"},
    {S2_BACKGROUNDFORMATTING, "BACKGROUNDFORMATTING"}, {S2_READWRITEACTIVE, "READWRITEACTIVE"},
};
static_assert(std::size(kStatus2) == 20);

constexpr BitName kStatus3[] = {
    {S3_BUSY, "BUSY"}, {S3_ENABLING, "ENABLING"}, {S3_DISABLING, "DISABLING"}, {S3_MOUNTING, "MOUNTING"},
    {S3_FORMATTING, "FORMATTING"}, {S3_UNMOUNTING, "UNMOUNTING"}, {S3_EJECTING, "EJECTING"},
    {S3_REWINDING, "REWINDING"}, {S3_RETENSIONING, "RETENSIONING"}, {S3_PREPARINGFORWRITES, "PREPARINGFORWRITES"},
    {S3_FLUSHING, "FLUSHING"}, {S3_WRITABLE, "WRITABLE"}, {S3_FILESOPEN, "FILESOPEN"},
    {S3_AUTOMOUNTING, "AUTOMOUNTING"}, {S3_USERDISABLED, "USERDISABLED"}, {S3_CLOSINGSESSION, "CLOSINGSESSION"},
    {S3_AUTOMOUNTDISABLED, "AUTOMOUNTDISABLED"}, {S3_AUTOFLUSHDISABLED, "AUTOFLUSHDISABLED"},
    {S3_AUTOREWINDDISABLED, "AUTOREWINDDISABLED"},
};
static_assert(std::size(kStatus3) == 19);

constexpr BitName kCapabilities[] = {
    {CAPS_TAPE, "TAPE"}, {CAPS_SLOWSEEKS, "SLOWSEEKS"}, {CAPS_REMOVEABLEMEDIA, "REMOVEABLEMEDIA"},
    {CAPS_SOFTEJECT, "SOFTEJECT"}, {CAPS_RETENSION, "RETENSION"}, {CAPS_REWIND, "REWIND"},
    {CAPS_DISABLE, "DISABLE"}, {CAPS_CDVARIANT, "CDVARIANT"}, {CAPS_DISKCACHING, "DISKCACHING"},
    {CAPS_READONLY, "READONLY"}, {CAPS_CDR, "CDR"}, {CAPS_CDRW, "CDRW"}, {CAPS_DDCDR, "DDCDR"},
    {CAPS_DDCDRW, "DDCDRW"}, {CAPS_DVD_D_R, "DVD_D_R"}, {CAPS_DVD_D_R9, "DVD_D_R9"}, {CAPS_DVD_D_RW, "DVD_D_RW"},
    {CAPS_DVD_D_RW9, "DVD_D_RW9"}, {CAPS_DVD_P_R, "DVD_P_R"}, {CAPS_DVD_P_RDL, "DVD_P_RDL"},
    {CAPS_DVD_P_RW, "DVD_P_RW"}, {CAPS_DVD_P_RWDL, "DVD_P_RWDL"}, {CAPS_DVD_RAM, "DVD_RAM"},
    {CAPS_EASYWRITE, "EASYWRITE"}, {CAPS_BD_R, "BD_R"}, {CAPS_BD_RE, "BD_RE"}, {CAPS_BD_POW, "BD_POW"},
    {CAPS_HD_DVD_R, "HD_DVD_R"}, {CAPS_HD_DVD_RAM, "HD_DVD_RAM"},
};
static_assert(std::size(kCapabilities) == 29);

// The format capabilities a formatter answers for a drive.
constexpr BitName kFormatCaps[] = {
    {FORMATCAPS_FORMATTABLE, "FORMATTABLE"}, {FORMATCAPS_PHYSFORMATTABLE, "PHYSFORMATTABLE"},
    {FORMATCAPS_HARDCOMP, "HARDCOMP"}, {FORMATCAPS_SOFTCOMP, "SOFTCOMP"}, {FORMATCAPS_DUALDENSITY, "DUALDENSITY"},
    {FORMATCAPS_DUALPARTITION, "DUALPARTITION"}, {FORMATCAPS_RECOMMENDSINGLEPART, "RECOMMENDSINGLEPART"},
    {FORMATCAPS_RECOMMENDNOCOMP, "RECOMMENDNOCOMP"}, {FORMATCAPS_CHECKSUMS, "CHECKSUMS"},
    {FORMATCAPS_NOEOMHANDLING, "NOEOMHANDLING"}, {FORMATCAPS_FILTERCOMP, "FILTERCOMP"},
    {FORMATCAPS_SESSIONCLOSEABLE, "SESSIONCLOSEABLE"}, {FORMATCAPS_FINALSESSION, "FINALSESSION"},
};
static_assert(std::size(kFormatCaps) == 13);

constexpr BitName kFileSystemStatus[] = {
    {FSSTATUS_REFRESH_PENDING, "REFRESHPENDING"},
    {FSSTATUS_WRITE_LOCKED_OUT, "WRITELOCKEDOUT"},
};

// Indexed by the result code itself, so the order of the texts must follow the codes.
constexpr const char* kResultTexts[] = {
    "operation successful",      "ERROR: general failure", "ERROR: insufficient resources",
    "ERROR: media removed",      "ERROR: media full",      "ERROR: read failure",
    "ERROR: write failure",      "ERROR: write protected", "ERROR: aborted",
    "ERROR: disabled",           "ERROR: media damaged",   "ERROR: media state changed",
    "ERROR: name too long",
};
// Ties the length to the last code, so that ResultText finds a text for each code up to it.
static_assert(std::size(kResultTexts) == RESULT_NAMETOOLONG + 1);

std::string Grouped(ULONGLONG Number) {
  std::string digits = std::to_string(Number), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For "1234567" that
    // is at i = 1 with six left and at i = 4 with three left, giving "1,234,567". The test of i
    // keeps "123456" from starting with a comma.
    if (i && (digits.size() - i) % kDigitGroup == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// The spans only view the arrays above, so users of the header need not know their lengths. The
// extern declarations in the header make these constants visible to other files, which a const at
// namespace scope would not be by itself.
const std::span<const BitName> kStatus1Names(kStatus1);
const std::span<const BitName> kStatus2Names(kStatus2);
const std::span<const BitName> kStatus3Names(kStatus3);
const std::span<const BitName> kCapabilitiesNames(kCapabilities);
const std::span<const BitName> kFormatCapsNames(kFormatCaps);
const std::span<const BitName> kFileSystemStatusNames(kFileSystemStatus);

// Four matching names give three on the first line and one on the second, each line ended by a
// line feed. A word that matches nothing gives an empty text with no line feed.
std::string BitNamesText(std::span<const BitName> Table, ULONGLONG Word) {
  std::string text;
  int onLine = 0;
  for (const BitName& b : Table) {
    // Compares with the whole value, so an entry of several bits is not shown when only some of
    // them are set.
    if ((Word & b.Value) != b.Value) continue;
    text += b.Name;
    text += ' ';
    if (++onLine == kNamesPerLine) {
      text += '\n';
      onLine = 0;
    }
  }
  // Ends a line that was only partly filled; a full one has been ended in the loop.
  if (onLine) text += '\n';
  return text;
}

void PrintBitNames(std::span<const BitName> Table, ULONGLONG Word) {
  console::ConPrint("%s", BitNamesText(Table, Word).c_str());
}

const char* ResultText(ULONG Result) {
  // The code is unsigned, so this one comparison covers every value outside the table.
  return Result < std::size(kResultTexts) ? kResultTexts[Result] : "ENUM_????";
}

std::string SizeText(ULONGLONG Bytes) {
  // The last size shown in bytes is 4,294,967,295; one byte more is shown as 4,194,304 KB. The
  // shift drops any part of a kilobyte.
  if (Bytes < kBytesLimit) return Grouped(Bytes) + " bytes";
  return Grouped(static_cast<ULONG>(Bytes >> kKilobyteShift)) + " KB";
}

// (Held * 100 + Used / 2) / (Used + 1), capped at the largest word, in 64-bit steps: the words
// come from the drivers, no pair of them may overflow, and 32-bit builds have no wider type.
// The divisor Used + 1 may be 2^64, so every step compares against Used instead.
static ULONGLONG HundredthsOf(ULONGLONG Held, ULONGLONG Used) {
  // With Used at its largest value Used + 1 would wrap to 0. The true divisor is then above every
  // Held, so the whole part is 0 and the rest is Held.
  const ULONGLONG whole = Used == ~0ULL ? 0 : Held / (Used + 1);
  ULONGLONG rest = Used == ~0ULL ? Held : Held % (Used + 1);
  ULONGLONG fraction = 0;
  // Long division for two decimal places. For Held 5 and Used 2 the divisor is 3: whole is 1 and
  // rest 2, both digits come out as 6 with rest 2, and rounding makes 66 into 67, so the result is
  // 167.
  for (int digit = 0; digit < 2; ++digit) {
    // The next digit is 10 * rest / divisor: rest added ten times, reduced as it goes
    // (rest is below the divisor, so no step overflows).
    ULONGLONG next = 0, value = 0;
    for (int i = 0; i < 10; ++i) {
      // Asks whether next + rest would reach Used + 1, without forming either sum. The rest is at
      // most Used, so the subtraction cannot wrap.
      if (next > Used - rest) {
        // Takes off the divisor in the same step as adding rest; value counts how often that
        // happens and becomes the digit.
        next -= Used - rest + 1;
        ++value;
      } else {
        next += rest;
      }
    }
    rest = next;
    fraction = fraction * 10 + value;
  }
  if (rest > Used - Used / 2) ++fraction;  // the rounding half: rest + Used / 2 reaches the divisor
  // Checked before the multiplication, which would otherwise wrap. A fraction rounded up from 99
  // to 100 needs no care, as the sum below carries it into the whole part.
  if (whole > (~0ULL - fraction) / kHundredths) return ~0ULL;
  return whole * kHundredths + fraction;
}

std::string RatioText(ULONGLONG Capacity, ULONGLONG Remaining, ULONGLONG Used) {
  // A Remaining above Capacity counts as nothing held and prints "0.00:1", where the plain
  // difference would wrap to a huge number. With Used 0 the divisor is 1, so 5 held prints
  // "5.00:1".
  const ULONGLONG hundredths = HundredthsOf(Capacity > Remaining ? Capacity - Remaining : 0, Used);
  char text[48];
  // The capped value has 20 digits, so the text with its point and ":1" stays well within the
  // buffer.
  std::snprintf(text, sizeof text, "%llu.%02llu:1", static_cast<unsigned long long>(hundredths / kHundredths),
                static_cast<unsigned long long>(hundredths % kHundredths));
  return text;
}

std::string Hex64Text(ULONGLONG Word) {
  char text[24];
  const ULONG high = static_cast<ULONG>(Word >> 32), low = static_cast<ULONG>(Word);
  // Without the padding 0x100000002 would print as "12" instead of "100000002". A word whose high
  // half is zero is printed without leading zeros.
  if (high) std::snprintf(text, sizeof text, "%X%08X", static_cast<unsigned>(high), static_cast<unsigned>(low));
  else std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(low));
  return text;
}

}  // namespace zev
