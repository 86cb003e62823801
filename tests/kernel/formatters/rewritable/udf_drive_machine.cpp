/*
 * Boots the simulated machine with a disc in drive E:, starts the formatter's driver and makes the
 * requests a program would make of the drive. Each way of starting ends in a mount queued through
 * RunOperation, which lets virtual time pass until the core calls the operation done. Operation
 * records and mount state are read inside InCore, under the core's lock, while file and folder
 * requests are called outside it. One of the starts has to come first, since the rest work on the
 * drive it brings up. Failures come back as values, so a test can expect a refusal as well as a
 * success.
 */
#include "udf_drive_machine.h"

#include <fscore/config_values.h>
#include <fscore/status.h>
#include <storage/disc_images.h>
#include <storage/medium.h>

#include <filesystem>

#include "driver/formatter.h"

namespace {

// Virtual time let go between two checks of a wait.
constexpr ULONG kClockStepMs = 10;
constexpr ULONG kMediaCheckMs = 2000;
// A format of a whole disc runs on the virtual clock; this bounds the real time it may take.
constexpr std::chrono::minutes kOperationLimit{3};
// Counted in characters: the buffers' MaximumLength is in bytes, so twice this, 512.
constexpr ULONG kNameCharacters = 256;

void StepClock() { InCore([] { ThreadSleep(kClockStepMs); }); }

}  // namespace

// Value points into Text, the object's own copy, and its lengths are bytes without a terminator:
// two characters give 4. Callers here use a temporary, which lives to the end of the call's full
// expression, so the pointer must not be kept after it.
BridgeName::BridgeName(const std::u16string& Source) : Text(Source) {
  Value.Buffer = Text.data();
  Value.Length = USHORT(Text.size() * sizeof(char16_t));
  Value.MaximumLength = Value.Length;
}

// The mount operation's flag that asks for a physical format before the volume's: a blank disc
// needs it, as a program's format of one asks for it.
constexpr ULONG kFormatPhysicallyFirst = 0x2;

// The formatter's driver started as the machine starts it, with writing allowed.
static ::testing::AssertionResult StartDriver() {
  // Writing is allowed only once the driver's entry has succeeded.
  const bool started = InCore([] {
    return UdfDriverEntry(nullptr, nullptr) == STATUS_SUCCESS && SetPCLongValue(PC_ALLOWWRITE, 1);
  });
  if (!started) return ::testing::AssertionFailure() << "the formatter's driver did not start";
  return ::testing::AssertionSuccess();
}

// The leading backslash is added to the whole path, so "/tmp/a" becomes two backslashes, "tmp",
// one backslash and "a". Each byte is widened on its own, so the path has to be ASCII.
std::u16string BridgePath(const std::string& Path) {
  std::u16string wide = u"\\";
  for (char c : Path) wide += c == '/' ? u'\\' : char16_t(c);
  return wide;
}

// Test names take letters and digits but no signs: "CD-RW" gives "CDRW" and "DVD+RW" gives
// "DVDplusRW". Spelling out the plus keeps the DVD+ and DVD- media apart.
std::string ProfileTestName(const char* Profile) {
  std::string name;
  for (const char* c = Profile; *c; ++c) name += *c == '+' ? std::string("plus") : *c == '-' ? "" : std::string(1, *c);
  return name;
}

::testing::AssertionResult UdfDriveMachine::StartWithImage(const std::string& Image, const char* Profile) {
  std::error_code error;
  // The machine works on a copy, so the source image stays as it was.
  std::filesystem::copy_file(Image, Folder + "/media/E.img", std::filesystem::copy_options::overwrite_existing, error);
  if (error) return ::testing::AssertionFailure() << "cannot copy " << Image << ": " << error.message();
  std::string refused;
  if (!storage::AdoptDiscImage(Folder + "/media/E", Profile, storage::AdoptedSession::Closed, &refused))
    return ::testing::AssertionFailure() << "the image is no " << Profile << ": " << refused;
  if (auto started = BootWithDriver(Profile); !started) return started;
  return RunOperation(OP_MOUNT, 0);
}

::testing::AssertionResult UdfDriveMachine::StartBlank(const char* Profile, const std::function<void()>& Before) {
  if (auto started = BootWithDriver(Profile); !started) return started;
  // Runs with the driver started and the mount not yet queued, so what it changes is in place when
  // the mount runs.
  InCore(Before);
  return RunOperation(OP_MOUNT, 0);
}

::testing::AssertionResult UdfDriveMachine::RestartWithTheDisc(const char* Profile) {
  PowerCycle();
  // This looks at the whole test so far: an earlier fatal failure also stops the restart here.
  if (::testing::Test::HasFatalFailure()) return ::testing::AssertionFailure() << "the machine did not come back";
  if (auto started = BootWithDriver(Profile); !started) return started;
  return RunOperation(OP_MOUNT, 0);
}

::testing::AssertionResult UdfDriveMachine::BootWithDriver(const char* Profile) {
  Mount(Profile);
  // A fatal assertion ends just the function it is in, so without this check the driver would be
  // started on a machine that did not come up.
  if (::testing::Test::HasFatalFailure()) return ::testing::AssertionFailure() << "the machine did not start";
  return StartDriver();
}

::testing::AssertionResult UdfDriveMachine::StartFormatted(const char* NewMedium, const char16_t* Label,
                                                           uint32_t CapacityBlocks, bool Quick) {
  // With a capacity of zero no disc is made here. A sized one has to exist before the boot.
  if (CapacityBlocks) {
    const storage::ProfileInfo* profile = storage::FindProfileByName(NewMedium);
    if (!profile) return ::testing::AssertionFailure() << "no medium " << NewMedium;
    std::string error;
    if (!storage::Medium::CreateBlank(Folder + "/media/E", profile->Number, CapacityBlocks, &error))
      return ::testing::AssertionFailure() << "no blank disc: " << error;
  }
  if (auto started = BootWithDriver(NewMedium); !started) return started;
  return RunOperation(OP_MOUNT, Quick ? OPFLAG_MOUNT_FORMAT : OPFLAG_MOUNT_FORMAT | kFormatPhysicallyFirst, "UDF",
                      Label);
}

::testing::AssertionResult UdfDriveMachine::RunOperation(ULONG Type, ULONG Flags, const char* FormatName,
                                                         const char16_t* Label) {
  DRIVE d = Drive();
  if (!d) return ::testing::AssertionFailure() << "no drive at E:";
  // The operation queue and its records belong to the core: every call holds its lock, as a
  // program's request does (the service thread otherwise could miss the operation's wake-up).
  const ULONG handle =
      InCore([&] { return fscore::QueueDriveOperation(d, 0, Type, Flags, FormatName, Label, 0, nullptr); });
  if (!handle) return ::testing::AssertionFailure() << "operation " << Type << " refused";
  ::testing::AssertionResult done = WaitUntil([&] { return InCore([&] { return IsOperationDone(handle) != FALSE; }); },
                                              "the operation", StepClock, kOperationLimit);
  // The status is read before the record is freed, and both happen before any return below, so a
  // wait that ran out of time frees its record too.
  OperationStatus status{};
  const bool known = InCore([&] {
    const bool got = GetOperationStatus(handle, &status);
    fscore::FreeOperation(handle);
    return got;
  });
  if (!done) return done;
  if (!known) return ::testing::AssertionFailure() << "operation " << Type << " has no status";
  if (status.Result != RESULT_SUCCESS)
    return ::testing::AssertionFailure() << "operation " << Type << " ended with result " << status.Result;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult UdfDriveMachine::Reinsert() {
  storage::Recorder* recorder = Recorder();
  std::unique_ptr<storage::Medium> medium;
  // A disc still in the drive goes back as the same object. After an injected removal the drive is
  // empty, and the disc is loaded from its files.
  if (recorder->HasMedium()) {
    medium = recorder->RemoveMedium();
  } else {
    std::string error;
    medium = storage::Medium::Load(Folder + "/media/E", &error);
    if (!medium) return ::testing::AssertionFailure() << "the medium does not load: " << error;
  }
  recorder->InsertMedium(std::move(medium));
  DRIVE d = Drive();
  ::testing::AssertionResult seen = WaitUntil(
      [&] {
        return InCore([&] {
          d->PollMedia(d);
          ULONG status2 = 0;
          return (d->GetDriveStatus(d, &status2) & S1_PHYSMOUNTED) != 0;
        });
      },
      "the core to see the medium again", [] { InCore([] { ThreadSleep(kMediaCheckMs); }); });
  if (!seen) return seen;
  // The core mounts a medium on its arrival; once that is done, a mount it did not make is
  // asked for as a program would.
  ::Drive* core = DriveFromTable(d);
  ::testing::AssertionResult settled = WaitUntil(
      [&] {
        // All four are read under one lock, so a mount passing from due to queued to running
        // cannot slip between the checks.
        return InCore([&] {
          return !core->AutoMountDue && !core->PendingAutoMount && !core->MountQueued &&
                 !(core->CoreStatus3 & S3_MOUNTING);
        });
      },
      "the core's mount on arrival", StepClock);
  if (!settled) return settled;
  if (Recognized()) return ::testing::AssertionSuccess();
  return RunOperation(OP_MOUNT, 0);
}

bool UdfDriveMachine::Recognized() { return DriveIsRecognized(Drive()) != FALSE; }
bool UdfDriveMachine::Writable() { return DriveIsWritable(Drive()) != FALSE; }

::testing::AssertionResult UdfDriveMachine::PutFile(const std::u16string& Name, const std::vector<uint8_t>& Bytes,
                                                    ULONG Chunk) {
  DRIVE d = Drive();
  DRIVE_FILE file = DriveCreate(d, &BridgeName(Name));
  if (!file) return ::testing::AssertionFailure() << "create refused";
  bool written = true;
  for (size_t at = 0; written && at < Bytes.size(); at += Chunk) {
    // The last chunk may be short: 100000 bytes in chunks of 65536 go as 65536 and 34464. Chunk
    // must not be zero, or the loop would not advance.
    const ULONG count = ULONG(std::min<size_t>(Chunk, Bytes.size() - at));
    // The request half grows the file to the write's end before it writes, as here.
    const uint64_t ending = uint64_t(at) + count;
    // Sizes and positions travel as low and high halves: 0x100001000 is passed as 0x1000 and 1.
    written = DriveSetSize(d, file, 0, ULONG(ending), ULONG(ending >> 32)) &&
              DriveWrite(d, file, 0, ULONG(at), ULONG(uint64_t(at) >> 32), Bytes.data() + at, count);
  }
  // The file is closed after a failed write too. The result tells of the writes alone; whether the
  // data reached the disc is for a later flush to say.
  DriveClose(d, file, 0, 0, 0);
  if (!written) return ::testing::AssertionFailure() << "a write failed";
  return ::testing::AssertionSuccess();
}

std::optional<LONG> UdfDriveMachine::ModifiedTime(const std::u16string& Name) {
  std::u16string longText(kNameCharacters, u'\0'), shortText(kNameCharacters, u'\0');
  UNICODE_STRING longName{0, USHORT(kNameCharacters * 2), longText.data()};
  UNICODE_STRING shortName{0, USHORT(kNameCharacters * 2), shortText.data()};
  LONG time = 0;
  ULONGLONG size = 0;
  ULONG attributes = 0;
  if (!DriveGetAttribs(Drive(), &BridgeName(Name), &longName, &shortName, &attributes, 0, &time, &size))
    return std::nullopt;
  return time;
}

std::optional<std::vector<uint8_t>> UdfDriveMachine::GetFile(const std::u16string& Name) {
  std::vector<uint8_t> bytes;
  // An empty file gives an empty vector, which differs from no value.
  if (!ReadFile(Name, &bytes)) return std::nullopt;
  return bytes;
}

bool UdfDriveMachine::ReadFile(const std::u16string& Name, std::vector<uint8_t>* Into, ULONG Chunk) {
  DRIVE d = Drive();
  // Taken before the open because the close below hands the same time back; a name without
  // attributes ends the read here.
  const std::optional<LONG> modified = ModifiedTime(Name);
  if (!modified) return false;
  DRIVE_FILE file = DriveOpen(d, &BridgeName(Name));
  if (!file) return false;
  const ULONGLONG size = InCore([&] { return d->GetSize(d, file); });
  // Sizes of 2 GiB and more are refused before memory is taken for them, and the file is still
  // closed below.
  bool read = size < (1ull << 31);
  if (read) {
    Into->resize(size_t(size));
    for (size_t at = 0; read && at < Into->size(); at += Chunk) {
      const ULONG count = ULONG(std::min<size_t>(Chunk, Into->size() - at));
      read = DriveRead(d, file, 0, ULONG(at), ULONG(uint64_t(at) >> 32), Into->data() + at, count);
    }
  }
  DriveClose(d, file, 0, *modified, 0);
  return read;
}

bool UdfDriveMachine::MakeFolder(const std::u16string& Name) { return DriveCreateDir(Drive(), &BridgeName(Name)); }

std::optional<std::vector<std::u16string>> UdfDriveMachine::ListFolder(const std::u16string& Folder) {
  DRIVE d = Drive();
  ULONG low = 0, high = 0;
  // The root already ends in a backslash and gets just the star; "\many" becomes "\many\*".
  const std::u16string pattern = Folder + (Folder.empty() || Folder.back() != u'\\' ? u"\\*" : u"*");
  if (!DriveInitFind(d, 0, &BridgeName(pattern), &low, &high)) return std::nullopt;
  std::vector<std::u16string> names;
  std::u16string longText(kNameCharacters, u'\0'), shortText(kNameCharacters, u'\0');
  for (;;) {
    // Rebuilt for each entry, so that every call starts with a length of zero and the full buffer.
    UNICODE_STRING longName{0, USHORT(kNameCharacters * 2), longText.data()};
    UNICODE_STRING shortName{0, USHORT(kNameCharacters * 2), shortText.data()};
    ULONG attributes = 0;
    LONG time = 0;
    ULONGLONG size = 0;
    // The low and high values from the init call go into each call by address, carrying the search
    // along. A false return ends the list with the names found so far.
    if (!DriveFindNext(d, &low, &high, &longName, &shortName, &attributes, 0, &time, &size)) break;
    // Length is in bytes, so 20 means a name of 10 characters.
    names.emplace_back(longName.Buffer, longName.Length / 2);
  }
  return names;
}
