// The resource compiler, run by the build: compiles a resource script into the C++ source of its
// resource table (linked into a program or library), with a dependency file for the build.
//   resource_compiler SCRIPT -o OUTPUT.cpp [-d DEPFILE] [-I IMAGE_FOLDER]...
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "generated_source.h"
#include "script_error.h"

namespace {

bool WriteFile(const std::string& Path, const std::string& Text) {
  std::ofstream file(Path, std::ios::binary | std::ios::trunc);
  file << Text;
  file.close();
  return static_cast<bool>(file);
}

int Usage() {
  std::fprintf(stderr, "usage: resource_compiler SCRIPT -o OUTPUT.cpp [-d DEPFILE] [-I IMAGE_FOLDER]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, output, depfile;
  std::vector<std::string> imageFolders;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "-o") == 0 && hasValue) output = argv[++i];
    else if (std::strcmp(argv[i], "-d") == 0 && hasValue) depfile = argv[++i];
    else if (std::strcmp(argv[i], "-I") == 0 && hasValue) imageFolders.push_back(argv[++i]);
    else if (argv[i][0] != '-' && script.empty()) script = argv[i];
    else return Usage();
  }
  if (script.empty() || output.empty()) return Usage();
  try {
    const rc::CompiledScript compiled = rc::CompileScript(script, imageFolders);
    if (!WriteFile(output, rc::GeneratedSource(compiled, script)) ||
        (!depfile.empty() && !WriteFile(depfile, rc::DependencyFile(compiled, output)))) {
      std::fprintf(stderr, "resource_compiler: cannot write %s\n", output.c_str());
      return 1;
    }
  } catch (const rc::ScriptError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
