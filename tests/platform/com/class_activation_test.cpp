// Classes created by their class id through the machine registry's class entries, in this
// program and in another one, and their servers unloaded once nothing of theirs is in use.
#include <gtest/gtest.h>
#include <windows.h>
#include <com/com.h>

#include <string>

#include "program_runs.h"
#include "server_in_machine.h"
#include "test_server_ids.h"

namespace {

using ClassActivation = test::ServerInMachine;

// Creates a test class by its id, from this program and from a second one, and checks what
// registration, loading and unloading contribute. The class id leads through a registry entry to a
// library path, the library supplies the object, and the library may go once its objects are
// released. Failures are provoked by entries that point to unsuitable libraries. The tests change
// the registry and the fixture's library handle, so they put back or remove what they touched.
TEST_F(ClassActivation, AnotherProgramCreatesTheClassByItsId) {
  EXPECT_EQ(DWORD(kTestNumber), RunToEnd(COM_CLIENT_PATH, "com_client " + com::GuidText(CLSID_TestNumber)));
  // Unregistered, the other program finds no class.
  ASSERT_EQ(S_OK, Call("DllUnregisterServer"));
  EXPECT_EQ(1u, RunToEnd(COM_CLIENT_PATH, "com_client " + com::GuidText(CLSID_TestNumber)));
}

TEST_F(ClassActivation, ServerStaysLoadedWhileAnObjectLives) {
  ITestNumber* number = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestNumber, nullptr, CLSCTX_INPROC_SERVER, IID_ITestNumber,
                                   reinterpret_cast<void**>(&number)));
  EXPECT_EQ(kTestNumber, number->Number());
  // The test's own load goes: what remains is activation's.
  FreeLibrary(Server_);
  Server_ = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_NE(nullptr, GetModuleHandleA(test::kServerName));
  number->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(nullptr, GetModuleHandleA(test::kServerName));
  // Loads the server again so that the fixture has a valid handle in place of the one given up
  // above.
  Server_ = LoadLibraryA(test::kServerName);
}

TEST_F(ClassActivation, FailuresAnswerTheirCodesAndNoObject) {
  // A class registered to a library that is not there, and to one without DllGetClassObject.
  // {6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F0A} and ...0B.
  const CLSID missing = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x0A}};
  const CLSID noExport = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x0B}};
  // An ASSERT inside the lambda leaves only the lambda, not the test. The path is written as the
  // key's default value, and its size counts the terminating zero.
  const auto registerAt = [](const CLSID& Class, const char* Path) {
    HKEY key = nullptr;
    const std::string name = "CLSID\\" + com::GuidText(Class) + "\\InprocServer32";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Path), DWORD(strlen(Path) + 1));
    RegCloseKey(key);
  };
  registerAt(missing, "C:\\WINDOWS\\system32\\NoSuchServer.dll");
  registerAt(noExport, "C:\\WINDOWS\\system32\\NoExport.dll");
  // The copy gives the second entry a library that does load, so the failure comes from the
  // missing export and not from a missing file.
  std::filesystem::copy_file(TEST_LIBRARY_PATH, Copy_.parent_path() / "NoExport.dll",
                             std::filesystem::copy_options::overwrite_existing);
  struct Case {
    const char* What;
    CLSID Class;
    DWORD Context;
    IID Interface;
    HRESULT Expected;
  } cases[] = {
      {"never registered", {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}, CLSCTX_ALL, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"out of process only", CLSID_TestNumber, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"library missing", missing, CLSCTX_INPROC_SERVER, IID_IUnknown, CO_E_DLLNOTFOUND},
      {"library without the export", noExport, CLSCTX_INPROC_SERVER, IID_IUnknown, CO_E_ERRORINDLL},
      {"interface it lacks", CLSID_TestNumber, CLSCTX_INPROC_SERVER, IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value so that the null check proves the failing call cleared the output
    // itself.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.Expected, CoCreateInstance(c.Class, nullptr, c.Context, c.Interface, &object)) << c.What;
    EXPECT_EQ(nullptr, object) << c.What;
  }
  // The inner key goes first because RegDeleteKeyA refuses a key that still has subkeys.
  for (const CLSID* id : {&missing, &noExport}) {
    const std::string key = "CLSID\\" + com::GuidText(*id);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
  }
  // With an error code the removal does not throw, so a file that cannot be deleted does not fail
  // the test.
  std::error_code ignored;
  std::filesystem::remove(Copy_.parent_path() / "NoExport.dll", ignored);
}

TEST(ClassIdText, ReadsOnlyTheBracedForm) {
  // The braced text has 38 characters, and the terminator makes 39. A buffer of 38 is refused with
  // 0 rather than given a shortened text.
  WCHAR text[39];
  ASSERT_EQ(39, StringFromGUID2(CLSID_TestNumber, text, 39));
  EXPECT_EQ(0, StringFromGUID2(CLSID_TestNumber, text, 38));
  CLSID back = {};
  ASSERT_EQ(S_OK, CLSIDFromString(text, &back));
  EXPECT_TRUE(IsEqualGUID(CLSID_TestNumber, back));
  // Lower case reads too; every other shape is refused.
  GUID parsed;
  EXPECT_TRUE(com::ParseGuid("{6a1f0c52-2e7b-4c0a-9b1e-5d2a7c3e9f01}", &parsed));
  EXPECT_TRUE(IsEqualGUID(CLSID_TestNumber, parsed));
  // In order: empty, no braces, one digit too few, one too many, a wrong separator and a letter
  // that is no hex digit.
  for (const char* bad : {"", "6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F01", "{6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F0}",
                          "{6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F011}", "{6A1F0C52_2E7B-4C0A-9B1E-5D2A7C3E9F01}",
                          "{6A1F0C5G-2E7B-4C0A-9B1E-5D2A7C3E9F01}"})
    EXPECT_FALSE(com::ParseGuid(bad, &parsed)) << bad;
  // A valid id followed by one more character is refused: the whole string must match, not just
  // its beginning.
  const WCHAR wide[] = u"{6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F01}x";
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(wide, &back));
}

}  // namespace
