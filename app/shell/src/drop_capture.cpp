// The handler's initialisation: a drive's context menu or property sheet chooses that drive, and
// a right-drag drop onto a drive the system serves is captured for the application, the shell
// being left a temporary folder to copy in place of the dropped names.
#include <disc/ccilib.h>
#include <disc/shell_drop_data.h>
#include <shell32/drop_files.h>
#include <shell32/item_lists.h>
#include <strings.h>

#include <string>
#include <vector>

#include "drop_handoff.h"
#include "handler.h"
#include "shell_state.h"

namespace tovshell {
namespace {

// Drop lists at most this long are too short to name the temporary folder in full.
constexpr size_t kFullFolderLength = 10;
constexpr size_t kShortestFolder = 4;

// The names a data object holds as a drop list (empty where one cannot be read); false when it
// holds none.
bool DroppedNames(IDataObject* Items, std::vector<std::string>* Names) {
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (FAILED(Items->GetData(&format, &medium))) return false;
  const auto drop = static_cast<HDROP>(medium.hGlobal);
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    char name[MAX_PATH] = "";
    DragQueryFileA(drop, i, name, sizeof name);
    Names->push_back(name);
  }
  ReleaseStgMedium(&medium);
  return true;
}

// The drop's first name is the temporary folder of an earlier capture: it is being dropped onto
// its final target, which the pending block takes.
bool IsSecondStage(const std::vector<std::string>& Names) {
  return !Names.empty() && !State().DropFolder.empty() && strcasecmp(Names[0].c_str(), State().DropFolder.c_str()) == 0;
}

// Builds the block for the drop and gives the shell the temporary folder in its place. The
// answer is the handler's: E_FAIL once the block is pending and the shell's own copy goes to the
// temporary folder (or, within one drive, when the shell copies the drop itself).
HRESULT CaptureDrop(IDataObject* Items, const std::vector<std::string>& Names, const std::string& Target,
                    bool Mounted) {
  if (!BuildDropBlock(Names, Target)) return E_FAIL;
  State().DropPending = true;
  const size_t measure = disc::MeasureDropList(Target, Names);
  if (measure == 0) return E_FAIL;
  std::string folder = TemporaryDropFolder();
  if (measure <= kFullFolderLength) {
    if (measure < kShortestFolder) return S_OK;
    folder.resize(measure);
  }
  State().DropFolder = folder;
  if (!ReplaceDropList(Items, folder)) return S_OK;
  CreateDirectoryA(folder.c_str(), nullptr);
  // A blank or unknown medium: the application takes the drop now; the shell's copy of the
  // temporary folder is then only cancelled.
  if (!Mounted) SendDropBlock(0);
  return E_FAIL;
}

}  // namespace

HRESULT handler::XShellExtInit::Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY) {
  std::vector<std::string> names;
  if (!pdtobj || State().DropPending || !DroppedNames(pdtobj, &names)) return E_FAIL;
  std::string target;
  if (pidlFolder) {
    char folder[MAX_PATH] = "";
    if (!SHGetPathFromIDListA(pidlFolder, folder)) return E_FAIL;
    target = folder;
  } else {
    if (names.size() != 1) return S_OK;
    target = names[0].substr(0, 1) + ":\\";
  }
  const int drive = DriveIndexOf(target.c_str());
  if (drive < 0 || !EnsureApiSession()) return E_FAIL;
  State().CurrentDrive = drive;
  // With the identity the drive's status is read, which only a drive of the system has.
  CciDriveIdentity identity = {};
  CciDriveDetails details = {};
  if (CCI_GetDriveDetails(drive, &identity, &details) != kCciSuccess) return E_FAIL;
  bool mounted = false;
  if (!MediumRecognised(drive, &mounted)) return S_OK;
  if ((MediaFlagsOf(drive) & CCI_MEDIA_READ_ONLY) || !pidlFolder || !State().AppWindow) return S_OK;
  if (IsSecondStage(names)) {
    CreateDirectoryA(State().DropFolder.c_str(), nullptr);
    RetargetDropBlock(target);
    return E_FAIL;
  }
  return CaptureDrop(pdtobj, names, target, mounted);
}

}  // namespace tovshell
