// A disc's readable blocks written out as a plain image file while the disc stays in its
// drive, refused while the disc is being written so that the image is never half old, half new.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "recorder_core.h"
#include "storage/disc_images.h"

namespace storage {
namespace {

// Blocks copied per turn of the drive's lock, so programs using the drive are not held up.
constexpr uint32_t kCopyBlocks = 512;

// Compared a block at a time: a byte-wise look at every block of a DVD kept the host's image
// request busy for minutes in a build without optimisation, past what its callers wait.
bool AllZero(const std::vector<uint8_t>& Data, size_t Length) {
  static const uint8_t kZeros[kBlockSize] = {};
  for (size_t at = 0; at < Length; at += kBlockSize)
    if (std::memcmp(Data.data() + at, kZeros, std::min<size_t>(kBlockSize, Length - at)) != 0) return false;
  return true;
}

bool WriteAll(int Fd, const uint8_t* Data, size_t Length, uint64_t Offset) {
  size_t Done = 0;
  while (Done < Length) {
    ssize_t N = pwrite(Fd, Data + Done, Length - Done, off_t(Offset + Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += size_t(N);
  }
  return true;
}

const char* OperationName(LongOperation Op) {
  switch (Op) {
    case LongOperation::Format: return "formatting the disc";
    case LongOperation::Blank: return "blanking the disc";
    case LongOperation::Close: return "closing a session";
    case LongOperation::Flush: return "writing out its cache";
    case LongOperation::None: break;
  }
  return "writing";
}

}  // namespace

// A background format leaves the image sound (its unformatted part reads as zeros), and blocks
// written in place are in the image at once: neither waits. A long operation does, and so does
// a sequentially written packet until its flush places the next writable address.
std::string Recorder::WritingUnderWay() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  const uint64_t now = RecorderNowMs();
  C.FinishOperationIfDue(now);
  if (C.Operation != LongOperation::None)
    return std::string("the drive is ") + OperationName(C.Operation) + " (" +
           std::to_string(uint32_t(C.OperationProgress(now)) * 100 / 65536) + "% done)";
  if (C.PendingFlush && C.Disc && !C.TrayOpen && EffectiveKind(C.State()) == RecordingKind::Sequential)
    return "the drive holds written blocks until their flush";
  return "";
}

bool Recorder::DiscBeingWritten() { return !WritingUnderWay().empty(); }

namespace {

std::string BeingWritten(const std::string& Why) {
  return "the disc is being written (" + Why + "); take its image when that has ended";
}

}  // namespace

bool WriteDiscImage(Recorder& Drive, const std::string& Path, std::string* Error) {
  const std::string busy = Drive.WritingUnderWay();
  if (!busy.empty()) return *Error = BeingWritten(busy), false;
  const Medium* disc = nullptr;
  uint32_t blocks = 0;
  Drive.WithMedium([&](Medium* M) {
    disc = M;
    blocks = M ? ReadableBlocks(M->State()) : 0;
  });
  if (!disc || !Drive.HasMedium()) return *Error = "the drive holds no disc", false;
  if (!blocks) return *Error = "the disc is blank: it has no blocks to read", false;
  const uint64_t writtenBefore = Drive.Counters().BlocksWritten;

  // Written beside its final name and linked there at the end: a file that appears under that
  // name meanwhile is never replaced, and a failed copy leaves only the partial file to remove.
  const std::string partial = Path + ".part";
  if (access(Path.c_str(), F_OK) == 0 || errno != ENOENT) return *Error = Path + " exists; choose another name", false;
  int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return *Error = partial + ": " + strerror(errno), false;
  std::vector<uint8_t> data(size_t(kCopyBlocks) * kBlockSize);
  bool ok = true;
  for (uint32_t lba = 0; ok && lba < blocks; lba += kCopyBlocks) {
    const uint32_t count = std::min(kCopyBlocks, blocks - lba);
    const size_t length = size_t(count) * kBlockSize;
    bool read = false, same = false;
    Drive.WithMedium([&](Medium* M) {
      same = M == disc;
      read = same && M->ReadBlocks(lba, count, data.data());
    });
    if (!same) {
      *Error = "the disc left the drive during the copy";
      ok = false;
    } else if (!read) {
      *Error = "the disc's blocks from " + std::to_string(lba) + " could not be read";
      ok = false;
    } else if (!AllZero(data, length) && !WriteAll(fd, data.data(), length, uint64_t(lba) * kBlockSize)) {
      *Error = partial + ": " + strerror(errno);
      ok = false;
    }
  }
  if (ok && (ftruncate(fd, off_t(uint64_t(blocks) * kBlockSize)) != 0 || fsync(fd) != 0)) {
    *Error = partial + ": " + strerror(errno);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *Error = partial + ": " + strerror(errno);
    ok = false;
  }
  if (ok && (Drive.DiscBeingWritten() || Drive.Counters().BlocksWritten != writtenBefore)) {
    *Error = BeingWritten("blocks were written while the image was taken");
    ok = false;
  }
  if (ok && link(partial.c_str(), Path.c_str()) != 0) {
    *Error = errno == EEXIST ? Path + " exists; choose another name" : Path + ": " + strerror(errno);
    ok = false;
  }
  unlink(partial.c_str());
  return ok;
}

}  // namespace storage
