// The application's registry, log and error classes in a program of the test machine: what
// RegKey stores and reads back, how the log names, fills and removes its file, and which texts
// an error shows.
#include <disc/error_obj.h>
#include <disc/log_file.h>
#include <disc/reg_key.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine_environment.h"
#include "registry_keys.h"

namespace {

using disc::ErrorObj;
using disc::LogFile;
using disc::RegKey;

// The trailing backslash is needed: key names are joined to this path as they stand, so "Values"
// under it is the same key as kKey.
const std::string kBase = "Software\\ZevTests\\AppDisc\\";
const std::string kKey = kBase + "Values";

// The whole tree goes before each test, not just the Values key, since some tests build keys under
// Tree as well. The tests can therefore take any key they find as their own work.
class RegKeyOnMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    test::RemoveTree(HKEY_CURRENT_USER, "Software\\ZevTests\\AppDisc");
    Reg.SetBasePath(kBase);
  }
  // GoogleTest builds a new fixture for each test, so modes switched here (words, native numbers,
  // precision, text size) do not carry over into the next one.
  RegKey Reg;
};

// The stored form is read with the test's own registry helpers, not with RegKey's getters, so a
// mistake made alike in writing and reading would still show.
TEST_F(RegKeyOnMachine, TypedValuesAreStoredInTheirTextualForms) {
  EXPECT_EQ(0, Reg.SetBool("Values", "Yes", true));
  // KeyCreated speaks of the latest write: true when that write made the key, false again once a
  // second value goes into the existing key.
  EXPECT_TRUE(Reg.KeyCreated()) << "the first write makes the key";
  EXPECT_EQ(0, Reg.SetBool("Values", "No", false));
  EXPECT_FALSE(Reg.KeyCreated());
  // The number lies above 2147483647, so text formatted as a signed number would come out as
  // -294967296.
  EXPECT_EQ(0, Reg.SetDWORD("Values", "Count", 4000000000u));
  EXPECT_EQ(0, Reg.SetDouble("Values", "Ratio", 1.5));
  EXPECT_EQ(0, Reg.SetString("Values", "Label", "Disc 1"));
  // The modes act on later writes only. Yes, No and Ratio are already stored as words and with the
  // default four decimals (1.5000), while Number becomes 1 and Short gets two decimals (2.25).
  Reg.SetBoolAsWords(false);
  Reg.SetPrecision(2);
  EXPECT_EQ(0, Reg.SetBool("Values", "Number", true));
  EXPECT_EQ(0, Reg.SetFloat("Values", "Short", 2.25f));
  Reg.SetNativeDword(true);
  EXPECT_EQ(0, Reg.SetDWORD("Values", "Native", 7));

  const struct {
    const char* Name;
    const char* Text;
  } texts[] = {{"Yes", "TRUE"}, {"No", "FALSE"}, {"Count", "4000000000"}, {"Ratio", "1.5000"},
               {"Label", "Disc 1"}, {"Number", "1"},   {"Short", "2.25"}};
  for (const auto& t : texts) EXPECT_EQ(t.Text, test::StoredText(HKEY_CURRENT_USER, kKey, t.Name)) << t.Name;
  const test::StoredValue native = test::ReadStored(HKEY_CURRENT_USER, kKey, "Native");
  EXPECT_EQ(DWORD(REG_DWORD), native.Type);
  // The number 7 is stored low byte first. The length 4 must be given, because a string built from
  // the literal alone would end at the first zero byte.
  EXPECT_EQ(std::string("\x07\0\0\0", 4), native.Bytes);

  // And each reads back as it went in.
  DWORD count = 0, nativeCount = 0;
  double ratio = 0;
  std::string label;
  bool yes = false;
  // Reading has to use the mode each value was written in. Words come back on for Yes; native mode
  // is still on for Native and is switched off before Count, which is stored as text.
  Reg.SetBoolAsWords(true);
  EXPECT_EQ(0, Reg.GetDWORD("Values", "Native", &nativeCount));
  Reg.SetNativeDword(false);
  EXPECT_EQ(0, Reg.GetDWORD("Values", "Count", &count));
  EXPECT_EQ(0, Reg.GetDouble("Values", "Ratio", &ratio));
  EXPECT_EQ(0, Reg.GetString("Values", "Label", &label));
  EXPECT_EQ(0, Reg.GetBool("Values", "Yes", &yes));
  EXPECT_EQ(7u, nativeCount);
  EXPECT_EQ(4000000000u, count);
  EXPECT_DOUBLE_EQ(1.5, ratio);
  EXPECT_EQ("Disc 1", label);
  EXPECT_TRUE(yes);
}

TEST_F(RegKeyOnMachine, AWriteWithNothingToWriteIsRefused) {
  const DWORD number = 1;
  EXPECT_EQ(disc::kRegNoValueName, Reg.SetString("Values", "", "text"));
  EXPECT_EQ(disc::kRegNoValueName, Reg.LastResult());
  // The pointer is valid here, so only the size of 0 can be the reason; the next call has a size
  // and lacks the data. Each refusal has a code of its own.
  EXPECT_EQ(disc::kRegNoDataSize, Reg.SetBinary("Values", "Empty", &number, 0));
  EXPECT_EQ(disc::kRegNoData, Reg.SetBinary("Values", "Null", nullptr, 4));
  // SetUp removed the tree, so the missing key shows that a refused write stops before the key is
  // made.
  EXPECT_FALSE(test::KeyExists(HKEY_CURRENT_USER, kKey)) << "nothing was written";
}

TEST_F(RegKeyOnMachine, AMissingValueTakesTheDefaultAndWritesItBack) {
  // The caller's variable carries the default in and the result out. With no value stored, 42
  // stays in it and is written back as the text "42".
  DWORD count = 42;
  EXPECT_EQ(0, Reg.GetDWORD("Values", "Count", &count));
  EXPECT_EQ(42u, count);
  // The read returned 0 although nothing was stored, so this flag is what tells a default from a
  // value that was found.
  EXPECT_TRUE(Reg.ValueDefaulted());
  EXPECT_EQ("42", test::StoredText(HKEY_CURRENT_USER, kKey, "Count"));

  // Without write-back the default stays the caller's alone.
  Reg.SetWriteDefault(false);
  std::string name = "fallback";
  EXPECT_NE(0, Reg.GetString("Values", "Name", &name));
  EXPECT_EQ("fallback", name);
  EXPECT_FALSE(test::ReadStored(HKEY_CURRENT_USER, kKey, "Name").Found);

  // A native number that is missing is never written back.
  Reg.SetWriteDefault(true);
  // Write-back is on again at this point, so it is native mode that keeps the value from being
  // stored, not the switch used above.
  Reg.SetNativeDword(true);
  DWORD native = 9;
  EXPECT_NE(0, Reg.GetDWORD("Values", "Native", &native));
  EXPECT_EQ(9u, native);
  EXPECT_FALSE(test::ReadStored(HKEY_CURRENT_USER, kKey, "Native").Found);
}

// As words, "true" in either case and "1" mean true and other text such as "yes" means false,
// without an error. As a number, a value other than zero such as "5" means true.
TEST_F(RegKeyOnMachine, BooleansReadAsWordsOrNumbers) {
  const struct {
    const char* Stored;
    bool Words;
    bool Expect;
  } rows[] = {{"true", true, true}, {"TRUE", true, true}, {"1", true, true},  {"yes", true, false},
              {"0", true, false},   {"5", false, true},   {"0", false, false}};
  for (const auto& row : rows) {
    test::StoreText(HKEY_CURRENT_USER, kKey, "Flag", row.Stored);
    Reg.SetBoolAsWords(row.Words);
    // Starting from the opposite of the expected answer makes a read that leaves the variable
    // untouched fail.
    bool value = !row.Expect;
    EXPECT_EQ(0, Reg.GetBool("Values", "Flag", &value));
    EXPECT_EQ(row.Expect, value) << row.Stored << (row.Words ? " as words" : " as a number");
  }
}

// A value longer than the read buffer is the user's: the read fails, the default is not
// written over it.
TEST_F(RegKeyOnMachine, AValueTooLongToReadIsLeftAsItIs) {
  const std::string longText(200, 'x');
  test::StoreText(HKEY_CURRENT_USER, kKey, "Path", longText);
  std::string path = "default";
  // Write-back is on by default, so the long text survives only because a value that does not fit
  // is treated differently from a missing one.
  EXPECT_EQ(ERROR_MORE_DATA, Reg.GetString("Values", "Path", &path));
  EXPECT_EQ("default", path);
  EXPECT_EQ(longText, test::StoredText(HKEY_CURRENT_USER, kKey, "Path"));
  // The limit can be raised on the same object: 200 characters fit into 300, and the same read now
  // succeeds.
  Reg.SetMaxTextSize(300);
  EXPECT_EQ(0, Reg.GetString("Values", "Path", &path));
  EXPECT_EQ(longText, path);
}

TEST_F(RegKeyOnMachine, EnumerationWalksTheSubkeysInOrder) {
  // The keys are made out of alphabetical order, so the sorted result below cannot come from the
  // order of creation.
  for (const char* name : {"Beta", "Alpha", "Gamma"}) Reg.SetDWORD(std::string("Tree\\") + name, "V", 1);
  std::vector<std::string> seen;
  // EnumSubKeys opens the key and delivers the first name, NextSubKey each further one. The loop
  // ends on any code but 0, so the check after it makes sure that this was the end of the list and
  // not a failure.
  for (LONG r = Reg.EnumSubKeys("Tree"); r == 0; r = Reg.NextSubKey()) seen.push_back(Reg.SubKeyName());
  EXPECT_EQ(DWORD(ERROR_NO_MORE_ITEMS), DWORD(Reg.LastResult()));
  EXPECT_EQ(0, Reg.Close());
  EXPECT_EQ((std::vector<std::string>{"Alpha", "Beta", "Gamma"}), seen);
  EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), DWORD(Reg.NextSubKey())) << "closed";
}

TEST_F(RegKeyOnMachine, DeleteKeyTreeRemovesEveryLevel) {
  // This one write also makes the levels in between, so the tree is three levels deep below Tree
  // and has branches at two of them.
  Reg.SetDWORD("Tree\\A\\A1\\A11", "V", 1);
  Reg.SetDWORD("Tree\\A\\A2", "V", 1);
  Reg.SetDWORD("Tree\\B", "V", 1);
  Reg.SetDWORD("Tree", "V", 1);
  EXPECT_EQ(0, Reg.DeleteKeyTree("Tree"));
  EXPECT_FALSE(test::KeyExists(HKEY_CURRENT_USER, kBase + "Tree"));
  EXPECT_NE(0, Reg.DeleteKeyTree("Tree")) << "gone already";
}

// A child whose own child has a name too long for the enumeration's buffer cannot be emptied, so
// it stays: the delete reports that and ends, rather than finding that child first for ever.
TEST_F(RegKeyOnMachine, DeleteKeyTreeEndsAtAChildThatStays) {
  // A registry key name may have up to 255 characters, so this one can be created although the
  // enumeration cannot read it.
  const std::string longName(200, 'n');
  Reg.SetDWORD("Tree\\Stuck\\" + longName, "V", 1);
  // Zeta sorts after Stuck and is reached second, so its survival shows that the delete did not go
  // on past the failure.
  Reg.SetDWORD("Tree\\Zeta", "V", 1);
  EXPECT_NE(0, Reg.DeleteKeyTree("Tree"));
  EXPECT_TRUE(test::KeyExists(HKEY_CURRENT_USER, kBase + "Tree\\Stuck"));
  EXPECT_TRUE(test::KeyExists(HKEY_CURRENT_USER, kBase + "Tree\\Zeta")) << "stopped at the first failure";
}

TEST_F(RegKeyOnMachine, DeleteValueRemovesOneValue) {
  Reg.SetDWORD("Values", "A", 1);
  Reg.SetDWORD("Values", "B", 2);
  EXPECT_EQ(0, Reg.DeleteValue("Values", "A"));
  EXPECT_FALSE(test::ReadStored(HKEY_CURRENT_USER, kKey, "A").Found);
  EXPECT_EQ("2", test::StoredText(HKEY_CURRENT_USER, kKey, "B"));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), DWORD(Reg.DeleteValue("Values", "A")));
}

// ---- LogFile ----

constexpr char kLogFolder[] = "C:\\AppDiscLogs";

// Turns a path on the machine's drive C: into the host's path to the same file:
// "C:\\AppDiscLogs\\a.log" becomes "/drive_c/AppDiscLogs/a.log" below the machine's folder. The
// first three characters are dropped unread, so the argument must be a full path on C:.
std::string HostPath(const std::string& MachinePath) {
  std::string rest = MachinePath.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return test::TestMachine() + "/drive_c/" + rest;
}

// A file that cannot be opened gives no lines, just as an empty one does, so a test that cares
// about the difference checks for the file itself. The log is closed before it is read here.
std::vector<std::string> LinesOf(const std::string& MachinePath) {
  std::ifstream in(HostPath(MachinePath));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogOnMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    std::filesystem::remove_all(HostPath(kLogFolder));
    CreateDirectoryA(kLogFolder, nullptr);
  }
};

// Flags 0x2 | 0x1 together and 0x4 alone are refused as flags, whereas 0x1 or 0x2 alone with an
// empty path gets as far as the path check.
TEST_F(LogOnMachine, OpenRefusesWhatItCannotOpen) {
  const std::string file = std::string(kLogFolder) + "\\a.log";
  const struct {
    const char* Path;
    DWORD Flags;
    int Expect;
  } rows[] = {
      {"", 0x1, disc::kLogMissingPath},
      {"a.log", 0x2 | 0x1, disc::kLogBadFlags},
      {"x", 0x4, disc::kLogBadFlags},
      {"", 0x2, disc::kLogMissingPath},
      {"x", 0x8, disc::kLogNothingToOpen},
      {"C:\\NoSuchFolder\\a.log", 0x1, disc::kLogOpenFailed},
  };
  for (const auto& row : rows) {
    // Each row has a log of its own, so one refused open cannot influence the next.
    LogFile log;
    EXPECT_EQ(row.Expect, log.Open(row.Path, row.Flags, 0, 10)) << row.Path << " " << row.Flags;
    EXPECT_FALSE(log.IsOpen());
  }
  LogFile log;
  ASSERT_EQ(0, log.Open(file, disc::kLogPathIsFile, 0, 10));
  // The refused second open leaves the first in force, which is why the first Close still succeeds
  // and only the second finds nothing open.
  EXPECT_EQ(disc::kLogAlreadyOpen, log.Open(file, disc::kLogPathIsFile, 0, 10));
  EXPECT_EQ(0, log.Close());
  EXPECT_EQ(disc::kLogNotOpen, log.Close());
  EXPECT_EQ(disc::kLogNotWritten, log.Write("after", 1));
}

TEST_F(LogOnMachine, LinesCarryTheirPrefixesUpToTheMaximumLevel) {
  const std::string file = std::string(kLogFolder) + "\\levels.log";
  LogFile log;
  ASSERT_EQ(0, log.Open(file, disc::kLogPathIsFile,
                        disc::kLogPrefixLineNumber | disc::kLogPrefixLevel | disc::kLogPrefixIndent, 3));
  EXPECT_EQ(0, log.Write("first", 1));
  // A line above the maximum level, like the empty one after it, returns 0 yet is neither written
  // nor numbered: "third" gets number 2. A write while paused takes no number either, but does
  // report that it was not written.
  EXPECT_EQ(0, log.Write("too deep", 4));
  EXPECT_EQ(0, log.Write("", 1));
  EXPECT_EQ(0, LogFile::Log(&log, 3, "third %d", 3));
  EXPECT_EQ(0, log.Pause());
  EXPECT_EQ(disc::kLogNotWritten, log.Write("paused", 1));
  EXPECT_EQ(0, log.Resume());
  EXPECT_EQ(disc::kLogNotPaused, log.Resume());
  EXPECT_EQ(0, log.Write("again", 2));
  log.Close();
  // The number is right-aligned in four columns, and the indent is three spaces a level after the
  // separator's own space: 3 for level 1, 9 for level 3, 6 for level 2.
  EXPECT_EQ((std::vector<std::string>{"   1 - <1> -    first", "   2 - <3> -          third 3",
                                      "   3 - <2> -       again"}),
            LinesOf(file));
}

// The time cannot be known beforehand, so only the shape is matched. Day and milliseconds are
// padded with blanks, and the pattern accepts a blank where a leading digit may be missing.
TEST_F(LogOnMachine, TimeAndElapsedPrefixesHaveTheirShapes) {
  const std::string file = std::string(kLogFolder) + "\\times.log";
  LogFile log;
  ASSERT_EQ(0, log.Open(file, disc::kLogPathIsFile, disc::kLogPrefixTime | disc::kLogPrefixElapsed, 1));
  log.Write("x", 1);
  log.Close();
  const std::vector<std::string> lines = LinesOf(file);
  ASSERT_EQ(1u, lines.size());
  // "Dec 17 06:25:01.  7 - (0.000) - x"
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      lines[0], testing::internal::RE("[A-Z][a-z][a-z] [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[ 0-9][ 0-9][0-9] "
                                      "- \\([0-9]+\\.[0-9][0-9][0-9]\\) - x")))
      << lines[0];
}

TEST_F(LogOnMachine, ATimeNamedLogLiesInTheTemporaryFolder) {
  // Windows looks at TMP first when asked for the temporary folder, so this moves the log into the
  // folder that SetUp has emptied.
  ASSERT_TRUE(SetEnvironmentVariableA("TMP", kLogFolder));
  const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The name the log should have for a given time. wMonth counts from 1, hence the minus 1: day 5
  // of month 3 starts the name with "05-Mar", and the year keeps its last two digits.
  const auto nameAt = [&](const SYSTEMTIME& t) {
    char name[64];
    snprintf(name, sizeof name, "%02u-%s-%02u-%02u-%02u-%02u.log", t.wDay, months[t.wMonth - 1], t.wYear % 100u,
             t.wHour, t.wMinute, t.wSecond);
    return std::string(kLogFolder) + "\\" + name;
  };
  // The name holds the second of opening, and the clock may tick during the call, so the times
  // just before and just after are both accepted.
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  LogFile log;
  ASSERT_EQ(0, log.OpenDefault(disc::kLogInTempFolder | disc::kLogTimeNamed, 0, 1));
  GetLocalTime(&after);
  const std::string path = log.Path();
  EXPECT_TRUE(path == nameAt(before) || path == nameAt(after)) << path;
  log.Write("line", 1);
  log.Close();
  EXPECT_EQ(std::vector<std::string>{"line"}, LinesOf(path));
  // The variable belongs to the whole process, so it is removed again for the tests that follow.
  SetEnvironmentVariableA("TMP", nullptr);
}

TEST_F(LogOnMachine, AnEmptyLogIsRemovedOnlyWhenItWasEmptyAndAsked) {
  const std::string fresh = std::string(kLogFolder) + "\\fresh.log";
  const std::string kept = std::string(kLogFolder) + "\\kept.log";
  const std::string old = std::string(kLogFolder) + "\\old.log";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the log opens it.
  std::ofstream(HostPath(old)) << "earlier\n";
  {
    LogFile log;
    ASSERT_EQ(0, log.Open(fresh, disc::kLogPathIsFile | disc::kLogDeleteIfEmpty, 0, 1));
    // Level 2 is above this log's maximum of 1, so the file stays empty; leaving the block
    // destroys the log, which closes and removes it without a call to Close.
    log.Write("too deep", 2);
  }
  EXPECT_FALSE(std::filesystem::exists(HostPath(fresh))) << "nothing was written";
  LogFile log;
  ASSERT_EQ(0, log.Open(kept, disc::kLogPathIsFile | disc::kLogDeleteIfEmpty, 0, 1));
  log.Write("a line", 1);
  log.Close();
  EXPECT_TRUE(std::filesystem::exists(HostPath(kept)));
  // Nothing is written this time, but the file already has a line: what counts is whether the file
  // is empty, not whether this opening added anything.
  ASSERT_EQ(0, log.Open(old, disc::kLogPathIsFile | disc::kLogDeleteIfEmpty | disc::kLogAppend, 0, 1));
  log.Close();
  EXPECT_EQ(std::vector<std::string>{"earlier"}, LinesOf(old)) << "appended to and kept";
}

// The application's one log is written from every job thread: each line whole, each number once.
TEST_F(LogOnMachine, ThreadsWritingAtOnceKeepEveryLineWhole) {
  const std::string file = std::string(kLogFolder) + "\\threads.log";
  LogFile log;
  ASSERT_EQ(0, log.Open(file, disc::kLogPathIsFile, disc::kLogPrefixLineNumber, 5));
  constexpr int kThreads = 6, kLines = 150;
  std::vector<std::thread> writers;
  // The thread number is captured by value because the loop changes it while the threads run; the
  // log is shared by reference and must outlive the joins below.
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) LogFile::Log(&log, 1, "thread %d line %03d of the job's work", t, i);
    });
  for (std::thread& w : writers) w.join();
  log.Close();
  const std::vector<std::string> lines = LinesOf(file);
  ASSERT_EQ(size_t(kThreads * kLines), lines.size());
  std::set<int> numbers;
  for (const std::string& line : lines) {
    int number = 0, thread = 0, index = 0;
    // A line broken up by another before its third number yields fewer than three conversions. The
    // order of the lines is left open, since the threads may interleave freely.
    ASSERT_EQ(3, sscanf(line.c_str(), "%d - thread %d line %d of the job's work", &number, &thread, &index)) << line;
    numbers.insert(number);
  }
  // The set drops duplicates, so 6 * 150 = 900 different numbers mean that none was given twice.
  EXPECT_EQ(size_t(kThreads * kLines), numbers.size()) << "a line number given twice";
}

// ---- ErrorObj ----

class ErrorsShown : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    GuiResponderReset(TRUE);
  }
  void TearDown() override { GuiResponderReset(FALSE); }
  // The text of the one message box shown since the reset.
  std::string ShownBox() {
    // The first call, without a buffer, only asks for the size; the second fills the string.
    std::string transcript(GuiResponderTranscript(nullptr, 0), '\0');
    GuiResponderTranscript(transcript.data(), static_cast<DWORD>(transcript.size()));
    // Going through c_str ends the text at its terminator, so spare characters in the buffer do
    // not spoil the comparisons.
    return transcript.c_str();
  }
};

TEST_F(ErrorsShown, TheHeadingFollowsTheTypeAndTheMessageTheErrorWord) {
  // The type and the presence of a drive choose the heading, with drive 4 shown as E: and type 6
  // having none. The word chooses the message: 0x2A appears as "code 42", and 0x09000000 falls to
  // M35040. The detail appears only with some words: 0x02110000 shows "sector 7", 0x02100000 drops
  // it.
  const struct {
    int Type;
    int Drive;
    DWORD Word;
    const char* Detail;
    const char* Shown;
  } rows[] = {
      {1, 4, 0x01300000, "", "H35010 E:   M35103"},
      {1, disc::kNoDrive, 0x01300000, "", "H35016   M35103"},
      {0, 3, 0x0000002A, "", "H35014 D:   M35050 code 42"},
      {0, disc::kNoDrive, 0x01700000, "", "H35020   M35100"},
      {6, 4, 0x06000000, "", "   M35350"},
      {1, 4, 0x02110000, "sector 7", "H35010 E:   M35152 sector 7"},
      {1, 4, 0x02100000, "sector 7", "H35010 E:   "},
      {1, 4, 0x02200000, "", "H35010 E:   M35153"},
      {1, 4, 0x03210000, "", "H35010 E:   M35204"},
      {1, 4, 0x03110000, "bad", "H35010 E:   M35202 bad"},
      {1, 4, 0x04000004, "", "H35010 E:   M35254"},
      {1, 4, 0x04000009, "", "H35010 E:   M35250"},
      {1, 4, 0x05100000, "", "H35010 E:   M35301"},
      {1, 4, 0x09000000, "", "H35010 E:   M35040"},
  };
  for (const auto& row : rows) {
    // The reset empties the transcript for each row, so comparing it whole also proves that
    // exactly one box was shown. The answer must be queued before ShowError opens the box.
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
    ErrorObj error(row.Type, row.Drive, nullptr);
    error.SetErrorWord(row.Word);
    error.SetDetail(row.Detail);
    error.ShowError(false, true, true);
    EXPECT_EQ(std::string("messagebox|0|Tovanel|") + row.Shown + "|ok\n", ShownBox()) << std::hex << row.Word;
    EXPECT_EQ(0u, error.ErrorWord()) << "cleared";
  }
}

TEST_F(ErrorsShown, StackEntriesAreCutAtTheirSizeAndSaySo) {
  ErrorObj error(1, 4, nullptr);
  error.AddStackEntry("copy.cpp", 12, "short %s", "text");
  error.AddStackEntry(nullptr, 0, "no source");
  error.AddStackEntry("copy.cpp", 13, "%s", std::string(600, 'z').c_str());
  // Three entries were added but four are there: cutting the third made the object add a notice of
  // its own. The assertion also guards the indexes used below.
  ASSERT_EQ(4u, error.Stack().size());
  EXPECT_EQ("copy.cpp(12): short text", error.Stack()[0]);
  EXPECT_EQ("no source", error.Stack()[1]);
  // The limit covers the source prefix as well as the text, and one character less than the entry
  // size is kept.
  EXPECT_EQ(("copy.cpp(13): " + std::string(600, 'z')).substr(0, disc::kErrorEntrySize - 1), error.Stack()[2]);
  EXPECT_NE(std::string::npos, error.Stack()[3].find("Previous stack entry too long and truncated"));
  EXPECT_EQ(0u, error.Stack()[3].find(".\\ErrorObj("));
}

TEST_F(ErrorsShown, FlushAndIgnoreWriteTheStackToTheLogAndClearIt) {
  const std::string file = "C:\\AppDiscErrors.log";
  // The log is declared before the errors that hold a pointer to it, so it is destroyed after
  // them.
  LogFile log;
  ASSERT_EQ(0, log.Open(file, disc::kLogPathIsFile, 0, 1));
  ErrorObj error(2, 5, &log);
  error.SetErrorWord(0x01100000);
  error.SetDetail(std::string(300, 'd'));
  EXPECT_EQ(disc::kErrorDetailSize - 1, error.Detail().size());
  error.AddStackEntry("job.cpp", 1, "step one");
  // The copy is taken while the stack is still filled. Its flush below writes the same entry
  // again, which shows that clearing the original leaves the copy's stack alone.
  ErrorObj copy = error;
  error.IgnoreError("while closing", true);
  EXPECT_TRUE(error.Stack().empty());
  EXPECT_EQ(0u, error.ErrorWord());
  EXPECT_TRUE(error.Detail().empty());
  copy.Flush();
  copy.Flush();  // an empty stack writes nothing
  log.Close();
  // The first six lines come from IgnoreError, with the error word as eight hexadecimal digits;
  // the last three come from the copy's first flush.
  EXPECT_EQ((std::vector<std::string>{"Ignoring Error: ErrorCode = 01100000", "while closing",
                                      "The following Stack Flush is from IgnoreError", "Start of Error Stack Flush",
                                      "job.cpp(1): step one", "End of Error Stack Flush", "Start of Error Stack Flush",
                                      "job.cpp(1): step one", "End of Error Stack Flush"}),
            LinesOf(file));
}

}  // namespace
