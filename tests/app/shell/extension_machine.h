// The shell extension installed on the test machine as the installer puts it: the library and
// its resource library in the application's folder, which "App Paths\Tovanel.exe" names, the
// drive access library in the system folder, and a stand-in for the application's main window.
#pragma once
#include <com/data_object_base.h>
#include <disc/main_window.h>
#include <gtest/gtest.h>
#include <shell32/shell_extensions.h>
#include <wait_until.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../disc/drop_block.h"
#include "../ui/app_install.h"
#include "machine_environment.h"

namespace test {

inline std::filesystem::path HostPathOf(const std::string& MachinePath) {
  std::string rest = MachinePath.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return std::filesystem::path(TestMachine()) / "drive_c" / rest;
}

inline void SetText(HKEY Root, const char* Key, const char* Name, const std::string& Value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(Root, Key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  RegSetValueExA(key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()), DWORD(Value.size() + 1));
  RegCloseKey(key);
}

// The extension installed and loaded in this process, once: the machine keeps what it
// registered and started. Null when it would not load.
inline HMODULE InstalledExtension() {
  static HMODULE library = [] {
    StartMachine();
    const auto system = std::filesystem::path(TestMachine()) / "drive_c" / "WINDOWS" / "system32";
    InstallFileAnew(ZEVAPI_PATH, system / "ZEVAPI_W.DLL");
    const std::filesystem::path folder = HostPathOf(kAppFolder);
    std::filesystem::create_directories(folder);
    InstallFileAnew(TOVSHELL_PATH, folder / "TovShell.dll");
    InstallFileAnew(LUMBREL_PATH, folder / "Lumbrel.dll");
    SetText(HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", kAppFolder);
    return LoadLibraryA((std::string(kAppFolder) + "TovShell.dll").c_str());
  }();
  return library;
}

// One of the extension's exports that take nothing.
inline HRESULT CallExport(const char* Name) {
  using Export = HRESULT (*)();
  auto call = reinterpret_cast<Export>(reinterpret_cast<void (*)()>(GetProcAddress(InstalledExtension(), Name)));
  return call ? call() : E_FAIL;
}

// A new handler object of the installed extension, asked for Interface; null when it cannot be
// made.
template <typename Interface>
Interface* NewHandler(REFIID Id) {
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  // {5E44E225-A408-11CF-B581-008029601108}
  static constexpr CLSID kClass = {0x5E44E225, 0xA408, 0x11CF, {0xB5, 0x81, 0x00, 0x80, 0x29, 0x60, 0x11, 0x08}};
  auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void (*)()>(GetProcAddress(InstalledExtension(), "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  if (!get || FAILED(get(kClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return nullptr;
  Interface* made = nullptr;
  factory->CreateInstance(nullptr, Id, reinterpret_cast<void**>(&made));
  factory->Release();
  return made;
}

// The block the application is handed for Names dropped onto Target with the shell's operation:
// the operation, the target in a 260-byte field, a drop-list header (names right after it,
// 8-bit), the names each with its zero, and two closing zero bytes.
inline std::vector<uint8_t> DropBlockFor(const std::vector<std::string>& Names, const std::string& Target,
                                         uint32_t Operation) {
  std::vector<uint8_t> block(4 + 260, 0);
  std::memcpy(block.data(), &Operation, 4);
  std::memcpy(block.data() + 4, Target.data(), Target.size());
  block.push_back(20);
  block.resize(block.size() + 19, 0);
  for (const std::string& n : Names) {
    block.insert(block.end(), n.begin(), n.end());
    block.push_back(0);
  }
  block.resize(block.size() + 2, 0);
  return block;
}

// A data object naming items, as the shell hands one to Initialize.
class ItemsObject final : public com::DataObjectBase {
 public:
  explicit ItemsObject(const std::vector<std::string>& Names) : Names_(Names) {}
  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override {
    if (Format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
    *Medium = {TYMED_HGLOBAL, MakeDrop(Names_), nullptr};
    return S_OK;
  }
  HRESULT QueryGetData(FORMATETC* Format) override { return Format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }

 private:
  std::vector<std::string> Names_;
};

// A window of this thread with the given class and title that keeps the private messages it
// gets; the application's own class and title by default.
class AppWindowStandIn {
 public:
  struct Message {
    UINT Id;
    WPARAM W;
    LPARAM L;
  };
  // A record the window was sent with WM_COPYDATA: its wParam, its mark and its bytes.
  struct CopyData {
    WPARAM W;
    ULONG_PTR Mark;
    std::vector<uint8_t> Bytes;
  };
  explicit AppWindowStandIn(const char* Class = disc::kMainWindowClass, const char* Title = disc::kMainWindowTitle) {
    WNDCLASSA c = {};
    c.lpfnWndProc = Procedure;
    c.lpszClassName = Class;
    RegisterClassA(&c);
    Window_ = CreateWindowExA(0, Class, Title, 0, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrA(Window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~AppWindowStandIn() { DestroyWindow(Window_); }
  AppWindowStandIn(const AppWindowStandIn&) = delete;
  AppWindowStandIn& operator=(const AppWindowStandIn&) = delete;

  HWND Get() const { return Window_; }
  // The messages with Id, in order.
  std::vector<Message> SeenOf(UINT Id) const {
    std::vector<Message> of;
    for (const Message& m : Seen_)
      if (m.Id == Id) of.push_back(m);
    return of;
  }
  const std::vector<CopyData>& CopyDataSeen() const { return CopyData_; }
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // Handles this thread's messages until Id has come (bounded).
  ::testing::AssertionResult PumpUntilSeen(UINT Id, const char* What) {
    return WaitUntil([&] { return !SeenOf(Id).empty(); }, What, [] {
      Pump();
      Sleep(10);
    });
  }

 private:
  static LRESULT Procedure(HWND Window, UINT Id, WPARAM W, LPARAM L) {
    auto* self = reinterpret_cast<AppWindowStandIn*>(GetWindowLongPtrA(Window, GWLP_USERDATA));
    if (self && Id >= WM_USER) {
      self->Seen_.push_back({Id, W, L});
      return 0;
    }
    if (self && Id == WM_COPYDATA) {
      const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(L);
      const auto* bytes = static_cast<const uint8_t*>(record->lpData);
      self->CopyData_.push_back({W, record->dwData, std::vector<uint8_t>(bytes, bytes + record->cbData)});
      return TRUE;
    }
    return DefWindowProcA(Window, Id, W, L);
  }
  HWND Window_ = nullptr;
  std::vector<Message> Seen_;
  std::vector<CopyData> CopyData_;
};

}  // namespace test
