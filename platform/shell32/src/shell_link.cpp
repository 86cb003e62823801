// Shell links in this system's own file form, a small INI-like text:
//   [ShellLink]
//   Target=C:\...   Arguments=...   WorkingDirectory=...   Description=...
//   IconFile=...   IconIndex=0   ShowCmd=1   Hotkey=0
// Values never hold a line break (refused when set), so a saved link always reads back.
#include "shell32/shell_link.h"

#include <com/com_api.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "item_list_text.h"
#include "server_objects.h"

namespace shell {
namespace {

constexpr char kSection[] = "[ShellLink]";
// The value limit holds both when a value is set and when a file is loaded; the file limit is
// checked on loading.
constexpr size_t kLongestValue = 1024, kLongestFile = 16 * 1024;

// A value too long for the buffer is cut and still gives S_OK: "hello" into a Size of 4 becomes
// "hel" and the closing zero.
HRESULT CopyOut(const std::string& Value, LPSTR Buffer, int Size) {
  if (!Buffer || Size <= 0) return E_INVALIDARG;
  const size_t copied = Value.size() < static_cast<size_t>(Size) ? Value.size() : static_cast<size_t>(Size) - 1;
  std::memcpy(Buffer, Value.data(), copied);
  Buffer[copied] = '\0';
  return S_OK;
}

// A line break inside a value would split it into two lines on the next Load. An equals sign is
// harmless, as Load cuts each line at its first one. Null is refused, while an empty string is
// accepted and clears the value.
bool Acceptable(LPCSTR Value) {
  return Value && std::strlen(Value) <= kLongestValue && !std::strpbrk(Value, "\r\n");
}

// A link held as a map of text values under the key names of its file. The IShellLinkA setters go
// through Set, which checks the value and marks the link dirty, and the getters turn the text back
// into numbers or copy it out. Load replaces the whole map and Save writes it out, so a new
// property needs only a key with its getter and setter.
class ShellLink final : public IShellLinkA, public IPersistFile, public ServerObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IPersistFile) || IsEqualGUID(riid, IID_IPersist))
      return GiveInterface(static_cast<IPersistFile*>(this), true, ppv);
    // Both bases carry an IUnknown of their own. IUnknown is answered from the IShellLinkA side
    // each time, because COM callers compare that pointer to tell whether two interfaces belong to
    // one object.
    return GiveInterface(static_cast<IShellLinkA*>(this),
                         IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IShellLinkA), ppv);
  }
  ULONG AddRef() override { return Referenced(); }
  ULONG Release() override { return Released(); }

  // IShellLinkA
  HRESULT GetPath(LPSTR pszFile, int cch, WIN32_FIND_DATAA* pfd, DWORD) override {
    if (pfd) *pfd = WIN32_FIND_DATAA{};
    const HRESULT hr = CopyOut(Value("Target"), pszFile, cch);
    // A link without a target gives an empty string and S_FALSE, but a bad buffer is reported
    // first.
    return SUCCEEDED(hr) && Value("Target").empty() ? S_FALSE : hr;
  }
  HRESULT GetIDList(LPITEMIDLIST* ppidl) override {
    if (!ppidl) return E_INVALIDARG;
    *ppidl = Value("Target").empty() ? nullptr : NewItemList('P', Value("Target"));
    return *ppidl ? S_OK : S_FALSE;
  }
  HRESULT SetIDList(LPCITEMIDLIST pidl) override {
    char path[MAX_PATH];
    return SHGetPathFromIDListA(pidl, path) ? SetPath(path) : E_INVALIDARG;
  }
  HRESULT GetDescription(LPSTR pszName, int cch) override { return CopyOut(Value("Description"), pszName, cch); }
  HRESULT SetDescription(LPCSTR pszName) override { return Set("Description", pszName); }
  HRESULT GetWorkingDirectory(LPSTR pszDir, int cch) override { return CopyOut(Value("WorkingDirectory"), pszDir, cch); }
  HRESULT SetWorkingDirectory(LPCSTR pszDir) override { return Set("WorkingDirectory", pszDir); }
  HRESULT GetArguments(LPSTR pszArgs, int cch) override { return CopyOut(Value("Arguments"), pszArgs, cch); }
  HRESULT SetArguments(LPCSTR pszArgs) override { return Set("Arguments", pszArgs); }
  HRESULT GetHotkey(WORD* pwHotkey) override {
    if (!pwHotkey) return E_INVALIDARG;
    *pwHotkey = static_cast<WORD>(std::strtoul(Value("Hotkey").c_str(), nullptr, 10));
    return S_OK;
  }
  HRESULT SetHotkey(WORD wHotkey) override { return Set("Hotkey", std::to_string(wHotkey).c_str()); }
  // Without the test for empty, atoi would turn an unset value into 0, which hides the window; 1
  // shows it normally.
  HRESULT GetShowCmd(int* piShowCmd) override {
    if (!piShowCmd) return E_INVALIDARG;
    *piShowCmd = Value("ShowCmd").empty() ? 1 : std::atoi(Value("ShowCmd").c_str());
    return S_OK;
  }
  HRESULT SetShowCmd(int iShowCmd) override { return Set("ShowCmd", std::to_string(iShowCmd).c_str()); }
  HRESULT GetIconLocation(LPSTR pszIconPath, int cch, int* piIcon) override {
    if (!piIcon) return E_INVALIDARG;
    *piIcon = std::atoi(Value("IconIndex").c_str());
    return CopyOut(Value("IconFile"), pszIconPath, cch);
  }
  HRESULT SetIconLocation(LPCSTR pszIconPath, int iIcon) override {
    // The path goes first because it can be refused; the old index then stays with the old path.
    const HRESULT hr = Set("IconFile", pszIconPath);
    return FAILED(hr) ? hr : Set("IconIndex", std::to_string(iIcon).c_str());
  }
  HRESULT SetRelativePath(LPCSTR, DWORD) override { return S_OK; }
  HRESULT Resolve(HWND, DWORD) override { return S_OK; }
  HRESULT SetPath(LPCSTR pszFile) override { return Set("Target", pszFile); }

  // IPersistFile
  HRESULT GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_ShellLink;
    return S_OK;
  }
  // S_FALSE means unchanged and is a success code, so callers must compare with S_OK and not use
  // SUCCEEDED.
  HRESULT IsDirty() override { return Dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(LPCOLESTR pszFileName, DWORD) override;
  HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) override;
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* ppszFileName) override;

 private:
  // A key that was never set reads the same as one set to an empty string.
  std::string Value(const char* Key) const {
    const auto found = Values_.find(Key);
    return found == Values_.end() ? std::string() : found->second;
  }
  HRESULT Set(const char* Key, LPCSTR NewValue) {
    if (!Acceptable(NewValue)) return E_INVALIDARG;
    Values_[Key] = NewValue;
    Dirty_ = true;
    return S_OK;
  }

  // Keys unknown to this class are kept by Load and written again by Save, in the map's sorted
  // order.
  std::map<std::string, std::string> Values_;
  std::string File_;  // the file remembered by the last Load or Save
  bool Dirty_ = false;
};

// Every failure returns before the members are assigned, so a link that cannot be loaded keeps its
// former values, file name and dirty mark.
HRESULT ShellLink::Load(LPCOLESTR pszFileName, DWORD) {
  const std::string path = Narrowed(pszFileName);
  if (path.empty()) return E_INVALIDARG;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  // The one byte beyond the limit reveals a file that is too long: read then comes to 16385 and
  // the file is refused.
  std::string text(kLongestFile + 1, '\0');
  DWORD read = 0;
  const BOOL ok = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  text.resize(read);
  if (!ok || read > kLongestFile || text.compare(0, sizeof kSection - 1, kSection) != 0) return E_FAIL;
  std::map<std::string, std::string> values;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    // The heading has no equals sign and is passed over here, as is a line whose value is too
    // long. "Arguments=/x=1" gives the key "Arguments" and the value "/x=1". Of two lines with the
    // same key the later one wins.
    if (equals != std::string::npos && line.size() - equals - 1 <= kLongestValue)
      values[line.substr(0, equals)] = line.substr(equals + 1);
    at = end + 1;
  }
  Values_ = std::move(values);
  File_ = path;
  Dirty_ = false;
  return S_OK;
}

HRESULT ShellLink::Save(LPCOLESTR pszFileName, BOOL fRemember) {
  // A null name saves to the remembered file, and fails when there is none.
  const std::string path = pszFileName ? Narrowed(pszFileName) : File_;
  if (path.empty()) return E_INVALIDARG;
  std::string text = std::string(kSection) + "\r\n";
  for (const auto& [key, value] : Values_) text += key + "=" + value + "\r\n";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // Fetched before CloseHandle, which may change the last error. A short write can leave it at
  // zero, and ERROR_GEN_FAILURE then keeps the result a failure.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok || written != text.size()) return HRESULT_FROM_WIN32(error ? error : ERROR_GEN_FAILURE);
  // Saving under another name without fRemember only writes a copy: the link keeps its own file
  // and stays dirty if it was.
  if (fRemember || !pszFileName) {
    File_ = path;
    Dirty_ = false;
  }
  return S_OK;
}

// The caller owns the returned text and frees it with CoTaskMemFree. Even with no file remembered
// it gets an allocated empty string, with S_FALSE.
HRESULT ShellLink::GetCurFile(LPOLESTR* ppszFileName) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc((File_.size() + 1) * sizeof(OLECHAR)));
  if (!*ppszFileName) return E_OUTOFMEMORY;
  for (size_t i = 0; i <= File_.size(); ++i) (*ppszFileName)[i] = static_cast<unsigned char>(File_.c_str()[i]);
  return File_.empty() ? S_FALSE : S_OK;
}

}  // namespace

// The cast picks one of the two IUnknown bases, the same one QueryInterface answers with.
IUnknown* NewShellLink() { return static_cast<IShellLinkA*>(new ShellLink); }

}  // namespace shell
