// The resource compiler's reading of scripts: every fault a script can have gets an error that
// names its file and line; the files a script depends on; the compiler as the build runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "compiled_script.h"
#include "script_error.h"
#include "temp_folder.h"

namespace {

// Writes the files of a case into a folder of its own and compiles the first one; the error's
// text, or "" when the script compiled.
struct ScriptFiles {
  // Error texts and dependencies carry this path in full, so the expected values are built from
  // it.
  testtools::TempFolder Folder;
  // Binary mode keeps the bytes as given, including the invalid UTF-8 of one case. The stream is a
  // temporary, closed at the end of the statement, so the file is complete before a compile reads
  // it.
  void Write(const std::string& Name, const std::string& Text) {
    std::ofstream(Folder.Path + "/" + Name, std::ios::binary) << Text;
  }
  // Only a ScriptError becomes a result; another exception goes through and fails the test. Out is
  // assigned only on success and keeps its old value when the script is refused.
  std::string Compile(const std::string& Name, rc::CompiledScript* Out = nullptr) {
    try {
      // The image folder is handed over as a place to search, so a script can name skin.png or
      // busy.png without having it beside it.
      rc::CompiledScript compiled = rc::CompileScript(Folder.Path + "/" + Name, {RESOURCE_IMAGE_FOLDER});
      if (Out) *Out = std::move(compiled);
      return "";
    } catch (const rc::ScriptError& e) {
      return e.what();
    }
  }
};

// One faulty script with the error it must give. Name also becomes part of the test's name, so it
// has to be unique and made of letters, digits or underscores.
struct BadScript {
  const char* Name;
  const char* Script;  // bad.rc
  const char* Header;  // ids.h, when the case has one
  // This is ids.h where the fault lies in the header, even though bad.rc is the file being
  // compiled.
  const char* File;    // the file and line the error names
  int Line;
  // Only a part of the message, searched for anywhere in the error.
  const char* Message;
};

const BadScript kBadScripts[] = {
    {"UnknownKind", "100 WIDGET\nBEGIN\nEND\n", nullptr, "bad.rc", 1, "unknown kind of resource 'WIDGET'"},
    {"StringNotClosed", "STRINGTABLE\nBEGIN\n  1 \"abc\nEND\n", nullptr, "bad.rc", 3, "string not closed"},
    {"UnknownEscape", "STRINGTABLE\nBEGIN\n  1 \"a\\qb\"\nEND\n", nullptr, "bad.rc", 3, "unknown escape \\q"},
    {"NotUtf8", "STRINGTABLE\nBEGIN\n  1 \"caf\xe9\"\nEND\n", nullptr, "bad.rc", 3, "not UTF-8"},
    {"CommentNotClosed", "100 MENU /* a comment\nBEGIN\n", nullptr, "bad.rc", 1, "comment not closed"},
    {"UndefinedStyle", "100 DIALOGEX 0, 0, 10, 10\nSTYLE WS_CHILD | WS_NOSUCH\nBEGIN\nEND\n", nullptr, "bad.rc", 2,
     "'WS_NOSUCH' is not defined"},
    {"NotOutsideStyles", "1 MENU\nBEGIN\n  MENUITEM \"a\", NOT 1\nEND\n", nullptr, "bad.rc", 3, "NOT is only for styles"},
    {"EndMissing", "100 MENU\nBEGIN\n  MENUITEM \"a\", 1\n", nullptr, "bad.rc", 3, "END missing"},
    {"EmptyMenu", "100 MENU\nBEGIN\nEND\n", nullptr, "bad.rc", 1, "without items"},
    {"ResourceNumberZero", "0 MENU\nBEGIN\n  MENUITEM \"a\", 1\nEND\n", nullptr, "bad.rc", 1, "from 1 to 65535"},
    {"ResourceTwice", "1 MENU\nBEGIN\n  MENUITEM \"a\", 1\nEND\n1 MENU\nBEGIN\n  MENUITEM \"b\", 2\nEND\n", nullptr,
     "bad.rc", 5, "defined twice"},
    {"StringTwice", "STRINGTABLE\nBEGIN\n  7 \"a\"\nEND\nSTRINGTABLE\nBEGIN\n  7 \"b\"\nEND\n", nullptr, "bad.rc", 7,
     "string 7 is defined twice"},
    {"CoordinateOutOfRange", "1 DIALOGEX 0, 0, 40000, 10\nBEGIN\nEND\n", nullptr, "bad.rc", 1, "out of range"},
    {"FontStyleWithoutFont", "1 DIALOGEX 0, 0, 10, 10\nSTYLE DS_SETFONT\nBEGIN\nEND\n", nullptr, "bad.rc", 1,
     "no FONT statement"},
    {"UnknownControl", "1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  SLIDER \"x\", 2, 0, 0, 1, 1\nEND\n", nullptr, "bad.rc", 3,
     "expected a control statement"},
    {"ControlRectangleShort", "1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", 2, 0, 0, 1\nEND\n", nullptr, "bad.rc",
     4, "expected ','"},
    {"UnsupportedDirective", "#ifdef SAMPLE\n", nullptr, "bad.rc", 1, "unsupported directive #ifdef"},
    {"BadNumberInHeader", "#include \"ids.h\"\n", "#define IDD_ONE 1\n#define IDD_TWO 0x1G\n", "ids.h", 2,
     "'0x1G' is not a number"},
    {"DefinedTwice", "#include \"ids.h\"\n#define IDD_ONE 2\n", "#define IDD_ONE 1\n", "bad.rc", 2,
     "'IDD_ONE' is defined again (first at"},
    {"IncludeMissing", "#include \"nothere.h\"\n", nullptr, "bad.rc", 1, "cannot read the included file"},
    {"IncludeLoop", "#include \"bad.rc\"\n", nullptr, "bad.rc", 1, "nested too deep"},
    {"DefinitionLoop", "#define IDM_A IDM_B\n#define IDM_B IDM_A\nIDM_A MENU\nBEGIN\n  MENUITEM \"a\", 1\nEND\n",
     nullptr, "bad.rc", 3, "defined through itself"},
    {"ImageMissing", "1 BITMAP \"missing.png\"\n", nullptr, "bad.rc", 1, "'missing.png' not found"},
    {"ImageNotPng", "1 ICON \"fake.png\"\n", nullptr, "bad.rc", 1, "'fake.png' is not a PNG image"},
    {"AnimationFramesUneven", "1 ANIMATION \"busy.png\", 4, 100\n", nullptr, "bad.rc", 1,
     "not a whole number of 4 frames"},
    {"AcceleratorKeyTooLong", "1 ACCELERATORS\nBEGIN\n  \"ab\", 1\nEND\n", nullptr, "bad.rc", 3, "one character"},
    {"AcceleratorNumberWithoutVirtkey", "1 ACCELERATORS\nBEGIN\n  VK_F1, 1\nEND\n", nullptr, "bad.rc", 3,
     "needs VIRTKEY"},
    {"AcceleratorShiftOnAscii", "1 ACCELERATORS\nBEGIN\n  \"a\", 1, SHIFT\nEND\n", nullptr, "bad.rc", 3,
     "SHIFT and CONTROL are for VIRTKEY"},
    {"VersionNumbersDisagree",
     "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904b0\"\n  BEGIN\n"
     "   VALUE \"FileVersion\", \"1.2.3.5\"\n  END\n END\nEND\n",
     nullptr, "bad.rc", 2, "differ from the FileVersion text"},
    {"VersionOtherLanguage",
     "1 VERSIONINFO\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040704b0\"\n  BEGIN\n  END\n END\nEND\n",
     nullptr, "bad.rc", 5, "only the U.S. English UTF-16 block"},
    {"VersionTwice", "1 VERSIONINFO\nBEGIN\nEND\n1 VERSIONINFO\nBEGIN\nEND\n", nullptr, "bad.rc", 4,
     "a second VERSIONINFO"},
};

// Adds nothing to the parameter; it exists so that the cases can be instantiated under one suite
// name.
class BadScripts : public testing::TestWithParam<BadScript> {};

TEST_P(BadScripts, FailWithTheFileAndLineOfTheFault) {
  const BadScript& c = GetParam();
  ScriptFiles files;
  files.Write("bad.rc", c.Script);
  if (c.Header) files.Write("ids.h", c.Header);
  // Written for every case, though only ImageNotPng uses it: the file must exist, so that the
  // error is about its content and not about a missing file.
  files.Write("fake.png", "this is text, not an image\n");
  const std::string error = files.Compile("bad.rc");
  // An empty text means that the script compiled, so the checks below would have nothing to look
  // at.
  ASSERT_FALSE(error.empty()) << "the script compiled";
  const std::string place = files.Folder.Path + "/" + c.File + "(" + std::to_string(c.Line) + "): error: ";
  // Position 0 means that the error begins with the place, for example "<folder>/bad.rc(3): error:
  // ", so file and line are checked exactly while the message may have more around it.
  EXPECT_EQ(0u, error.find(place)) << error;
  EXPECT_NE(std::string::npos, error.find(c.Message)) << error;
}

// Without the name function the cases would be numbered, and a failure would not say which script
// it was.
INSTANTIATE_TEST_SUITE_P(ResourceScript, BadScripts, testing::ValuesIn(kBadScripts),
                         [](const testing::TestParamInfo<BadScript>& Info) { return std::string(Info.param.Name); });

TEST(ResourceScript, DependsOnItsHeadersAndImages) {
  ScriptFiles files;
  files.Write("ids.h", "#define IDB_SKIN 167\n");
  files.Write("good.rc", "#include \"ids.h\"\nIDB_SKIN BITMAP \"skin.png\"\n");
  rc::CompiledScript compiled;
  // Comparing with "" instead of testing for emptiness prints the compiler's error when the script
  // is refused.
  ASSERT_EQ("", files.Compile("good.rc", &compiled));
  // The order counts, as whole vectors are compared: the script, then its header, then the image.
  // The image is listed under the folder it was found in, not under the script's.
  const std::vector<std::string> expected = {files.Folder.Path + "/good.rc", files.Folder.Path + "/ids.h",
                                             std::string(RESOURCE_IMAGE_FOLDER) + "/skin.png"};
  EXPECT_EQ(expected, compiled.Dependencies);
}

// The build runs the compiler as a program: a bad script fails the build step with the error on
// its standard error; a good one gives the source and the dependency file.
TEST(ResourceCompiler, AsTheBuildRunsIt) {
  ScriptFiles files;
  files.Write("bad.rc", "1 MENU\nBEGIN\n  MENUITEM \"a\" 1\nEND\n");
  files.Write("good.rc", "STRINGTABLE\nBEGIN\n  1 \"one\"\nEND\n");
  // Runs the compiler through the shell and returns its exit code, or -1 when the shell itself did
  // not exit normally. A compiler that hangs is ended by timeout, whose exit code differs from
  // both expected values.
  auto run = [&](const std::string& Script, std::string* Errors) {
    const std::string out = files.Folder.Path + "/out.cpp";
    const std::string command = std::string("timeout 60 ") + RESOURCE_COMPILER_PATH + " " + files.Folder.Path + "/" +
                                Script + " -o " + out + " -d " + out + ".d 2>" + files.Folder.Path + "/errors.txt";
    const int status = std::system(command.c_str());
    std::ifstream errors(files.Folder.Path + "/errors.txt");
    // Replaces the text of an earlier run; the shell's redirection also starts errors.txt anew
    // each time, so the good run is not judged by the bad one's message.
    Errors->assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string errors;
  EXPECT_EQ(1, run("bad.rc", &errors));
  // Compared whole, so that a second message or other output on standard error fails the test as
  // well.
  EXPECT_EQ(files.Folder.Path + "/bad.rc(3): error: expected ',' after the item's text, found the number 1\n", errors);
  EXPECT_EQ(0, run("good.rc", &errors));
  EXPECT_EQ("", errors);
  // file_size throws when out.cpp does not exist, which fails the test too.
  EXPECT_TRUE(std::filesystem::file_size(files.Folder.Path + "/out.cpp") > 0);
  std::ifstream depfile(files.Folder.Path + "/out.cpp.d");
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string dependencies((std::istreambuf_iterator<char>(depfile)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, dependencies.find(files.Folder.Path + "/good.rc")) << dependencies;
}

}  // namespace
