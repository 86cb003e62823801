// The extended attributes a UDF 1.50 VAT's file entry carries: the header descriptor and the
// implementation use attribute "*UDF VAT LVExtension" with the volume's unique ID, counts and
// label. The image writer makes them; a session's end updates them.
#pragma once
#include <udf/ecma167.h>

#include <cstddef>
#include <cstdint>

namespace image {

#pragma pack(push, 1)
// An implementation use extended attribute (ECMA-167 4/14.10.8) carrying the VAT's logical
// volume extension (UDF 1.50 3.3.4.5.1.3), after the header checksum UDF puts first.
struct VatExtensionAttribute {
  uint32_t AttributeType;
  uint8_t AttributeSubtype;
  uint8_t Reserved[3];
  uint32_t AttributeLength;
  uint32_t ImplementationUseLength;
  udf::EntityId ImplementationIdentifier;
  uint16_t HeaderChecksum;
  uint64_t UniqueId;
  uint32_t Files;
  uint32_t Directories;
  uint8_t LogicalVolumeIdentifier[128];
  uint8_t Padding[2];
};
static_assert(sizeof(VatExtensionAttribute) == 196);
struct VatAttributes {
  udf::ExtendedAttributeHeaderDescriptor Header;
  VatExtensionAttribute Extension;
};
static_assert(sizeof(VatAttributes) == 220);
#pragma pack(pop)
constexpr uint32_t kImplementationUseAttribute = 2048;
constexpr uint32_t kAttributeHeaderBytes = offsetof(VatExtensionAttribute, HeaderChecksum);

// UDF's header checksum: the sum of the attribute's bytes before it.
inline uint16_t AttributeHeaderChecksum(const VatExtensionAttribute& E) {
  uint16_t sum = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&E);
  for (uint32_t i = 0; i < kAttributeHeaderBytes; ++i) sum = uint16_t(sum + bytes[i]);
  return sum;
}

}  // namespace image
