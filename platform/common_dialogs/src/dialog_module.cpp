/*
 * Keeps what the dialogs share: the template library's handle, loaded once for the process, and an
 * error code for each thread.
 */
#include "dialog_module.h"

#include <cstring>
#include <string>

namespace commdlg {
namespace {

constexpr char kTemplateLibrary[] = "common_dialog_templates.dll";
thread_local DWORD tLastError = 0;

}  // namespace

HINSTANCE TemplateModule() {
  // A failed load is kept as well: the null stays and later calls do not try again.
  static const HINSTANCE module = LoadLibraryA(kTemplateLibrary);
  return module;
}

void SetError(DWORD Error) { tLastError = Error; }

std::string ItemText(HWND Control, UINT LengthMessage, UINT TextMessage, int Index) {
  const LRESULT length = SendMessageA(Control, LengthMessage, Index, 0);
  // List and combo boxes answer a negative length for a bad index, such as the -1 of no selection.
  if (length < 0) return "";
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendMessageA(Control, TextMessage, Index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace commdlg

WINCOMMDLGAPI DWORD CommDlgExtendedError(void) { return commdlg::tLastError; }
