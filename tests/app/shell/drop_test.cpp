// Right-drag drops onto the system's drives as the shell hands them to the extension: the drop
// is captured (the shell is left a temporary folder to copy in place of the names) and handed to
// the application's window, at once for a blank disc and by the copy hook otherwise.
#include <disc/shell_drop_data.h>
#include <gtest/gtest.h>
#include <shell32/file_operation.h>
#include <shell32/item_lists.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/shell32/machine_files.h"
#include "extension_machine.h"
#include "machine_operator.h"

namespace {

using test::Exists;

// The memory volume M: holds a volume the system recognises; E: a blank disc.
constexpr char kMounted[] = "M:\\";
constexpr char kBlank[] = "E:\\";
constexpr char kDropFolder[] = "C:\\~KRVTMP";
constexpr char kShelf[] = "M:\\shelf";

// The shell's data object for the dropped items: its list may be given a new one, as the
// extension does when it captures the drop.
class DroppedItems final : public com::DataObjectBase {
 public:
  DroppedItems(const std::vector<std::string>& Names, bool Wide) : List_(test::MakeDrop(Names, Wide)) {}
  ~DroppedItems() override { GlobalFree(List_); }
  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override {
    if (Format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
    *Medium = {TYMED_HGLOBAL, com::CopyGlobalBlock(List_), nullptr};
    return S_OK;
  }
  HRESULT QueryGetData(FORMATETC* Format) override { return Format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC; }
  HRESULT SetData(FORMATETC* Format, STGMEDIUM* Medium, BOOL Release) override {
    if (Format->cfFormat != CF_HDROP || Medium->tymed != TYMED_HGLOBAL || !Release) return E_INVALIDARG;
    GlobalFree(List_);
    List_ = Medium->hGlobal;
    return S_OK;
  }
  // The names the list holds now, and whether they are UTF-16.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const auto drop = static_cast<HDROP>(List_);
    for (UINT i = 0, count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0); i < count; ++i) {
      char name[MAX_PATH] = "";
      DragQueryFileA(drop, i, name, sizeof name);
      names.push_back(name);
    }
    return names;
  }
  bool Wide() const {
    const auto* header = static_cast<const DROPFILES*>(GlobalLock(List_));
    const bool wide = header && header->fWide;
    GlobalUnlock(List_);
    return wide;
  }

 private:
  HGLOBAL List_;
};

class RightDragDrop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, test::InstalledExtension()); }
  // What a test may leave: the temporary folders, the drive's folder and the clipboard's list.
  void TearDown() override {
    for (const char* folder : {"C:\\~KRVTMP", "C:\\~KRVT", kShelf}) RemoveDirectoryA(folder);
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }
  // Items dropped onto Folder with the right button: a new handler's answer.
  static HRESULT Drop(DroppedItems* Items, const std::string& Folder) {
    IShellExtInit* init = test::NewHandler<IShellExtInit>(IID_IShellExtInit);
    if (!init) return E_UNEXPECTED;
    LPITEMIDLIST target = ILCreateFromPathA(Folder.c_str());
    const HRESULT told = init->Initialize(target, Items, nullptr);
    // The handler that captured a drop declines whatever else it is told.
    if (told == E_FAIL) EXPECT_EQ(E_FAIL, init->Initialize(target, Items, nullptr));
    ILFree(target);
    init->Release();
    return told;
  }
  // The shell about to copy or move Source to Destination: a new copy hook's answer.
  static UINT Copy(UINT Operation, const std::string& Source, const std::string& Destination) {
    ICopyHookA* hook = test::NewHandler<ICopyHookA>(IID_IShellCopyHookA);
    if (!hook) return 0;
    const UINT answer = hook->CopyCallback(nullptr, Operation, 0, Source.c_str(), FILE_ATTRIBUTE_DIRECTORY,
                                           Destination.c_str(), 0);
    hook->Release();
    return answer;
  }
};

TEST_F(RightDragDrop, ADropOntoARecognisedVolumeIsHandedOverWhenTheShellCopiesItsFolder) {
  const struct {
    std::vector<std::string> Names;
    const char* Folder;  // the temporary folder, cut to the list's measure
    UINT Operation;
  } rows[] = {
      {{"C:\\DropSource\\a.txt", "C:\\DropSource\\sub"}, kDropFolder, FO_COPY},
      {{"C:\\a.txt"}, "C:\\~KRVT", FO_MOVE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Folder);
    test::AppWindowStandIn app;
    DroppedItems items(row.Names, true);
    EXPECT_EQ(E_FAIL, Drop(&items, kMounted));
    EXPECT_EQ(std::vector<std::string>{row.Folder}, items.Names());
    EXPECT_TRUE(items.Wide());
    EXPECT_TRUE(Exists(row.Folder));
    EXPECT_TRUE(app.CopyDataSeen().empty()) << "the copy hook hands it over";

    // Whatever the user keeps on the clipboard stays there.
    ASSERT_TRUE(OpenClipboard(app.Get()));
    EmptyClipboard();
    SetClipboardData(CF_HDROP, test::MakeDrop({"C:\\kept.txt"}));
    CloseClipboard();

    const std::string destination = std::string(kMounted) + (row.Folder + 3);
    std::string source = row.Folder;
    for (char& c : source) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(UINT(IDNO), Copy(row.Operation, source, destination)) << "names compared without regard to case";
    ASSERT_EQ(1u, app.CopyDataSeen().size());
    const auto& sent = app.CopyDataSeen()[0];
    EXPECT_EQ(row.Operation, sent.W);
    EXPECT_EQ(disc::kShellDropMarker, sent.Mark);
    EXPECT_EQ(test::DropBlockFor(row.Names, kMounted, row.Operation), sent.Bytes);
    EXPECT_EQ(row.Names.size() == 1 ? 295u : 324u, sent.Bytes.size());
    EXPECT_FALSE(Exists(row.Folder)) << "the temporary folder goes";
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
  }
}

// A blank disc's drop goes to the application when it is captured; the shell's later copy of
// the temporary folder is cancelled without a second hand-off.
TEST_F(RightDragDrop, ABlankDiscsDropIsHandedOverAtOnceAndOnlyOnce) {
  test::AppWindowStandIn app;
  const std::vector<std::string> names = {"C:\\DropSource\\a.txt"};
  DroppedItems items(names, true);
  EXPECT_EQ(E_FAIL, Drop(&items, kBlank));
  ASSERT_EQ(1u, app.CopyDataSeen().size());
  EXPECT_EQ(0u, app.CopyDataSeen()[0].W);
  EXPECT_EQ(test::DropBlockFor(names, kBlank, 0), app.CopyDataSeen()[0].Bytes);
  EXPECT_EQ(UINT(IDNO), Copy(FO_COPY, kDropFolder, "E:\\~KRVTMP"));
  EXPECT_EQ(1u, app.CopyDataSeen().size());
  EXPECT_FALSE(Exists(kDropFolder));
}

// The temporary folder dropped onto another folder of the drive gives the pending drop that
// target; nothing else of it changes.
TEST_F(RightDragDrop, TheTemporaryFolderDroppedAgainRetargetsThePendingDrop) {
  test::AppWindowStandIn app;
  const std::vector<std::string> names = {"C:\\DropSource\\a.txt", "C:\\DropSource\\b.txt"};
  DroppedItems items(names, true);
  ASSERT_EQ(E_FAIL, Drop(&items, kMounted));
  ASSERT_TRUE(RemoveDirectoryA(kDropFolder));
  const std::string target = kShelf;
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  DroppedItems again({kDropFolder}, true);
  EXPECT_EQ(E_FAIL, Drop(&again, target));
  EXPECT_TRUE(Exists(kDropFolder)) << "made again for the shell to copy";
  EXPECT_EQ(UINT(IDNO), Copy(FO_COPY, kDropFolder, target + "\\~KRVTMP"));
  ASSERT_EQ(1u, app.CopyDataSeen().size());
  EXPECT_EQ(test::DropBlockFor(names, target, FO_COPY), app.CopyDataSeen()[0].Bytes);
}

// Drops the shell performs itself: the list and the disc stay as they were, nothing is sent.
TEST_F(RightDragDrop, DropsTheShellCopiesItselfAreLeftAlone) {
  const struct {
    const char* What;
    std::vector<std::string> Names;
    bool Wide;
    std::string Folder;
    bool App;
    HRESULT Told;
  } rows[] = {
      {"within one drive", {"M:\\x"}, true, "M:\\", true, E_FAIL},
      {"a list too short for the folder", {"C:\\"}, true, kMounted, true, S_OK},
      {"8-bit names", {"C:\\DropSource\\a.txt"}, false, kMounted, true, S_OK},
      {"without the application", {"C:\\DropSource\\a.txt"}, true, kMounted, false, S_OK},
      {"onto the machine's own disk", {"M:\\x"}, true, "C:\\", true, E_FAIL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    std::unique_ptr<test::AppWindowStandIn> app(row.App ? new test::AppWindowStandIn : nullptr);
    DroppedItems items(row.Names, row.Wide);
    EXPECT_EQ(row.Told, Drop(&items, row.Folder));
    EXPECT_EQ(row.Names, items.Names());
    EXPECT_FALSE(Exists(kDropFolder));
    if (app) EXPECT_TRUE(app->CopyDataSeen().empty());
  }
}

// Only the temporary folder of a capture, copied or moved onto a drive the system serves, is
// taken from the shell.
TEST_F(RightDragDrop, TheCopyHookLetsEverythingElseGoOn) {
  test::AppWindowStandIn app;
  DroppedItems items({"C:\\DropSource\\a.txt"}, true);
  ASSERT_EQ(E_FAIL, Drop(&items, kMounted));
  const struct {
    UINT Operation;
    const char* Source;
    const char* Destination;
  } rows[] = {
      {FO_DELETE, kDropFolder, nullptr},
      {FO_RENAME, kDropFolder, "C:\\other"},
      {FO_COPY, "C:\\DropSource", "M:\\DropSource"},
      {FO_COPY, kDropFolder, "C:\\WINDOWS\\~KRVTMP"},
  };
  for (const auto& row : rows) {
    ICopyHookA* hook = test::NewHandler<ICopyHookA>(IID_IShellCopyHookA);
    ASSERT_NE(nullptr, hook);
    EXPECT_EQ(UINT(IDYES), hook->CopyCallback(nullptr, row.Operation, 0, row.Source, 0, row.Destination, 0))
        << row.Operation << " " << row.Source;
    hook->Release();
  }
  EXPECT_TRUE(app.CopyDataSeen().empty());
  EXPECT_TRUE(Exists(kDropFolder));
}

}  // namespace
