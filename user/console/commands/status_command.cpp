// STATUS: every status word of a drive with the names of its bits, the medium's statistics and
// its metrics.
#include <api/zevapi.h>

#include "bit_names.h"
#include "drive_commands.h"

namespace zev {
namespace {

// The words of the drive's progress record that the layers fill alike: the time left, and the
// units of a background format and those still to go.
constexpr ULONG kProgressSecondsLeftWord = 1, kProgressTotalWord = 2, kProgressLeftWord = 3;

// Room for the drive's name, the volume label and the format name, with their ends.
constexpr DWORD kDriveNameSize = 51;
constexpr DWORD kLabelSize = 80;
constexpr DWORD kFormatNameSize = 16;

struct DriveState {
  ULONG Capabilities = 0;
  ULONGLONG Status1 = 0;
  ULONG Status2 = 0, Status3 = 0, MediaInstance = 0;
  MediaMetrics Metrics = {};
  MediaStats Stats = {};
  ULONGLONG FileSystemStatus = 0;
};

bool ReadState(char Letter, DriveState* S) {
  return MekGetDriveCaps(Letter, &S->Capabilities) &&
         MekGetDriveStatus2(Letter, &S->Status1, &S->Status2, &S->Status3, &S->MediaInstance) &&
         (!(S->Status1 & S1_PHYSMOUNTED) || MekGetMediaMetrics(Letter, S->MediaInstance, &S->Metrics)) &&
         MekGetMediaStats(Letter, &S->Stats) && MekGetFileSystemStatus(&S->FileSystemStatus);
}

void PrintWord(const char* Title, ULONGLONG Word, std::span<const BitName> Names) {
  console::ConPrint("  ---- %s = 0x%s\n", Title, Hex64Text(Word).c_str());
  PrintBitNames(Names, Word);
}

void PrintHeader(char Letter, const DriveState& S) {
  char name[kDriveNameSize] = {};
  MekGetDriveName(Letter, name, sizeof name);
  console::ConPrint("%c:  %s\n", Letter, name);
  if (S.Status2 & S2_RECOGNIZED) {
    char label[kLabelSize] = {}, format[kFormatNameSize] = {};
    ULONG value = 0;
    MekGetMediaInfo(Letter, label, sizeof label, format, sizeof format, &value);
    console::ConPrint("%s", format);
    if (S.Status2 & S2_LABELVALID) console::ConPrint("  \"%s\"", label);
    console::ConPrint("\n");
  }
}

void PrintStats(const MediaStats& M) {
  const ULONGLONG logical = M.Capacity > M.Remaining ? M.Capacity - M.Remaining : 0;
  console::ConPrint("\n  ---- MediaStats\n");
  const struct {
    const char* Title;
    std::string Text;
  } lines[] = {
      {"Capacity  = ", SizeText(M.Capacity)}, {"Remaining = ", SizeText(M.Remaining)},
      {"Logical   = ", SizeText(logical)},    {"Used      = ", SizeText(M.Used)},
      {"CompRatio = ", RatioText(M.Capacity, M.Remaining, M.Used)},
      {"Header    = ", SizeText(M.Header)},   {"Filler    = ", SizeText(M.Filler)},
      {"Directory = ", SizeText(M.Directory)},
  };
  for (const auto& line : lines) console::ConPrint("%s%s\n", line.Title, line.Text.c_str());
}

void PrintMetrics(const DriveState& S) {
  const MediaMetrics& m = S.Metrics;
  console::ConPrint("  ---- MediaMetrics\n");
  console::ConPrint("BlockSize             = %u\n", static_cast<unsigned>(m.BlockSize));
  console::ConPrint("FrameBlocks           = %u\n", static_cast<unsigned>(m.FrameBlocks));
  if (m.TrackFrames) console::ConPrint("TrackFrames           = %u\n", static_cast<unsigned>(m.TrackFrames));
  if (m.Tracks) console::ConPrint("Tracks                = %u\n", static_cast<unsigned>(m.Tracks));
  console::ConPrint("FrameAddressIncrement = %u\n", static_cast<unsigned>(m.FrameAddressIncrement));
  console::ConPrint("FirstDataAddress      = 0x%X\n", static_cast<unsigned>(m.FirstDataAddress));
  if (S.Status1 & S1_DUALPARTITION)
    console::ConPrint("FirstDirAddress      = 0x%X\n", static_cast<unsigned>(m.FirstDirAddress));
  if (S.Status1 & S1_FIXEDCAPACITY)
    console::ConPrint("DataEndAddress        = 0x%X\n", static_cast<unsigned>(m.DataEndAddress));
  if (m.MfmFormatCode) {
    console::ConPrint("MfmFormatCode         = %u\n", static_cast<unsigned>(m.MfmFormatCode));
    console::ConPrint("MfmVolumeTableAddress = %u\n", static_cast<unsigned>(m.MfmVolumeTableAddress));
    console::ConPrint("MfmMediaId            = %u\n", static_cast<unsigned>(m.MfmMediaId));
  }
}

// How far a background format is, as far as the drive's progress tells.
void PrintBackgroundFormat(char Letter) {
  DriveProgress p = {};
  if (!MekGetDriveProgress(Letter, &p)) return;
  const ULONG seconds = p.Words[kProgressSecondsLeftWord], total = p.Words[kProgressTotalWord],
              left = p.Words[kProgressLeftWord];
  if (!seconds && !total) return;
  console::ConPrint("\n  ---- Background format:");
  if (total && left <= total)
    console::ConPrint(" %u of %u blocks to go", static_cast<unsigned>(left), static_cast<unsigned>(total));
  if (seconds) console::ConPrint(" about %u s left", static_cast<unsigned>(seconds));
  console::ConPrint("\n");
}

int Status(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectDrive(Count, Words, 0, 0, &drive)) return console::kFailure;
  DriveState s;
  if (!ReadState(drive.Letter, &s)) return Failed("drivers not responding\n");
  PrintHeader(drive.Letter, s);
  console::ConPrint("\n");
  PrintWord("Capabilities", s.Capabilities, kCapabilitiesNames);
  console::ConPrint("\n  ---- MediaInstance = %u\n\n", static_cast<unsigned>(s.MediaInstance));
  PrintWord("Status1", s.Status1, kStatus1Names);
  console::ConPrint("\n");
  PrintWord("Status2", s.Status2, kStatus2Names);
  if (s.Status2 & S2_BACKGROUNDFORMATTING) PrintBackgroundFormat(drive.Letter);
  console::ConPrint("\n");
  PrintWord("Status3", s.Status3, kStatus3Names);
  // The drivers' own state: bit 0 is a device refresh the core has pending.
  console::ConPrint("\n");
  PrintWord("FileSystemStatus", s.FileSystemStatus, kFileSystemStatusNames);
  if (s.Status2 & S2_RECOGNIZED) PrintStats(s.Stats);
  if ((s.Status2 & S2_DIRECTIO) && (s.Status1 & S1_PHYSMOUNTED)) PrintMetrics(s);
  console::ConSetErrorLevel(0);
  return 0;
}

const console::ConRegistration kStatus("STATUS", "    Displays drive and media status information.\n", Status);

}  // namespace
}  // namespace zev
