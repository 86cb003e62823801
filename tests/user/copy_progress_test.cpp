// A copy with a progress routine and a cancel flag, as the spanning copy makes it: progress after
// each chunk, and a cancelled copy that leaves no destination behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "machine_environment.h"

namespace {

constexpr char kSource[] = "C:\\copy_progress_source.bin";
constexpr char kTarget[] = "C:\\copy_progress_target.bin";
// More than two of the copy's chunks, so that it reports progress between them.
constexpr DWORD kFileBytes = 2 * (1u << 20) + 4096;

// What the routine heard, and what it answers.
struct Progress {
  DWORD Answer = PROGRESS_CONTINUE;
  // The call is counted before the comparison, so 0 acts like 1.
  int AnswerAfterCalls = 0;  // the answer from this call on (1: the first)
  BOOL* CancelFlag = nullptr;  // set instead of answering, when given
  std::vector<DWORD> Reasons;
  std::vector<LONGLONG> Transferred;
  LONGLONG Total = 0;
};

// Data is the Progress given to CopyFileExA. Each call is recorded before the answer is chosen, so
// the calls that cancel or ask for quiet are in the lists too.
DWORD Routine(LARGE_INTEGER Total, LARGE_INTEGER Done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD Reason, HANDLE,
              HANDLE, LPVOID Data) {
  auto* p = static_cast<Progress*>(Data);
  p->Reasons.push_back(Reason);
  p->Transferred.push_back(Done.QuadPart);
  p->Total = Total.QuadPart;
  // With AnswerAfterCalls 2 the first call sees size 1 and continues; the second gives the answer.
  if (static_cast<int>(p->Reasons.size()) < p->AnswerAfterCalls) return PROGRESS_CONTINUE;
  // The routine still answers continue here, so only the flag can stop the copy.
  if (p->CancelFlag) {
    *p->CancelFlag = TRUE;
    return PROGRESS_CONTINUE;
  }
  return p->Answer;
}

class CopyProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HANDLE f = CreateFileA(kSource, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f) << GetLastError();
    std::vector<char> data(kFileBytes, 'z');
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(f, data.data(), kFileBytes, &put, nullptr));
    CloseHandle(f);
    // A target left by an interrupted run would make the copies fail, as they refuse an existing
    // file. Usually there is none, so the result is ignored.
    DeleteFileA(kTarget);
  }
  void TearDown() override {
    DeleteFileA(kSource);
    DeleteFileA(kTarget);
  }
  static bool TargetExists() { return GetFileAttributesA(kTarget) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(CopyProgressTest, ReportsEachChunkUpToTheWholeFile) {
  Progress p;
  BOOL cancel = FALSE;
  ASSERT_TRUE(CopyFileExA(kSource, kTarget, Routine, &p, &cancel,
                          COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_ALLOW_DECRYPTED_DESTINATION))
      << GetLastError();
  // One call for the stream switch, before any data has moved, and at least two for finished
  // chunks.
  ASSERT_GE(p.Reasons.size(), 3u);
  EXPECT_EQ(CALLBACK_STREAM_SWITCH, p.Reasons.front());
  EXPECT_EQ(0, p.Transferred.front());
  for (size_t i = 1; i < p.Reasons.size(); ++i) {
    EXPECT_EQ(CALLBACK_CHUNK_FINISHED, p.Reasons[i]);
    // Strictly growing: a chunk reported twice or without progress fails here.
    EXPECT_GT(p.Transferred[i], p.Transferred[i - 1]);
  }
  // 2 * 1048576 + 4096 = 2101248 bytes, so the short last chunk must be reported as well.
  EXPECT_EQ(LONGLONG{kFileBytes}, p.Transferred.back());
  EXPECT_EQ(LONGLONG{kFileBytes}, p.Total);
  WIN32_FILE_ATTRIBUTE_DATA copied = {};
  ASSERT_TRUE(GetFileAttributesExA(kTarget, GetFileExInfoStandard, &copied));
  EXPECT_EQ(kFileBytes, copied.nFileSizeLow);
}

TEST_F(CopyProgressTest, StopsWithoutADestinationWhenCancelled) {
  BOOL flag = FALSE;
  struct Case {
    const char* Name;
    DWORD Answer;
    int AfterCalls;
    BOOL* Flag;
    bool Copied;
  };
  // Call 1 is the stream switch, with nothing copied yet; call 2 follows the first chunk, when a
  // partial target has to be removed. PROGRESS_STOP is expected to leave no target either, just
  // like PROGRESS_CANCEL.
  const Case cases[] = {
      {"routine cancels at the start", PROGRESS_CANCEL, 1, nullptr, false},
      {"routine cancels after a chunk", PROGRESS_CANCEL, 2, nullptr, false},
      {"routine stops after a chunk", PROGRESS_STOP, 2, nullptr, false},
      {"cancel flag set after a chunk", PROGRESS_CONTINUE, 2, &flag, false},
      {"routine asks for quiet", PROGRESS_QUIET, 1, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DeleteFileA(kTarget);
    // The flag case leaves this TRUE, and every case passes it to the copy, so without the reset
    // the quiet case after it would be cancelled.
    flag = FALSE;
    Progress p;
    p.Answer = c.Answer;
    p.AnswerAfterCalls = c.AfterCalls;
    p.CancelFlag = c.Flag;
    SetLastError(0);
    const BOOL copied = CopyFileExA(kSource, kTarget, Routine, &p, &flag, COPY_FILE_FAIL_IF_EXISTS);
    // Read at once, because TargetExists makes another call that can change the last error.
    const DWORD error = GetLastError();
    EXPECT_EQ(c.Copied, copied != FALSE);
    EXPECT_EQ(c.Copied, TargetExists());
    if (!c.Copied) {
      EXPECT_EQ(DWORD(ERROR_REQUEST_ABORTED), error);
    }
    // Quiet: no call after the one that asked for it.
    if (c.Answer == PROGRESS_QUIET) {
      // The single call is the stream switch, which was answered with quiet; the copy itself still
      // completes.
      EXPECT_EQ(1u, p.Reasons.size());
    }
  }
}

TEST_F(CopyProgressTest, AnExistingTargetOrUnknownFlagIsRefusedUntouched) {
  ASSERT_TRUE(CopyFileA(kSource, kTarget, TRUE));
  ASSERT_TRUE(SetFileAttributesA(kTarget, FILE_ATTRIBUTE_NORMAL));
  // Emptying the target makes it differ from the source: a copy that went ahead would leave
  // 2101248 bytes instead of 0.
  HANDLE f = CreateFileA(kTarget, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  CloseHandle(f);
  Progress p;
  SetLastError(0);
  EXPECT_FALSE(CopyFileExA(kSource, kTarget, Routine, &p, nullptr, COPY_FILE_FAIL_IF_EXISTS));
  EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), GetLastError());
  // The refusal comes before the first progress call, so not even the stream switch is heard.
  EXPECT_TRUE(p.Reasons.empty());
  WIN32_FILE_ATTRIBUTE_DATA kept = {};
  ASSERT_TRUE(GetFileAttributesExA(kTarget, GetFileExInfoStandard, &kept));
  EXPECT_EQ(0u, kept.nFileSizeLow);
  // The target still exists, but COPY_FILE_FAIL_IF_EXISTS is not given, so the refusal has to come
  // from the flag 0x4000.
  EXPECT_FALSE(CopyFileExA(kSource, kTarget, nullptr, nullptr, nullptr, 0x4000));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
}

}  // namespace
