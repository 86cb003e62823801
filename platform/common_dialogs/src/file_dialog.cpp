// The open and save dialogs on the dialog manager: the folder shown, its files under the chosen
// filter, its subfolders and the drives; OK checks the name typed as the flags ask and hands the
// full path back.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common_dialogs/dialog_ids.h"
#include "common_dialogs/file_dialog_api.h"
#include "dialog_module.h"
#include "file_names.h"

namespace commdlg {
namespace {

constexpr char kParentFolder[] = "[..]";
constexpr size_t kMaxListed = 4096;  // names listed in one list at most

// One dialog's state, on RunFileDialog's stack for the length of the modal call. The window holds
// a plain pointer to it, and Ofn stays the caller's. Chosen is empty until Accept takes a name,
// which is how RunFileDialog tells an accepted file from a dialog that merely ended.
struct FileDialog {
  OPENFILENAMEA* Ofn = nullptr;
  bool Save = false;
  std::string Folder;                 // "C:\" or "C:\A\B"
  std::vector<FileFilter> Filters;
  std::vector<std::string> Patterns;  // listed now: the chosen filter's, or a typed wildcard
  std::string Chosen;                 // the full path accepted
  int FilterIndex = -1;               // as it stood when accepted
  bool ReadOnly = false;
};

bool IsFolder(const std::string& Path) {
  const DWORD attributes = GetFileAttributesA(Path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
// True for folders as well as files, so Accept tests IsFolder first.
bool Exists(const std::string& Path) { return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The names in Folder matching Pattern: folders or files, sorted without regard to case.
std::vector<std::string> Listing(const std::string& Folder, const std::string& Pattern, bool Folders) {
  std::vector<std::string> names;
  // Folder must not be empty, as back() is read. A root already ends in a backslash: "C:\" gives
  // "C:\*.TXT", while "C:\A" needs one added to give "C:\A\*.TXT".
  const std::string search = Folder + (Folder.back() == '\\' ? "" : "\\") + Pattern;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(search.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  // The limit counts the names kept for this one pattern; entries of the other kind do not use it
  // up.
  do {
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder == Folders && std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
      names.push_back(found.cFileName);
  } while (names.size() < kMaxListed && FindNextFileA(find, &found));
  FindClose(find);
  return names;
}

void Sort(std::vector<std::string>* Names) {
  std::sort(Names->begin(), Names->end(),
            [](const std::string& A, const std::string& B) { return strcasecmp(A.c_str(), B.c_str()) < 0; });
  // unique drops neighbours alone, so the sort must come first and ignore case in the same way.
  // With the patterns "*.TXT;A*.*", A.TXT is found twice and listed once.
  Names->erase(std::unique(Names->begin(), Names->end(),
                           [](const std::string& A, const std::string& B) { return strcasecmp(A.c_str(), B.c_str()) == 0; }),
               Names->end());
}

// The messages are parameters because list boxes and combo boxes use different ones for the same
// two steps.
void Fill(HWND List, UINT Reset, UINT Add, const std::vector<std::string>& Items) {
  SendMessageA(List, Reset, 0, 0);
  for (const std::string& item : Items) SendMessageA(List, Add, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

// Shows Folder: its files under the patterns, its subfolders, its drive.
void ShowFolder(HWND Dialog, FileDialog* D, const std::string& Folder) {
  // ChooseFilter passes D->Folder itself as Folder; the self-assignment leaves it as it was.
  D->Folder = Folder;
  std::vector<std::string> files;
  for (const std::string& pattern : D->Patterns) {
    std::vector<std::string> some = Listing(Folder, pattern, false);
    files.insert(files.end(), some.begin(), some.end());
  }
  Sort(&files);
  Fill(GetDlgItem(Dialog, lst1), LB_RESETCONTENT, LB_ADDSTRING, files);
  std::vector<std::string> folders = Listing(Folder, "*", true);
  Sort(&folders);
  for (std::string& f : folders) f = "[" + f + "]";
  // "C:\" is three characters long, so a longer path has a parent to go to. The entry goes in
  // after the sort and the bracketing, which keeps it first and stops it being wrapped twice.
  if (Folder.size() > 3) folders.insert(folders.begin(), kParentFolder);
  Fill(GetDlgItem(Dialog, lst2), LB_RESETCONTENT, LB_ADDSTRING, folders);
  SetDlgItemTextA(Dialog, stc1, Folder.c_str());
  // Written in lower case as FillDrives lists the drives. If the drive is not listed, the search
  // answers -1, which clears the selection.
  const char drive[] = {char(std::tolower(uint8_t(Folder[0]))), ':', 0};
  SendDlgItemMessageA(Dialog, cmb2, CB_SETCURSEL,
                      SendDlgItemMessageA(Dialog, cmb2, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(drive)), 0);
}

void FillDrives(HWND Dialog) {
  std::vector<std::string> drives;
  // Bit 0 stands for drive A, so a mask of 0x4 lists "c:".
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) drives.push_back(std::string(1, char('a' + i)) + ":");
  Fill(GetDlgItem(Dialog, cmb2), CB_RESETCONTENT, CB_ADDSTRING, drives);
}

// The folder shown first: the initial one, else the folder of the name given, else the program's.
std::string FirstFolder(const OPENFILENAMEA& Ofn) {
  // Resolving "." against a folder just tidies its text: "C:\WORK\" becomes "C:\WORK", the form
  // the other path code expects.
  if (Ofn.lpstrInitialDir && *Ofn.lpstrInitialDir && IsFolder(Ofn.lpstrInitialDir))
    return ResolvePath(Ofn.lpstrInitialDir, ".");
  // lpstrFile may be read here because RunFileDialog has already refused a null one.
  const std::string given = Ofn.lpstrFile;
  if (!FolderOf(given).empty() && IsFolder(FolderOf(given))) return ResolvePath(FolderOf(given), ".");
  char program[MAX_PATH] = "";
  if (GetModuleFileNameA(nullptr, program, sizeof program) && IsFolder(FolderOf(program)))
    return ResolvePath(FolderOf(program), ".");
  return "C:\\";
}

void ChooseFilter(HWND Dialog, FileDialog* D, int Index) {
  // An index outside the filters, such as the -1 passed when there are none, lists everything
  // through "*.*".
  D->Patterns = Index >= 0 && size_t(Index) < D->Filters.size() ? D->Filters[Index].Patterns : std::vector<std::string>{"*.*"};
  ShowFolder(Dialog, D, D->Folder);
}

// Runs once, from WM_INITDIALOG, and its order matters: the drives must be listed before
// ShowFolder can select one, and D->Folder must be set before ChooseFilter, which shows that
// folder.
void Initialise(HWND Dialog, FileDialog* D) {
  const OPENFILENAMEA& ofn = *D->Ofn;
  SetWindowTextA(Dialog, ofn.lpstrTitle ? ofn.lpstrTitle : D->Save ? "Save As" : "Open");
  if (ofn.Flags & OFN_HIDEREADONLY) ShowWindow(GetDlgItem(Dialog, chx1), SW_HIDE);
  CheckDlgButton(Dialog, chx1, (ofn.Flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED);
  std::vector<std::string> descriptions;
  for (const FileFilter& f : D->Filters) descriptions.push_back(f.Description);
  Fill(GetDlgItem(Dialog, cmb1), CB_RESETCONTENT, CB_ADDSTRING, descriptions);
  // Turns the caller's 1-based number into a list position: 2 gives 1, while 0 or a number past
  // the last filter gives 0, the first.
  const int index = ofn.nFilterIndex > 0 && ofn.nFilterIndex <= D->Filters.size() ? int(ofn.nFilterIndex) - 1 : 0;
  SendDlgItemMessageA(Dialog, cmb1, CB_SETCURSEL, index, 0);
  FillDrives(Dialog);
  D->Folder = FirstFolder(ofn);
  ChooseFilter(Dialog, D, D->Filters.empty() ? -1 : index);
  SetDlgItemTextA(Dialog, edt1, NameOf(ofn.lpstrFile).c_str());
}

// A message box over the dialog, with its title; answers the button.
int Warn(HWND Dialog, const std::string& Text, UINT Type) {
  char title[256] = "";
  GetWindowTextA(Dialog, title, sizeof title);
  return MessageBoxA(Dialog, Text.c_str(), title, Type | MB_ICONWARNING);
}

// The name typed and OK: a filter, a folder to open, or the file chosen when the flags allow it.
void Accept(HWND Dialog, FileDialog* D) {
  char typed[MAX_PATH] = "";
  GetDlgItemTextA(Dialog, edt1, typed, sizeof typed);
  std::string name = typed;
  // For a name of blanks alone the first erase empties the string; the second search then finds
  // nothing, and npos + 1 wraps to 0, which is harmless on an empty string.
  name.erase(0, name.find_first_not_of(' '));
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.empty()) return;
  // Comes before the path checks because a pattern names no file. "SUB\*.LOG" opens SUB with
  // "*.LOG" as its pattern; a bare "*.LOG" stays in the folder shown. The pattern holds until a
  // filter is chosen or another wildcard typed.
  if (HasWildcard(name)) {
    D->Patterns = {NameOf(name)};
    const std::string folder = FolderOf(name);
    ShowFolder(Dialog, D, folder.empty() ? D->Folder : ResolvePath(D->Folder, folder));
    return;
  }
  // Picking from lst2 puts the bracketed text in edt1, so "[A]" must become "A" before it is
  // resolved.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  std::string path = ResolvePath(D->Folder, name);
  // A folder is opened instead of being accepted. The name is cleared so that a second OK does not
  // resolve it again inside the folder just opened.
  if (IsFolder(path)) {
    ShowFolder(Dialog, D, path);
    SetDlgItemTextA(Dialog, edt1, "");
    return;
  }
  // The name as typed wins when it exists: an existing README is taken as it is, and otherwise
  // "TXT" makes it README.TXT. The checks below must see this final path.
  if (!Exists(path)) path = WithDefaultExtension(path, D->Ofn->lpstrDefExt);
  const DWORD flags = D->Ofn->Flags;
  // OFN_FILEMUSTEXIST asks for the folder as well, and testing that first lets the message say
  // which of the two is missing.
  if ((flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsFolder(FolderOf(path))) {
    Warn(Dialog, path + "\nThe folder does not exist.\nCheck the name and try again.", MB_OK);
    return;
  }
  if ((flags & OFN_FILEMUSTEXIST) && !Exists(path)) {
    Warn(Dialog, path + "\nFile not found.\nCheck the file name and try again.", MB_OK);
    return;
  }
  // The conditions are tested in order, so the question appears just for a save that asked for it
  // and a file that exists. An answer other than Yes leaves the dialog open.
  if (D->Save && (flags & OFN_OVERWRITEPROMPT) && Exists(path) &&
      Warn(Dialog, path + " already exists.\nDo you want to replace it?", MB_YESNO) != IDYES)
    return;
  // The controls are read before the dialog ends, since HandBack runs after the window is gone and
  // has this record alone to work from.
  D->Chosen = path;
  D->FilterIndex = int(SendDlgItemMessageA(Dialog, cmb1, CB_GETCURSEL, 0, 0));
  D->ReadOnly = IsDlgButtonChecked(Dialog, chx1) == BST_CHECKED;
  EndDialog(Dialog, IDOK);
}

bool Command(HWND Dialog, FileDialog* D, int Id, int Code, HWND Control) {
  if (Id == IDOK) {
    Accept(Dialog, D);
  } else if (Id == IDCANCEL) {
    EndDialog(Dialog, IDCANCEL);
  } else if (Id == lst1 && Code == LBN_SELCHANGE) {
    const int item = int(SendMessageA(Control, LB_GETCURSEL, 0, 0));
    SetDlgItemTextA(Dialog, edt1, ItemText(Control, LB_GETTEXTLEN, LB_GETTEXT, item).c_str());
  } else if (Id == lst2 && (Code == LBN_SELCHANGE || Code == LBN_DBLCLK)) {
    // A subfolder keeps its brackets in edt1 and Accept strips them; the parent entry becomes
    // "..", which ResolvePath folds away. A double click then goes through Accept like a typed
    // name and OK.
    const std::string item = ItemText(Control, LB_GETTEXTLEN, LB_GETTEXT, int(SendMessageA(Control, LB_GETCURSEL, 0, 0)));
    SetDlgItemTextA(Dialog, edt1, item == kParentFolder ? ".." : item.c_str());
    if (Code == LBN_DBLCLK) Accept(Dialog, D);
  } else if (Id == cmb1 && Code == CBN_SELCHANGE) {
    ChooseFilter(Dialog, D, int(SendMessageA(Control, CB_GETCURSEL, 0, 0)));
  } else if (Id == cmb2 && Code == CBN_SELCHANGE) {
    const std::string drive = ItemText(Control, CB_GETLBTEXTLEN, CB_GETLBTEXT, int(SendMessageA(Control, CB_GETCURSEL, 0, 0)));
    // The root is tested first, so choosing a drive that cannot be read leaves the folder shown
    // unchanged.
    if (drive.size() == 2 && IsFolder(drive + "\\")) ShowFolder(Dialog, D, ResolvePath(drive + "\\", "."));
  } else {
    return false;
  }
  return true;
}

// The accepted path into the caller's record; false (with the error set) when it does not fit.
bool HandBack(OPENFILENAMEA* Ofn, const FileDialog& D) {
  const std::string& path = D.Chosen;
  // The ending 0 counts too: "C:\A\LOG.TXT" is 12 characters and needs 13 bytes. With nMaxFile at
  // 10 the caller gets 13 in the first two bytes, provided the buffer has room for them.
  if (path.size() + 1 > Ofn->nMaxFile) {
    if (Ofn->nMaxFile >= sizeof(WORD)) {
      // The size is held to 0xFFFF because a WORD would otherwise wrap to a small, misleading
      // number.
      const WORD needed = WORD(std::min<size_t>(path.size() + 1, 0xFFFF));
      std::memcpy(Ofn->lpstrFile, &needed, sizeof needed);
    }
    SetError(FNERR_BUFFERTOOSMALL);
    return false;
  }
  std::memcpy(Ofn->lpstrFile, path.c_str(), path.size() + 1);
  // For "C:\A\LOG.TXT" the name starts at 12 - 7 = 5 and the dot is at 8, so the extension starts
  // at 9. In "C:\A.B\LOG" the dot lies before the name and does not count, so the extension offset
  // is the path's length, 10.
  const size_t nameAt = path.size() - NameOf(path).size();
  const size_t dot = path.rfind('.');
  Ofn->nFileOffset = WORD(nameAt);
  Ofn->nFileExtension = WORD(dot != std::string::npos && dot >= nameAt ? dot + 1 : path.size());
  if (Ofn->lpstrFileTitle && Ofn->nMaxFileTitle > 0) {
    const std::string title = NameOf(path);
    // A title too long for its buffer is cut without an error, unlike the path. The test above
    // keeps nMaxFileTitle - 1 from wrapping.
    const size_t n = std::min<size_t>(title.size(), Ofn->nMaxFileTitle - 1);
    std::memcpy(Ofn->lpstrFileTitle, title.data(), n);
    Ofn->lpstrFileTitle[n] = '\0';
  }
  // Without a selected filter the index is -1, and the caller's nFilterIndex is left alone.
  if (D.FilterIndex >= 0) Ofn->nFilterIndex = DWORD(D.FilterIndex) + 1;
  // With the check box hidden the user had no say, so the caller's OFN_READONLY stays as given.
  if (!(Ofn->Flags & OFN_HIDEREADONLY)) Ofn->Flags = (Ofn->Flags & ~DWORD(OFN_READONLY)) | (D.ReadOnly ? OFN_READONLY : 0);
  return true;
}

BOOL RunFileDialog(LPOPENFILENAMEA Ofn, bool Save) {
  // Cleared first, so that a cancelled dialog leaves 0 and not the error of an earlier call.
  SetError(0);
  // Both record sizes are accepted, so code here must not touch pvReserved or the fields after it:
  // the shorter record ends before them.
  if (!Ofn || (Ofn->lStructSize != sizeof(OPENFILENAMEA) && Ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400A)) {
    SetError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  if (!Ofn->lpstrFile || Ofn->nMaxFile == 0) {
    SetError(FNERR_INVALIDFILENAME);
    return FALSE;
  }
  FileDialog d;
  d.Ofn = Ofn;
  d.Save = Save;
  d.Filters = ParseFilter(Ofn->lpstrFilter);
  const INT_PTR result = DialogBoxParamA(TemplateModule(), MAKEINTRESOURCEA(FILEOPENORD), Ofn->hwndOwner,
                                         CommonDialogProcedure<FileDialog, Initialise, Command>,
                                         reinterpret_cast<LPARAM>(&d));
  // -1 means the dialog could not be created, which is different from IDCANCEL and is reported as
  // an error.
  if (result == -1) {
    SetError(CDERR_FINDRESFAILURE);
    return FALSE;
  }
  // Ended without a name accepted (the responder ran out of answers): nothing was chosen.
  return result == IDOK && !d.Chosen.empty() && HandBack(Ofn, d);
}

}  // namespace
}  // namespace commdlg

WINCOMMDLGAPI BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn) { return commdlg::RunFileDialog(lpofn, false); }
WINCOMMDLGAPI BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn) { return commdlg::RunFileDialog(lpofn, true); }
