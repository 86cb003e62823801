// A shell extension for the stand-in shell's tests, registered as an installer registers one:
// context-menu items and a property page for drives (the page takes the General page's place),
// drag-drop handling for drives and folders, and a copy hook. It says each call on the standard
// output of the program that loaded it, as lines starting "ext: ".
//
// A drop onto a folder whose name starts "Disc" is taken over: the drop then names an empty
// folder of the extension's instead, whose copy the hook holds back while it hands the real
// names on. Other drops get an item "Test &Link Here".
#include <windows.h>
#include <com/com.h>
#include <com/server_module.h>
#include <shell32/drop_files.h>
#include <shell32/file_operation.h>
#include <shell32/shell_extensions.h>
#include <strings.h>
#include <window_ui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_extension_ids.h"

// Serves one COM class that acts as drop handler, context menu, property page source and copy
// hook. The shell first calls Initialize, which stores the selected names and whether this is a
// drop; the menu and page methods rely on both. A drop that is taken over outlives its object: its
// names are kept in a module variable until the copy hook, which may be called on another object,
// reads them. The exported functions at the end create the class for COM and write or remove the
// registry keys by which the shell finds it.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// {7B3C41D0-5A2E-4F61-8C9D-2E4B6A8F1C01}
constexpr CLSID CLSID_TestShellExtension = {0x7B3C41D0, 0x5A2E, 0x4F61, {0x8C, 0x9D, 0x2E, 0x4B, 0x6A, 0x8F, 0x1C, 0x01}};
// Also the title of the message box and the name of the copy hook keys, so registering and
// unregistering must use the same text.
constexpr char kName[] = "Test Shell Extension";
constexpr char kTakeOverFolder[] = "C:\\~EXTDROP";

// What the extension keeps between its objects, as a real one does: the names of the drop it
// took over.
std::string gTakenOver;

// Flushed at once, because output to a pipe is otherwise held back and a test waiting for the line
// would not see it.
void Say(const std::string& Line) {
  std::fputs(("ext: " + Line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Finds the module by an address inside it, so the library needs no knowledge of its file name.
// The reference count is left alone, so the handle must not be freed.
HMODULE Self() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&gTakenOver), &self);
  return self;
}

// Removes the mnemonic marks, so "&Open" compares equal to "Open".
std::string Stripped(const char* Text) {
  std::string out;
  for (const char* c = Text; *c; ++c)
    if (*c != '&') out += *c;
  return out;
}

// The search starts before the last character, so a trailing backslash does not count: "C:\Disc 1"
// gives "Disc 1", and "C:\" is returned whole.
std::string LastName(const std::string& Path) {
  const size_t slash = Path.find_last_of('\\', Path.size() > 1 ? Path.size() - 2 : 0);
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

INT_PTR PageProcedure(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG: {
      // For a property page LParam is the page's record; its lParam is the first letter of the
      // item, put there by AddPages.
      const auto* record = reinterpret_cast<const PROPSHEETPAGEA*>(LParam);
      Say("page init " + std::string(1, char(record->lParam)));
      SetDlgItemTextA(Page, IDC_TEST_LABEL, "Disc");
      return TRUE;
    }
    case WM_COMMAND:
      // Tells the sheet that the page has changed, so that it lets the user apply.
      if (LOWORD(WParam) == IDC_TEST_LABEL && HIWORD(WParam) == EN_CHANGE)
        SendMessageA(GetParent(Page), PSM_CHANGED, reinterpret_cast<WPARAM>(Page), 0);
      return TRUE;
    case WM_NOTIFY:
      if (reinterpret_cast<const NMHDR*>(LParam)->code == PSN_APPLY) {
        char label[64] = "";
        GetDlgItemTextA(Page, IDC_TEST_LABEL, label, sizeof label);
        Say("apply \"" + std::string(label) + "\"");
        // A dialog procedure passes the answer to a notification through DWLP_MSGRESULT; returning
        // TRUE only says that the answer is there.
        SetWindowLongPtrA(Page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

class Extension final : public IShellExtInit,
                        public IContextMenu,
                        public IShellPropSheetExt,
                        public ICopyHookA,
                        public com::ServerObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Each interface base has an IUnknown of its own, so IUnknown is always answered through the
    // same base: COM compares these pointers to tell whether two interfaces belong to one object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellExtInit)) *ppv = static_cast<IShellExtInit*>(this);
    else if (IsEqualIID(riid, IID_IContextMenu)) *ppv = static_cast<IContextMenu*>(this);
    else if (IsEqualIID(riid, IID_IShellPropSheetExt)) *ppv = static_cast<IShellPropSheetExt*>(this);
    else if (IsEqualIID(riid, IID_IShellCopyHookA)) *ppv = static_cast<ICopyHookA*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return Referenced(); }
  ULONG Release() override { return Released(); }

  // Reads the names from the data object and decides whether to take the drop over. Success means
  // that the object is ready for the menu and page calls. Failure is returned without data, and
  // also after a takeover, since this handler then has no menu item to offer.
  HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY) override {
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (!pdtobj || FAILED(pdtobj->GetData(&format, &medium))) return E_FAIL;
    const auto drop = static_cast<HDROP>(medium.hGlobal);
    std::string names;
    // This index asks for the number of names instead of a name.
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      char name[MAX_PATH] = "";
      DragQueryFileA(drop, i, name, sizeof name);
      Items_.push_back(name);
      names += (i ? "," : "") + std::string(name);
    }
    char folder[MAX_PATH] = "-";
    // In the reported line "-" stands for no folder given and "?" for a folder that has no path.
    if (pidlFolder && !SHGetPathFromIDListA(pidlFolder, folder)) std::strcpy(folder, "?");
    Say(std::string("init folder=") + folder + " items=" + names);
    // A target folder is passed only for a drop; for a context menu or property sheet it is null.
    Dropping_ = pidlFolder != nullptr;
    // A drop that already names the extension's own folder is left alone, or the replacement would
    // itself be taken over. For example, "D:\a.txt" dropped on "C:\Disc 1" is taken, while the
    // same file on "C:\Music" is not.
    const bool takeOver = Dropping_ && LastName(folder).rfind("Disc", 0) == 0 && !Items_.empty() &&
                          strcasecmp(Items_[0].c_str(), kTakeOverFolder) != 0;
    if (!takeOver) {
      ReleaseStgMedium(&medium);
      return S_OK;
    }
    // The drop now names the extension's empty folder alone; the shell's copy of it comes to the hook.
    ReleaseStgMedium(&medium);
    FORMATETC given = format;
    STGMEDIUM replacement = {TYMED_HGLOBAL, nullptr, nullptr};
    std::string wide;
    // A zero after each ASCII byte makes little-endian UTF-16. The 11 characters of the folder
    // give 22 bytes.
    for (const char c : std::string(kTakeOverFolder)) wide += std::string{c, '\0'};
    // Two UTF-16 zeros: one ends the name, the other ends the list.
    wide += std::string(4, '\0');
    replacement.hGlobal = GlobalAlloc(GHND, sizeof(DROPFILES) + wide.size());
    auto* bytes = replacement.hGlobal ? static_cast<BYTE*>(GlobalLock(replacement.hGlobal)) : nullptr;
    if (!bytes) {
      if (replacement.hGlobal) GlobalFree(replacement.hGlobal);
      return E_FAIL;
    }
    // The first field is the offset of the names, right behind the header; the last says that they
    // are UTF-16.
    DROPFILES header = {sizeof(DROPFILES), {0, 0}, FALSE, TRUE};
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(bytes + sizeof header, wide.data(), wide.size());
    GlobalUnlock(replacement.hGlobal);
    // With TRUE the data object owns the memory once it accepts it, so it is freed here only when
    // SetData fails.
    if (FAILED(pdtobj->SetData(&given, &replacement, TRUE))) {
      GlobalFree(replacement.hGlobal);
      return E_FAIL;
    }
    // Done only after the data was accepted, so a refused replacement leaves no folder behind. The
    // shell needs the folder to exist when it copies it.
    CreateDirectoryA(kTakeOverFolder, nullptr);
    gTakenOver = names;
    Say("took over " + names);
    return E_FAIL;
  }

  // The result's code is the number of command ids used, counted from idCmdFirst, so the shell can
  // give the next handler ids that do not collide.
  HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT) override {
    Say("query index=" + std::to_string(indexMenu) + " first=" + std::to_string(idCmdFirst));
    // The drive items need two ids; with less room nothing is inserted and 0 ids are claimed.
    if (idCmdLast < idCmdFirst + 1) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    if (Dropping_) {
      InsertMenuA(hmenu, indexMenu, MF_BYPOSITION | MF_STRING, idCmdFirst, "Test &Link Here");
      return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1);
    }
    // The items go after the shell's "Open", found by its text, as the drive verbs are placed.
    const int count = GetMenuItemCount(hmenu);
    for (int at = 0; at < count; ++at) {
      char text[64] = "";
      GetMenuStringA(hmenu, UINT(at), text, sizeof text, MF_BYPOSITION);
      if (strcasecmp(Stripped(text).c_str(), "Open") != 0) continue;
      InsertMenuA(hmenu, UINT(at + 1), MF_BYPOSITION | MF_STRING, idCmdFirst, "Test &Erase");
      // Offset 1 is used even though the item is grayed, so 2 ids are reported below.
      InsertMenuA(hmenu, UINT(at + 2), MF_BYPOSITION | MF_STRING | MF_GRAYED, idCmdFirst + 1, "Test &Format");
      return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2);
    }
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  }

  HRESULT InvokeCommand(LPCMINVOKECOMMANDINFO pici) override {
    // Commands are known only by their offset from idCmdFirst; a verb given as text is refused
    // before it could be taken for a number.
    if (!pici || !IS_INTRESOURCE(pici->lpVerb)) return E_INVALIDARG;
    const UINT offset = LOWORD(reinterpret_cast<ULONG_PTR>(pici->lpVerb));
    Say("invoke " + std::to_string(offset));
    // Only "Test &Erase" asks a question. The drop item also has offset 0, which is why Dropping_
    // is checked.
    if (offset == 0 && !Dropping_) {
      const std::string question = "Erase the disc in " + (Items_.empty() ? std::string("?") : Items_[0]) + "?";
      Say(MessageBoxA(nullptr, question.c_str(), kName, MB_YESNO) == IDYES ? "erase yes" : "erase no");
    }
    return S_OK;
  }

  HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, LPSTR pszName, UINT cchMax) override {
    // Help exists for the two drive items, offsets 0 and 1, and in ANSI only; other requests are
    // refused.
    if (uType != GCS_HELPTEXTA || Dropping_ || idCmd > 1 || !pszName || cchMax == 0) return E_INVALIDARG;
    std::snprintf(pszName, cchMax, "%s", idCmd == 0 ? "Erases the disc" : "Formats the disc");
    return S_OK;
  }

  // The page goes first, in the General page's place.
  HRESULT AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override {
    PROPSHEETPAGEA record = {};
    record.dwSize = sizeof record;
    record.hInstance = Self();
    record.pszTemplate = MAKEINTRESOURCEA(IDD_TEST_PAGE);
    record.pfnDlgProc = PageProcedure;
    // Hands the drive's letter to the page, 'C' for "C:\", or '?' when there are no names.
    record.lParam = Items_.empty() ? '?' : Items_[0][0];
    HPROPSHEETPAGE page = CreatePropertySheetPageA(&record);
    if (!page) return S_OK;
    // A page that the callback refuses still belongs to the extension and has to be destroyed
    // here.
    if (!pfnAddPage(page, lParam)) {
      DestroyPropertySheetPage(page);
      return S_OK;
    }
    // Relies on the shell passing its own sheet header as lParam, with the callback adding the new
    // page at the end of the header's array.
    auto* header = reinterpret_cast<PROPSHEETHEADERA*>(lParam);
    DestroyPropertySheetPage(header->phpage[0]);
    // The added page moves from the end into slot 0 and the count drops by one: General, Tools,
    // Test becomes Test, Tools. The old first page is destroyed beforehand, as nothing refers to
    // it afterwards.
    header->phpage[0] = header->phpage[header->nPages - 1];
    header->phpage[--header->nPages] = nullptr;
    Say("pages");
    return S_OK;
  }
  HRESULT ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

  // Asked before a folder is copied: IDYES lets the operation go on, IDNO holds back this folder
  // only.
  UINT CopyCallback(HWND, UINT wFunc, UINT, LPCSTR pszSrcFile, DWORD, LPCSTR pszDestFile, DWORD) override {
    Say("hook " + std::to_string(wFunc) + " " + (pszSrcFile ? pszSrcFile : "") + " -> " +
        (pszDestFile ? pszDestFile : ""));
    if (!pszSrcFile || strcasecmp(pszSrcFile, kTakeOverFolder) != 0) return IDYES;
    // The folder is empty and has served its purpose, so it is removed before the copy is
    // declined.
    RemoveDirectoryA(pszSrcFile);
    Say("handed on " + gTakenOver);
    return IDNO;
  }

 private:
  // Filled by Initialize, which adds to the list without clearing it, so an object is meant for
  // one selection.
  std::vector<std::string> Items_;
  bool Dropping_ = false;
};

IUnknown* MakeExtension() { return static_cast<IShellExtInit*>(new Extension); }

com::ObjectFactory gFactories[] = {{CLSID_TestShellExtension, MakeExtension}};

// A null Name writes the key's default value. The size includes the terminating zero, as REG_SZ
// data should. A key that cannot be opened is passed over silently.
void SetText(HKEY Root, const std::string& Key, const char* Name, const std::string& Value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(Root, Key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  RegSetValueExA(key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()), DWORD(Value.size() + 1));
  RegCloseKey(key);
}

// The keys named by the class id, and those (copy hooks) named by the extension's name.
const char* const kByClass[] = {"directory\\shellex\\DragDropHandlers", "drive\\shellex\\DragDropHandlers",
                                "drive\\shellex\\ContextMenuHandlers", "drive\\shellex\\PropertySheetHandlers"};
const char* const kByName[] = {"directory\\shellex\\CopyHookHandlers", "drive\\shellex\\CopyHookHandlers"};

}  // namespace

EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return com::ClassObjectOf(gFactories, rclsid, riid, ppv);
}

// The library may be unloaded only when nothing uses its objects any more.
EXPORT HRESULT DllCanUnloadNow() { return com::ServerUses() == 0 ? S_OK : S_FALSE; }

EXPORT HRESULT DllRegisterServer() {
  const std::string id = com::GuidText(CLSID_TestShellExtension);
  SetText(HKEY_CLASSES_ROOT, "CLSID\\" + id, nullptr, kName);
  if (FAILED(com::RegisterInprocServer(CLSID_TestShellExtension, &gTakenOver))) return E_FAIL;
  // Added after the server's registration, as a further value of its InprocServer32 key.
  SetText(HKEY_CLASSES_ROOT, "CLSID\\" + id + "\\InprocServer32", "ThreadingModel", "Apartment");
  for (const char* key : kByClass) SetText(HKEY_CLASSES_ROOT, std::string(key) + "\\" + id, nullptr, kName);
  // The reverse of the keys above: here the name is the key and the class id its value.
  for (const char* key : kByName) SetText(HKEY_CLASSES_ROOT, std::string(key) + "\\" + kName, nullptr, id);
  return S_OK;
}

EXPORT HRESULT DllUnregisterServer() {
  const std::string id = com::GuidText(CLSID_TestShellExtension);
  // The inner key goes first, as RegDeleteKeyA does not remove a key that still has subkeys.
  // Results are ignored, so unregistering twice also succeeds.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + id + "\\InprocServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + id).c_str());
  for (const char* key : kByClass) RegDeleteKeyA(HKEY_CLASSES_ROOT, (std::string(key) + "\\" + id).c_str());
  for (const char* key : kByName) RegDeleteKeyA(HKEY_CLASSES_ROOT, (std::string(key) + "\\" + kName).c_str());
  return S_OK;
}
