// A client of the engine with the drive open on one emulated recorder of an older command-set
// class, whose vendor commands are answered in the drive's place (noted in Log): what is
// checked is what the engine sends.
#pragma once
#include "engine_stack.h"

class VendorClient : public EngineStack {
 protected:
  void Start(const storage::DeviceIdentity& Id) {
    AddRecorder(1, u'E', Id, storage::kProfileCdR, &Log);
    C = ClientForFirstDrive();
    ASSERT_EQ(Q_SUCCESS, OpenDrive(*C));
    Log.Answer = [](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
      R->Transferred = Cmd.DataLength;
      return Cmd.Cdb[0] >= 0xC0;
    };
  }
  void TearDown() override {
    C.reset();
    EngineStack::TearDown();
  }
  CdbLog Log;
  std::unique_ptr<ExClient> C;
};
