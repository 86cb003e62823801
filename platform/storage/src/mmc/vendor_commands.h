// The older CD recorders' command sets (classes 1, 2 and 4 as the engine numbers them): their
// vendor opcodes, vendor mode pages and the layouts of their answers. They keep the MMC
// recorder's medium model, so a disc written through one of them reads back the same through
// an MMC drive. Big-endian fields; addresses are block addresses, two's complement before 0.
//
// Class 1 (class1_commands.cpp):
//   0x02 (6)  blocks left: 3 bytes, the blocks from the open track's next writable address to
//             the last possible lead-out (0 when no track is open).
//   0xE2 (10) byte 2 = 1: 6 bytes {1, next writable address (4; all ones when no track takes
//             writes), 0}.
//   0xE3 (10) byte 2 = 0x01 | 0x80 test write, bytes 3-4 = block length (0 or 2048), bytes
//             5-8 = the next writable address the host is about to write at.
//        (12) byte 5 bit 7 switches the write cache; with byte 2 = 1 and byte 8 the allocation:
//             speeds, 44 bytes: bytes 6-7 read and 14-15 write speed in kB/s with bit 15 set,
//             byte 25 the write speed factor.
//   0xE5 (10) byte 5 = track (0 or 0xFF the last), byte 8 = allocation; 20 bytes: 0-1 length
//             that follows (18), 2 track, 3 data mode (1 Mode 1, 2 Mode 2), 4-7 start, 8-11
//             recorded length (0 for an empty track), 12-15 next writable address (all ones when
//             the track takes no writes), 16 last track on the disc, 17 sessions, 18 the track's
//             session, 19 flags (bit 0 empty, bit 1 session closed, bit 2 disc finalised).
//   0xE8 (10) closes the open track.
//   0xEC (10 or 12) recovery: writes out the buffer and ends a pending recovery.
//   0xF2 (10) byte 5 = 1 finalises, 0 closes the session and leaves the disc open.
//   Page 0x21 (16 bytes): 2 write speed factor, 3 write method (1 track at once, 2 packets),
//             4 data mode (1 Mode 1, 2 Mode 2).
//   Sense: 02/D0 recovery pending, 0B/AD write not at the next writable address, 0D/AA disc or
//          track full, 08/00 blank block or no table of contents.
//
// Class 2 (class2_commands.cpp, vendor_recording.cpp):
//   0xE9 (10) byte 8 = 2 (or 10, the session's last track): closes the open track.
//   0xF1 (10) byte 8 = 1 closes the session and leaves the disc open, 0 finalises.
//   0xF2 (10) byte 5 = 0: writes out the buffer (the next packet starts 7 blocks later).
//   Page 0x22 (32 bytes; mode data offsets): 14 bits 0-5 the session described (select it for
//             the next MODE SENSE; 0 the last), bits 6-7 write mode; 15 bit 0 test write;
//             16 bits 0-5 the session's state (0 empty, 1 open with data, 2 closed); 17 number
//             of the open track (0 none); 18 sessions; 19 bit 0 erasable, bit 3 the open track
//             holds data; 20-23 start of the session's first track; 24 its number; 25-27
//             last possible lead-out, binary minutes, seconds, frames; 28 0x90 when the disc
//             is finalised (bits 6-7 10b, bit 4 no lead-out time), else 0; 29 last track;
//             30 track to write (0 or the open track).
//   Page 0x23 (32 bytes; mode data offsets), the open track: 14 number, 15 session, 16 data
//             form (0x10 Mode 1, 0x20 Mode 2 Form 1), 17 write method (1 track at once,
//             2 packets), 19 state (0 none, 1 empty, 2 holds data), 20-23 start, 24-27 next
//             writable address, 31-34 fixed packet size, 35 bit 0 fixed packets, 36-39 free
//             blocks.
//   Sense: 08/00 blank block or no table of contents, 0D/00/02 disc or track full.
//
// Class 4 (class4_commands.cpp):
//   0xB3 (12) bytes 2-5 start, 6-9 length: defines the next track (-150 the first track's
//             pregap on a blank disc, else the open track's start); writes past its end fail.
//   0xC2 (10) bytes 7-8 = 4: {1, 0x71, 1 multisession else 0, session}; = 23: the session's
//             layout {session, 3, lead-in, track, lead-out entries of {point, start, end}} with
//             BCD minutes, seconds, frames of address + 150; the track entry must start at the
//             open session's first track and end no later than what is recorded.
//   0xE4 (12) writes out the buffer.
//   0xE6 (10) bytes 2-5 from, 6-9 to: 4 bytes, where the next link block goes (the next
//             writable address - 5) when it lies in that range, else 0; -150 on a blank disc
//             whose pregap the host has not written.
//   0xEC (10 or 12) writes out the buffer.
//   0xF0 (10) byte 5 = 1 finalises, 0 closes the session and leaves the disc open.
//   Page 0 (no page): the block descriptor, number of blocks = the lead-out start.
//   Page 0x21 (3 bytes): 2 write speed factor.
//   Page 0x22 (9 bytes): 2 write method (1 track at once, 2 packets), 4 bit 0 test write.
//   Pregap: on a blank disc the host may write blocks -145 to -1; a block at -145 beginning
//   "TDI", 1, "P", 1 declares fixed packets of the size in its bytes 6-8 (byte 9 bit 4); on a
//   CD-RW the flush that completes the pregap leaves the disc formatted in such packets.
//   Sense: 02/28 becoming ready, 02/93 a disc it cannot read, 05/94 command out of sequence,
//          05/B6 write not at the next writable address, 08/B5 blank block or no table of
//          contents, 0D/AA disc full, 0D/BA past the defined track.
//
// All three: the block descriptor's density code is the data mode of new tracks (1 Mode 1,
// 2 Mode 2), its block length 2048; INQUIRY says SCSI-2; MMC-only commands are refused with
// 05/20/00.
#pragma once
#include "recorder_core.h"

namespace storage {

// Class 1.
ScsiResult CmdBlocksLeft(RecorderCore&, const ScsiCommand&);          // 0x02
ScsiResult CmdNextWritableQuery(RecorderCore&, const ScsiCommand&);   // 0xE2
ScsiResult CmdWriteSetupOrSpeeds(RecorderCore&, const ScsiCommand&);  // 0xE3
ScsiResult CmdVendorTrackInfo(RecorderCore&, const ScsiCommand&);     // 0xE5
ScsiResult CmdCloseOpenTrack(RecorderCore&, const ScsiCommand&);      // 0xE8, class 2 0xE9
ScsiResult CmdRecover(RecorderCore&, const ScsiCommand&);             // 0xEC, also class 4
ScsiResult CmdFixateClass1(RecorderCore&, const ScsiCommand&);        // 0xF2

// Class 2.
ScsiResult CmdFixateClass2(RecorderCore&, const ScsiCommand&);        // 0xF1

// Class 4.
ScsiResult CmdDefineTrack(RecorderCore&, const ScsiCommand&);         // 0xB3
ScsiResult CmdSessionList(RecorderCore&, const ScsiCommand&);         // 0xC2
ScsiResult CmdWriteOutBuffer(RecorderCore&, const ScsiCommand&);      // 0xE4, class 2 0xF2
ScsiResult CmdLinkPosition(RecorderCore&, const ScsiCommand&);        // 0xE6
ScsiResult CmdFixateClass4(RecorderCore&, const ScsiCommand&);        // 0xF0

// Writes of the older sets: the vendor answers for writes the disc does not take, the class 4
// pregap, and the zero-length write that flushes; everything else is the MMC write.
ScsiResult CmdVendorWrite(RecorderCore&, const ScsiCommand&);

// The class 4 pregap: takes a write into the first track's pregap (blocks -150 to -1) and
// answers it in *R, or returns false for any other address; and writes out pregap blocks.
bool PregapWrite(RecorderCore& C, const ScsiCommand& Cmd, ScsiResult* R);
void FlushPregap(RecorderCore& C);

// Shared by the vendor commands.
// Writes out the buffer: the open packet and, on class 4, pregap blocks (a completed pregap
// with a TDI block formats a CD-RW).
void VendorFlush(RecorderCore& C);
// Closes the last session as CLOSE SESSION does; refused when it holds nothing to close.
ScsiResult VendorFixate(RecorderCore& C, bool Finalise);
// The track that takes the next write (invisible or reserved, in the open session), or null.
TrackRecord* OpenTrack(MediumState& S);
inline const TrackRecord* OpenTrack(const MediumState& S) {
  return OpenTrack(const_cast<MediumState&>(S));
}
// Data mode of the tracks the drive writes next (1 Mode 1, 2 Mode 2 Form 1).
inline uint8_t NextDataMode(const RecorderCore& C) { return C.Write.DataBlockType == 10 ? 2 : 1; }

// Vendor mode pages (vendor_mode_pages.cpp): the page bytes for a page control (0 current,
// 1 changeable, 2 default), 0 when the set has no such page; and taking a checked page.
uint32_t BuildVendorPage(const RecorderCore& C, uint8_t Code, uint8_t Control, uint8_t* P);
bool ApplyVendorPage(RecorderCore& C, const uint8_t* P);
// The pages of the drive's set, in MODE SENSE's order for page 0x3F.
const std::vector<uint8_t>& PagesOf(const RecorderCore& C);
// The 8-byte block descriptor of the older sets; and taking one sent with MODE SELECT, whose
// density counts when it differs from the Reported one.
void BuildBlockDescriptor(const RecorderCore& C, uint8_t* D);
bool ApplyBlockDescriptor(RecorderCore& C, const uint8_t* D, uint8_t Reported);

}  // namespace storage
