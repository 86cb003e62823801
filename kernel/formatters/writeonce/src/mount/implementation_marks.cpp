// The identifiers of the implementations that wrote a volume: this system's own (its earlier
// versions' among them) keep the volume its own; the revision an identifier's suffix names.
#include <udf/descriptor_reader.h>

#include <cstring>

#include "mount/mount_reads.h"

namespace udfa {

namespace {

constexpr ULONG kIdentifierBytes = sizeof(udf::EntityId::Identifier);

constexpr const char* kOwnApplications[] = {"*Brimlet Solutions TVL", "*Tovanel"};
constexpr const char* kOwnPartitionWriters[] = {"*Brimlet Solutions TVL", "*Brimlet Solutions"};
constexpr const char* kOwnIntegrityWriters[] = {"*Brimlet Solutions TVL", "*Brimlet Solutions", "*Tarnwick Fennick",
                                                "*OSKALDE QWM File System"};

// The identifier's 23 bytes against Text, zero-padded or cut to them.
bool IdentifierBytesAre(const udf::EntityId& Id, const char* Text) {
  char padded[kIdentifierBytes] = {};
  ULONG length = ULONG(std::strlen(Text));
  std::memcpy(padded, Text, length < kIdentifierBytes ? length : kIdentifierBytes);
  return std::memcmp(padded, Id.Identifier, kIdentifierBytes) == 0;
}

template <size_t N>
bool IsOneOf(const udf::EntityId& Id, const char* const (&List)[N]) {
  for (const char* text : List)
    if (IdentifierBytesAre(Id, text)) return true;
  return false;
}

}  // namespace

bool IsOwnApplication(const udf::EntityId& Id) { return IsOneOf(Id, kOwnApplications); }
bool IsOwnPartitionWriter(const udf::EntityId& Id) { return IsOneOf(Id, kOwnPartitionWriters); }
bool IsOwnIntegrityWriter(const udf::EntityId& Id) { return IsOneOf(Id, kOwnIntegrityWriters); }

void TakeRevision(UdfaVolume& Volume, const udf::EntityId& Id) {
  if (Volume.Revision != 0) return;
  udf::UdfIdentifierSuffix suffix;
  std::memcpy(&suffix, Id.IdentifierSuffix, sizeof(suffix));
  Volume.Revision = suffix.UdfRevision;
}

}  // namespace udfa
