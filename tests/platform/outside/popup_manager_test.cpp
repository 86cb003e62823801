// The media-insertion popup manager as the desktop application reaches it: created by its class
// id for any context, run, asked for its automation interface, then its client registered and
// the popups blocked and unblocked. A machine lacks it until its setting installs it; the test
// installs it as the host does, in the system folder with its class registered.
#include <gtest/gtest.h>
#include <windows.h>
#include <com/com.h>
#include <outside/insertion_popups.h>

#include <filesystem>
#include <string>

#include "outside_machine.h"

namespace {

constexpr char kLibrary[] = "InsertionPopups.dll";
// By its full path: the build's own copy beside this program is another file.
constexpr char kInstalled[] = "C:\\WINDOWS\\system32\\InsertionPopups.dll";
constexpr DWORD kAnyContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
// The application's client identifier and the kinds of popups it blocks.
constexpr GUID kClient = {0x62A750B8, 0xBEED, 0x477B, {0xBE, 0xCB, 0xA3, 0x1B, 0x99, 0x4F, 0x52, 0x31}};
constexpr ULONG kKinds = 0x3FE;

std::string ServerKey() { return "CLSID\\" + com::GuidText(CLSID_InsertionPopupManager) + "\\InprocServer32"; }

class PopupManagerTest : public ::testing::Test {
 protected:
  // The host's boot lays out the system folder and takes out a library its setting does not
  // want: it must be over before a test installs one.
  void SetUp() override {
    outside_test::StartMachine();
    ASSERT_EQ(S_OK, OleInitialize(nullptr));
  }
  void TearDown() override {
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ServerKey().c_str());
    CoFreeUnusedLibraries();
    std::error_code ignored;
    std::filesystem::remove(System32() / kLibrary, ignored);
    OleUninitialize();
  }
  static std::filesystem::path System32() {
    return std::filesystem::path(outside_test::Machine()) / "drive_c" / "WINDOWS" / "system32";
  }
  void Install() {
    std::filesystem::copy_file(INSERTION_POPUPS_PATH, System32() / kLibrary,
                               std::filesystem::copy_options::overwrite_existing);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, ServerKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &key, nullptr));
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kInstalled), DWORD(sizeof kInstalled));
    RegCloseKey(key);
  }
  // The application's start-up: create, run, ask for the interface; null when any step fails.
  static IInsertionPopupManager* Create(HRESULT* Result) {
    IUnknown* object = nullptr;
    IInsertionPopupManager* manager = nullptr;
    *Result = CoCreateInstance(CLSID_InsertionPopupManager, nullptr, kAnyContext, IID_IUnknown,
                               reinterpret_cast<void**>(&object));
    if (SUCCEEDED(*Result)) *Result = OleRun(object);
    if (SUCCEEDED(*Result)) *Result = object->QueryInterface(IID_IInsertionPopupManager, reinterpret_cast<void**>(&manager));
    if (object) object->Release();
    return manager;
  }
  static std::string Calls() {
    auto calls = reinterpret_cast<uint32_t (*)(char*, uint32_t)>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA(kInstalled), "InsertionPopups_StandIn_Calls")));
    if (!calls) return "";
    std::string text(calls(nullptr, 0) + 1, '\0');
    text.resize(calls(text.data(), uint32_t(text.size())));
    return text;
  }
};

TEST_F(PopupManagerTest, AMachineWithoutItAnswersClassNotRegistered) {
  HRESULT result = S_OK;
  EXPECT_EQ(nullptr, Create(&result));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, result);
}

TEST_F(PopupManagerTest, TheApplicationsCallsAnswerInTheirSlots) {
  Install();
  HRESULT result = E_FAIL;
  IInsertionPopupManager* manager = Create(&result);
  ASSERT_NE(nullptr, manager) << std::hex << result;
  EXPECT_EQ(E_UNEXPECTED, manager->BlockPopups(kKinds)) << "no client registered yet";
  EXPECT_EQ(E_POINTER, manager->RegisterClient(nullptr));
  EXPECT_EQ(S_OK, manager->RegisterClient(&kClient));
  EXPECT_EQ(E_INVALIDARG, manager->BlockPopups(0));
  EXPECT_EQ(S_OK, manager->BlockPopups(kKinds));
  EXPECT_EQ(S_OK, manager->UnblockPopups());
  EXPECT_EQ(S_FALSE, manager->UnblockPopups()) << "nothing is blocked any more";
  // An automation interface without type information: calls by name find nothing.
  UINT count = 7;
  EXPECT_EQ(S_OK, manager->GetTypeInfoCount(&count));
  EXPECT_EQ(0u, count);
  LPCWSTR name = u"BlockPopups";
  DISPID id = 0;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, manager->GetIDsOfNames(IID_IInsertionPopupManager, &name, 1, 0, &id));
  const std::string calls = Calls();
  EXPECT_NE(std::string::npos, calls.find("RegisterClient {62A750B8-BEED-477B-BECB-A31B994F5231} -> 0\n")) << calls;
  EXPECT_NE(std::string::npos, calls.find("BlockPopups 0x3FE -> 0\n")) << calls;
  manager->Release();
  // Nothing of it in use: the library goes.
  CoFreeUnusedLibraries();
  EXPECT_EQ(nullptr, GetModuleHandleA(kInstalled));
}

}  // namespace
