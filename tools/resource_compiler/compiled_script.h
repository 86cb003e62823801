// What a resource script compiles to: the resources with their bytes, the version section, and
// the files they were made from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rc {

// A resource type or name: a number, or a text kept in upper case.
struct ResourceKey {
  bool IsNumber = true;
  uint16_t Number = 0;
  std::string Text;
  bool operator==(const ResourceKey&) const = default;
};

struct CompiledResource {
  ResourceKey Type;
  ResourceKey Name;
  std::vector<uint8_t> Bytes;
};

struct CompiledScript {
  std::vector<CompiledResource> Resources;
  std::vector<uint8_t> VersionSection;  // empty without a VERSIONINFO
  std::vector<std::string> Dependencies;  // the script, its headers and the image files
};

// Compiles the script; image files are looked for beside it, then in ImageFolders. Throws
// ScriptError for any fault of the script.
CompiledScript CompileScript(const std::string& ScriptPath, const std::vector<std::string>& ImageFolders);

}  // namespace rc
