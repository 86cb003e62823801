// The disk drive's internal state and its command handlers.
#pragma once
#include <memory>
#include <mutex>
#include <set>

#include "scsi/mode_parameters.h"
#include "scsi/scsi_answers.h"
#include "scsi/scsi_bytes.h"
#include "storage/disk.h"

namespace storage {

using namespace scsi;

struct DiskCore {
  explicit DiskCore(DiskModel M) : Model(std::move(M)) {}

  DiskModel Model;
  std::mutex Lock;
  std::unique_ptr<DiskMedium> Medium;
  bool Ejected = false;    // out of the drive's slot, not yet taken away
  uint64_t ReadyAtMs = 0;  // loading until then
  UnitSense Sense;
  bool Prevent = false;
  bool WriteCache = true;  // caching page WCE
  std::set<uint32_t> MediumErrors;

  bool Removable() const { return Model.Identity.Removable; }
  bool Loaded() const { return Medium && !Ejected; }
  // What a command that needs the medium gets now: NO SENSE when it is ready.
  SenseCode NotReady() const;
  DiskMediumState& State() { return Medium->State(); }
  void BeginLoad();
  void Eject();
};

uint64_t DiskNowMs();

using DiskHandler = ScsiResult (*)(DiskCore&, const ScsiCommand&);
ScsiResult DiskTestUnitReady(DiskCore&, const ScsiCommand&);
ScsiResult DiskRequestSense(DiskCore&, const ScsiCommand&);
ScsiResult DiskInquiry(DiskCore&, const ScsiCommand&);
ScsiResult DiskStartStopUnit(DiskCore&, const ScsiCommand&);
ScsiResult DiskPreventAllow(DiskCore&, const ScsiCommand&);
ScsiResult DiskSynchronizeCache(DiskCore&, const ScsiCommand&);
ScsiResult DiskReadCapacity(DiskCore&, const ScsiCommand&);
ScsiResult DiskReadFormatCapacities(DiskCore&, const ScsiCommand&);
ScsiResult DiskRead(DiskCore&, const ScsiCommand&);
ScsiResult DiskWrite(DiskCore&, const ScsiCommand&);
ScsiResult DiskModeSense(DiskCore&, const ScsiCommand&);
ScsiResult DiskModeSelect(DiskCore&, const ScsiCommand&);

}  // namespace storage
