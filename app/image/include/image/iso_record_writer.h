// Pieces the engine's ISO 9660 writers share: both-byte-order fields, directory records,
// descriptor dates and texts, recognition blocks and block writes into an image file.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <windows.h>

#include "image/iso9660_records.h"

namespace image {

constexpr uint32_t kImageSeekFailed = 0x80000005;
constexpr uint32_t kImageWriteFailed = 0x80000007;

void PutBoth16(uint8_t* At, uint16_t Value);
void PutBoth32(uint8_t* At, uint32_t Value);
// Blanks, then as much of Text as fits.
void PutText(uint8_t* Field, size_t Length, const char* Text);
// Local time, and its zone in ISO 9660's 15-minute steps.
tm LocalTimeWithZone(time_t When, int8_t* Zone);
// A volume descriptor date: "YYYYMMDDhhmmss", hundredths "00" and the zone; unset: all "0".
void PutDescriptorDate(uint8_t* Field, const tm& When, int8_t Zone);
void PutUnsetDate(uint8_t* Field);

struct RecordDate {
  uint8_t YearsSince1900, Month, Day, Hour, Minute, Second;
  int8_t Zone;
};
RecordDate RecordDateOf(const tm& When, int8_t Zone);
iso::DirectoryRecord MakeDirectoryRecord(uint32_t Block, uint32_t Length, uint8_t Flags, const RecordDate& Date);
// The record with its identifier, padded to an even length, appended to To; its length.
size_t AppendRecord(std::vector<uint8_t>* To, const iso::DirectoryRecord& Record, const void* Identifier,
                    size_t IdentifierLength);
// A block of a volume recognition sequence or a set terminator: type, identifier, version 1.
std::vector<uint8_t> RecognitionBlock(uint8_t Type, const char* Identifier);

// Writes Bytes at block Block of the file; 0, kImageSeekFailed or kImageWriteFailed.
uint32_t WriteImageBlocks(HANDLE File, uint32_t Block, const void* Data, uint32_t Bytes);

}  // namespace image
