// Profile files are outside input: any text parses, and a key set in it reads back as set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "profile_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  win32::ProfileText profile(text);
  for (const std::string& section : profile.Sections())
    for (const std::string& key : profile.Keys(section)) (void)profile.Value(section, key);
  // Names and a value as the profile calls let them through: no line breaks, no '=' in a key,
  // no ']' in a section, no blanks around them.
  profile.Set("Fuzz", "Key", "value");
  if (profile.Value("fuzz", "KEY") != std::string("value")) std::abort();
  const win32::ProfileText again(profile.Text());
  if (again.Value("Fuzz", "Key") != std::string("value")) std::abort();
  // A file may hold the section more than once: each removal takes the first that is left.
  for (size_t left = profile.Sections().size(); left && profile.Value("Fuzz", "Key"); --left)
    profile.RemoveSection("Fuzz");
  if (profile.Value("Fuzz", "Key")) std::abort();
  return 0;
}
