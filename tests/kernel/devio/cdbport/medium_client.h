// A recorder client with a disc of a chosen profile in the drive: discs written straight through
// the emulated recorder (as another program would write them), the medium opened through the
// engine, and the media requests run with their block parameter.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include <cdbport/media_info.h>

#include "recorder_client.h"

class MediumClient : public RecorderClient {
 protected:
  // A blank disc of the profile in the drive, past the unit attention of its loading.
  // The medium the client had open is closed first, as a client does before a change.
  void Insert(uint16_t Profile) {
    IOREQ close = Request(QCLOSEMEDIA);
    RunRequest(*C, close);
    RecorderClient::Insert(Profile);
    // Past the medium change and the loading, for writes sent straight to the drive.
    for (int tries = 0; tries < 10 && Raw({0, 0, 0, 0, 0, 0}) != SCSISTAT_GOOD; ++tries) NtClockAdvance(1000);
    Log.Take();
  }
  // Sends one command straight to the recorder.
  uint8_t Raw(std::vector<uint8_t> Cdb, std::vector<uint8_t>* Data = nullptr, bool Out = false) {
    storage::ScsiCommand cmd{};
    cmd.Cdb = Cdb.data();
    cmd.CdbLength = uint8_t(Cdb.size());
    if (Data) {
      cmd.Data = Data->data();
      cmd.DataLength = uint32_t(Data->size());
      cmd.Direction = Out ? storage::DataDirection::Out : storage::DataDirection::In;
    }
    return Rec->Execute(cmd).Status;
  }
  // Blocks of data at the recorder's next writable address, flushed to the disc.
  void WriteBlocks(uint32_t Address, uint16_t Count) {
    std::vector<uint8_t> data(Count * 2048u, 0x5A);
    ASSERT_EQ(SCSISTAT_GOOD, Raw({0x2A, 0, uint8_t(Address >> 24), uint8_t(Address >> 16), uint8_t(Address >> 8),
                                         uint8_t(Address), 0, uint8_t(Count >> 8), uint8_t(Count), 0},
                                        &data, true));
    ASSERT_EQ(SCSISTAT_GOOD, Raw({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  // A media request with its block parameter and a data buffer (a block of scratch unless
  // given); the request as it came back in *Out.
  QRESULT Run(UCHAR Command, ULONG Block, IOREQ* Out = nullptr, PVOID Data = nullptr) {
    IOREQ r = Request(Command);
    r.Block = Block;
    r.Data = Data;
    QRESULT q = RunWithScratch(r);
    if (Out) *Out = r;
    return q;
  }
  // A prepared request, its data a block of scratch unless it has a buffer of its own.
  QRESULT RunWithScratch(IOREQ& R) {
    std::vector<UCHAR> scratch(2048);
    const BOOLEAN own = R.Data != nullptr;
    if (!own) R.Data = scratch.data();
    QRESULT q = RunRequest(*C, R);
    if (!own) R.Data = nullptr;
    return q;
  }
  CdbMediaState& Media() { return C->Engine()->Context.Media; }
  // Opcodes the engine sent, without the class driver's polling.
  std::vector<uint8_t> Opcodes() {
    std::vector<uint8_t> out;
    for (const auto& e : Log.Take())
      if (e.Cdb[0] != scsiop::kTestUnitReady && e.Cdb[0] != scsiop::kGetEventStatus) out.push_back(e.Cdb[0]);
    return out;
  }

};
