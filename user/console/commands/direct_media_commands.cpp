// DUMP, IMAGECREATE and IMAGERESTORE: raw access to the medium's frames. The drive access
// library offers no direct media access, so these commands check their arguments and the drive
// and end with the error that says what is missing, touching neither the drive nor any file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive_commands.h"

namespace zev {
namespace {

// The largest frame the commands move at once.
constexpr ULONG kFrameBufferSize = 128 * 1024;

// A number in C notation (decimal, octal, "0x" hexadecimal) that fits 32 bits.
bool ParseNumber(const char* Text, ULONG* Number) {
  if (!Text || !*Text || *Text == '-' || *Text == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(Text, &end, 0);
  if (errno || *end || value > 0xFFFFFFFFull) return false;
  *Number = static_cast<ULONG>(value);
  return true;
}

// The medium can be read frame by frame: direct I/O is on and its metrics fit the buffer.
bool DirectIoAvailable(char Letter, MediaMetrics* Metrics) {
  ULONGLONG status1 = 0;
  ULONG status2 = 0, status3 = 0, instance = 0;
  if (!MekGetDriveStatus2(Letter, &status1, &status2, &status3, &instance) || !(status2 & S2_DIRECTIO) || !instance ||
      !MekGetMediaMetrics(Letter, instance, Metrics))
    return false;
  const unsigned long long frame = static_cast<unsigned long long>(Metrics->BlockSize) * Metrics->FrameBlocks;
  return frame && frame <= kFrameBufferSize;
}

int NoDirectIo(char Letter) {
  console::ConPrint("ERROR: direct IO not available for %c:\n", Letter);
  console::ConSetErrorLevel(console::kFailure);
  return console::kFailure;
}

int Dump(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectDrive(Count, Words, 0, 2, &drive)) return console::kFailure;
  ULONG partition = 0, address = 0, frames = 1;
  const char* where = drive.Word(0);
  bool valid = true;
  if (where) {
    const char* colon = std::strchr(where, ':');
    std::string first = colon ? std::string(where, colon - where) : std::string();
    valid = (!colon || ParseNumber(first.c_str(), &partition)) && ParseNumber(colon ? colon + 1 : where, &address);
  }
  if (valid && drive.Word(1)) valid = ParseNumber(drive.Word(1), &frames);
  if (!valid) return Failed("ERROR: invalid arguments specified\n");
  MediaMetrics metrics = {};
  if (!DirectIoAvailable(drive.Letter, &metrics)) return NoDirectIo(drive.Letter);
  if (!MekDirectRead()) return Failed("ERROR: read error\n");
  return 0;
}

int ImageCommand(int Count, char** Words, bool Create) {
  DriveArguments drive;
  // Restoring an image overwrites the disc: its drive is named, never guessed.
  const bool selected = Create ? CliSelectDrive(Count, Words, console::ConSwitch('I'), 1, &drive)
                               : CliSelectNamedDrive(Count, Words, console::ConSwitch('I'), 1, &drive);
  if (!selected) return console::kFailure;
  if (!Create && !drive.Word(0)) return Failed("ERROR: invalid arguments specified\n");
  MediaMetrics metrics = {};
  if (!DirectIoAvailable(drive.Letter, &metrics)) return NoDirectIo(drive.Letter);
  if (metrics.FrameAddressIncrement != metrics.FrameBlocks)
    return Failed("ERROR: media metrics inhibit media imaging\n");
  if (Create ? !MekDirectRead() : !MekDirectWrite())
    return Failed(Create ? "\nERROR: read error\n" : "\nERROR: media write failed\n");
  return 0;
}

int ImageCreate(int Count, char** Words) { return ImageCommand(Count, Words, true); }
int ImageRestore(int Count, char** Words) { return ImageCommand(Count, Words, false); }

const console::ConRegistration kDump("DUMP",
                                     "    Displays raw media data.\n"
                                     "    syntax: DUMP [X:] [[Partition:]Address] [FrameCount]\n",
                                     Dump);
const console::ConRegistration kImageCreate("IMAGECREATE",
                                            "    Copies all data from media to image file.\n"
                                            "    syntax: IMAGECREATE [/I] [X:] [<filename>]\n"
                                            "        /I = ignore read errors\n",
                                            ImageCreate);
const console::ConRegistration kImageRestore("IMAGERESTORE",
                                             "    Copies data from image file to media.\n"
                                             "    syntax: IMAGERESTORE [/I] [<filename>] [X:]\n"
                                             "        /I = ignore write errors\n",
                                             ImageRestore);

}  // namespace
}  // namespace zev
