// The pop-ups that need no answer, as the user would see them, while in scope.
#pragma once
#include <nt/io_fs.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct PopUpsSeen {
  std::mutex Lock;
  std::vector<std::pair<NTSTATUS, std::u16string>> Shown;
  PopUpsSeen() {
    NtSetInformationalHardErrorListener(
        [](NTSTATUS Status, PCUNICODE_STRING Text, PVOID Self) {
          auto* seen = static_cast<PopUpsSeen*>(Self);
          std::lock_guard<std::mutex> g(seen->Lock);
          seen->Shown.emplace_back(Status, std::u16string(Text->Buffer, Text->Length / sizeof(WCHAR)));
        },
        this);
  }
  ~PopUpsSeen() { NtSetInformationalHardErrorListener(nullptr, nullptr); }
  size_t Count() {
    std::lock_guard<std::mutex> g(Lock);
    return Shown.size();
  }
};
