// Finding the maker's other applications and starting them with what was dropped. A program
// comes only from the system's App Paths as an absolute path to a file that exists (or, for a
// web page, as an http or https link); what was dropped reaches it as whole arguments, quoted so
// that no name can split or join them.
#pragma once
#include <string>
#include <vector>

namespace disc {

// The maker's applications FindApplicationPath knows.
enum MakerApplication : int {
  kFabrin = 1,   // disc authoring
  kVidora = 2,   // video discs
  kDupliva = 3,  // disc copy
  kTovanel = 4,  // this application
  kPictalo = 5,  // photos
  kCantrel = 6,  // music discs
};

// The file name of one of the maker's applications; empty for another type.
const char* MakerExecutable(int Type);
// The full path of one of the maker's applications; empty when it is not installed.
std::string FindApplicationPath(int Type);
// The same for an executable's file name (a name with a folder in it finds nothing).
std::string FindApplicationPathEx(const std::string& Executable);

// One argument as a program splits its command line back: quoted when it holds a blank or a
// quote (or is empty), with the backslashes before a quote doubled.
std::string QuotedArgument(const std::string& Argument);
// The arguments quoted and joined by blanks.
std::string JoinArguments(const std::vector<std::string>& Arguments);
// The words of a command line as a program splits it.
std::vector<std::string> SplitArguments(const std::string& Line);

// A command-line template with its placeholders filled: "|p|" the path, "|t|" the target drive's
// root ("M:\"), "|d|" the path's first three characters. The template is split into arguments
// first and each is quoted again afterwards, so the path stays one argument whatever it holds;
// an argument holding "|p|" is always quoted.
std::string ExpandCommandLine(const std::string& Template, const std::string& Path, int TargetDrive);

// Whether a program or page named by the configuration may be started: an absolute path
// ("X:\...") or an http(s) link.
bool IsStartableTarget(const std::string& Target);
// Starts Target (a program, or a page opened with the verb "open") with the arguments, shown
// normally. False when it is refused or does not start; the reason goes to the log.
bool StartApplication(const std::string& Target, const std::vector<std::string>& Arguments);
// The same with a parameter text already formed by JoinArguments or ExpandCommandLine.
bool StartApplicationWithLine(const std::string& Target, const std::string& Parameters);

}  // namespace disc
