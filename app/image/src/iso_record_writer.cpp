/*
 * Builds the byte-level pieces of an ISO 9660 image and writes blocks of it to a file. The Put
 * functions fill fixed fields in a buffer the caller owns, with numbers stored in both byte orders
 * and text padded with blanks. LocalTimeWithZone splits a time into the fields and zone that both
 * the descriptor date and the record date are made from. MakeDirectoryRecord leaves the record and
 * identifier lengths at 0 for AppendRecord to set.
 */
#include "image/iso_record_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/portable_helpers.h"

namespace image {

namespace {
constexpr int kSecondsPerZoneStep = 15 * 60;
}

// The low byte comes first, then the same value high byte first: 0x1234 is stored as 34 12 12 34.
void PutBoth16(uint8_t* At, uint16_t V) {
  At[0] = uint8_t(V), At[1] = uint8_t(V >> 8), At[2] = uint8_t(V >> 8), At[3] = uint8_t(V);
}

void PutBoth32(uint8_t* At, uint32_t V) {
  const uint32_t be = __builtin_bswap32(V);
  std::memcpy(At, &V, 4);
  std::memcpy(At + 4, &be, 4);
}

void PutText(uint8_t* Field, size_t Length, const char* Text) {
  std::memset(Field, ' ', Length);
  std::memcpy(Field, Text, std::min(Length, strlen(Text)));
}

// The zone counts quarter hours east of UTC: an offset of 3600 seconds gives 4, and -18000 gives
// -20.
tm LocalTimeWithZone(time_t When, int8_t* Zone) {
  tm local{};
  localtime_r(&When, &local);
  *Zone = int8_t(local.tm_gmtoff / kSecondsPerZoneStep);
  return local;
}

void PutDescriptorDate(uint8_t* Field, const tm& When, int8_t Zone) {
  // Holds sixteen digits, the last two being 00 for the hundredths, and a terminator that is not
  // copied. Byte 16 of the field takes the zone instead.
  char text[17];
  // Unsigned and cut to their widths, so that no field out of its range moves the others.
  snprintf(text, sizeof text, "%4.4u%2.2u%2.2u%2.2u%2.2u%2.2u00", unsigned(When.tm_year + 1900) % 10000u,
           unsigned(When.tm_mon + 1) % 100u, unsigned(When.tm_mday) % 100u, unsigned(When.tm_hour) % 100u,
           unsigned(When.tm_min) % 100u, unsigned(When.tm_sec) % 100u);
  std::memcpy(Field, text, 16);
  Field[16] = uint8_t(Zone);
}

void PutUnsetDate(uint8_t* Field) {
  std::memset(Field, '0', 16);
  Field[16] = 0;
}

RecordDate RecordDateOf(const tm& When, int8_t Zone) {
  return {uint8_t(When.tm_year), uint8_t(When.tm_mon + 1), uint8_t(When.tm_mday), uint8_t(When.tm_hour),
          uint8_t(When.tm_min), uint8_t(When.tm_sec), Zone};
}

iso::DirectoryRecord MakeDirectoryRecord(uint32_t Block, uint32_t Length, uint8_t Flags, const RecordDate& Date) {
  iso::DirectoryRecord r{};
  r.ExtentLe = Block, r.ExtentBe = __builtin_bswap32(Block);
  r.DataLengthLe = Length, r.DataLengthBe = __builtin_bswap32(Length);
  r.YearsSince1900 = Date.YearsSince1900, r.Month = Date.Month, r.Day = Date.Day;
  r.Hour = Date.Hour, r.Minute = Date.Minute, r.Second = Date.Second, r.GmtOffset = Date.Zone;
  r.Flags = Flags;
  r.VolumeSequenceLe = 1;
  // This is 1 with its bytes swapped, which a little-endian host stores as 00 01.
  r.VolumeSequenceBe = 0x0100;
  return r;
}

size_t AppendRecord(std::vector<uint8_t>* To, const iso::DirectoryRecord& Record, const void* Identifier,
                    size_t IdentifierLength) {
  // Rounds up to an even length: 33 fixed bytes and a 12-byte identifier make 45, so the record
  // takes 46 and ends in a zero byte.
  const size_t length = (sizeof Record + IdentifierLength + 1) & ~size_t(1);
  const size_t at = To->size();
  To->resize(at + length, 0);
  iso::DirectoryRecord r = Record;
  r.Length = uint8_t(length);
  r.IdentifierLength = uint8_t(IdentifierLength);
  std::memcpy(To->data() + at, &r, sizeof r);
  std::memcpy(To->data() + at + sizeof r, Identifier, IdentifierLength);
  return length;
}

std::vector<uint8_t> RecognitionBlock(uint8_t Type, const char* Identifier) {
  std::vector<uint8_t> b(kBlockSize, 0);
  b[0] = Type;
  std::memcpy(&b[1], Identifier, 5);
  b[6] = 1;
  return b;
}

uint32_t WriteImageBlocks(HANDLE File, uint32_t Block, const void* Data, uint32_t Bytes) {
  const uint64_t offset = uint64_t(Block) * kBlockSize;
  LONG high = LONG(offset >> 32);
  // The low half of a valid offset can equal INVALID_SET_FILE_POINTER, so GetLastError has to tell
  // a failed seek from such an offset.
  if (SetFilePointer(File, LONG(uint32_t(offset)), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != 0)
    return kImageSeekFailed;
  DWORD written = 0;
  if (!WriteFile(File, Data, Bytes, &written, nullptr) || written != Bytes) return kImageWriteFailed;
  return 0;
}

}  // namespace image
