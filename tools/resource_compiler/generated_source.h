// The C++ source a compiled script becomes (its resource table and version section), and the
// dependency file that tells the build which files it was made from.
#pragma once
#include <string>

#include "compiled_script.h"

namespace rc {

std::string GeneratedSource(const CompiledScript& Script, const std::string& ScriptPath);
std::string DependencyFile(const CompiledScript& Script, const std::string& OutputPath);

}  // namespace rc
