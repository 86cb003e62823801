// Discs to and from other tools: an image file made elsewhere (an ISO 9660 or UDF volume, a
// copy of a real disc) adopted as a disc of a kind by writing only its state file, and the
// readable blocks of a disc in a drive written out as a plain image file.
#pragma once
#include <cstdint>
#include <string>

#include "storage/medium.h"

namespace storage {

class Recorder;

// How an adopted write-once disc is left: finalised (one closed session) or appendable (one
// open session whose next writable address follows the image).
enum class AdoptedSession : uint8_t { Closed, Open };

// The state of a disc of the profile whose image holds Blocks blocks: pressed kinds one closed
// session as large as the image; write-once kinds one closed session covering it, or with
// AdoptedSession::Open one open session ending at its last block; rewritable kinds a formatted
// disc of the image's size rounded up to the kind's recording unit. False with *Error when the
// kind cannot hold the image or cannot be left open.
STORAGE_API bool AdoptedDiscState(const ProfileInfo& Kind, uint64_t Blocks, AdoptedSession Session,
                                  MediumState* State, std::string* Error);

// Writes "<Base>.state" for the existing image "<Base>.img" as a disc of the named kind (a
// name FindProfileByName knows). The image is never written. Refused with *Error, and nothing
// written, when the image is missing, empty, not a whole number of 2048-byte blocks or too large
// for the kind, when the kind is unknown, or when "<Base>.state" exists already.
STORAGE_API bool AdoptDiscImage(const std::string& Base, const std::string& KindName, AdoptedSession Session,
                                std::string* Error);

// The blocks a drive reads from a disc in this state, from block 0 to the end of its last
// recorded or formatted block; 0 for a blank disc.
STORAGE_API uint32_t ReadableBlocks(const MediumState& State);

// Writes the readable blocks of the disc in Drive to the new file Path (unwritten stretches
// stay holes), leaving the disc in its drive. Refused with *Error when Path exists, the drive
// holds no disc or a blank one, or the disc is being written: a format, blank or close runs,
// written blocks wait for their flush, or any block is written while the copy runs. A refused
// or failed copy leaves no file behind.
STORAGE_API bool WriteDiscImage(Recorder& Drive, const std::string& Path, std::string* Error);

}  // namespace storage
