// A program of the shell scenario: registers the test server (already in the system folder) and
// its copy hook, then has the shell copy SOURCE\album and SOURCE\refuse_me into DESTINATION.
// Prints what it saw; ends with 0 when the album was copied, the hook refused the other folder
// and the operation said so, else 1 (2 when it could not register the hook).
#include <windows.h>
#include <com/com.h>
#include <shell32/file_operation.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string source = argv[1], destination = argv[2];
  HMODULE server = LoadLibraryA("TestServer.dll");
  auto registerServer =
      server ? reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(server, "DllRegisterServer")))
             : nullptr;
  auto hookCalls =
      server ? reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(server, "TestCopyHookCalls")))
             : nullptr;
  if (!registerServer || !hookCalls || registerServer() != S_OK) {
    std::printf("the test server could not be registered (%lu)\n", static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  const std::string from = source + "\\album" + '\0' + source + "\\refuse_me" + '\0';
  const std::string to = destination + '\0';
  SHFILEOPSTRUCTA op = {};
  op.wFunc = FO_COPY;
  op.pFrom = from.c_str();
  op.pTo = to.c_str();
  op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI;
  const int result = SHFileOperationA(&op);
  std::printf("SHFileOperation answered %d, aborted %d\nthe copy hook was asked:\n%s", result,
              op.fAnyOperationsAborted, hookCalls());
  const bool albumThere = GetFileAttributesA((destination + "\\album").c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool refusedThere = GetFileAttributesA((destination + "\\refuse_me").c_str()) != INVALID_FILE_ATTRIBUTES;
  std::printf("album on the disc: %s; refuse_me on the disc: %s\n", albumThere ? "yes" : "no",
              refusedThere ? "yes" : "no");
  return result == 0 && op.fAnyOperationsAborted && albumThere && !refusedThere ? 0 : 1;
}
