/*
 * Derives path texts for the engine: a name with another extension, and a path's 8.3 form.
 */
#include "engine_text.h"

namespace setup {

std::string WithExtension(const std::string& Path, LPCSTR Extension) {
  const size_t slash = Path.find_last_of('\\');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = Path.find_last_of('.');
  // A dot before the last backslash belongs to a folder: "C:\a.b\file" becomes "C:\a.b\file.TMP".
  if (dot == std::string::npos || dot < start) dot = Path.size();
  return Path.substr(0, dot) + "." + Extension;
}

std::string ShortPath(const std::string& Path) {
  char out[kPathBufferSize];
  const DWORD n = GetShortPathNameA(Path.c_str(), out, sizeof out);
  return n > 0 && n < sizeof out ? std::string(out, n) : Path;
}

}  // namespace setup
