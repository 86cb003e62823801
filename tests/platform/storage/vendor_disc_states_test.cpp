// Every vendor opcode of each older command set against a blank, an appendable and a finalised
// disc: taken, or refused with the code that set gives for that state.
#include "vendor_recorder_fixture.h"

namespace storage::test {
namespace {

// The values index kStateNames and Case::Expected, so all three must keep the same order.
enum DiscState { kBlank, kAppendable, kFinalised };
const char* const kStateNames[] = {"blank", "appendable", "finalised"};

// The second session of an appendable disc: 50 blocks written into its open track.
constexpr uint32_t kSecond = 107 + 11400;
// The state is built by hand with the run still open, so no link blocks are counted: 11557, not
// 11564.
constexpr uint32_t kSecondNext = kSecond + 50;

// The first session closed with 107 blocks; the second open with 50 written, or finalised.
MediumState StateOf(DiscState Which) {
  // Fills in the records directly instead of sending commands, so the starting state does not
  // depend on the commands under test.
  MediumState S = BlankMediumState(kProfileCdR, 30000);
  if (Which == kBlank) return S;
  S.Sessions = {{1, true}, {2, Which == kFinalised}};
  TrackRecord First, Second;
  First.State = TrackState::Complete;
  First.Size = First.Next = 107;
  Second.Number = Second.Session = 2;
  Second.Start = kSecond;
  Second.Next = kSecondNext;
  // Only a complete track gets a size; the open track keeps the defaults for state and size and is
  // described by its start and next address.
  if (Which == kFinalised) {
    Second.State = TrackState::Complete;
    Second.Size = 50;
  }
  S.Tracks = {First, Second};
  S.Disc = Which == kFinalised ? DiscStatus::Complete : DiscStatus::Incomplete;
  return S;
}

// One command with its expected result on each disc. The CDB is a function of the state because
// some commands carry addresses that differ from disc to disc.
struct Case {
  const char* What;
  std::function<std::vector<uint8_t>(DiscState)> Cdb;
  std::vector<uint8_t> Out;  // data out, when the command sends any
  uint32_t In;               // bytes in
  Sense Expected[3];         // per state; key 0xFF: taken
};

// A sense key has four bits, so 0xFF cannot be mistaken for a real one.
constexpr Sense kTaken{0xFF, 0, 0};

// The open track's start and next writable address in each state (0 when there is none).
uint32_t OpenStart(DiscState S) { return S == kAppendable ? kSecond : 0; }
uint32_t OpenNext(DiscState S) { return S == kAppendable ? kSecondNext : 0; }

// Wraps a CDB that is the same in every state. The bytes are captured by value, so the function
// stays valid after the argument is gone.
auto Fixed(std::vector<uint8_t> B) {
  return [B](DiscState) { return B; };
}

class VendorDiscStateTest : public VendorRecorderTest {
 protected:
  // Each pair of command and state gets a new drive and disc, because a command that is taken may
  // close or finalise the disc and spoil the next check.
  void Check(CommandSet Set, const std::vector<Case>& Cases) {
    for (const Case& C : Cases) {
      for (DiscState State : {kBlank, kAppendable, kFinalised}) {
        SCOPED_TRACE(std::string(SetName(Set)) + ", " + C.What + ", " + kStateNames[State]);
        MakeVendor(Set);
        std::string Error;
        auto Disc = Medium::CreateBlank(Base(), kProfileCdR, 30000, &Error);
        ASSERT_TRUE(Disc) << Error;
        Disc->State() = StateOf(State);
        // Proves the hand-made state consistent before the drive sees it. A failure ends the whole
        // check, not just this case.
        ASSERT_EQ("", CheckMediumState(Disc->State()));
        Drive->InsertMedium(std::move(Disc));
        // A new drive first reports power-on and the new disc; these reports have to be out of the
        // way before the answer can be that of the command under test.
        SettleReady();
        Answer A = C.Out.empty() ? Run(C.Cdb(State), C.In) : Send(C.Cdb(State), C.Out);
        const Sense& E = C.Expected[State];
        // For a taken command only the status counts; the returned data is not looked at.
        if (E.Key == kTaken.Key) EXPECT_GOOD(A);
        else EXPECT_SENSE_IS(A, E);
      }
    }
  }
};

TEST_F(VendorDiscStateTest, FirstSet) {
  const Sense Seq{0x5, 0x2C, 0x00};
  // Closing a track on a blank disc is no error, while closing a session there is, as nothing has
  // been recorded. Queries are taken in all three states.
  Check(CommandSet::Class1,
        {
            {"0x02 blocks left", Fixed(cdb::BlocksLeft()), {}, 3, {kTaken, kTaken, kTaken}},
            {"0xE2 next writable address", Fixed(cdb::VendorE2(1)), {}, 6,
             {kTaken, kTaken, kTaken}},
            {"0xE3 write setup",
             [](DiscState S) { return cdb::VendorE3Address(false, 2048, OpenNext(S)); }, {}, 0,
             {kTaken, kTaken, Seq}},
            {"0xE3 speeds", Fixed(cdb::VendorE3Speeds()), {}, 44, {kTaken, kTaken, kTaken}},
            {"0xE5 last track", Fixed(cdb::VendorE5(0xFF)), {}, 20, {kTaken, kTaken, kTaken}},
            {"0xE8 close track", Fixed(cdb::VendorE8()), {}, 0, {kTaken, kTaken, Seq}},
            {"0xEC recovery", Fixed(cdb::VendorEC(false)), {}, 0, {kTaken, kTaken, kTaken}},
            {"0xF2 close session", Fixed(cdb::VendorF2(0)), {}, 0, {Seq, kTaken, Seq}},
            {"0xF2 finalise", Fixed(cdb::VendorF2(1)), {}, 0, {Seq, kTaken, Seq}},
        });
}

TEST_F(VendorDiscStateTest, SecondSet) {
  const Sense Seq{0x5, 0x2C, 0x00};
  // Opcode 0xF2 only writes the buffer out here, so it is taken even on a finalised disc; in the
  // first set the same opcode fixates.
  Check(CommandSet::Class2,
        {
            {"0xE9 close track", Fixed(cdb::VendorE9(2)), {}, 0, {kTaken, kTaken, Seq}},
            {"0xE9 close the session's last track", Fixed(cdb::VendorE9(10)), {}, 0,
             {kTaken, kTaken, Seq}},
            {"0xF1 close session", Fixed(cdb::VendorF1(1)), {}, 0, {Seq, kTaken, Seq}},
            {"0xF1 finalise", Fixed(cdb::VendorF1(0)), {}, 0, {Seq, kTaken, Seq}},
            {"0xF2 write out", Fixed(cdb::VendorF2(0)), {}, 0, {kTaken, kTaken, kTaken}},
        });
}

TEST_F(VendorDiscStateTest, FourthSet) {
  const Sense Seq{0x5, 0x94, 0x00}, List{0x5, 0x26, 0x00};
  // Sequence errors have the code 0x94 in this set. The session layout fails differently by state:
  // on the blank disc the list matches no recorded track (0x26), on the finalised one the command
  // itself comes too late. The pregap can be defined only while the disc is blank.
  Check(CommandSet::Class4,
        {
            {"0xB3 the open track",
             [](DiscState S) { return cdb::VendorB3(OpenStart(S), 1000); }, {}, 0,
             {kTaken, kTaken, Seq}},
            {"0xB3 the pregap", Fixed(cdb::VendorB3(uint32_t(-150), 150)), {}, 0,
             {kTaken, Seq, Seq}},
            {"0xC2 session parameters", Fixed(cdb::VendorC2(4)), {1, 0x71, 1, 2}, 0,
             {kTaken, kTaken, Seq}},
            {"0xC2 session layout", Fixed(cdb::VendorC2(23)),
             SessionLayout(2, 2, kSecond, kSecondNext), 0, {List, kTaken, Seq}},
            {"0xE4 write out", Fixed(cdb::VendorE4()), {}, 0, {kTaken, kTaken, kTaken}},
            {"0xE6 link position", Fixed(cdb::VendorE6(uint32_t(-150), 40000)), {}, 4,
             {kTaken, kTaken, kTaken}},
            {"0xEC write out", Fixed(cdb::VendorEC(true)), {}, 0, {kTaken, kTaken, kTaken}},
            {"0xF0 close session", Fixed(cdb::VendorF0(0)), {}, 0, {Seq, kTaken, Seq}},
            {"0xF0 finalise", Fixed(cdb::VendorF0(1)), {}, 0, {Seq, kTaken, Seq}},
        });
}

}  // namespace
}  // namespace storage::test
