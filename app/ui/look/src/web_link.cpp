/*
 * Turns a configured text into a web link with a full target and a short display text. ReadWebLink
 * fetches the text from the registry and passes it to MakeWebLink, which uses the default link
 * when the text is empty, as it is after a failed read.
 */
#include "ui/web_link.h"

#include <windows.h>


namespace ui {

namespace {

constexpr char kLinksKey[] = "Software\\Korvane\\Tovanel\\WebLinks";
constexpr char kMainWebsite[] = "MainWebsite";
constexpr DWORD kLinkLimit = 260;
// The schemes left out of the display text, written all in lower or all in upper case.
constexpr const char* kSchemes[] = {"http://", "HTTP://", "https://", "HTTPS://"};

}  // namespace

WebLink MakeWebLink(const std::string& Configured) {
  WebLink link;
  link.Target = Configured.empty() ? std::string(kDefaultWebLink) : Configured;
  // A value written as text<target> is reduced to target; with no '<' only the closing '>' goes.
  if (!link.Target.empty() && link.Target.back() == '>') {
    link.Target.pop_back();
    const size_t open = link.Target.rfind('<');
    if (open != std::string::npos) link.Target.erase(0, open + 1);
  }
  std::string display = link.Target;
  for (const char* scheme : kSchemes) {
    if (display.rfind(scheme, 0) == 0) {
      display.erase(0, std::string(scheme).size());
      break;
    }
  }
  // This cut must follow the scheme's removal, or the scheme's own slashes would end the text.
  const size_t slash = display.find('/');
  if (slash != std::string::npos) display.erase(slash);
  link.Display = display;
  return link;
}

WebLink ReadWebLink() {
  char text[kLinkLimit + 1] = "";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLinksKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, size = kLinkLimit;
    if (RegQueryValueExA(key, kMainWebsite, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      text[0] = '\0';
    // Registry strings may be stored without a terminator; the query is limited to 260 bytes,
    // which keeps this last one free.
    text[kLinkLimit] = '\0';
    RegCloseKey(key);
  }
  return MakeWebLink(text);
}

}  // namespace ui
