// The small ISO 9660 "reader" volume put at the start of a disc that is otherwise written in
// UDF packets, so that a computer without a UDF reader sees the reader's installer files: the
// image is composed in a temporary file, then written to the disc packet by packet. Also the
// disc's optional in-memory copy of its first blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "image/auto_insert.h"
#include "image/disc_device.h"

namespace image {

constexpr uint32_t kReaderBadKind = 0x80000002;
constexpr uint32_t kReaderNoFile = 0x80000004;
constexpr uint32_t kReaderSeek = 0x80000005;
constexpr uint32_t kReaderRead = 0x80000006;
constexpr uint32_t kReaderWrite = 0x80000007;
constexpr uint32_t kReaderNoMemory = 0x80000008;
constexpr uint32_t kReaderFileMissing = 0x80000021;
// The in-memory copy holds at most this many blocks of the disc's start.
constexpr uint32_t kRamImageBlocks = 22400;
// A store past kRamImageBlocks.
constexpr uint32_t kRamImageFull = 0x8000001B;

// Where a logical block of a fixed-packet track lies when every packet of Packet blocks is
// followed by 7 link blocks, and how many of Count blocks from it stay in its packet.
struct PhysicalRun {
  uint32_t Block, Count;
};
PhysicalRun PhysicalOfLogical(uint32_t Block, uint32_t Count, uint32_t Packet);

// The root folder's records of the image, twice: with logical block addresses (the volume's)
// and with physical ones, cut at packet boundaries.
struct ReaderRecords {
  std::vector<uint8_t> Logical, Packet;
};
// Appends the host file's records (its name, at most 31 characters, after the last "\") and
// writes its data into Image at block FirstBlock + *Blocks, which then grows by its blocks.
// 0, kReaderFileMissing, kReaderNoFile, kReaderRead, kReaderNoMemory, kReaderSeek or kReaderWrite.
uint32_t AddFileToImage(const std::string& FileName, HANDLE Image, ReaderRecords* Records, uint32_t FirstBlock,
                        uint32_t* Blocks, uint32_t Packet);

struct ReaderImageRequest {
  int Kind = 1;                  // 1: the UDF reader installer; 2: the MRW files
  std::string ApplicationFolder;  // where the reader files are; empty: the executable's folder
  uint32_t Packet = kPacketBlocks;
  bool Nsr03 = false;  // the UDF volume behind it is UDF 2.00 or later
  // A file the caller opened for writing: the image is composed into it and left there, neither
  // written to the disc nor removed. None: a new file of the temp folder.
  HANDLE Image = INVALID_HANDLE_VALUE;
};
// Composes the image into the caller's file or into a new file of the temp folder ("<drive
// letter>_IMAGE_<n>.ISO", named in *ImagePath) which, on media that take it, is written to the
// disc and which is removed when the build fails. 0 or a kReader* code or a write status.
uint32_t MakeReaderImage(DiscDevice& Device, const ReaderImageRequest& Request, std::string* ImagePath);
// Writes the image file to the disc: packet n at block n x Packet.
uint32_t WriteImageFileToDisc(DiscDevice& Device, const std::string& ImagePath, uint32_t Packet);

// The in-memory copy: Count blocks of Data at FirstBlock; kRamImageFull past its bound,
// kReaderNoMemory when it cannot be made.
uint32_t StoreImageBlocks(DiscDevice& Device, uint32_t FirstBlock, uint32_t Count, const void* Data);
// Writes the copy packet by packet from TrackStart up to its highest stored block; from
// FromBlock on (when not 0) packets of zeros are passed over. 0, kReaderNoFile without a copy,
// or a write status.
uint32_t FlushRamImage(DiscDevice& Device, uint32_t TrackStart, uint32_t FromBlock, uint32_t Packet);

// Loads the image file into the in-memory copy, packet by packet; 0, kReaderNoFile, kReaderRead
// or the store's failure.
uint32_t LoadImageFileIntoRam(DiscDevice& Device, const std::string& ImagePath, uint32_t Packet);
// Closes track 1 and then the session (finalised) with auto-insert off; 0 or the failure, its
// step in *Step (a DriveStep, or kAutoInsertStep).
uint32_t CloseFirstTrackAndSession(DriveCommands& Commands, int Drive, AutoInsertSwitch* AutoInsert, uint32_t* Step);

}  // namespace image
