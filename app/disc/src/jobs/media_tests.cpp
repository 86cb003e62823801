// Two tests of the medium in a drive: a background format still under way, and a disc that is
// blank by its label and its first track. Every failed read answers no.
#include <strings.h>

#include <cstring>
#include <memory>

#include "disc/api_session.h"
#include "disc/app_log.h"
#include "disc/disc_identification.h"
#include "disc/jobs/job_helpers.h"

namespace disc {

namespace {

constexpr int kBackgroundFormatStarted = 1;
constexpr int kBackgroundFormatRunning = 2;
constexpr uint32_t kZeroTestBlocks = 16;
constexpr uint32_t kBlankTrackMinimumBlocks = 10000;

uint32_t WordAt(const uint8_t* Record, size_t Offset) {
  uint32_t value;
  std::memcpy(&value, Record + Offset, sizeof value);
  return value;
}

// Whether the first 32 blocks of the disc read back as zeroes.
bool DiscStartIsZero(int Drive) {
  const size_t size = kZeroTestBlocks * kCciBlockSize;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) return false;
  for (uint32_t first : {0u, kZeroTestBlocks}) {
    if (CCI_ReadData(Drive, first, kZeroTestBlocks, buffer.get()) != kCciSuccess) return false;
    for (size_t i = 0; i < size; ++i)
      if (buffer[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool IsBackgroundFormatActive(int Drive) {
  CciMediaInfo info = {};
  // Media the drive command library can describe have no background format of their own.
  if (CCI_GetMediaInfo(Drive, &info) == kCciSuccess) return false;
  int status = 0;
  if (!GetBackgroundFormatStatus(Drive, &status)) return false;
  if (status == kBackgroundFormatRunning) return true;
  if (status != kBackgroundFormatStarted) return false;
  MediaSummary summary = {};
  return GetMediaRecord(Drive, &summary) && (summary.Flags & kMediaFlushNeeded);
}

bool IsBlankByLabel(int Drive, const CciMediaInfo& Info) {
  if ((Info.Flags & CCI_MEDIA_WRITE_ONCE) && !(Info.Flags & CCI_MEDIA_REWRITABLE)) return false;
  const char root[] = {static_cast<char>('A' + Drive), ':', '\0'};
  char label[MAX_PATH] = {}, name[MAX_PATH] = {};
  GetVolumeInformationA(root, label, MAX_PATH, nullptr, nullptr, nullptr, name, MAX_PATH);
  AppLogLine(5, "GetFSName, Drive %c, Name = %s", 'A' + Drive, name);
  const bool cdfs = strcasecmp(name, "CDFS") == 0;
  if (name[0] && !cdfs && strcasecmp(name, "CDBLANK") != 0) return false;
  if (Info.HasTracks != Info.TrackCount) return false;
  uint8_t track[kCciTrackInfoSize] = {};
  if (CCI_GetTrackInfo(Drive, 1, track) != kCciSuccess) return false;
  if (WordAt(track, 36) <= kBlankTrackMinimumBlocks || WordAt(track, 16) != 1 || WordAt(track, 20) != 2) return false;
  return cdfs ? DiscStartIsZero(Drive) : true;
}

}  // namespace disc
