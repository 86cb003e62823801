// A program the COM tests start: creates the object of the class id given as its argument
// through the registry and ends with the number it answers, or with 1 when the class could not
// be created (printing the result).
#include <com/com.h>

#include <cstdio>
#include <string>

#include "../test_server_ids.h"

int main(int argc, char** argv) {
  GUID id;
  if (argc != 2 || !com::ParseGuid(argv[1], &id)) return 2;
  CoInitialize(nullptr);
  ITestNumber* number = nullptr;
  const HRESULT hr = CoCreateInstance(id, nullptr, CLSCTX_ALL, IID_ITestNumber, reinterpret_cast<void**>(&number));
  int code = 1;
  if (SUCCEEDED(hr) && number) {
    code = number->Number();
    number->Release();
  } else {
    std::printf("CoCreateInstance 0x%08X\n", static_cast<unsigned>(hr));
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  return code;
}
