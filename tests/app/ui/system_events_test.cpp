// The main window's answers to the system: discs coming and going, suspend and resume, the end
// of the session and session switches. Every drive semaphore a job or a dialog's flow held
// before an event is held by it after, and nothing the window did not take is given back.
#include <ui/private_messages.h>

#include "main_window_events_fixture.h"

namespace test {
namespace {

constexpr UINT kPbtQuerySuspend = 0;
constexpr UINT kPbtSuspend = 4;
constexpr UINT kPbtResumeSuspend = 7;
constexpr UINT kPbtResumeAutomatic = 18;
constexpr LPARAM kMayAskUser = 1;

class SystemEvents : public MainWindowEvents {
 protected:
  void SetUp() override {
    MainWindowEvents::SetUp();
    ASSERT_TRUE(OpenWindow());
    Pump();
    ASSERT_NE(nullptr, JobSemaphore());
  }
  LRESULT Power(UINT Event, LPARAM Data = kMayAskUser) {
    return SendMessageA(Dialog->m_hWnd, WM_POWERBROADCAST, Event, Data);
  }
  LRESULT QueryEndSession() { return SendMessageA(Dialog->m_hWnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); }
  void EndSession(bool Ending) { SendMessageA(Dialog->m_hWnd, WM_ENDSESSION, Ending, ENDSESSION_LOGOFF); }
  // A flow (or a job) takes the recorder as the eject and format flows do.
  void FlowTakesTheDrive() { ASSERT_TRUE(disc::TakeJobSemaphore(&Dialog->m_jobs, kRecorderDrive, 0)); }
  // The flow still holds its drive: its own release is what frees it, once.
  void ExpectFlowStillHolds() {
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(JobSemaphore(), 0)) << "the flow's drive was given away";
    EXPECT_TRUE(disc::ReleaseJobSemaphore(&Dialog->m_jobs, kRecorderDrive));
    EXPECT_TRUE(DriveIsFree());
    EXPECT_FALSE(disc::ReleaseJobSemaphore(&Dialog->m_jobs, kRecorderDrive)) << "a second release";
  }
};

// A disc put in after the window started becomes the shown drive's label (the core tells of
// the mount); taken out, the label goes with the system's removal broadcast. A broadcast that
// names no drive or is too short for its kind changes nothing.
TEST_F(SystemEvents, DiscInsertedAndTakenOutShowsAndClearsItsLabel) {
  MachineDiscBack back;
  WhilePumping([] { InsertFormattedDisc("ui-events-label"); }, "the insert");
  EXPECT_TRUE(PumpUntil([&] { return Dialog->VolumeName() == "DROPS"; }, "the new disc's label"));
  EXPECT_EQ(kRecorderDrive, Dialog->CurrentDrive());
  WhilePumping([] { OperateMachine("remove E:"); }, "the removal");

  DEV_BROADCAST_VOLUME noDrive = {sizeof noDrive, DBT_DEVTYP_VOLUME, 0, 0, DBTF_MEDIA};
  DEV_BROADCAST_HDR shortHeader = {sizeof shortHeader, DBT_DEVTYP_VOLUME, 0};
  for (LPARAM odd : {reinterpret_cast<LPARAM>(&noDrive), reinterpret_cast<LPARAM>(&shortHeader), LPARAM(0)})
    EXPECT_EQ(TRUE, SendMessageA(Dialog->m_hWnd, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, odd));
  EXPECT_EQ("DROPS", Dialog->VolumeName());

  DEV_BROADCAST_VOLUME removed = {sizeof removed, DBT_DEVTYP_VOLUME, 0, 1u << kRecorderDrive, DBTF_MEDIA};
  EXPECT_EQ(TRUE, SendMessageA(Dialog->m_hWnd, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&removed)));
  EXPECT_EQ("", Dialog->VolumeName());
  EXPECT_EQ(kRecorderDrive, Dialog->CurrentDrive());
  EXPECT_TRUE(DriveIsFree());
}

// A query to take the recorder away is refused while a job holds it, and allowed otherwise;
// the allowed query gives back both semaphores it took.
TEST_F(SystemEvents, QueryRemoveIsRefusedWhileAJobHoldsTheDrive) {
  DEV_BROADCAST_VOLUME drive = {sizeof drive, DBT_DEVTYP_VOLUME, 0, 1u << kRecorderDrive, 0};
  const auto query = [&] {
    return SendMessageA(Dialog->m_hWnd, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&drive));
  };
  FlowTakesTheDrive();
  EXPECT_EQ(BROADCAST_QUERY_DENY, query());
  ExpectFlowStillHolds();
  EXPECT_EQ(TRUE, query());
  EXPECT_TRUE(DriveIsFree());
}

// A suspend query while only a dialog's flow holds the drive is allowed (the dialog ends itself
// on it); the flow's semaphore is lent for the query, and the resume gives it back to the flow
// still waiting on its dialog. Without the dialog the flow settles the loan with its release.
TEST_F(SystemEvents, SuspendAndResumeLeaveTheDialogsFlowItsDrive) {
  for (const bool dialogStaysOpen : {true, false}) {
    SCOPED_TRACE(dialogStaysOpen ? "dialog open over the resume" : "dialog ended before the resume");
    FlowTakesTheDrive();
    EjectDialogDrive = kRecorderDrive;
    EXPECT_EQ(TRUE, Power(kPbtQuerySuspend));
    EXPECT_EQ(TRUE, Power(kPbtSuspend));
    if (dialogStaysOpen) {
      EXPECT_EQ(TRUE, Power(kPbtResumeSuspend));
      EjectDialogDrive = kNoDrive;
      ExpectFlowStillHolds();
    } else {
      EjectDialogDrive = kNoDrive;
      EXPECT_TRUE(disc::ReleaseJobSemaphore(&Dialog->m_jobs, kRecorderDrive)) << "the flow's own release";
      EXPECT_EQ(TRUE, Power(kPbtResumeAutomatic));
      EXPECT_TRUE(DriveIsFree());
      EXPECT_FALSE(disc::ReleaseJobSemaphore(&Dialog->m_jobs, kRecorderDrive)) << "a second release";
    }
  }
}

// A suspend query while a job holds the drive, on mains power with the user reachable, is
// refused and explained once; the job keeps its drive through the refusal and a later resume.
TEST_F(SystemEvents, SuspendRefusedWhileAJobHoldsTheDrive) {
  FlowTakesTheDrive();
  GuiResponderReset(TRUE);
  GuiResponderQueueAnswer("dialog", "id=218", "click 1087", 0);
  EXPECT_EQ(BROADCAST_QUERY_DENY, Power(kPbtQuerySuspend));
  // The explanation is owned by the window, whose thread keeps answering meanwhile.
  EXPECT_TRUE(PumpUntil([] { return ResponderTranscript().find("dialog|218|Tovanel||click 1087") != std::string::npos; },
                        "the refusal explained"));
  EXPECT_TRUE(PumpUntil([] { return MessageDialogDrive == kNoDrive; }, "the explanation closed"));
  EXPECT_EQ(TRUE, Power(kPbtResumeSuspend));
  ExpectFlowStillHolds();
}

// The end of the session: refused while a job holds the drive or a format runs, the holders
// keep their drives through the refusal and the cancelled end. Allowed with only an eject
// dialog open, the flow's drive comes back to it when the session goes on (timer 1).
TEST_F(SystemEvents, EndOfSessionLeavesEveryHolderItsDrive) {
  {
    SCOPED_TRACE("a job holds the drive");
    FlowTakesTheDrive();
    EXPECT_EQ(FALSE, QueryEndSession());
    EndSession(false);
    ExpectFlowStillHolds();
  }
  {
    SCOPED_TRACE("a format runs, its dialog's flow holds the drive");
    FlowTakesTheDrive();
    FormatDialogDrive = kRecorderDrive;
    Dialog->m_jobs.FormatCount = 1;
    EXPECT_EQ(FALSE, QueryEndSession());
    EndSession(false);
    Dialog->m_jobs.FormatCount = 0;
    FormatDialogDrive = kNoDrive;
    ExpectFlowStillHolds();
  }
  {
    SCOPED_TRACE("an eject dialog is open");
    FlowTakesTheDrive();
    EjectDialogDrive = kRecorderDrive;
    EXPECT_EQ(TRUE, QueryEndSession());
    SendMessageA(Dialog->m_hWnd, WM_TIMER, kReleaseTimer, 0);
    EjectDialogDrive = kNoDrive;
    ExpectFlowStillHolds();
  }
}

// A disconnected session takes no eject from the driver's button and shows no label; a lock
// changes nothing; the logon brings the label back.
TEST_F(SystemEvents, DisconnectedSessionIgnoresTheEjectButtonUntilLogon) {
  MachineDiscBack back;
  WhilePumping([] { InsertFormattedDisc("ui-events-session"); }, "the insert");
  ASSERT_TRUE(PumpUntil([&] { return Dialog->VolumeName() == "DROPS"; }, "the label"));
  const WPARAM ejectButton = (1u << 8) | kRecorderDrive;

  SendMessageA(Dialog->m_hWnd, WM_WTSSESSION_CHANGE, 2, 0);  // console disconnect
  EXPECT_FALSE(App_->m_sessionActive);
  EXPECT_EQ("", Dialog->VolumeName());
  EXPECT_EQ(1, SendMessageA(Dialog->m_hWnd, disc::WM_USER_FSD_NOTIFICATION, ejectButton, 0));
  EXPECT_TRUE(disc::IsMediaPresent(kRecorderDrive));

  SendMessageA(Dialog->m_hWnd, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
  EXPECT_FALSE(App_->m_sessionActive);
  SendMessageA(Dialog->m_hWnd, WM_WTSSESSION_CHANGE, WTS_SESSION_LOGON, 0);
  EXPECT_TRUE(App_->m_sessionActive);
  EXPECT_EQ("DROPS", Dialog->VolumeName());
  EXPECT_TRUE(DriveIsFree());
}

}  // namespace
}  // namespace test
