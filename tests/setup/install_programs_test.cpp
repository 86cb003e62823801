// The install programs' command lines and texts, as their entries run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_arguments.h"
#include "diag_setup.h"
#include "machine_environment.h"
#include "run_installer.h"
#include "setup_fixtures.h"

namespace {

// Runs the installer programs' entries in-process and compares their exit codes and whole texts
// with the expected ones. Uninstaller puts the program's path in front of the options, calls
// RunInstaller with a text buffer and returns code and text together as an Outcome, so a missing
// banner or an extra line fails a test. The command-line splitter is tested on its own, and the
// diagnostic setup through RunDiagSetup, which fills an output string and a flag for the key wait.
constexpr char kProgram[] = "C:\\Program Files\\Common Files\\Korvane Shared\\9.0\\DLLShared\\ZEVUninW.exe";
constexpr char kBanner[] = "ZEV Driver Component Installer/Uninstaller\nbuild 9.10.78a\n";

struct Outcome {
  int Code;
  std::string Text;
};

// The program's path takes the first place, as it does in a split command line. The buffer starts
// zeroed, so a run that writes nothing gives an empty Text.
Outcome Uninstaller(std::vector<std::string> Options) {
  Options.insert(Options.begin(), kProgram);
  char text[kInstallerTextSize + 1] = {};
  const int code = RunInstaller(Options, text, sizeof text);
  return {code, text};
}

TEST(UninstallerCommandLine, SplitsAsTheProgramsRulesSay) {
  // Each row fixes a rule: runs of blanks separate, quotes group and are dropped, a doubled quote
  // is a literal one, a line break ends an argument even inside an open quote, and tab and
  // carriage return separate as a space does.
  struct Case {
    const char* Line;
    std::vector<std::string> Arguments;
  } cases[] = {
      {"prog -I  /q", {"prog", "-I", "/q"}},
      {"prog \"-D:C:\\Program Files\\X\" -I", {"prog", "-D:C:\\Program Files\\X", "-I"}},
      {"prog a\"\"b", {"prog", "a\"b"}},
      {"prog \"open\nnext", {"prog", "open", "next"}},
      {"prog\t-U\r-Q", {"prog", "-U", "-Q"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Arguments, SplitArguments(c.Line, kArgumentLimit)) << c.Line;
  std::string many = "prog";
  // With prog this makes 41 words, so the check holds only while kArgumentLimit is no larger than
  // that.
  for (int i = 0; i < 40; ++i) many += " -Q";
  EXPECT_EQ(kArgumentLimit, SplitArguments(many, kArgumentLimit).size());
}

TEST(Uninstaller, RefusesWhatItDoesNotKnow) {
  test::StartMachine();
  // Joined letters such as -IU are refused, and -Q silences the banner but not the error. A folder
  // that does not exist counts as a bad argument, not as a failed load.
  struct Case {
    std::vector<std::string> Options;
    int Code;
    std::string Text;
  } cases[] = {
      {{"-I", "-U"}, kInstallerExitFailed, std::string(kBanner) + "ERROR:  invalid argument specified\n"},
      {{"-X"}, kInstallerExitFailed, std::string(kBanner) + "ERROR:  invalid argument specified\n"},
      {{"-Q", "-IU"}, kInstallerExitFailed, "ERROR:  invalid argument specified\n"},
      {{"-D:C:\\No Such Folder", "-I"}, kInstallerExitFailed, std::string(kBanner) + "ERROR:  invalid argument specified\n"},
      {{"/h"}, 0,
       std::string(kBanner) + "valid arguments:\n -D:<path> = path to zevinst.dll\n -H = show this help information\n"
                              " -I = install\n -Q = don't show output\n -U = uninstall\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = Uninstaller(c.Options);
    EXPECT_EQ(c.Code, o.Code) << c.Options[0];
    EXPECT_EQ(c.Text, o.Text) << c.Options[0];
  }
}

TEST(Uninstaller, QuietInstallOverTheInstalledSystemShowsNothing) {
  test::StartMachine();
  const Outcome o = Uninstaller({"-Q", "-I"});
  EXPECT_EQ(0, o.Code);
  EXPECT_EQ("", o.Text) << "nothing to show: no message box";
  // The same request without -Q has something to say, so the empty text above comes from -Q.
  const Outcome plain = Uninstaller({"-I"});
  EXPECT_EQ(std::string(kBanner) + "ZEV is already installed\n", plain.Text);
}

TEST(Uninstaller, InstallsOnlyFromTheFolderItIsGiven) {
  // This folder exists, so the option is accepted and the run fails later, at loading the DLL. The
  // = after -D is taken like a colon.
  test::DriveCTestFolder empty("UninstallerEmptyFolder");
  const Outcome o = Uninstaller({"-D=" + empty.Dos, "-I"});
  EXPECT_EQ(kInstallerExitFailed, o.Code);
  EXPECT_EQ(std::string(kBanner) + "ERROR:  cannot load zevinst.dll\n", o.Text);
}

TEST(Uninstaller, UninstallWithNoInstallerAnywhereSaysItIsUninstalled) {
  test::StartMachine();
  const std::filesystem::path installer = test::HostOf(
      "C:\\Program Files\\Common Files\\Korvane Shared\\9.0\\DLLShared\\ZEVInstW.dll");
  const std::filesystem::path aside = installer.string() + ".aside";
  std::filesystem::rename(installer, aside);
  const Outcome o = Uninstaller({"-U"});
  // Put back before the checks, because later tests need the installer in its place.
  std::filesystem::rename(aside, installer);
  EXPECT_EQ(0, o.Code);
  EXPECT_EQ(std::string(kBanner) + "ZEV is already uninstalled\n", o.Text);
}

TEST(DiagSetup, ArgumentsAndTheKeyWait) {
  const char* fromPrompt[] = {"PROMPT=$P$G", nullptr};
  const char* doubleClicked[] = {"PATH=C:\\WINDOWS", nullptr};
  const std::string help =
      "Valid arguments\n   -? or -H        Show this information\n   -Q              Don't show banner\n"
      "   -U              Uninstall\n";
  std::string out;
  // Starts true, so the first call must clear it for its check to pass.
  bool wait = true;
  EXPECT_EQ(kDiagSetupFailed, RunDiagSetup({"ZEVDiagSetup", "-X"}, fromPrompt, &out, &wait));
  EXPECT_EQ("ZEV Diagnostic Installer\nBuild 9.10.16a\nERROR: Invalid argument specified\n" + help, out);
  EXPECT_FALSE(wait) << "no wait after an argument error";
  // Cleared so that the next comparison sees the text of one run only.
  out.clear();
  EXPECT_EQ(0, RunDiagSetup({"ZEVDiagSetup", "-Q", "/?"}, doubleClicked, &out, &wait));
  EXPECT_EQ(help, out);
  EXPECT_FALSE(wait);
  out.clear();
  EXPECT_EQ(kDiagSetupFailed, RunDiagSetup({"ZEVDiagSetup", "-QU"}, doubleClicked, &out, &wait));
}

}  // namespace
