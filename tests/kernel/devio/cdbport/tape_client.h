// A client of the engine with the drive open on one emulated tape drive under the tape class
// stand-in (its commands noted in Log), and the requests the tape tests send through the queue.
#pragma once
#include <storage/tape.h>
#include <storage/tape_class.h>

#include <cdbport/media_info.h>

#include "engine_stack.h"

class TapeClient : public EngineStack {
 protected:
  static constexpr uint32_t kBlocks = 2000;  // a small cartridge: early warning 125 blocks before its end
  static constexpr ULONG kBlock = 512;

  void SetUp() override {
    EngineStack::SetUp();
    storage::DeviceIdentity id = {1, true, Vendor(), Product(), "1.00"};
    storage::TapeModel model = Capabilities() ? storage::TapeModel::CapabilitiesTape(id) : storage::TapeModel::ScsiTape(id);
    model.RetensionMs = RetensionMs();
    auto drive = std::make_unique<storage::TapeDrive>(model);
    Drive = drive.get();
    Insert(Format());
    PDEVICE_OBJECT target = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 1, 0, std::make_unique<LoggingDevice>(std::move(drive), &Log), &target));
    ASSERT_EQ(STATUS_SUCCESS, storage::TapeAddDrive(target, {Driver}, &TapeClass));
    C = ClientForFirstDrive();
    ASSERT_EQ(Q_SUCCESS, OpenDrive(*C));
  }
  void TearDown() override {
    C.reset();
    if (TapeClass) storage::TapeRemoveDrive(TapeClass);
    EngineStack::TearDown();
  }
  virtual bool Capabilities() const { return false; }
  virtual uint32_t RetensionMs() const { return 60000; }
  virtual const char* Vendor() const { return "TESTTAPE"; }
  virtual const char* Product() const { return "SCSI DAT"; }
  virtual const char* Format() const { return "DDS"; }

  // A blank cartridge of the format in the drive.
  void Insert(const char* FormatName) {
    std::string error;
    const storage::TapeFormat* f = storage::FindTapeFormat(FormatName);
    ASSERT_NE(nullptr, f);
    auto cartridge = storage::TapeCartridge::CreateBlank(Dir + "/tape" + std::to_string(Cartridges++), *f, kBlocks, &error);
    ASSERT_TRUE(cartridge) << error;
    Drive->InsertCartridge(std::move(cartridge));
  }

  QRESULT Open(MEDIA_INFO* Info = nullptr, USHORT Options = 0) {
    std::vector<UCHAR> record(sizeof(MEDIA_INFO), 0);
    IOREQ open = Request(QOPENMEDIA, Options);
    open.Data = record.data();
    QRESULT q = RunRequest(*C, open);
    if (Info) std::memcpy(Info, record.data(), sizeof(*Info));
    return q;
  }
  // Requests carry CLEAR_ERROR: a test goes on after the failures it provokes.
  QRESULT Simple(UCHAR Command, ULONG Block = 0, USHORT Count = 0, USHORT Options = 0) {
    IOREQ r = Request(Command, Options | CLEAR_ERROR);
    r.Block = Block;
    r.Count = Count;
    Last = r;
    QRESULT q = RunRequest(*C, r);
    Last = r;
    return q;
  }
  // Count blocks, block i of the call filled with Seed + i.
  QRESULT Write(USHORT Count, UCHAR Seed, USHORT Mode = POS_NONE, ULONG Block = 0) {
    std::vector<UCHAR> data(size_t(Count) * kBlock);
    for (size_t i = 0; i < Count; ++i) std::memset(data.data() + i * kBlock, UCHAR(Seed + i), kBlock);
    return Transfer(QWRITE, data, Count, Mode, Block);
  }
  QRESULT Read(USHORT Count, std::vector<UCHAR>* Data, USHORT Mode = POS_NONE, ULONG Block = 0) {
    Data->assign(size_t(Count) * kBlock, 0xEE);
    return Transfer(QREAD, *Data, Count, Mode, Block);
  }
  QRESULT Transfer(UCHAR Command, std::vector<UCHAR>& Data, USHORT Count, USHORT Mode, ULONG Block) {
    IOREQ r = Request(Command, CLEAR_ERROR);
    r.Data = Data.data();
    r.Count = Count;
    r.PositionMode = Mode;
    r.Block = Block;
    QRESULT q = RunRequest(*C, r);
    Last = r;
    return q;
  }
  // The first byte of each block read.
  static std::vector<UCHAR> Seeds(const std::vector<UCHAR>& Data, size_t Blocks) {
    std::vector<UCHAR> s;
    for (size_t i = 0; i < Blocks; ++i) s.push_back(Data[i * kBlock]);
    return s;
  }
  ULONG Position() {
    EXPECT_EQ(Q_SUCCESS, Simple(QREADPOS));
    return Last.Block;
  }
  size_t Sent(uint8_t Opcode) {
    size_t n = 0;
    for (auto& e : Log.Take()) n += e.Cdb[0] == Opcode;
    return n;
  }
  CdbTapeState& TapeState() { return C->Engine()->Context.Tape; }

  storage::TapeDrive* Drive = nullptr;
  PDEVICE_OBJECT TapeClass = nullptr;
  CdbLog Log;
  std::unique_ptr<ExClient> C;
  IOREQ Last{};
  int Cartridges = 0;
};
