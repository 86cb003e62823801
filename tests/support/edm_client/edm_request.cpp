// Sends one request through the test client of the device manager and prints its answer:
//   edm_request LETTER COMMAND OPTIONS [BLOCK]    (numbers in C notation: 26, 0x2)
// Ends with 0 when the request was answered, 1 when it was not sent or not answered, 2 on bad
// arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "edm_client_control.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || !argv[1][0] || argv[1][1]) {
    std::fprintf(stderr, "usage: edm_request LETTER COMMAND OPTIONS [BLOCK]\n");
    return 2;
  }
  EdmClientRequest q = {};
  q.Letter = argv[1][0];
  q.Command = static_cast<UCHAR>(std::strtoul(argv[2], nullptr, 0));
  q.Options = static_cast<USHORT>(std::strtoul(argv[3], nullptr, 0));
  q.Block = argc == 5 ? static_cast<ULONG>(std::strtoul(argv[4], nullptr, 0)) : 0;
  HANDLE client = CreateFileA("\\\\.\\TestEdmClient", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "edm_request: no test client (error %u)\n", unsigned(GetLastError()));
    return 1;
  }
  ULONG answer = EDM_CLIENT_NO_DRIVE;
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(client, IOCTL_EDM_CLIENT_REQUEST, &q, sizeof(q), &answer, sizeof(answer), &got, nullptr);
  CloseHandle(client);
  if (!ok || got != sizeof(answer)) {
    std::fprintf(stderr, "edm_request: refused (error %u)\n", unsigned(GetLastError()));
    return 1;
  }
  if (answer == EDM_CLIENT_NO_DRIVE || answer == EDM_CLIENT_NO_ANSWER) {
    std::fprintf(stderr, "edm_request: %s\n", answer == EDM_CLIENT_NO_DRIVE ? "no drive opened" : "no answer");
    return 1;
  }
  std::printf("answered %04x\n", unsigned(answer));
  return 0;
}
