// Round trip of a named event's signal between two programs through the machine host: this
// program sets "ping" and waits for "pong"; a copy of it started as a second process waits for
// "ping" and sets "pong". The machine is ZEV_MACHINE's, or a new one in a temporary folder.
// The answerer opens each event with the rights to wait for and set it, as programs usually do,
// so both sides share the event's page; with "narrow" it opens "ping" only to wait for and
// "pong" only to set, and those handles go through the host, which checks their rights.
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

int Answer(bool Narrow) {
  constexpr DWORD kBoth = SYNCHRONIZE | EVENT_MODIFY_STATE;
  HANDLE ping = OpenEventA(Narrow ? SYNCHRONIZE : kBoth, FALSE, kPing),
         pong = OpenEventA(Narrow ? EVENT_MODIFY_STATE : kBoth, FALSE, kPong);
  if (!ping || !pong) return 1;
  for (;;) {
    if (WaitForSingleObject(ping, kLimitMs) != WAIT_OBJECT_0) return 0;
    SetEvent(pong);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "answer") == 0) return Answer(argc == 3 && std::strcmp(argv[2], "narrow") == 0);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const bool narrow = argc == 3 && std::strcmp(argv[2], "narrow") == 0;
  if (seconds <= 0 || (argc == 3 && !narrow) || argc > 3) {
    std::fprintf(stderr, "usage: named_event_bench [SECONDS [narrow]]\n");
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
  char line[] = "named_event_bench answer narrow";
  if (!narrow) line[sizeof("named_event_bench answer") - 1] = '\0';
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
  std::printf("named event round trip between programs%s: %.2f us (%ld rounds)\n",
              narrow ? " through the host" : "", elapsed * 1e6 / rounds, rounds);
  TerminateProcess(answerer.hProcess, 0);
  WaitForSingleObject(answerer.hProcess, kLimitMs);
  return 0;
}
