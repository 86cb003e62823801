// Formatter registration and the mount walk.
#include <fscore/core.h>

#include <runtime/time.h>

#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

// A drive record with the default table and a lock, without a service thread.
struct BareDrive {
  Drive* D;
  BareDrive() {
    D = static_cast<Drive*>(Rtl::malloc(sizeof(Drive)));
    // The table is copied by value, so a test can replace slots on this drive without changing the
    // shared defaults.
    D->Table = DefaultDriveOperations;
    D->Lock.Order = SemAlloc();
    D->Letter = 'E';
  }
  ~BareDrive() {
    // The semaphore's handle lives inside the drive record, so it is freed before the memory that
    // holds it.
    SemFree(D->Lock.Order);
    Rtl::free(D);
  }
};

std::vector<std::string> offers;
std::vector<std::u16string> labels;
ULONG unmounts = 0;
ULONG status2 = 0;

// Answers scripted per record: a list of results, the last one repeating.
struct Scripted {
  FormatterRecord Record;
  // Must not be empty: the repeat rule reads the element at size() - 1. With {4, 2} the first call
  // returns 4, the second 2, and later calls stay at 2.
  std::vector<ULONG> Answers;
  size_t Calls = 0;
};
Scripted* scripted[16];

// A mount call carries no pointer to its record. The template number gives each record a function
// address of its own, and through it the slot in scripted that holds its answers.
template <int N>
ULONG MountN(DRIVE, const CHAR*, const WCHAR* Label, ULONG*, ULONG, const VOID*) {
  Scripted* s = scripted[N];
  offers.push_back(s->Record.Name);
  labels.push_back(Label);
  ULONG r = s->Answers[s->Calls < s->Answers.size() ? s->Calls : s->Answers.size() - 1];
  ++s->Calls;
  return r;
}

using MountFn = ULONG (*)(DRIVE, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*);
// One entry per instantiated function, so a test can register at most five scripted records.
MountFn mounts[] = {MountN<0>, MountN<1>, MountN<2>, MountN<3>, MountN<4>};

ULONG CountUnmount(DRIVE, ULONG Flags) {
  EXPECT_EQ(0u, Flags);
  ++unmounts;
  return 0;
}
ULONGLONG Status(DRIVE, ULONG* S2) {
  *S2 = status2;
  return 0;
}

struct Walk : CoreFixture {
  // Built with the fixture object, before SetUp runs, and destroyed after TearDown.
  BareDrive drive;
  // Held by pointer because the address of each Record is handed to RegisterFormatter and kept in
  // scripted; it must not move when the vector grows.
  std::vector<std::unique_ptr<Scripted>> owned;
  void SetUp() override {
    CoreFixture::SetUp();
    offers.clear();
    labels.clear();
    unmounts = 0;
    status2 = S2_ATTACHED;
    drive.D->Table.Unmount = CountUnmount;
    drive.D->Table.GetDriveStatus = Status;
  }
  ULONG Register(const char* name, ULONG priority, std::vector<ULONG> answers) {
    owned.push_back(std::make_unique<Scripted>());
    Scripted* s = owned.back().get();
    int n = static_cast<int>(owned.size()) - 1;
    // The same n picks the mount function here and the scripted slot below; if the two differed, a
    // record would answer from another one's script.
    s->Record = {DRIVER_INTERFACE_VERSION, nullptr, mounts[n], 0, nullptr, nullptr, priority, nullptr, name};
    s->Answers = std::move(answers);
    scripted[n] = s;
    return RegisterFormatter(&s->Record);
  }
  bool Run() {
    ULONG flags = 0;
    return RunFormatters(drive.D, nullptr, u"LABEL", &flags, 0, nullptr);
  }
};

// In these scripts 4 claims the drive, 2 passes it on and 3 fails. Numbers follow registration
// (40a is 1, 10 is 3), while offers follow priority, with equal priorities kept in arrival order.
TEST_F(Walk, RecordsGoInPriorityOrderAndNumbersInArrivalOrder) {
  EXPECT_EQ(1u, Register("40a", 40, {2}));
  EXPECT_EQ(2u, Register("70", 70, {4}));
  EXPECT_EQ(3u, Register("10", 10, {2}));
  EXPECT_EQ(4u, Register("40b", 40, {2}));
  EXPECT_TRUE(Run());
  std::vector<std::string> lap = {"10", "40a", "40b", "70", "10", "40a", "40b"};
  EXPECT_EQ(lap, offers) << "after the claim at 70 the others get a second offer";
  EXPECT_EQ(1u, drive.D->WalkDone);
  EXPECT_EQ(0u, unmounts);
}

// A and C claim in the first lap. In the second A answers 2, B answers 2, and the walk ends before
// C, whose claim was the last.
TEST_F(Walk, SecondLapStopsAtTheLastClaimer) {
  Register("A", 10, {4, 2});
  Register("B", 20, {2});
  Register("C", 30, {4, 2});
  EXPECT_TRUE(Run());
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "A", "B"}), offers);
}

// B's 3 stops the walk before C is offered anything, and a single Unmount call takes back A's
// claim.
TEST_F(Walk, AFailureEndsTheWalkAndUndoesClaims) {
  Register("A", 10, {4});
  Register("B", 20, {3});
  Register("C", 30, {4});
  EXPECT_FALSE(Run());
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), offers);
  EXPECT_EQ(1u, unmounts);
}

// Nobody claims, so there is no second lap; the drive status then lacks S2_ATTACHED, and the walk
// fails and unmounts once.
TEST_F(Walk, WithoutAttachedTheWalkFails) {
  Register("A", 10, {2});
  Register("B", 20, {2});
  status2 = 0;
  EXPECT_FALSE(Run());
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), offers) << "one lap";
  EXPECT_EQ(1u, unmounts);
}

// Fresh claims keep asking for another lap, so the walk needs a bound: it gives up within nine
// offers, fails and unmounts once.
TEST_F(Walk, LayersThatAlwaysClaimCannotKeepTheWalkGoing) {
  Register("A", 10, {4});
  Register("B", 20, {4});
  EXPECT_FALSE(Run());
  EXPECT_LE(offers.size(), 9u);
  EXPECT_EQ(1u, unmounts);
}

TEST_F(Walk, RegistrationIsRefusedPastFifteenOrWithAnotherVersion) {
  FormatterRecord wrong = {49, nullptr, nullptr, 0, nullptr, nullptr, 1, nullptr, "old"};
  EXPECT_EQ(0u, RegisterFormatter(&wrong));
  // Static because the registered addresses must stay valid after the body returns, while the
  // fixture is torn down.
  static FormatterRecord records[16];
  for (int i = 0; i < 15; ++i) {
    records[i] = {DRIVER_INTERFACE_VERSION, nullptr, nullptr, 0, nullptr, nullptr, 5, nullptr, "x"};
    EXPECT_EQ(static_cast<ULONG>(i + 1), RegisterFormatter(&records[i]));
  }
  records[15] = records[0];
  EXPECT_EQ(0u, RegisterFormatter(&records[15]));
  EXPECT_TRUE(Run()) << "records without Mount are stepped over";
  EXPECT_TRUE(offers.empty());
}

TEST_F(Walk, DefaultLabelCarriesMinuteAndSecondOfLocalTime) {
  NtClockUseVirtual(FALSE);
  Register("A", 10, {4});
  // From the next full hour (earlier tests moved the clock), 7 minutes 5 seconds later:
  ULONG toFullHour = (3600 - TimeLocalUnix() % 3600) * 1000;
  // Lands at 7:05 past an hour. If local time is 600 seconds into the hour, toFullHour is
  // 3,000,000 ms and 425,000 ms follow. The label then ends in 7 and 5 without zero padding.
  NtClockAdvance(toFullHour + (7 * 60 + 5) * 1000);
  ULONG flags = 0;
  EXPECT_TRUE(RunFormatters(drive.D, nullptr, nullptr, &flags, 0, nullptr));
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(u"Korvane75", labels[0]);
  labels.clear();
  WCHAR longLabel[40];
  for (int i = 0; i < 39; ++i) longLabel[i] = u'a' + i % 26;
  longLabel[39] = 0;
  RunFormatters(drive.D, nullptr, longLabel, &flags, 0, nullptr);
  EXPECT_EQ(32u, labels[0].size()) << "labels are cut to 32 characters";
}

std::vector<std::string> names = {"UDFA", "UDF"};
void NameA(ULONG Index, CHAR* Buffer, ULONG Size) {
  snprintf(Buffer, Size, "%s#%u", names[0].c_str(), Index);
}
void NameB(ULONG Index, CHAR* Buffer, ULONG Size) {
  snprintf(Buffer, Size, "%s#%u", names[1].c_str(), Index);
}

TEST_F(Walk, FormatNamesAreCountedAcrossRecords) {
  static FormatterRecord a = {DRIVER_INTERFACE_VERSION, nullptr, nullptr, 1, NameA, nullptr, 60, nullptr, "udfa"};
  static FormatterRecord b = {DRIVER_INTERFACE_VERSION, nullptr, nullptr, 1, NameB, nullptr, 70, nullptr, "udf"};
  // Registered in reverse on purpose: priority 60 still puts "udfa" ahead of "udf". Index 1 passes
  // over the one name of "udfa" and reaches NameB as its own index 0; index 2 is past both.
  RegisterFormatter(&b);
  RegisterFormatter(&a);
  CHAR buffer[16];
  ASSERT_TRUE(GetFormatNameByIndex(1, buffer, sizeof(buffer)));
  EXPECT_STREQ("UDF#0", buffer);
  ASSERT_TRUE(GetFormatNameByIndex(0, buffer, sizeof(buffer)));
  EXPECT_STREQ("UDFA#0", buffer);
  EXPECT_FALSE(GetFormatNameByIndex(2, buffer, sizeof(buffer)));
}

}  // namespace
