// The recorder maker's runtime as the application has it: in the machine's system folder and
// loaded, both undone (with the recorder's tray unlocked) however the test ends.
#pragma once
#include <disc/recorder_helper.h>
#include <disc/storage_sequences.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app_machine.h"
#include "machine_environment.h"

namespace test {

struct RecorderRuntime {
  RecorderRuntime() {
    InstallLibrary(KELPTC_PATH, "Kelptc.DLL");
    Loaded = disc::LoadRecorderHelper();
  }
  ~RecorderRuntime() {
    disc::UnlockTray(kRecorder - 'A');
    if (Loaded) disc::ReleaseRecorderHelper();
    std::error_code ignored;
    std::filesystem::remove(SystemFolder() / "Kelptc.DLL", ignored);
  }
  // The calls the runtime has had, one line each ("KWR4VSDQueryReserveEx reserved -> 1").
  static std::string Calls() {
    using CallsFunction = uint32_t (*)(char*, uint32_t);
    auto calls = reinterpret_cast<CallsFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("Kelptc.DLL"), "KelptcStandIn_Calls")));
    if (!calls) return "";
    std::string text(calls(nullptr, 0) + 1, '\0');
    const uint32_t whole = calls(text.data(), static_cast<uint32_t>(text.size()));
    text.resize(std::min<size_t>(whole, text.size() - 1));
    return text;
  }
  bool Loaded;
};

}  // namespace test
