// The About box: the maker's notice, the product, and the version the installation recorded.
#include <algorithm>
#include <cstring>
#include <string>

#include "ui/disc_info_dialogs.h"

namespace {

constexpr char kVersionKey[] = "SOFTWARE\\Brimlet\\Tovanel\\CurrentVersion\\All";
constexpr char kNotice[] = "Copyright (C) Korvane. All rights reserved.";
constexpr char kProduct[] = "Korvane Tovanel ";
constexpr size_t kValueChars = 24;

// A string value of the key cut to 24 characters; empty when it cannot be read.
std::string ValueOf(HKEY Key, const char* Name) {
  DWORD size = 0;
  if (RegQueryValueExA(Key, Name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) return std::string();
  std::string text(size, '\0');
  if (RegQueryValueExA(Key, Name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return std::string();
  text.resize(std::min<size_t>(strnlen(text.c_str(), text.size()), kValueChars));
  return text;
}

}  // namespace

void CAboutBoxDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, 1076, m_notice);
  DDX_Text(pDX, 1002, m_version);
  DDX_Text(pDX, 1075, m_product);
}

void CAboutBoxDlg::Show() {
  m_notice = kNotice;
  m_product = kProduct;
  m_version = "";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    const std::string version = ValueOf(key, "BuildVersion") + "." + ValueOf(key, "BuildLang") + "." +
                                ValueOf(key, "BuildOEM") + " (" + ValueOf(key, "BuildName") + ")";
    m_version = version.c_str();
    RegCloseKey(key);
  }
  DoModal();
}
