// Round trip of a named event's signal between two programs through the machine host: this
// program sets "ping" and waits for "pong"; a copy of it started as a second process waits for
// "ping" and sets "pong". The machine is ZEV_MACHINE's, or a new one in a temporary folder.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kPing[] = "Local\\BenchPing";
constexpr char kPong[] = "Local\\BenchPong";
constexpr DWORD kLimitMs = 30000;
constexpr long kBatch = 200;

int Answer() {
  HANDLE ping = OpenEventA(SYNCHRONIZE, FALSE, kPing), pong = OpenEventA(EVENT_MODIFY_STATE, FALSE, kPong);
  if (!ping || !pong) return 1;
  for (;;) {
    if (WaitForSingleObject(ping, kLimitMs) != WAIT_OBJECT_0) return 0;
    SetEvent(pong);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "answer") == 0) return Answer();
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: named_event_bench [SECONDS]\n");
    return 2;
  }
  if (!std::getenv("ZEV_MACHINE")) {
    char folder[] = "/tmp/named_event_bench_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("ZEV_MACHINE", (std::string(folder) + "/machine").c_str(), 1);
    std::printf("machine: %s/machine\n", folder);
  }
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, kPing), pong = CreateEventA(nullptr, FALSE, FALSE, kPong);
  if (!ping || !pong) {
    std::fprintf(stderr, "cannot make the events: error %u\n", GetLastError());
    return 1;
  }
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION answerer = {};
  char line[] = "named_event_bench answer";
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &answerer)) {
    std::fprintf(stderr, "cannot start the answering program: error %u\n", GetLastError());
    return 1;
  }
  // The first round also waits for the answerer to open the events.
  SetEvent(ping);
  if (WaitForSingleObject(pong, kLimitMs) != WAIT_OBJECT_0) return 1;
  const auto begin = std::chrono::steady_clock::now();
  long rounds = 0;
  double elapsed = 0;
  do {
    for (long i = 0; i < kBatch; ++i) {
      SetEvent(ping);
      if (WaitForSingleObject(pong, kLimitMs) != WAIT_OBJECT_0) return 1;
    }
    rounds += kBatch;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  } while (elapsed < seconds);
  std::printf("named event round trip between programs: %.2f us (%ld rounds)\n", elapsed * 1e6 / rounds, rounds);
  TerminateProcess(answerer.hProcess, 0);
  WaitForSingleObject(answerer.hProcess, kLimitMs);
  return 0;
}
