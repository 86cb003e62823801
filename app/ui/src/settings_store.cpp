// The settings store: the user's settings in the registry and their mirror in the window.
#include <disc/app_strings.h>

#include "ui/main_dlg.h"
#include "ui/start_state.h"

void CMainDlg::WriteSetting(const char* Name, DWORD Value) {
  if (m_settings) m_settings->SetDWORD(kSettingsSubKey, Name, Value);
}

bool CMainDlg::ReadSetting(const char* Name, DWORD* Value) {
  if (!m_settings) return false;
  HKEY key = nullptr;
  const std::string path = std::string(kSettingsBase) + kSettingsSubKey;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, data = 0, size = sizeof data;
  const LONG result = RegQueryValueExA(key, Name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return false;
  *Value = data;
  return true;
}

void CMainDlg::GetRegValues() {}
void CMainDlg::ReadDefaults() {}
void CMainDlg::UpdateReg() { GetRegValues(); }
void CMainDlg::SavePosition() {}
void CMainDlg::GetNextVolName(char* Name, size_t Size) {
  if (Size) Name[0] = '\0';
}
void CMainDlg::OnSettings() {}
LRESULT CMainDlg::OnRefreshReg(WPARAM, LPARAM) { return 0; }
void CMainDlg::ResetChoiceSettings(bool) {}
