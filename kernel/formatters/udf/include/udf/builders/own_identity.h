// The texts by which both formatters sign the volumes they write: the implementation
// identifier, the file set identifier, the logical volume information and the maker tag of the
// volume set identifier.
#pragma once

namespace udf {

inline constexpr char kOwnImplementation[] = "*Brimlet Solutions TVL";
inline constexpr char kFileSetIdentifier[] = "UDF Brimlet Solutions TVL";
inline constexpr char kLvInfoProduct[] = "Brimlet Solutions Tovanel";
inline constexpr char kLvInfoVersion[] = "9.10.16a";
inline constexpr char kLvInfoContact[] = "support@brimlet.example";
inline constexpr char kMakerTag[] = "BRIMLET ";

}  // namespace udf
