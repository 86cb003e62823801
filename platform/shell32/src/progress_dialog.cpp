// The progress dialog's state, kept for the window that will show it; what it would show is
// recorded as it changes ("Progress ..." lines of the shell's record).
#include "shell32/progress_dialog.h"

#include <mutex>
#include <string>

#include "server_objects.h"
#include "shell_record.h"

namespace shell {
namespace {

class ProgressDialog final : public IProgressDialog, public ServerObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return GiveInterface(this, IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IProgressDialog), ppv);
  }
  ULONG AddRef() override { return Referenced(); }
  ULONG Release() override { return Released(); }

  HRESULT StartProgressDialog(HWND, IUnknown*, DWORD, LPCVOID) override {
    std::lock_guard<std::mutex> hold(Lock_);
    if (Started_) return E_UNEXPECTED;
    Started_ = true;
    Record("Progress start " + Title_);
    return S_OK;
  }
  HRESULT StopProgressDialog() override {
    std::lock_guard<std::mutex> hold(Lock_);
    if (!Started_) return E_UNEXPECTED;
    Started_ = false;
    Record("Progress stop");
    return S_OK;
  }
  HRESULT SetTitle(LPCWSTR pwzTitle) override {
    std::lock_guard<std::mutex> hold(Lock_);
    Title_ = Narrowed(pwzTitle);
    return S_OK;
  }
  HRESULT SetAnimation(HINSTANCE, UINT) override { return S_OK; }
  // Nobody can press Cancel on a dialog that is not drawn.
  BOOL HasUserCancelled() override { return FALSE; }
  HRESULT SetProgress(DWORD dwCompleted, DWORD dwTotal) override { return SetProgress64(dwCompleted, dwTotal); }
  HRESULT SetProgress64(ULONGLONG ullCompleted, ULONGLONG ullTotal) override {
    std::lock_guard<std::mutex> hold(Lock_);
    Total_ = ullTotal;
    Completed_ = ullCompleted > ullTotal ? ullTotal : ullCompleted;
    return S_OK;
  }
  HRESULT SetLine(DWORD dwLineNum, LPCWSTR pwzString, BOOL, LPCVOID) override {
    if (dwLineNum < 1 || dwLineNum > 3) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(Lock_);
    Lines_[dwLineNum - 1] = Narrowed(pwzString);
    Record("Progress line " + std::to_string(dwLineNum) + " " + Lines_[dwLineNum - 1]);
    return S_OK;
  }
  HRESULT SetCancelMsg(LPCWSTR, LPCVOID) override { return S_OK; }
  HRESULT Timer(DWORD, LPCVOID) override { return S_OK; }

 private:
  std::mutex Lock_;
  bool Started_ = false;  // guarded by Lock_, as are the fields below
  std::string Title_, Lines_[3];
  ULONGLONG Completed_ = 0, Total_ = 0;
};

}  // namespace

IUnknown* NewProgressDialog() { return static_cast<IProgressDialog*>(new ProgressDialog); }

}  // namespace shell
