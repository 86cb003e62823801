// Formatting and mounting: FORMAT, MOUNT, ERASE and GETFORMATCAPS.
#include <strings.h>

#include <cstring>
#include <string>

#include "bit_names.h"
#include "drive_commands.h"

namespace zev {
namespace {

// Flags of OP_MOUNT.
constexpr ULONG kMountFormat = 0x1;
constexpr ULONG kMountFullFormat = 0x2;
constexpr ULONG kMountLowDensity = 0x4;
constexpr ULONG kMountSoftwareCompression = 0x8;
constexpr ULONG kMountHardwareCompression = 0x10;
constexpr ULONG kMountExtraChecksums = 0x20;
constexpr ULONG kMountNoDirectoryPartition = 0x40;
constexpr ULONG kMountHighDensity = 0x400;
constexpr ULONG kMountFilterCompression = 0x800;
constexpr ULONG kMountBackground = 0x1000;
constexpr ULONG kMountWithoutFilters = 0x2000;

// Sub-code of the exclusive-access request: does another owner hold the drive?
constexpr ULONG kExclusiveQueryOwner = 3;

struct FormatSwitch {
  char Switch;
  ULONG Flags;
};
// /A stands in for the plain format bit with filter compression; the rest add flags.
constexpr FormatSwitch kFormatSwitches[] = {
    {'B', kMountBackground | kMountFullFormat},
    {'C', kMountFilterCompression | kMountHardwareCompression | kMountSoftwareCompression},
    {'D', kMountHardwareCompression},
    {'F', kMountFullFormat},
    {'H', kMountHighDensity},
    {'L', kMountLowDensity},
    {'P', kMountNoDirectoryPartition},
    {'S', kMountSoftwareCompression},
    {'X', kMountExtraChecksums},
};

// Format names are enumerated up to this many; the formatters register a handful.
constexpr int kMaxFormatNames = 64;
constexpr DWORD kFormatNameSize = 64;

// Whether Name is a format of the installed formatters; otherwise *Offered lists those the
// drive takes (all of them when the drive cannot be asked, as while another program holds it).
bool FormatKnown(char Letter, const char* Name, std::string* Offered) {
  std::string all, forDrive;
  bool known = false;
  for (int i = 0; i < kMaxFormatNames; ++i) {
    char candidate[kFormatNameSize] = {};
    if (!MekGetFormatName(i, candidate, sizeof candidate)) break;
    if (!strcasecmp(candidate, Name)) known = true;
    ULONG caps = 0;
    const bool takes = MekGetFormatCaps(Letter, candidate, &caps) && caps;
    for (std::string* list : {&all, takes ? &forDrive : nullptr}) {
      if (!list) continue;
      if (!list->empty()) *list += ", ";
      *list += candidate;
    }
  }
  *Offered = forDrive.empty() ? all : forDrive;
  return known;
}

// A format ends with the drive's part; the file system mounts the new volume a moment later.
// The command returns once a program can use it (at most this long).
constexpr DWORD kVolumeLookMs = 200;
constexpr int kVolumeLooks = 150;

void WaitForVolume(char Letter) {
  const char root[] = {Letter, ':', '\\', '\0'};
  for (int look = 0; look < kVolumeLooks; ++look) {
    if (GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) return;
    Sleep(kVolumeLookMs);
  }
  console::ConPrint("The volume on %c: is still being mounted: it can be used once ZEV STATUS %c: shows it ATTACHED\n",
                    Letter, Letter);
}

ULONGLONG FormatSwitchesAllowed() {
  ULONGLONG allowed = console::ConSwitch('A');
  for (const FormatSwitch& s : kFormatSwitches) allowed |= console::ConSwitch(s.Switch);
  return allowed;
}

int Format(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectNamedDrive(Count, Words, FormatSwitchesAllowed(), 2, &drive)) return console::kFailure;
  std::string offered;
  if (drive.Word(0) && !FormatKnown(drive.Letter, drive.Word(0), &offered)) {
    console::ConPrint("ERROR: \"%s\" is not a format; %c: takes: %s\n", drive.Word(0), drive.Letter,
                      offered.empty() ? "none (no formatter is installed)" : offered.c_str());
    console::ConSetErrorLevel(console::kFailure);
    return console::kFailure;
  }
  ULONG flags = drive.Has('A') ? kMountFilterCompression | kMountFormat : kMountFormat;
  for (const FormatSwitch& s : kFormatSwitches)
    if (drive.Has(s.Switch)) flags |= s.Flags;
  ExclusiveAccessRecord access = {};
  access.SubCode = kExclusiveQueryOwner;
  if (!MekGetExclusiveAccess(drive.Letter, &access)) return DriversNotResponding();
  if (access.Answer) {
    access.Owner[sizeof access.Owner - 1] = '\0';
    console::ConPrint("ERROR: drive is already reserved by \"%s\"\n", access.Owner);
    console::ConSetErrorLevel(console::kFailure);
    return console::kFailure;
  }
  CliWaitOperation(ZEVOperationStart(drive.Letter, 0, OP_MOUNT, flags, drive.Word(0), drive.Word(1), 0, nullptr));
  if (console::ConGetVarInt("ERRORLEVEL") == RESULT_SUCCESS) WaitForVolume(drive.Letter);
  return 0;
}

int Mount(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectDrive(Count, Words, console::ConSwitch('R'), 1, &drive)) return console::kFailure;
  CliWaitOperation(ZEVOperationStart(drive.Letter, 0, OP_MOUNT, drive.Has('R') ? kMountWithoutFilters : 0,
                                     drive.Word(0), nullptr, 0, nullptr));
  return 0;
}

int Erase(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectNamedDrive(Count, Words, 0, 0, &drive)) return console::kFailure;
  EraseRequest request = {};
  request.Letter = static_cast<USHORT>(drive.Letter);
  const ULONGLONG id = ZEVOperationErase(&request);
  if (!id) return Failed("ERROR: unable to erase media\n");
  CliWaitOperation(id);
  return 0;
}

int GetFormatCaps(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectDrive(Count, Words, 0, 1, &drive)) return console::kFailure;
  ULONG caps = 0;
  if (!MekGetFormatCaps(drive.Letter, drive.Word(0) ? drive.Word(0) : "", &caps)) return DriversNotResponding();
  console::ConPrint("  ---- FormatCaps = 0x%X\n", caps);
  PrintBitNames(kFormatCapsNames, caps);
  console::ConSetErrorLevel(0);
  return 0;
}

const console::ConRegistration kFormat(
    "FORMAT",
    "    Initiates format of media in drive.\n    syntax:  FORMAT [switches] [drive] [format name] [label]\n"
    "    switches:\n      /A  use filter software compression\n      /B  full format in background\n"
    "      /C  use compression\n      /D  use hardware compression\n      /F  full format\n"
    "      /H  format high density(variable packet)\n      /L  format low density(fixed packet)\n"
    "      /P  don't use directory partition on media\n      /S  use software compression\n"
    "      /X  generate extra checksums\n    example:  FORMAT /F D: UDF\n",
    Format);
const console::ConRegistration kMount("MOUNT",
                                      "    Mount media in drive in preparation of file system access.\n"
                                      "    syntax:  MOUNT [/R] [drive] [format name]\n"
                                      "      /R  don't load file system filters\n    example:  MOUNT D: UDF\n",
                                      Mount);
const console::ConRegistration kErase("ERASE", "    Quick formats already formatted media using existing settings.\n",
                                      Erase);
const console::ConRegistration kGetFormatCaps("GETFORMATCAPS",
                                              "    Determines available format options.\n"
                                              "    syntax:  GETFORMATCAPS [drive] [format name]\n"
                                              "    example:  GETFORMATCAPS D: UDF\n",
                                              GetFormatCaps);

}  // namespace
}  // namespace zev
