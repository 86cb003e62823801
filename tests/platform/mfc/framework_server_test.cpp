// A library built on the class framework, loaded and used as the shell loads its extension:
// the application object started and ended by the loader, the class created by class id
// through the module's factory, its interface map, and when the module may be unloaded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>
#include <com/com.h>
#include <shell32/file_operation.h>

#include <filesystem>

#include "machine_environment.h"
#include "test_server_ids.h"

namespace {

constexpr char kLibrary[] = "MfcServer.dll";
// {6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F10}, {...11}
constexpr CLSID CLSID_MfcHandler = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x10}};
constexpr IID IID_MfcHandlerDispatch = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x11}};

template <typename F>
F Export(HMODULE Module, const char* Name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(Module, Name)));
}

class FrameworkServer : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    unsetenv("MFC_TEST_REFUSE");
    unsetenv("MFC_TEST_EXITED");
    Copy_ = std::filesystem::path(test::TestMachine()) / "drive_c" / "WINDOWS" / "system32" / kLibrary;
    std::filesystem::copy_file(MFC_TEST_SERVER_PATH, Copy_, std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    unsetenv("MFC_TEST_REFUSE");
    CoFreeUnusedLibraries();
    std::error_code ignored;
    std::filesystem::remove(Copy_, ignored);
  }
  std::filesystem::path Copy_;
};

TEST_F(FrameworkServer, LoaderStartsAndEndsTheApplication) {
  setenv("MFC_TEST_REFUSE", "1", 1);
  SetLastError(0);
  EXPECT_EQ(nullptr, LoadLibraryA(kLibrary));
  EXPECT_EQ(DWORD(ERROR_DLL_INIT_FAILED), GetLastError());
  EXPECT_EQ(nullptr, GetModuleHandleA(kLibrary));
  unsetenv("MFC_TEST_REFUSE");
  HMODULE library = LoadLibraryA(kLibrary);
  ASSERT_NE(nullptr, library) << GetLastError();
  EXPECT_TRUE(Export<BOOL (*)(HMODULE)>(library, "TestAppStarted")(library));
  // A second load starts nothing again; the end comes with the last free.
  HMODULE again = LoadLibraryA(kLibrary);
  EXPECT_EQ(library, again);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(nullptr, getenv("MFC_TEST_EXITED"));
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_STREQ("1", getenv("MFC_TEST_EXITED"));
}

TEST_F(FrameworkServer, ClassCreatedByIdAnswersItsInterfaceMap) {
  HMODULE library = LoadLibraryA(kLibrary);
  ASSERT_NE(nullptr, library);
  ASSERT_EQ(S_OK, Export<HRESULT (*)()>(library, "DllRegisterServer")());
  const auto canUnload = Export<HRESULT (*)()>(library, "DllCanUnloadNow");
  ITestNumber* number = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MfcHandler, nullptr, CLSCTX_INPROC_SERVER, IID_ITestNumber,
                                   reinterpret_cast<void**>(&number)));
  EXPECT_EQ(kTestNumber, number->Number());
  EXPECT_EQ(S_FALSE, canUnload());
  // Every part reaches every entry of the map, and IUnknown is one object.
  IUnknown *unknown = nullptr, *dispatch = nullptr, *unknownAgain = nullptr;
  ICopyHookA* hook = nullptr;
  ASSERT_EQ(S_OK, number->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  ASSERT_EQ(S_OK, number->QueryInterface(IID_MfcHandlerDispatch, reinterpret_cast<void**>(&dispatch)));
  ASSERT_EQ(S_OK, dispatch->QueryInterface(IID_IShellCopyHookA, reinterpret_cast<void**>(&hook)));
  EXPECT_EQ(UINT(IDNO), hook->CopyCallback(nullptr, FO_COPY, 0, "C:\\x", 0, "E:\\x", 0));
  ASSERT_EQ(S_OK, dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknownAgain)));
  EXPECT_EQ(unknown, unknownAgain);
  // The copy-hook part answers for itself alone.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, hook->QueryInterface(IID_ITestNumber, &other));
  EXPECT_EQ(nullptr, other);
  IUnknown* hookUnknown = nullptr;
  ASSERT_EQ(S_OK, hook->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&hookUnknown)));
  EXPECT_EQ(static_cast<void*>(hook), static_cast<void*>(hookUnknown));
  EXPECT_EQ(E_NOINTERFACE, number->QueryInterface(IID_IClassFactory, &other));
  for (IUnknown* held : {unknown, dispatch, unknownAgain, static_cast<IUnknown*>(hook), hookUnknown}) held->Release();
  EXPECT_EQ(S_FALSE, canUnload());
  number->Release();
  // The object is gone with its last reference, and with it the module's lock.
  EXPECT_EQ(S_OK, canUnload());
  // A factory held by a client keeps the module in use.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_MfcHandler, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(S_FALSE, canUnload());
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(factory, IID_IUnknown, &other));
  factory->Release();
  EXPECT_EQ(S_OK, canUnload());
  FreeLibrary(library);
}

}  // namespace
