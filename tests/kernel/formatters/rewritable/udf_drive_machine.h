// The optical machine with the rewritable formatter registered with the core and driven the way
// the core's request half drives it for a program: operations queued on the drive (a mount with
// a format name formats, a plain one mounts, an unmount) and file calls through the bridge.
// For the whole-path tests and the benchmark, which need format, mount and slots working.
#pragma once
#include <fscore/fs_bridge.h>
#include <fscore/operation.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "udf_machine.h"

class UdfDriveMachine : public UdfMachine {
 protected:
  // Boots with a new medium of the profile ("CD-RW", "DVD+RW"), starts the formatter's driver
  // with writing allowed (as the product's configuration allows it) and formats the medium
  // through the core's mount operation with the format name "UDF".
  // With CapacityBlocks the blank disc is made that small first, for tests that fill it. The
  // format is asked to format the disc physically first, unless Quick asks for the quick format
  // a program's plain format request sends.
  ::testing::AssertionResult StartFormatted(const char* NewMedium, const char16_t* Label = u"ZEVTEST",
                                            uint32_t CapacityBlocks = 0, bool Quick = false);
  // Boots with the image made elsewhere (mkudffs) adopted as a formatted disc of the profile,
  // starts the formatter's driver with writing allowed and mounts the disc through the core's
  // mount operation; the mount's success as the operation reports it.
  ::testing::AssertionResult StartWithImage(const std::string& Image, const char* Profile);
  // Boots with a new blank medium of the profile, the formatter's driver started with writing
  // allowed, and Before run in the core first (it starts another formatter's driver, sets
  // switches); then the core's plain mount on E:, as on a disc's arrival.
  ::testing::AssertionResult StartBlank(const char* Profile, const std::function<void()>& Before);
  // The machine loses power and boots again with the disc of the profile back in the drive as
  // the power cut left it: nothing the drivers held reaches it. The formatter's driver starts and
  // the core mounts the disc; the mount's success as the operation reports it.
  ::testing::AssertionResult RestartWithTheDisc(const char* Profile);
  // Queues an operation on E: and waits, moving the clock on, until it has finished; success
  // when its result is RESULT_SUCCESS.
  ::testing::AssertionResult RunOperation(ULONG Type, ULONG Flags, const char* FormatName = nullptr,
                                          const char16_t* Label = nullptr);
  // The operator takes the medium out and puts it back (its image and state as they are on the
  // disc); waits until the core has seen it and its mount on arrival is done.
  ::testing::AssertionResult Reinsert();
  bool Recognized();
  bool Writable();

  // File calls, as the request half makes them for a program. Names start with "\".
  ::testing::AssertionResult PutFile(const std::u16string& Name, const std::vector<uint8_t>& Bytes,
                                     ULONG Chunk = kPutChunk);
  // Reads a file whole and closes it as the host closes a file it only read: with the
  // modification time it holds for it, the file's own.
  std::optional<std::vector<uint8_t>> GetFile(const std::u16string& Name);
  // The same into Into, sized to the file (a buffer already of that size is only written over),
  // in calls of Chunk bytes; false when the file cannot be read.
  bool ReadFile(const std::u16string& Name, std::vector<uint8_t>* Into, ULONG Chunk = kPutChunk);
  // The modification time the volume reports for a name (local Unix seconds).
  std::optional<LONG> ModifiedTime(const std::u16string& Name);
  bool MakeFolder(const std::u16string& Name);
  // The names in a folder ("\" for the root), or nullopt when it cannot be listed.
  std::optional<std::vector<std::u16string>> ListFolder(const std::u16string& Folder);

  static constexpr ULONG kPutChunk = 64 * 1024;

 private:
  // Boots with the disc the machine's folder holds for E: (or a new one of the profile) and
  // starts the formatter's driver with writing allowed.
  ::testing::AssertionResult BootWithDriver(const char* Profile);
};

// A counted string for the bridge, holding its text.
struct BridgeName {
  explicit BridgeName(const std::u16string& Text);
  const UNICODE_STRING* operator&() const { return &Value; }
  std::u16string Text;
  UNICODE_STRING Value;
};

// "docs/a.txt" as the bridge names it: "\docs\a.txt".
std::u16string BridgePath(const std::string& Path);
// A profile name as a test may carry it: "DVD+RW" -> "DVDplusRW".
std::string ProfileTestName(const char* Profile);
