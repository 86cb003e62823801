// A scripted drive behind the emulated port, registered as one of the engine's drives, with a
// command state that reaches it through the platform layer. Runs on the virtual clock.
#pragma once
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <storage/port.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "requests/engine.h"
#include "cdb/scsi_commands.h"

namespace cdb_test {

inline storage::ScsiResult Sense(uint8_t Key, uint8_t Asc, uint8_t Ascq = 0) {
  storage::ScsiResult r;
  r.Status = SCSISTAT_CHECK_CONDITION;
  r.Sense[0] = 0x70;
  r.Sense[2] = Key;
  r.Sense[7] = 10;
  r.Sense[12] = Asc;
  r.Sense[13] = Ascq;
  r.SenseLength = 18;
  return r;
}
inline storage::ScsiResult Status(uint8_t S) {
  storage::ScsiResult r;
  r.Status = S;
  return r;
}

// Answers from a script, then GOOD with Reply (as much as asked) for commands with data in.
class ScriptedDrive : public storage::ScsiDevice {
 public:
  storage::ScsiResult Execute(const storage::ScsiCommand& C) override {
    std::lock_guard<std::mutex> g(Lock);
    Cdbs.emplace_back(C.Cdb, C.Cdb + C.CdbLength);
    if (C.Direction == storage::DataDirection::Out) Written.assign(C.Data, C.Data + C.DataLength);
    if (StickyNotReady || NtClockNowMs() < BecomingReadyUntilMs) return Sense(2, 4, 1);
    storage::ScsiResult own;
    if (Answer && Answer(C, &own)) return own;
    if (!Script.empty()) {
      storage::ScsiResult r = Script.front();
      Script.pop_front();
      return r;
    }
    storage::ScsiResult r;
    if (C.Direction == storage::DataDirection::In) {
      auto own = ReplyFor.find(C.Cdb[0]);
      const std::vector<uint8_t>& reply = own != ReplyFor.end() ? own->second : Reply;
      uint32_t n = std::min<uint32_t>(C.DataLength, uint32_t(reply.size()));
      std::copy(reply.begin(), reply.begin() + n, C.Data);
      r.Transferred = n;
    } else {
      r.Transferred = C.DataLength;
    }
    return r;
  }
  storage::DeviceIdentity Identity() const override { return {5, true, "TEST", "SCRIPTED", "1.00"}; }
  void Reset() override {}

  std::mutex Lock;
  std::deque<storage::ScsiResult> Script;
  std::vector<uint8_t> Reply;
  std::map<uint8_t, std::vector<uint8_t>> ReplyFor;  // by opcode, before Reply
  std::vector<std::vector<uint8_t>> Cdbs;
  std::vector<uint8_t> Written;
  bool StickyNotReady = false;
  ULONGLONG BecomingReadyUntilMs = 0;  // answers "becoming ready" until then (virtual clock)
  // Answers a command before the script when it returns true (a drive with a state of its own).
  std::function<bool(const storage::ScsiCommand&, storage::ScsiResult*)> Answer;
};

// A builder run against the drive, and the CDB it must send.
struct BuilderCase {
  const char* name;
  std::function<void(CdbCommandState*)> run;
  std::vector<uint8_t> cdb;
};

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NtClockUseVirtual(TRUE);
    storage::PortConfig config;
    config.PortNumber = 3;
    ASSERT_EQ(STATUS_SUCCESS, storage::ScsiPort::Create(config, &Port));
    auto drive = std::make_unique<ScriptedDrive>();
    Drive = drive.get();
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 2, 0, std::move(drive), &Target));
    // A filter device attached above would keep the target's storage; so does this reference.
    ObReferenceObject(Target);
    CdbDriveAddress a = {3, 0, 2, 0, 5, Port->MaximumTransferLength(), Target};
    ASSERT_EQ(STATUS_SUCCESS, CdbFilterTableAdd(Target, &a));
    ASSERT_EQ(0, CdbPlatformOpen(&S.Platform));
    S.Platform.Drive = a;
    S.Platform.Attached = TRUE;
    S.BlockSize = 2048;
    CdbInitCommandState(&S);
  }
  void TearDown() override {
    CdbPlatformClose(&S.Platform);
    CdbFilterTableRemove(Target);
    Port.reset();
    ObDereferenceObject(Target);
  }
  // Closes a copy of S's platform state that sent commands of its own: what it kept of them
  // goes, the buffers it shares with S stay for S.
  static void CloseCopy(CdbPlatformState& Copy) {
    Copy.Work = nullptr;
    CdbPlatformClose(&Copy);
  }
  // Runs each builder and compares the CDB it sent.
  template <size_t N>
  void ExpectCdbs(const BuilderCase (&Cases)[N]) {
    for (const auto& c : Cases) {
      SCOPED_TRACE(c.name);
      Drive->Cdbs.clear();
      c.run(&S);
      ASSERT_FALSE(Drive->Cdbs.empty());
      EXPECT_EQ(c.cdb, Drive->Cdbs.back());
    }
  }
  size_t Count(uint8_t Opcode) {
    size_t n = 0;
    for (auto& c : Drive->Cdbs) n += !c.empty() && c[0] == Opcode;
    return n;
  }

  std::unique_ptr<storage::ScsiPort> Port;
  ScriptedDrive* Drive = nullptr;
  PDEVICE_OBJECT Target = nullptr;
  CdbCommandState S = {};
};

// An engine client whose command state reaches the scripted drive, for the handlers run
// without a queue in front of them.
class ClientTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    Client = std::make_unique<CdbClient>();
    KeInitializeMutex(&Client->Lock, 0);
    Client->Context.Command = S;  // shares the platform's buffers with S, which frees them
    Client->Context.Command.RecorderClass = 3;
  }
  void TearDown() override {
    CloseCopy(Client->Context.Command.Platform);
    DriveTest::TearDown();
  }
  CdbClientContext& X() { return Client->Context; }

  std::unique_ptr<CdbClient> Client;
};

}  // namespace cdb_test
