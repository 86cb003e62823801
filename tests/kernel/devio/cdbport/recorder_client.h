// A client of the engine with the drive open on one emulated MMC recorder (its commands noted
// in Log), for the tests of the media requests.
#pragma once
#include <cdbport/media_info.h>

#include "engine_stack.h"

class RecorderClient : public EngineStack {
 protected:
  void SetUp() override {
    EngineStack::SetUp();
    Rec = AddRecorder(1, u'E', Identity(), FirstProfile(), &Log);
    C = ClientForFirstDrive();
    ASSERT_EQ(Q_SUCCESS, OpenDrive(*C));
  }
  void TearDown() override {
    C.reset();
    EngineStack::TearDown();
  }
  virtual uint16_t FirstProfile() const { return storage::kProfileCdRw; }
  // An MMC recorder (command-set class 3) unless a test needs another.
  virtual storage::DeviceIdentity Identity() const { return {5, true, "YAMAHA", "CRW2200E", "1.0"}; }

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

  // A blank disc of the profile in the drive, past the unit attention of its loading.
  void Insert(uint16_t Profile) {
    std::string error;
    auto disc = storage::Medium::CreateBlank(Dir + "/open" + std::to_string(Discs++), Profile, 0, &error);
    ASSERT_TRUE(disc) << error;
    Rec->RemoveMedium();
    Rec->InsertMedium(std::move(disc));
    // A blank DVD+RW keeps answering that it wants a format, which is not the open's concern.
    CheckTwice();
    Log.Take();
  }
  // QOPENMEDIA with its options; the record it filled in *Info when given.
  QRESULT Open(MEDIA_INFO* Info = nullptr, USHORT Options = 0) {
    std::vector<UCHAR> record(sizeof(MEDIA_INFO), 0);
    IOREQ open = Request(QOPENMEDIA, Options);
    open.Data = record.data();
    QRESULT q = RunRequest(*C, open);
    if (Info) std::memcpy(Info, record.data(), sizeof(*Info));
    return q;
  }
  QRESULT Close() {
    IOREQ close = Request(QCLOSEMEDIA);
    return RunRequest(*C, close);
  }

  int Discs = 0;
  storage::Recorder* Rec = nullptr;
  CdbLog Log;
  std::unique_ptr<ExClient> C;
};
