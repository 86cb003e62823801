// The format of each new disc of a span, with the main window's format flow standing in: what it
// answers decides whether the span goes on, and the drive's job semaphore is held only while the
// format starts and is always given back.
#include <disc/app_strings.h>
#include <disc/span/span_format.h>
#include <gtest/gtest.h>
#include <wait_until.h>

#include <string>
#include <thread>
#include <vector>

#include "drop_host_stand_in.h"
#include "responder_transcript.h"

namespace {

using namespace disc;

constexpr int kDrive = 4;
constexpr MountWait kNoMountWait = {0, 0};

enum class Start { Started, Failed, Refused };

class SpanFormat : public ::testing::Test {
 protected:
  void SetUp() override { GuiResponderReset(TRUE); }
  void TearDown() override { GuiResponderReset(FALSE); }

  // The format flow answers the starts in turn; a started format takes the job semaphore over
  // and gives it back at its end, as the format job does.
  void Script(std::vector<Start> Starts) {
    Host.Format = [this, Starts](int Drive, HANDLE* Done, bool* Cancelled) {
      EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(Host.JobSemaphore(Drive), 0)) << "the caller holds the drive";
      const Start start = Host.FormatsAsked <= int(Starts.size()) ? Starts[Host.FormatsAsked - 1] : Start::Failed;
      *Cancelled = start == Start::Refused;
      if (start != Start::Started) return false;
      *Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      ReleaseJobSemaphore(&Host.Jobs(), Drive);
      SetEvent(*Done);
      return true;
    };
  }
  // The boxes shown, in order, by their texts.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    const std::string transcript = test::ResponderTranscript();
    size_t at = 0;
    while ((at = transcript.find("messagebox|", at)) != std::string::npos) {
      // kind|id|caption|text|answer
      size_t field = at;
      for (int i = 0; i < 3; ++i) field = transcript.find('|', field) + 1;
      texts.push_back(transcript.substr(field, transcript.find('|', field) - field));
      ++at;
    }
    return texts;
  }

  test::DropHostStandIn Host;
};

TEST_F(SpanFormat, WhatTheFormatFlowAnswersDecidesWhetherTheSpanGoesOn) {
  struct Case {
    const char* What;
    std::vector<Start> Starts;
    std::vector<const char*> Answers;
    SpanFormatResult Result;
    std::vector<std::string> Boxes;
  };
  const std::string retry = AppStringWith(57393, "E"), failed = AppString(139);
  const Case cases[] = {
      {"refused by the user", {Start::Refused}, {}, SpanFormatResult::Cancelled, {}},
      {"started on the quiet retry", {Start::Failed, Start::Started}, {}, SpanFormatResult::Formatted, {}},
      {"started once the user let it try again",
       {Start::Failed, Start::Failed, Start::Started},
       {"ok"},
       SpanFormatResult::Formatted,
       {retry}},
      {"given up by the user", {Start::Failed, Start::Failed}, {"cancel", "ok"}, SpanFormatResult::Failed, {retry, failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    GuiResponderReset(TRUE);
    for (const char* answer : c.Answers) ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", answer, 0));
    Host.FormatsAsked = 0;
    Script(c.Starts);
    EXPECT_EQ(c.Result, FormatForSpan(kDrive, Host, kNoMountWait));
    EXPECT_EQ(c.Starts.size(), size_t(Host.FormatsAsked));
    EXPECT_EQ(c.Boxes, Boxes()) << test::ResponderTranscript();
    EXPECT_TRUE(Host.Fixture().DriveGivenBack(kDrive));
  }
}

// Another job holds the drive: after the bounded wait the user is asked, and the answer OK waits
// on until the drive is free.
TEST_F(SpanFormat, ABusyDriveIsWaitedForWhileTheUserSaysSo) {
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(Host.JobSemaphore(kDrive), 0));
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "ok", 0));
  Script({Start::Started});
  const std::string busy = AppStringWith(57370, "E");
  std::thread other([&] {
    // The other job ends once the user has been asked.
    EXPECT_TRUE(WaitUntil([&] { return Boxes().size() == 1; }, "the busy drive's question",
                          [] { Sleep(50); }, std::chrono::seconds(60)));
    ReleaseSemaphore(Host.JobSemaphore(kDrive), 1, nullptr);
  });
  EXPECT_EQ(SpanFormatResult::Formatted, FormatForSpan(kDrive, Host, kNoMountWait));
  other.join();
  EXPECT_EQ(std::vector<std::string>{busy}, Boxes());
  EXPECT_EQ(1, Host.FormatsAsked);
  EXPECT_TRUE(Host.Fixture().DriveGivenBack(kDrive));
}

}  // namespace
