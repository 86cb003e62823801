// The identifiers of the implementations that wrote a volume: this system's own (its earlier
// versions' among them) keep the volume its own; the revision an identifier's suffix names.
#include <udf/descriptor_reader.h>

#include <cstring>

#include "mount/mount_reads.h"

namespace udfa {

namespace {

constexpr const char* kOwnApplications[] = {"*Brimlet Solutions TVL", "*Tovanel"};
constexpr const char* kOwnPartitionWriters[] = {"*Brimlet Solutions TVL", "*Brimlet Solutions"};
constexpr const char* kOwnIntegrityWriters[] = {"*Brimlet Solutions TVL", "*Brimlet Solutions", "*Tarnwick Fennick",
                                                "*OSKALDE QWM File System"};

}  // namespace

bool IsOwnApplication(const udf::EntityId& Id) { return udf::EntityIdBytesAreOneOf(Id, kOwnApplications); }
bool IsOwnPartitionWriter(const udf::EntityId& Id) { return udf::EntityIdBytesAreOneOf(Id, kOwnPartitionWriters); }
bool IsOwnIntegrityWriter(const udf::EntityId& Id) { return udf::EntityIdBytesAreOneOf(Id, kOwnIntegrityWriters); }

void TakeRevision(UdfaVolume& Volume, const udf::EntityId& Id) {
  if (Volume.Revision != 0) return;
  udf::UdfIdentifierSuffix suffix;
  std::memcpy(&suffix, Id.IdentifierSuffix, sizeof(suffix));
  Volume.Revision = suffix.UdfRevision;
}

}  // namespace udfa
