/*
 * Links the kernel's pop-up and volume-event callbacks to the host's log, to a script of answers
 * and to the broadcasts. KernelEventRouting loads the script first and then registers three
 * callbacks, and its destructor takes them back. A hard error goes through AnswerPopUp to
 * HardErrorScript::Next, whose result is both logged and returned to the kernel. Informational
 * pop-ups are just printed, while volume events are printed and then broadcast. The position in
 * the script is shared by all hard errors, so they use up answers in order of arrival.
 */
#include "requests/host_kernel_events.h"

#include <nt/fsrtl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ob/object.h"
#include "requests/host_broadcasts.h"

namespace {

// A script longer than this is not a script of pop-up answers.
constexpr size_t kMaxAnswers = 1024;

std::string DeviceName(PDEVICE_OBJECT Device) {
  std::string name = Device ? nt::Narrow(nt::ObGetName(Device)) : "";
  return name.empty() ? "(unnamed device)" : name;
}

// Context is the HardErrorScript given at registration, so the cast holds as long as the
// constructor passes &Script_ along with this function.
NT_HARD_ERROR_RESPONSE AnswerPopUp(NTSTATUS Status, PVPB, PDEVICE_OBJECT Device, PVOID Context) {
  std::string said;
  NT_HARD_ERROR_RESPONSE answer = static_cast<HardErrorScript*>(Context)->Next(&said);
  std::printf("host: hard error 0x%08X on %s: %s\n", static_cast<unsigned>(Status), DeviceName(Device).c_str(),
              said.c_str());
  return answer;
}

// A pop-up that needs no answer (a delayed write that failed, say) is shown as the log's line.
VOID ShowInformation(NTSTATUS Status, PCUNICODE_STRING Text, PVOID) {
  // Length counts bytes, not characters, and the text is taken by that length rather than up to a
  // terminator.
  std::u16string text(Text->Buffer, Text->Length / sizeof(WCHAR));
  std::printf("host: pop-up 0x%08X: %s\n", static_cast<unsigned>(Status), nt::Narrow(text).c_str());
}

// The event code is the index into the table: 6 gives "mount", while 0 and anything from 7 up give
// "?".
const char* VolumeEventName(ULONG Code) {
  static const char* names[] = {"?", "dismount", "dismount failed", "lock", "lock failed", "unlock", "mount"};
  return Code < sizeof(names) / sizeof(names[0]) ? names[Code] : "?";
}

VOID ReportVolumeEvent(PDEVICE_OBJECT RealDevice, ULONG EventCode, PVOID) {
  std::printf("host: volume %s on %s\n", VolumeEventName(EventCode), DeviceName(RealDevice).c_str());
  BroadcastVolumeEvent(RealDevice, EventCode);
}

}  // namespace

HardErrorScript::HardErrorScript(const std::string& MachineFolder) {
  std::ifstream in(std::filesystem::path(MachineFolder) / kHardErrorAnswersFile);
  std::string line;
  // The size is tested before the read, so a full list stops without taking another line. A file
  // that did not open fails the first getline and leaves the list empty.
  while (Answers_.size() < kMaxAnswers && std::getline(in, line)) {
    // Removing the carriage return first lets a script with CRLF line ends match, and makes its
    // blank lines empty, so they are skipped and use up no answer.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) Answers_.push_back(line);
  }
}

NT_HARD_ERROR_RESPONSE HardErrorScript::Next(std::string* Said) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Next_ >= Answers_.size()) {
    *Said = "cancel (no scripted answer)";
    return NtHardErrorCancel;
  }
  // An unknown word uses up its turn too: with the lines "retry" and "maybe", the first pop-up is
  // retried, the second is cancelled with "maybe" quoted in the log, and a third finds no answer
  // left.
  const std::string& answer = Answers_[Next_++];
  if (answer == "retry") {
    *Said = "retry";
    return NtHardErrorRetry;
  }
  *Said = answer == "cancel" ? "cancel" : "cancel (\"" + answer + "\" is no answer)";
  return NtHardErrorCancel;
}

KernelEventRouting::KernelEventRouting(const std::string& MachineFolder) : Script_(MachineFolder) {
  // The responder gets the address of Script_, which is why copying this class is deleted.
  NtSetHardErrorResponder(AnswerPopUp, &Script_);
  NtSetInformationalHardErrorListener(ShowInformation, nullptr);
  NtSetVolumeEventListener(ReportVolumeEvent, nullptr);
}

KernelEventRouting::~KernelEventRouting() {
  // Runs before Script_ is destroyed, so the registered pointer is withdrawn while it is still
  // valid.
  NtSetHardErrorResponder(nullptr, nullptr);
  NtSetInformationalHardErrorListener(nullptr, nullptr);
  NtSetVolumeEventListener(nullptr, nullptr);
}
