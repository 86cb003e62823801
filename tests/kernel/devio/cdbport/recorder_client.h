// A client of the engine with the drive open on one emulated MMC recorder (its commands noted
// in Log), for the tests of the media requests.
#pragma once
#include "engine_stack.h"

class RecorderClient : public EngineStack {
 protected:
  void SetUp() override {
    EngineStack::SetUp();
    const storage::DeviceIdentity mmcRecorder = {5, true, "YAMAHA", "CRW2200E", "1.0"};  // command-set class 3
    Rec = AddRecorder(1, u'E', mmcRecorder, FirstProfile(), &Log);
    C = ClientForFirstDrive();
    ASSERT_EQ(Q_SUCCESS, OpenDrive(*C));
  }
  void TearDown() override {
    C.reset();
    EngineStack::TearDown();
  }
  virtual uint16_t FirstProfile() const { return storage::kProfileCdRw; }

  // Two QCHECKMEDIA a second apart: the first meets the disc just loaded (or taken out), the
  // second answers how the drive is now; its result.
  QRESULT CheckTwice() {
    QRESULT r = Q_SUCCESS;
    for (int checks = 0; checks < 2; ++checks) {
      NtClockAdvance(1000);
      IOREQ check = Request(QCHECKMEDIA);
      r = RunRequest(*C, check);
    }
    return r;
  }

  storage::Recorder* Rec = nullptr;
  CdbLog Log;
  std::unique_ptr<ExClient> C;
};
