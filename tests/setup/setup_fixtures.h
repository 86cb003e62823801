// What the installer tests share: a distribution folder on the test machine's drive C holding
// the files an installer ships, engines made from there, and a view of the registry.
#pragma once
#include <common/registry.h>
#include <setup/setup_engine.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "profile_files.h"

namespace test {

typedef SetupEngine* (*CreateProbeEngineFunction)(LPCSTR Target, BOOL* Failed);

// C:\<Name>\Dist holds the engine probe library; files are added to it by test.
struct EngineFolder : DriveCTestFolder {
  explicit EngineFolder(const std::string& Name);
  ~EngineFolder();
  // A file shipped beside the library, with the given content.
  void Ship(const std::string& File, const std::string& Content) const;
  // An engine for the running system (Target null) or a Windows folder.
  SetupEngine* Engine(LPCSTR Target = nullptr) const;
  std::string DistDos;
  std::filesystem::path DistHost;
  HMODULE Probe = nullptr;
};

// The machine's file of a DOS path on C:.
std::filesystem::path HostOf(const std::string& Dos);
// A value as text ("dword:N", "sz:TEXT", "multi:A|B") or "" when missing.
std::string RegistryText(HKEY Root, const std::string& Key, const std::string& Name);

}  // namespace test
