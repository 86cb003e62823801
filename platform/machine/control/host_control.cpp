#include "control/host_control.h"

#include <hostlink/channel.h>
#include <ntddk.h>
#include <storage/medium.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kFullPercent = 100;
// Below the value that stands for "unknown".
constexpr unsigned kMaxBatteryMinutes = hostlink::kPowerUnknownMinutes - 1;

int Usage() {
  std::fprintf(stderr,
               "usage: machine_host [--machine FOLDER] insert X: NAME [--new KIND | --as KIND [--appendable]]\n"
               "       machine_host [--machine FOLDER] image X: NAME\n"
               "       machine_host [--machine FOLDER] remove X: | eject X: | stop\n"
               "       machine_host [--machine FOLDER] power [mains | battery PERCENT [MINUTES]]\n"
               "       machine_host [--machine FOLDER] power off | suspend | resume | logoff | lock | unlock\n"
               "           (the programs' windows are asked first and may deny power off, suspend, logoff and eject)\n"
               "  (to a host that serves the machine: start one with --serve)\n"
               "  NAME     a file name in the machine's media/ folder, such as data.img\n"
               "  --new    a new blank disc that does not exist yet; disc kinds: %s\n"
               "           (tapes: a format such as DDS-3; removable disks: a size such as 100MB)\n"
               "  --as     an image another tool made (ISO 9660, UDF, a copy of a disc) as a disc of one\n"
               "           of those kinds: pressed kinds and write-once kinds finalised, rewritable kinds\n"
               "           formatted to its size; only its NAME.state file is written\n"
               "  --appendable  a write-once disc left open, its session ending at the image's last block\n"
               "  image    writes the disc in the drive out as the new plain image NAME\n"
               "  power    shows the machine's power and the programs that keep it awake; or runs it on\n"
               "           mains, or on its battery with PERCENT charge left (MINUTES of it)\n",
               storage::ProfileNames().c_str());
  return 2;
}

// Sends the request after the greeting; the reply's status and its text.
bool Ask(int Fd, hostlink::Request R, const std::vector<uint8_t>& Payload, uint32_t* Status, std::string* Text) {
  std::vector<uint8_t> reply;
  hostlink::Request got;
  std::string error;
  if (!hostlink::SendMessage(Fd, hostlink::Request::Hello, nullptr, 0) ||
      !hostlink::ReceiveMessage(Fd, &got, &reply, &error) || !hostlink::SendMessage(Fd, R, Payload) ||
      !hostlink::ReceiveMessage(Fd, &got, &reply, &error) || got != R || reply.size() < 4)
    return false;
  std::memcpy(Status, reply.data(), 4);
  Text->assign(reinterpret_cast<const char*>(reply.data() + 4), reply.size() - 4);
  return true;
}

bool DriveLetter(const std::string& Text, char* Letter) {
  if (Text.size() != 2 || Text[1] != ':') return false;
  char c = Text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  *Letter = c;
  return true;
}

// "insert X: NAME", "insert X: NAME --new KIND" or "insert X: NAME --as KIND [--appendable]".
bool InsertArguments(const std::vector<std::string>& Arguments, uint8_t* Action, std::string* Name,
                     std::string* Kind) {
  const size_t n = Arguments.size();
  hostlink::MediumAction action = hostlink::MediumAction::Insert;
  if (n == 5 && Arguments[3] == "--new") {
    *Kind = Arguments[4];
  } else if ((n == 5 || n == 6) && Arguments[3] == "--as") {
    if (n == 6 && Arguments[5] != "--appendable") return false;
    action = n == 6 ? hostlink::MediumAction::AdoptOpen : hostlink::MediumAction::AdoptClosed;
    *Kind = Arguments[4];
  } else if (n != 3) {
    return false;
  }
  *Action = static_cast<uint8_t>(action);
  *Name = Arguments[2];
  return Name->size() <= hostlink::kMaxMediumName && Kind->size() <= hostlink::kMaxMediumKind;
}

// The operator's session commands, by their names on the command line ("power off" apart).
bool OperatorActionOf(const std::string& Command, hostlink::OperatorAction* Action) {
  static const std::pair<const char*, hostlink::OperatorAction> kCommands[] = {
      {"suspend", hostlink::OperatorAction::Suspend}, {"resume", hostlink::OperatorAction::Resume},
      {"logoff", hostlink::OperatorAction::Logoff},   {"lock", hostlink::OperatorAction::Lock},
      {"unlock", hostlink::OperatorAction::Unlock},
  };
  for (const auto& [name, action] : kCommands)
    if (Command == name) {
      *Action = action;
      return true;
    }
  return false;
}

// "power", "power mains" or "power battery PERCENT [MINUTES]": the request, or false.
bool PowerArguments(const std::vector<std::string>& Arguments, hostlink::Request* R, std::vector<uint8_t>* Payload) {
  const size_t n = Arguments.size();
  if (n == 1) {
    *R = hostlink::Request::PowerQuery;
    return true;
  }
  hostlink::PowerSetRequest q = {1, hostlink::kPowerUnknownPercent, 0, hostlink::kPowerUnknownMinutes};
  if (n == 2 && Arguments[1] == "mains") {
  } else if ((n == 3 || n == 4) && Arguments[1] == "battery") {
    unsigned percent = 0, minutes = 0;
    if (!DecimalNumber(Arguments[2].c_str(), kFullPercent, &percent)) return false;
    if (n == 4 && !DecimalNumber(Arguments[3].c_str(), kMaxBatteryMinutes, &minutes)) return false;
    q.OnMains = 0;
    q.BatteryPercent = static_cast<uint8_t>(percent);
    if (n == 4) q.BatteryMinutes = minutes;
  } else {
    return false;
  }
  *R = hostlink::Request::PowerSet;
  hostlink::Append(Payload, q);
  return true;
}

// The power query's answer as the operator reads it.
std::string PowerText(const std::string& Reply) {
  hostlink::PowerStatusReply r;
  if (Reply.size() + 4 < sizeof(r)) return "?";
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + 4, Reply.data(), sizeof(r) - 4);
  std::string text = r.Power.OnMains ? "on mains" : "on battery";
  if (r.Power.BatteryPercent != hostlink::kPowerUnknownPercent)
    text += ", battery " + std::to_string(r.Power.BatteryPercent) + "%";
  if (r.Power.BatteryMinutes != hostlink::kPowerUnknownMinutes)
    text += ", " + std::to_string(r.Power.BatteryMinutes) + " minutes left";
  const size_t count = std::min<size_t>(r.AwakeCount, (Reply.size() + 4 - sizeof(r)) / sizeof(uint32_t));
  text += count ? "; kept awake by program" : "; nothing keeps it awake";
  for (size_t i = 0; i < count; ++i) {
    uint32_t id;
    std::memcpy(&id, Reply.data() + sizeof(r) - 4 + i * sizeof(id), sizeof(id));
    text += " " + std::to_string(id);
  }
  return text;
}

}  // namespace

bool DecimalNumber(const char* Text, unsigned long Limit, unsigned* Value) {
  // Digits only: strtoul would take "-5" as a huge number.
  if (!*Text || !std::isdigit(static_cast<unsigned char>(*Text))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(Text, &end, 10);
  if (*end || errno == ERANGE || v > Limit) return false;
  *Value = static_cast<unsigned>(v);
  return true;
}

int RunHostCommand(const std::string& MachineFolder, const std::vector<std::string>& Arguments) {
  if (Arguments.empty()) return Usage();
  const std::string& command = Arguments[0];
  hostlink::Request request;
  std::vector<uint8_t> payload;
  hostlink::OperatorAction action;
  if (command == "stop") {
    if (Arguments.size() != 1) return Usage();
    request = hostlink::Request::Shutdown;
  } else if (command == "power" && Arguments.size() == 2 && Arguments[1] == "off") {
    hostlink::Append(&payload, hostlink::OperatorRequest{static_cast<uint8_t>(hostlink::OperatorAction::Power)});
    request = hostlink::Request::Operator;
  } else if (command == "power") {
    if (!PowerArguments(Arguments, &request, &payload)) return Usage();
  } else if (OperatorActionOf(command, &action)) {
    if (Arguments.size() != 1) return Usage();
    hostlink::Append(&payload, hostlink::OperatorRequest{static_cast<uint8_t>(action)});
    request = hostlink::Request::Operator;
  } else {
    hostlink::MediumRequest q = {};
    std::string name, kind;
    if (Arguments.size() < 2 || !DriveLetter(Arguments[1], &q.Letter)) return Usage();
    if (command == "insert") {
      if (!InsertArguments(Arguments, &q.Action, &name, &kind)) return Usage();
    } else if (command == "image") {
      if (Arguments.size() != 3 || Arguments[2].size() > hostlink::kMaxMediumName) return Usage();
      q.Action = static_cast<uint8_t>(hostlink::MediumAction::SaveImage);
      name = Arguments[2];
    } else if (command == "remove" || command == "eject") {
      if (Arguments.size() != 2) return Usage();
      q.Action = static_cast<uint8_t>(command == "remove" ? hostlink::MediumAction::Remove
                                                           : hostlink::MediumAction::EjectButton);
    } else {
      return Usage();
    }
    q.NameLength = static_cast<uint32_t>(name.size());
    q.KindLength = static_cast<uint16_t>(kind.size());
    hostlink::Append(&payload, q);
    hostlink::AppendBytes(&payload, name.data(), name.size());
    hostlink::AppendBytes(&payload, kind.data(), kind.size());
    request = hostlink::Request::Medium;
  }
  int fd = hostlink::ConnectToHost(hostlink::SocketPath(MachineFolder));
  if (fd < 0) {
    std::fprintf(stderr, "machine_host: no host serves %s (start one with: machine_host --machine %s --serve)\n",
                 MachineFolder.c_str(), MachineFolder.c_str());
    return 1;
  }
  uint32_t status = 0;
  std::string text;
  bool ok = Ask(fd, request, payload, &status, &text);
  close(fd);
  if (!ok) {
    std::fprintf(stderr, "machine_host: the host did not answer\n");
    return 1;
  }
  if (request == hostlink::Request::PowerQuery && NT_SUCCESS(static_cast<NTSTATUS>(status))) text = PowerText(text);
  if (request == hostlink::Request::PowerSet && NT_SUCCESS(static_cast<NTSTATUS>(status))) text = "power set";
  if (request == hostlink::Request::PowerSet && NTSTATUS(status) == STATUS_ACCESS_DENIED)
    text = "only an administrator or the machine's owner may change the machine's power";
  if (request == hostlink::Request::Shutdown)
    text = NTSTATUS(status) == STATUS_SUCCESS ? "host stopping" : NTSTATUS(status) == STATUS_ACCESS_DENIED ? "only an administrator or the machine's owner may stop the host" : "refused";
  std::printf("%s%s\n", NT_SUCCESS(static_cast<NTSTATUS>(status)) ? "" : "refused: ", text.c_str());
  return NT_SUCCESS(static_cast<NTSTATUS>(status)) ? 0 : 1;
}
