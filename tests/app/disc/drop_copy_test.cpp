// Dropped files copied onto the disc in the machine's recorder E:, a UDF volume the core
// mounts: the shell copy of a whole drop, and spanning file by file over several discs, with
// the operator swapping the disc when the next one is asked for.
#include <disc/api_session.h>
#include <disc/ccilib.h>
#include <disc/app_strings.h>
#include <disc/copy/copy_files.h>
#include <disc/copy/copy_thread.h>
#include <disc/drop/dropped_file_scan.h>
#include <disc/drop/handle_drop.h>
#include <disc/file_rules.h>
#include <disc/hand_off.h>
#include <disc/drive_status.h>
#include <disc/driver_options.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/span/span_copy.h>
#include <disc/storage_sequences.h>
#include <gtest/gtest.h>
#include <temp_folder.h>
#include <wait_until.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app_machine.h"
#include "disc_jobs_fixture.h"
#include "drop_block.h"
#include "drop_host_stand_in.h"
#include "handoff/hand_off_machine.h"
#include "machine_environment.h"
#include "machine_operator.h"
#include "mkudffs_media.h"
#include "own_format.h"
#include "program_runs.h"
#include "responder_transcript.h"
#include "server_in_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace disc;

constexpr int kE = 4;

// The whole content of a file as the machine's programs see it; empty with Found false when
// it cannot be opened.
std::string ReadAll(const std::string& Path, bool* Found = nullptr) {
  HANDLE file = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (Found) *Found = file != INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[64 * 1024];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

bool ExistsOnMachine(const std::string& Path) { return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }

uint64_t FreeOnE() {
  ULARGE_INTEGER available{}, total{}, free{};
  return GetDiskFreeSpaceExA("E:\\", &available, &total, &free) ? available.QuadPart : 0;
}

void Operator(const std::string& Command) {
  const std::string host = std::string(MACHINE_HOST_PATH) + " --machine " + test::TestMachine();
  EXPECT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, host + " " + Command)) << Command;
}

// A freshly formatted CD-RW put in E:, mounted; small, so that filling it takes little time.
void InsertFormatted(const std::string& Name) {
  test::InsertFormattedDisc(Name);
  ASSERT_NE(0u, FreeOnE()) << "the CD-RW in E: takes files";
}

// The test server's copy hook is registered: it refuses folders named "refuse..." and ends the
// operation at folders named "cancel...".
class DropCopy : public test::ServerInMachine {
 protected:
  void SetUp() override {
    ServerInMachine::SetUp();
    // The drive helpers reach the core through the drive access library's session.
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    Source = fs::path(test::TestMachine()) / "drive_c" / "DropSource";
    fs::remove_all(Source);
    fs::create_directories(Source);
    InsertFormatted("drop-disc-1");
  }
  void TearDown() override {
    Operator("insert E: E.img");
    EXPECT_TRUE(test::RecorderSettles("the machine's own disc back in E:"));
    fs::remove_all(Source);
    test::RemoveApiLibraries();
    ServerInMachine::TearDown();
  }
  // A file of Bytes of varied content under the source folder (Relative as the machine writes
  // it); its content.
  std::string Put(const std::string& Relative, size_t Bytes) {
    std::string content(Bytes, '\0');
    std::mt19937 random(static_cast<unsigned>(Bytes + Relative.size()));
    for (char& c : content) c = static_cast<char>(random());
    std::string host = Relative;
    for (char& c : host)
      if (c == '\\') c = '/';
    const fs::path p = Source / host;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
  }
  static std::string OnC(const std::string& Relative) { return "C:\\DropSource\\" + Relative; }

  fs::path Source;
  VolumeHandleTable Handles;
};

TEST_F(DropCopy, ADroppedFolderAndFileLandOnTheDisc) {
  const std::string tune = Put("album\\inner\\tune.bin", 300000);
  const std::string notes = Put("album\\.notes", 100);
  const std::string single = Put("single.bin", 5000);
  test::Drop drop({OnC("album"), OnC("single.bin")});
  CopyFilesRequest request;
  request.Drive = kE;
  request.Drop = drop.Handle;
  EXPECT_EQ(CopyFilesResult::Copied, CopyFiles(request));
  EXPECT_EQ(tune, ReadAll("E:\\album\\inner\\tune.bin"));
  EXPECT_EQ(notes, ReadAll("E:\\album\\.notes"));
  EXPECT_EQ(single, ReadAll("E:\\single.bin"));
  EXPECT_EQ(0, FileCopyCount().load());
}

TEST_F(DropCopy, AnAbortedCopyIsReportedAsAbortedNeverAsCopied) {
  Put("refuse_me\\a.bin", 100);
  Put("cancel_me\\b.bin", 100);
  const std::string kept = Put("kept\\c.bin", 2000);
  CopyFilesRequest request;
  request.Drive = kE;
  {
    // One folder skipped: the rest is copied, yet the drop was not copied whole.
    test::Drop drop({OnC("refuse_me"), OnC("kept")});
    request.Drop = drop.Handle;
    EXPECT_EQ(CopyFilesResult::Aborted, CopyFiles(request));
    EXPECT_FALSE(ExistsOnMachine("E:\\refuse_me"));
    EXPECT_EQ(kept, ReadAll("E:\\kept\\c.bin"));
  }
  {
    // The operation ended: nothing after the cancelled folder, and what is there is whole.
    test::Drop drop({OnC("cancel_me"), OnC("kept")});
    request.Drop = drop.Handle;
    request.Destination = "E:\\second";
    EXPECT_EQ(CopyFilesResult::Aborted, CopyFiles(request));
    EXPECT_FALSE(ExistsOnMachine("E:\\second\\kept"));
    EXPECT_EQ(kept, ReadAll("E:\\kept\\c.bin"));
  }
}

// The shell's progress dialog as spanning drives it: it keeps its progress and the last line,
// and says the user cancelled once it has been asked CancelAfter times or the progress has
// reached CancelAtKB.
class ProgressStandIn : public IProgressDialog {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT StartProgressDialog(HWND, IUnknown*, DWORD, LPCVOID) override { return S_OK; }
  HRESULT StopProgressDialog() override { return S_OK; }
  HRESULT SetTitle(LPCWSTR Text) override {
    Title = Text;
    return S_OK;
  }
  HRESULT SetAnimation(HINSTANCE, UINT) override { return S_OK; }
  BOOL HasUserCancelled() override { return ++Asked > CancelAfter || Done >= CancelAtKB; }
  HRESULT SetProgress(DWORD Completed, DWORD Total) override {
    Done = Completed;
    Of = Total;
    return S_OK;
  }
  HRESULT SetProgress64(ULONGLONG, ULONGLONG) override { return S_OK; }
  HRESULT SetLine(DWORD Line, LPCWSTR Text, BOOL, LPCVOID) override {
    Lines[Line] = Text;
    return S_OK;
  }
  HRESULT SetCancelMsg(LPCWSTR, LPCVOID) override { return S_OK; }
  HRESULT Timer(DWORD, LPCVOID) override { return S_OK; }

  unsigned CancelAfter = ~0u;
  DWORD CancelAtKB = ~0u;
  unsigned Asked = 0;
  DWORD Done = 0, Of = 0;
  std::u16string Title;
  std::map<DWORD, std::u16string> Lines;
};

// The main window's side of spanning that runs on the copying thread: the overwrite question
// takes the answers queued.
class SpanHostStandIn : public SpanHost {
 public:
  int AskOverwrite(const std::string& Destination, const WIN32_FIND_DATAA&, const WIN32_FIND_DATAA&) override {
    Asked.push_back(Destination);
    if (Answers.empty()) return kKeepExisting;
    const int answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
  }
  void ShowFailure(const std::string& Text) override { Failures.push_back(Text); }

  std::vector<std::string> Asked, Failures;
  std::vector<int> Answers;
};

// The main window's next-disc prompt: each request is answered by Operator's choice, after the
// operator has done what it does at the drive.
class NextDiscPrompt : public SpanPrompt {
 public:
  NextDiscPrompt(test::MainWindowStandIn& Main, std::function<int()> Operator) : Operator_(std::move(Operator)) {
    Main.Handle(WM_USER_DO_MESSAGE, [this](WPARAM, LPARAM Request) {
      auto* request = reinterpret_cast<SpanPromptRequest*>(Request);
      EXPECT_EQ(uint32_t(kE), request->Drive);
      EXPECT_EQ(kSpanPromptAwaitDisc, request->Mode);
      ++Asked;
      EmptyWhenAsked += IsMediaPresent(kE) ? 0 : 1;
      Choice_ = Operator_();
      request->Dialog = this;
      SetEvent(request->DoneEvent);
      return 1;
    });
  }
  int GetChoice() const override { return Choice_; }
  void Dismiss() override { ++Dismissed; }

  int Asked = 0, EmptyWhenAsked = 0, Dismissed = 0;

 private:
  std::function<int()> Operator_;
  int Choice_ = 0;
};

// The next disc as the operator brings it: a new blank CD-RW, which the main window's format
// flow formats (here: the operator swaps in a freshly formatted disc of the same size).
struct NextBlankDisc {
  NextBlankDisc(test::MainWindowStandIn& Main)
      : Prompt(Main, [this] {
          Discs.push_back("drop-disc-" + std::to_string(Discs.size() + 2));
          test::InsertNewDisc("drop-blank", "CD-RW");
          return ::testing::Test::HasFatalFailure() ? kSpanCancel : kSpanContinue;
        }) {
    Formats.Format = [this](int Drive, HANDLE* Done, bool*) {
      InsertFormatted(Discs.back());
      // The format job gives the drive back at its end.
      ReleaseJobSemaphore(&Formats.Jobs(), Drive);
      *Done = CreateEventA(nullptr, TRUE, TRUE, nullptr);
      return !::testing::Test::HasFatalFailure();
    };
  }
  NextDiscPrompt Prompt;
  test::DropHostStandIn Formats;
  std::vector<std::string> Discs;
};

// A span of the drop as the drop thread runs it: the scan's total sets the progress total, and
// the main window hands out Progress (Main, when given, answers the rest).
SpanResult SpanOntoE(const std::vector<std::string>& Names, SpanHost& Host, ProgressStandIn& Progress,
                     const std::string& Destination = "", test::MainWindowStandIn* Main = nullptr,
                     DropHost* Formats = nullptr) {
  test::MainWindowStandIn ownMain;
  test::MainWindowStandIn& main = Main ? *Main : ownMain;
  main.Handle(WM_USER_MAKE_PROGRESS, [&](WPARAM, LPARAM Out) {
    *reinterpret_cast<IProgressDialog**>(Out) = &Progress;
    return 1;
  });
  test::Drop drop(Names);
  ScanRules rules;
  ScanInfo info;
  DropFileList scan;
  EXPECT_TRUE(scan.Scan(drop.Handle, rules, info));
  SpanJob job;
  job.Drive = kE;
  job.Drop = drop.Handle;
  job.Destination = Destination;
  job.TotalKB = info.TotalKB;
  job.Main = main.Get();
  job.Formats = Formats;
  return Span(job, Host);
}

TEST_F(DropCopy, SpanningGoesOnOnTheNextDiscWithEveryFileWholeOnOneDisc) {
  const uint64_t free = FreeOnE();
  ASSERT_GT(free, 3u * 1024 * 1024 / 2);
  // Two files fill two thirds of the disc; the third, half a disc, needs the next one.
  const std::map<std::string, std::string> files = {
      {"set\\a.bin", Put("set\\a.bin", free / 3)},
      {"set\\deep\\b.bin", Put("set\\deep\\b.bin", free / 3)},
      {"c.bin", Put("c.bin", free / 2)},
  };
  SpanHostStandIn host;
  ProgressStandIn progress;
  test::MainWindowStandIn main;
  NextBlankDisc next(main);
  ASSERT_EQ(SpanResult::Done, SpanOntoE({OnC("set"), OnC("c.bin")}, host, progress, "", &main, &next.Formats));
  ASSERT_EQ(1u, next.Discs.size());
  EXPECT_EQ(1, next.Prompt.EmptyWhenAsked) << "the full disc came out before the next was asked for";
  EXPECT_EQ(1, next.Prompt.Dismissed);
  EXPECT_EQ(1, next.Formats.FormatsAsked);
  EXPECT_TRUE(next.Formats.Fixture().DriveGivenBack(kE));
  EXPECT_EQ(Wide(AppString(57372)), progress.Title);
  EXPECT_EQ(Wide(AppStringWith(206, "E")), progress.Lines[1]) << "the line names the drive";
  EXPECT_EQ(1u, main.SeenOf(WM_USER_START_ROTATION).size());
  EXPECT_EQ(1u, main.SeenOf(WM_USER_STOP_ROTATION).size());
  EXPECT_TRUE(host.Failures.empty());
  EXPECT_NEAR(progress.Of, progress.Done, 1.0) << "the progress reached the scan's total";

  // Each file lies whole on exactly one disc, and no disc holds a part of one.
  std::map<std::string, int> whole;
  for (const std::string& disc : {next.Discs[0], std::string("drop-disc-1")}) {
    SCOPED_TRACE(disc);
    if (disc != next.Discs[0]) {
      ASSERT_TRUE(EjectMediaAndWait(kE));
      Operator("insert E: " + disc + ".img");
      ASSERT_TRUE(test::RecorderSettles("the first disc back in E:"));
    }
    for (const auto& [name, content] : files) {
      bool found = false;
      const std::string onDisc = ReadAll("E:\\" + name, &found);
      if (!found) continue;
      EXPECT_EQ(content.size(), onDisc.size()) << name;
      if (onDisc == content) ++whole[name];
    }
  }
  for (const auto& [name, content] : files) EXPECT_EQ(1, whole[name]) << name;
}

TEST_F(DropCopy, AnOverwriteReplacesTheFileOnlyOnceTheNewCopyIsWhole) {
  const std::string old = Put("o\\f.bin", 200000);
  SpanHostStandIn host;
  ProgressStandIn progress;
  ASSERT_EQ(SpanResult::Done, SpanOntoE({OnC("o")}, host, progress));
  ASSERT_EQ(old, ReadAll("E:\\o\\f.bin"));
  const std::string fresh = Put("o\\f.bin", 300000);

  // Kept: asked, and the file on the disc stays.
  ASSERT_EQ(SpanResult::Done, SpanOntoE({OnC("o")}, host, progress));
  ASSERT_EQ(1u, host.Asked.size());
  EXPECT_EQ("E:\\o\\f.bin", host.Asked[0]);
  EXPECT_EQ(old, ReadAll("E:\\o\\f.bin"));

  // The replacing copy cancelled part way: the old file is still there, whole, and nothing
  // of the new one is left.
  host.Answers = {kOverwrite};
  ProgressStandIn cancelling;
  cancelling.CancelAfter = 0;
  EXPECT_EQ(SpanResult::Cancelled, SpanOntoE({OnC("o")}, host, cancelling));
  EXPECT_EQ(2u, host.Asked.size());
  EXPECT_EQ(old, ReadAll("E:\\o\\f.bin"));
  EXPECT_FALSE(ExistsOnMachine("E:\\o\\f.bin.~new"));

  // Overwrite all: replaced, and not asked again for the rest of the span.
  Put("o\\g.bin", 10);
  host.Answers = {kOverwriteAll};
  ProgressStandIn quiet;
  ASSERT_EQ(SpanResult::Done, SpanOntoE({OnC("o")}, host, quiet));
  EXPECT_EQ(fresh, ReadAll("E:\\o\\f.bin"));
  EXPECT_EQ(3u, host.Asked.size());
}

TEST_F(DropCopy, LongNamesAreAskedForUntilTheUserLetsEveryOneBeMade) {
  const std::string base(150, 'L');
  const std::string typed = Put(base + "typed.bin", 1000);
  const std::string first = Put(base + "1.bin", 2000);
  const std::string second = Put(base + "2.bin", 3000);
  const std::vector<std::string> names = {OnC(base + "typed.bin"), OnC(base + "1.bin"), OnC(base + "2.bin")};
  SpanHostStandIn host;
  ProgressStandIn progress;
  test::MainWindowStandIn main;
  std::vector<LRESULT> answers = {kLongNameSkip};
  main.Handle(WM_USER_FIX_LONGNAME, [&](WPARAM, LPARAM Request) {
    const auto* request = reinterpret_cast<const LongNameRequest*>(Request);
    EXPECT_EQ("E:\\long\\", std::string(request->Folder));
    std::strcpy(request->Result, "typed.bin");
    const LRESULT answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });

  // Skipped: the span ends before anything is written.
  EXPECT_EQ(SpanResult::Cancelled, SpanOntoE(names, host, progress, "E:\\long", &main));
  EXPECT_FALSE(ExistsOnMachine("E:\\long\\typed.bin"));

  // The typed name, then made names for every long name from then on, without asking again.
  answers = {kLongNameUse, kLongNameUseForAll};
  ProgressStandIn again;
  ASSERT_EQ(SpanResult::Done, SpanOntoE(names, host, again, "E:\\long", &main));
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(3u, main.SeenOf(WM_USER_FIX_LONGNAME).size());
  EXPECT_EQ(typed, ReadAll("E:\\long\\typed.bin"));
  const std::string made(123, 'L');  // 127 characters with ".bin"
  EXPECT_EQ(first, ReadAll("E:\\long\\" + made + ".bin"));
  EXPECT_EQ(second, ReadAll("E:\\long\\" + made.substr(0, 120) + "(1).bin")) << "numbered beside the first";
}

TEST_F(DropCopy, ACancelledSpanKeepsTheFilesBeforeItWholeAndLeavesNoPart) {
  const std::string first = Put("first.bin", 600 * 1024);
  Put("second.bin", 600 * 1024);
  Put("third.bin", 600 * 1024);
  SpanHostStandIn host;
  ProgressStandIn progress;
  progress.CancelAtKB = 700;  // inside the second file
  EXPECT_EQ(SpanResult::Cancelled,
            SpanOntoE({OnC("first.bin"), OnC("second.bin"), OnC("third.bin")}, host, progress, "E:\\cut"));
  EXPECT_EQ(first, ReadAll("E:\\cut\\first.bin"));
  EXPECT_FALSE(ExistsOnMachine("E:\\cut\\second.bin"));
  EXPECT_FALSE(ExistsOnMachine("E:\\cut\\third.bin"));
  EXPECT_TRUE(host.Failures.empty()) << "a cancel is no failure to show";
}

TEST_F(DropCopy, ACancelledNextDiscLeavesWhatTheFullDiscHolds) {
  const uint64_t free = FreeOnE();
  const std::string first = Put("first.bin", free * 2 / 3);
  Put("second.bin", free / 2);
  SpanHostStandIn host;
  ProgressStandIn progress;
  test::MainWindowStandIn main;
  NextDiscPrompt prompt(main, [] { return kSpanCancel; });
  test::DropHostStandIn formats;
  EXPECT_EQ(SpanResult::Cancelled,
            SpanOntoE({OnC("first.bin"), OnC("second.bin")}, host, progress, "E:\\full", &main, &formats));
  EXPECT_EQ(1, prompt.Asked);
  EXPECT_EQ(1, prompt.EmptyWhenAsked) << "the full disc came out first";
  EXPECT_EQ(1, prompt.Dismissed);
  EXPECT_EQ(0, formats.FormatsAsked);
  EXPECT_TRUE(host.Failures.empty()) << "a cancel is no failure to show";

  Operator("insert E: drop-disc-1.img");
  ASSERT_TRUE(test::RecorderSettles("the full disc back in E:"));
  EXPECT_EQ(first, ReadAll("E:\\full\\first.bin"));
  EXPECT_FALSE(ExistsOnMachine("E:\\full\\second.bin"));
}

// However the prompt is answered, a drive that never holds a blank disc ends the span with an
// error after a bounded number of requests.
TEST_F(DropCopy, ANextDiscThatNeverComesEndsTheSpanWithAnError) {
  Put("big.bin", FreeOnE());  // no room for its allowance
  SpanHostStandIn host;
  ProgressStandIn progress;
  test::MainWindowStandIn main;
  NextDiscPrompt prompt(main, [] { return kSpanContinue; });
  test::DropHostStandIn formats;
  EXPECT_EQ(SpanResult::Cancelled, SpanOntoE({OnC("big.bin")}, host, progress, "", &main, &formats));
  EXPECT_EQ(kNextDiscRounds, prompt.Asked);
  EXPECT_EQ(kNextDiscRounds, prompt.Dismissed);
  EXPECT_EQ(std::vector<std::string>{AppString(57390)}, host.Failures);
  EXPECT_EQ(0, formats.FormatsAsked);
  EXPECT_TRUE(formats.Fixture().DriveGivenBack(kE));
}

// A DVD+RW formatted by this system's format job (a restart the machine carries out at once),
// mounted in E:.
void FormatOwnDisc(test::DropHostStandIn& Main) {
  test::InsertNewDisc("drop-own", "DVD+RW");
  FormatJobRecord job = test::FormatRecordFor(kE, Main.Jobs().Main, "OWNDISC");
  job.Chosen->Type = kFormatRestart;
  job.Chosen->QuickKind = kQuickPlain;
  ASSERT_TRUE(Main.Fixture().TakeDrive(kE));
  HANDLE thread = nullptr;
  ASSERT_TRUE(StartJobThread(FormatJob, &job, job.StartedEvent, &thread));
  CloseHandle(job.StartedEvent);
  EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, "the format to end",
                        [] { test::MainWindowStandIn::PumpFor(std::chrono::milliseconds(10)); },
                        std::chrono::seconds(300)));
  CloseHandle(thread);
  ASSERT_TRUE(WaitUntil([] { return IsDriveMounted(kE, nullptr, nullptr) == 1; }, "the formatted disc to mount",
                        [] { Sleep(100); }, std::chrono::seconds(60)));
}

// Only a volume that carries the application's own mark is closed before a drop; a disc the
// core's format job made carries the core's, so a drop adds to it without closing anything.
TEST_F(DropCopy, ADropOntoADiscThisSystemFormattedAddsToItWithoutAClose) {
  test::DropHostStandIn main;
  ASSERT_NO_FATAL_FAILURE(FormatOwnDisc(main));
  VolumeIdentity id;
  IdentifyRewritableVolume(kE, &id);
  EXPECT_EQ(0u, id.Match);
  EXPECT_EQ(VOLUME_FOREIGN, id.Status);
  const std::string a = Put("a.bin", 3000);
  const size_t blocked = main.Count(WM_USER_DISABLEAUTOPLAYPOPUPS);
  DropOutcome outcome = DropOutcome::Stopped;
  HandleDrop(test::MakeDrop({OnC("a.bin")}), false, kE, "", main, false, &outcome);
  EXPECT_EQ(DropOutcome::Copied, outcome);
  EXPECT_TRUE(a == ReadAll("E:\\a.bin")) << "copied whole";
  EXPECT_EQ(blocked, main.Count(WM_USER_DISABLEAUTOPLAYPOPUPS)) << "no close blocked the popups";
  EXPECT_EQ(1, IsDriveMounted(kE, nullptr, nullptr));
  EXPECT_TRUE(main.Fixture().DriveGivenBack(kE));
}

// Runs a drop thread entry as the main window starts it, handling the window's messages until the
// thread ends (bounded).
::testing::AssertionResult RunDropJob(LPTHREAD_START_ROUTINE Entry, DropJob Job) {
  Job.Started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, Entry, &Job, 0, nullptr);
  if (!thread) return ::testing::AssertionFailure() << "the thread did not start";
  const bool started = WaitForSingleObject(Job.Started, 30000) == WAIT_OBJECT_0;
  bool ended = false;
  for (int i = 0; i < 6000 && !ended; ++i) {
    ended = WaitForSingleObject(thread, 100) == WAIT_OBJECT_0;
    test::MainWindowStandIn::PumpFor(std::chrono::milliseconds(0));
  }
  CloseHandle(thread);
  CloseHandle(Job.Started);
  if (!started) return ::testing::AssertionFailure() << "the start event was not signalled";
  if (!ended) return ::testing::AssertionFailure() << "the thread did not end in 10 minutes";
  return ::testing::AssertionSuccess();
}

TEST_F(DropCopy, ADropThreadCopiesTheDroppedFolderOntoTheMountedDisc) {
  const std::string tune = Put("album\\tune.bin", 200000);
  test::DropHostStandIn main;
  DropJob job;
  job.Drive = kE;
  job.Drop = test::MakeDrop({OnC("album")});  // the thread releases it
  job.Host = &main;
  ASSERT_TRUE(RunDropJob(DropThread, job));
  EXPECT_EQ(tune, ReadAll("E:\\album\\tune.bin"));
  EXPECT_LT(0u, main.Count(WM_USER_START_ROTATION));
  EXPECT_EQ(main.Count(WM_USER_START_ROTATION), main.Count(WM_USER_STOP_ROTATION)) << "started and stopped in pairs";
  EXPECT_TRUE(main.Fixture().DriveGivenBack(kE));
}

// Files put on the clipboard as the shell's copy (effect 5) or cut (effect 2) puts them.
void PutOnClipboard(HWND Owner, const std::vector<std::string>& Names, DWORD Effect) {
  ASSERT_TRUE(OpenClipboard(Owner));
  EmptyClipboard();
  SetClipboardData(CF_HDROP, test::MakeDrop(Names));
  HGLOBAL effect = GlobalAlloc(GMEM_MOVEABLE, sizeof Effect);
  std::memcpy(GlobalLock(effect), &Effect, sizeof Effect);
  GlobalUnlock(effect);
  SetClipboardData(RegisterClipboardFormatA("Preferred DropEffect"), effect);
  CloseClipboard();
}

bool ClipboardHoldsFiles() {
  if (!OpenClipboard(nullptr)) return false;
  const bool held = GetClipboardData(CF_HDROP) != nullptr;
  CloseClipboard();
  return held;
}

TEST_F(DropCopy, APasteCopiesTheClipboardsFilesAndLeavesThemThere) {
  const std::string single = Put("single.bin", 3000);
  test::DropHostStandIn main;
  DropJob job;
  job.Drive = kE;
  job.Host = &main;
  PutOnClipboard(main.Jobs().Main, {OnC("single.bin")}, 5);
  ASSERT_TRUE(RunDropJob(OnPaste, job));
  EXPECT_EQ(single, ReadAll("E:\\single.bin"));
  EXPECT_TRUE(ExistsOnMachine(OnC("single.bin"))) << "copied, not moved";
  EXPECT_TRUE(ClipboardHoldsFiles());

  // Cut files pasted where they already lie: refused, and the clipboard let go.
  GuiResponderReset(FALSE);
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "ok", 0));
  PutOnClipboard(main.Jobs().Main, {"E:\\single.bin"}, 2);
  ASSERT_TRUE(RunDropJob(OnPaste, job));
  EXPECT_NE(std::string::npos, test::ResponderTranscript().find("messagebox|")) << test::ResponderTranscript();
  EXPECT_EQ(single, ReadAll("E:\\single.bin"));
  EXPECT_FALSE(ClipboardHoldsFiles());
  GuiResponderReset(FALSE);
  EXPECT_TRUE(main.Fixture().DriveGivenBack(kE));
}

TEST_F(DropCopy, DataBeyondWhatTheWrittenDiscHasFreeIsCopiedOnlyWhenTheUserSaysSo) {
  const uint64_t free = FreeOnE();
  // Less than the volume's size, more than it has free; each file alone would fit.
  Put("big\\one.bin", free * 6 / 10);
  Put("big\\two.bin", free * 6 / 10);
  test::DropHostStandIn main;
  DriverSwitches before = {};
  ASSERT_EQ(1, GetDriverSwitches(&before));
  // The question names the core's switch that keeps blank discs unmounted when it is on.
  for (const BOOL blankMountOff : {FALSE, TRUE}) {
    SCOPED_TRACE(blankMountOff ? "blank discs not mounted" : "blank discs mounted");
    DriverSwitches switches = before;
    switches.NoBlankMount = blankMountOff;
    ASSERT_EQ(1, SetDriverSwitches(&switches));
    GuiResponderReset(FALSE);
    ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "cancel", 0));
    DropOutcome outcome = DropOutcome::Copied;
    HandleDrop(test::MakeDrop({OnC("big")}), false, kE, "", main, false, &outcome);
    EXPECT_EQ(DropOutcome::Stopped, outcome);
    EXPECT_FALSE(ExistsOnMachine("E:\\big"));
    EXPECT_EQ(0, main.AuthoringOffers);
    const std::string asked = AppStringWith(blankMountOff ? 57462 : 57439, "E") + "|cancel";
    EXPECT_NE(std::string::npos, test::ResponderTranscript().find(asked)) << test::ResponderTranscript();
  }
  SetDriverSwitches(&before);
  GuiResponderReset(FALSE);
}

TEST_F(DropCopy, ABusyDriveEndsTheDropAfterABoundedWait) {
  Put("f.bin", 100);
  test::DropHostStandIn main;
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(main.JobSemaphore(kE), 0));  // another job holds it
  GuiResponderReset(FALSE);
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "ok", 0));
  DropOutcome outcome = DropOutcome::Copied;
  HandleDrop(test::MakeDrop({OnC("f.bin")}), false, kE, "", main, false, &outcome);
  EXPECT_EQ(DropOutcome::Stopped, outcome);
  EXPECT_FALSE(ExistsOnMachine("E:\\f.bin"));
  EXPECT_NE(std::string::npos, test::ResponderTranscript().find("messagebox|")) << "the user is told the drive is busy";
  ReleaseSemaphore(main.JobSemaphore(kE), 1, nullptr);
  GuiResponderReset(FALSE);
}

TEST_F(DropCopy, AFileLargerThanTheDiscIsOfferedToTheAuthoringApplication) {
  Put("huge\\film.bin", FreeOnE() + 1024 * 1024);
  test::DropHostStandIn main;
  test::MakerApps apps;

  // Not installed: its web page is offered (declined here), and nothing is copied.
  GuiResponderReset(FALSE);
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "no", 0));
  DropOutcome outcome = DropOutcome::Copied;
  HandleDrop(test::MakeDrop({OnC("huge")}), false, kE, "", main, false, &outcome);
  EXPECT_EQ(DropOutcome::Stopped, outcome);
  EXPECT_NE(std::string::npos, test::ResponderTranscript().find("messagebox|")) << test::ResponderTranscript();
  EXPECT_EQ(0, main.AuthoringOffers);
  GuiResponderReset(FALSE);

  // Installed and chosen: it is started with the drop's file list.
  const std::string authoring = apps.Install("Fabrin9.exe");
  main.AuthoringAnswer = true;
  HandleDrop(test::MakeDrop({OnC("huge")}), false, kE, "", main, false, &outcome);
  EXPECT_EQ(DropOutcome::Stopped, outcome);
  EXPECT_EQ(1, main.AuthoringOffers);
  const std::vector<std::string> arguments = test::MakerApps::ArgumentsOf(authoring);
  ASSERT_EQ(1u, arguments.size());
  ASSERT_EQ(0u, arguments[0].find("/InfoFile:")) << arguments[0];
  EXPECT_NE(std::string::npos, test::ReadText(arguments[0].substr(10)).find(OnC("huge\\film.bin")));
  EXPECT_FALSE(ExistsOnMachine("E:\\huge"));
  EXPECT_TRUE(main.Fixture().DriveGivenBack(kE));
}

// No disc and the user cancels the prompt; a blank disc whose format the user refuses: the copy
// ends without copying, and every semaphore and message pair is given back.
TEST_F(DropCopy, TheCopyThreadGivesTheDriveBackOnEveryWayOut) {
  Put("f.bin", 100);
  test::Drop drop({OnC("f.bin")});
  for (const bool blank : {false, true}) {
    SCOPED_TRACE(blank ? "blank disc" : "no disc");
    if (blank) {
      test::InsertNewDisc("drop-blank", "CD-RW");
    } else {
      Operator("remove E:");
      ASSERT_TRUE(WaitUntil([] { return !IsMediaPresent(kE); }, "the disc out of E:"));
    }
    GuiResponderReset(FALSE);
    ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "cancel", 0));
    test::DropHostStandIn main;
    CopyJob job;
    job.Drive = kE;
    job.Drop = drop.Handle;
    job.Host = &main;
    EXPECT_EQ(CopyFilesResult::Failed, CopyThread(job));
    EXPECT_EQ(blank ? 0u : 1u, main.Count(WM_USER_DISABLEAUTOPLAYPOPUPS));
    EXPECT_EQ(main.Count(WM_USER_DISABLEAUTOPLAYPOPUPS), main.Count(WM_USER_ENABLEAUTOPLAYPOPUPS));
    EXPECT_EQ(main.Count(WM_USER_START_ROTATION), main.Count(WM_USER_STOP_ROTATION));
    EXPECT_TRUE(main.Fixture().DriveGivenBack(kE));
    GuiResponderReset(FALSE);
  }
  EXPECT_FALSE(ExistsOnMachine("E:\\f.bin"));
}

// The main window's side of the hand-off: the data-choice question answered as set, and the
// changes to its windows counted.
struct ChoiceAnswer : HandOffUi {
  int Answer = kChoiceCancelled;
  std::vector<uint32_t> Asked;
  int Hidden = 0, Restacked = 0;
  int AskDataChoice(const DataChoiceRequest& Request) override {
    Asked.push_back(Request.messageId);
    return Answer;
  }
  bool ConfirmManyFiles() override { return true; }
  void HideDriveWindow(int Drive) override {
    EXPECT_EQ(kE, Drive);
    ++Hidden;
  }
  void RestoreZOrder() override { ++Restacked; }
  void MarkForDvdVideoOrder(int) override {}
};

TEST_F(DropCopy, AfterTheScanAWrittenDiscsWindowIsPutAwayAndTheMainWindowRestackedUnlessOnTop) {
  ChoiceAnswer ui;
  SetHandOffUi(&ui);
  test::DropHostStandIn main;
  for (const DWORD onTop : {0u, 1u}) {
    SCOPED_TRACE(onTop ? "kept on top" : "not on top");
    test::StoreDword(HKEY_CURRENT_USER, kSettingsKey, "OnTop", onTop);
    ui.Hidden = ui.Restacked = 0;
    const std::string name = "tune" + std::to_string(onTop) + ".bin";
    const std::string tune = Put(name, 5000);
    DropOutcome outcome = DropOutcome::Stopped;
    HandleDrop(test::MakeDrop({OnC(name)}), false, kE, "", main, false, &outcome);
    EXPECT_EQ(DropOutcome::Copied, outcome);
    EXPECT_TRUE(tune == ReadAll("E:\\" + name)) << name << " copied whole";
    EXPECT_EQ(1, ui.Hidden);
    EXPECT_EQ(onTop ? 0 : 1, ui.Restacked);
    EXPECT_TRUE(ui.Asked.empty()) << "a written disc is not handed off";
  }
  SetHandOffUi(nullptr);
  test::RemoveTree(HKEY_CURRENT_USER, kSettingsKey);
}

// A drop on a closed ISO 9660 CD-R that still takes sessions, with the MakeWritable setting on:
// the content test, as the drive answers it, keeps the disc, so the copy offers to make it
// writable instead of calling it unusable. No takes the disc out; the next prompt is cancelled.
TEST_F(DropCopy, ADropOnAnIsoDiscThatTakesMoreOffersToMakeItWritable) {
  test::ValueKept setting(HKEY_CURRENT_USER, kSettingsKey, "MakeWritable");
  test::StoreDword(HKEY_CURRENT_USER, kSettingsKey, "MakeWritable", 1);
  {
    testtools::TempFolder tree;
    std::ofstream(tree.Path + "/KEEPME.TXT") << "what the disc held";
    ASSERT_NO_FATAL_FAILURE(test::InsertClosedIsoDisc("drop-iso-cdr", "OLDFILES", tree.Path, "CD-R", true));
  }
  Put("f.bin", 100);
  GuiResponderReset(TRUE);
  // The media record reads no capacity for a disc the core has not mounted, so the drop also asks
  // whether to copy what may not fit (in the words for a core that mounts no blank disc, as this
  // machine's does not).
  GuiResponderQueueAnswer("messagebox", "text=F57462 E:", "ok", 0);
  GuiResponderQueueAnswer("messagebox", "*", "no", 0);
  GuiResponderQueueAnswer("messagebox", "*", "cancel", 0);
  test::DropHostStandIn main;
  DropOutcome outcome = DropOutcome::Copied;
  HandleDrop(test::MakeDrop({OnC("f.bin")}), false, kE, "", main, false, &outcome);

  const std::string shown = test::ResponderTranscript();
  EXPECT_NE(std::string::npos, shown.find("Q178")) << "the make-writable offer: " << shown;
  EXPECT_EQ(std::string::npos, shown.find("177")) << "not called unusable: " << shown;
  EXPECT_NE(DropOutcome::Copied, outcome);
  EXPECT_FALSE(IsMediaPresent(kE)) << "the declined disc taken out";
  EXPECT_TRUE(main.Fixture().DriveGivenBack(kE));
  GuiResponderReset(FALSE);
}

TEST_F(DropCopy, AudioDroppedOnABlankDiscIsOfferedToTheMusicProgramFirst) {
  constexpr char kRules[] = "C:\\DropSource\\rules";
  constexpr char kSettings[] = "Software\\Korvane\\Tovanel\\Settings";
  test::InsertNewDisc("drop-blank", "CD-RW");
  test::MakerApps apps;
  const std::string music = apps.Install("Cantrel9.exe");
  fs::create_directories(Source / "rules");
  ASSERT_TRUE(test::WriteText(std::string(kRules) + "\\FileRules.XML",
                              "<RULES><EXTENSION name=\"WAV\" type=\"Audio\"/><ENABLE/></RULES>"));
  ASSERT_TRUE(LoadFileRules(kRules));
  test::StoreDword(HKEY_CURRENT_USER, kSettings, "ShowAudioChoices", 1);
  Put("tunes\\a.wav", 1000);
  Put("tunes\\b.wav", 2000);
  ChoiceAnswer ui;
  SetHandOffUi(&ui);
  test::DropHostStandIn main;

  // The scan found audio only, so the user is asked; the cancel ends the drop.
  DropOutcome outcome = DropOutcome::Copied;
  HandleDrop(test::MakeDrop({OnC("tunes")}), false, kE, "", main, false, &outcome);
  EXPECT_EQ(DropOutcome::Stopped, outcome);
  EXPECT_EQ(std::vector<uint32_t>{57394}, ui.Asked);
  EXPECT_FALSE(test::MakerApps::WasStarted(music));
  EXPECT_TRUE(main.Fixture().DriveGivenBack(kE));

  // Other content beside it: copied as data without a question (the blank disc then wants a
  // format, which this main window refuses).
  Put("tunes\\notes.txt", 10);
  HandleDrop(test::MakeDrop({OnC("tunes")}), false, kE, "", main, false, &outcome);
  EXPECT_EQ(1u, ui.Asked.size());
  EXPECT_TRUE(main.Fixture().DriveGivenBack(kE));

  SetHandOffUi(nullptr);
  ClearFileRules();
  test::RemoveTree(HKEY_CURRENT_USER, kSettings);
}

}  // namespace
