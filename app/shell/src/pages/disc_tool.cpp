// Starting the disc tool from the tools page: by its full path beside the library, quoted, with
// the drive as its argument; the user may look for it when it is not there.
#include <mfc/file_dialog.h>

#include <cstdio>
#include <string>

#include "../shell_state.h"
#include "../tovshell_app.h"
#include "page_ids.h"
#include "page_values.h"
#include "property_pages.h"

namespace tovshell {
namespace {

// The root folder of the drive the host program runs from ("C:\").
std::string HostRoot() {
  char path[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  const std::string host(path, length < sizeof path ? length : 0);
  const size_t slash = host.find('\\');
  return slash == std::string::npos ? host : host.substr(0, slash + 1);
}

}  // namespace

bool RunDiscTool(int Drive, const std::string& Program) {
  const std::string argument = " /D" + std::to_string(Drive);
  std::string path = CTovShellApp::GetExtensionFolder() + Program;
  for (;;) {
    if (StartProgram(path, argument)) return true;
    const std::string question = HostRoot() + Program;
    if (MessageBoxA(nullptr, question.c_str(), State().AppTitle.c_str(),
                    MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND) != IDYES) {
      MessageBoxA(nullptr, FormatText(kStringToolMissing, Program.c_str()).c_str(), State().AppTitle.c_str(),
                  MB_ICONINFORMATION);
      return false;
    }
    const size_t slash = path.find_last_of('\\');
    CFileDialog locate(TRUE, "EXE", path.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), OFN_HIDEREADONLY,
                       "Programs|*.EXE|All Files (*.*)|*.*||");
    if (locate.DoModal() != IDOK) return false;
    path = static_cast<LPCSTR>(locate.GetPathName());
  }
}

}  // namespace tovshell
