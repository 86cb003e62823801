// Writing a compiled script as C++: each resource's bytes as an array, the directory that lists
// them under the exported name the resource calls look for, and the version section.
#include "generated_source.h"

#include <shared/resource_directory.h>
#include <shared/version_resource.h>

#include <cstdio>
#include <sstream>

namespace rc {

namespace {

// Turns a compiled script into two texts: C++ source that holds its resources, and a dependency
// rule for the build. GeneratedSource emits the byte arrays first, then the table whose entries
// point at them, then the exported directory that points at the table, so each part is declared
// before the next refers to it. Both results are returned as strings; writing them to disk is left
// to the caller.
constexpr size_t kBytesPerLine = 16;

void WriteBytes(std::ostringstream& Out, const std::vector<uint8_t>& Bytes) {
  for (size_t i = 0; i < Bytes.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", Bytes[i]);
    Out << (i % kBytesPerLine == 0 ? "\n    " : "") << hex;
  }
}

// A text as a C literal, each byte as an octal escape so that none runs into the next.
std::string Literal(const std::string& Text) {
  std::string out = "\"";
  for (unsigned char c : Text) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%03o", c);
    out += escape;
  }
  return out + "\"";
}

// A null text marks a numbered key. A named key is written as its text, and the number beside it
// in the entry is then 0.
std::string KeyText(const ResourceKey& Key) { return Key.IsNumber ? "nullptr" : Literal(Key.Text); }

}  // namespace

std::string GeneratedSource(const CompiledScript& Script, const std::string& ScriptPath) {
  std::ostringstream out;
  out << "// Made by the resource compiler from " << ScriptPath << ".\n"
      << "#include <shared/resource_directory.h>\n\nnamespace {\n";
  for (size_t i = 0; i < Script.Resources.size(); ++i) {
    out << "\nalignas(8) const unsigned char kResource" << i << "[] = {";
    WriteBytes(out, Script.Resources[i].Bytes);
    // C++ allows no array without elements, so an empty resource gets one filler byte, while its
    // entry still gives the size as 0.
    if (Script.Resources[i].Bytes.empty()) out << "0";
    out << "\n};\n";
  }
  if (!Script.Resources.empty()) {
    out << "\nconst resource_directory::Entry kEntries[] = {\n";
    for (size_t i = 0; i < Script.Resources.size(); ++i) {
      const CompiledResource& r = Script.Resources[i];
      out << "    {" << KeyText(r.Type) << ", " << KeyText(r.Name) << ", " << r.Type.Number << ", " << r.Name.Number
          << ", " << r.Bytes.size() << ", kResource" << i << "},\n";
    }
    out << "};\n";
  }
  // The unnamed namespace must be closed first, or the directory would stay private to the
  // generated file. Written directly on the declaration, extern "C" gives this const object
  // external linkage, which a const at namespace scope otherwise lacks.
  out << "\n}  // namespace\n\n"
      << "extern \"C\" __attribute__((visibility(\"default\"))) const resource_directory::Directory "
      << resource_directory::kSymbol << " = {\n    resource_directory::kMagic, resource_directory::kVersion, "
      << Script.Resources.size() << ", " << (Script.Resources.empty() ? "nullptr" : "kEntries") << "};\n";
  if (!Script.VersionSection.empty()) {
    out << "\nextern \"C\" __attribute__((section(\"" << version_resource::kSectionName
        << "\"), used, visibility(\"hidden\"))) const unsigned char kZevVersionResource[] = {";
    WriteBytes(out, Script.VersionSection);
    out << "\n};\n";
  }
  return out.str();
}

std::string DependencyFile(const CompiledScript& Script, const std::string& OutputPath) {
  auto escaped = [](const std::string& Path) {
    std::string out;
    for (char c : Path) {
      if (c == ' ' || c == '#' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  std::string out = escaped(OutputPath) + ":";
  for (const std::string& file : Script.Dependencies) out += " \\\n  " + escaped(file);
  return out + "\n";
}

}  // namespace rc
