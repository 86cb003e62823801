/*
 * Copies an ISO image file onto a rewritable disc through a BlockCache, at the same block numbers
 * as in the file and from a start block onward. WriteRWIsoData puts the image into the cache, lets
 * SyncVersions adjust the volume there, and flushes. The extents of a second file follow, each
 * flushed before the next is read.
 */
#include "image/rewritable_bridge.h"

#include <vector>

#include "image/block_cache.h"
#include "image/descriptor_sets.h"
#include "image/iso_record_writer.h"
#include "image/portable_helpers.h"

namespace image {

namespace {
constexpr uint32_t kDefaultStartBlock = 16;
constexpr uint64_t kSmallestImageBytes = 0x8000;
constexpr uint32_t kImageRefused = 0x80000008;
constexpr uint32_t kImageReadFailed = 0x80000006;

bool FileSize(HANDLE File, uint64_t* Size) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(File, &size) || size.QuadPart < 0) return false;
  *Size = uint64_t(size.QuadPart);
  return true;
}

// Blocks blocks, zeros after the Bytes read from File at its byte Offset; 0 or a failure code.
uint32_t ReadFileBlocks(HANDLE File, uint64_t Offset, uint32_t Blocks, uint64_t Bytes, std::vector<uint8_t>* Data) {
  Data->assign(size_t(Blocks) * kBlockSize, 0);
  if (Bytes > Data->size()) return kImageReadFailed;
  LARGE_INTEGER at{};
  at.QuadPart = LONGLONG(Offset);
  if (!SetFilePointerEx(File, at, nullptr, FILE_BEGIN)) return kImageSeekFailed;
  DWORD read = 0;
  // A length above 32 bits is cut by the cast and so differs from read, which makes it a read
  // failure.
  if (!ReadFile(File, Data->data(), DWORD(Bytes), &read, nullptr) || read != Bytes) return kImageReadFailed;
  return 0;
}

// A UDF 1.02 volume's other revision made to match it; only a volume with no logical volume
// descriptor by an anchor fails (a disc of one revision has no set to sync).
bool SyncVersions(BlockCache& Cache, CloseSessionContext& Context) {
  if (!Context.Udf102) return true;
  const uint16_t other = (Context.RevisionFlags & kRevision200) ? 0x0200 : 0x0150;
  if (SyncUdfVersions(Cache, 0x0102, other) != kSetsNoLogicalVolume) return true;
  return Context.Fail(kSetsNoLogicalVolume);
}

bool Flush(BlockCache& Cache, DiscDevice& Device, CloseSessionContext& Context) {
  const uint32_t s = Cache.FlushAll();
  // Attach runs whether or not the flush worked, so the status is taken first and reported after.
  Cache.Attach(Device);
  return s ? Context.Fail(s, DriveStep::Write) : true;
}
}  // namespace

bool WriteRWIsoData(DiscDevice& Device, CloseSessionContext& Context) {
  BlockCache cache(Device);
  uint64_t size = 0;
  if (!FileSize(Context.ImageFile, &size)) return Context.Fail(kImageSeekFailed);
  // With less than one block there is no image to copy: the volume is synced and flushed, and the
  // second file's extents are not reached.
  if (size < kBlockSize) return SyncVersions(cache, Context) && Flush(cache, Device, Context);
  const uint32_t start = Context.ImageStartBlock ? Context.ImageStartBlock : kDefaultStartBlock;
  const uint64_t from = uint64_t(start) * kBlockSize;
  // With 2048-byte blocks and start 16, from is 32768: a file of exactly that size passes the
  // first test and fails the second, so size - from below is above 0.
  if (size < kSmallestImageBytes || size <= from) return Context.Fail(kImageRefused);

  std::vector<uint8_t> data;
  const uint32_t blocks = uint32_t(BlocksOf(size - from));
  if (uint32_t s = ReadFileBlocks(Context.ImageFile, from, blocks, size - from, &data)) return Context.Fail(s);
  if (uint32_t s = cache.WriteRun(data.data(), start, blocks)) return Context.Fail(s, DriveStep::Write);
  if (!SyncVersions(cache, Context) || !Flush(cache, Device, Context)) return false;

  for (const ImageExtent& e : Context.SecondFileExtents) {
    // Whole blocks are asked for, so an extent past the second file's end fails instead of being
    // padded.
    if (uint32_t s = ReadFileBlocks(Context.SecondFile, e.FileOffset, e.Blocks, uint64_t(e.Blocks) * kBlockSize, &data))
      return Context.Fail(s);
    for (uint32_t i = 0; i < e.Blocks; ++i)
      if (uint32_t s = cache.Write(e.FirstBlock + i, data.data() + size_t(i) * kBlockSize, false))
        return Context.Fail(s, DriveStep::Write);
    if (!Flush(cache, Device, Context)) return false;
  }
  return true;
}

}  // namespace image
