/*
 * Fills a drive description from the caller's values and fixed identity strings; callers such as
 * ExtraDrive set the medium afterwards.
 */
#include "test_machine_drive.h"

storage::DriveDescription TestMachineDrive(const std::string& MachineFolder, char Letter, storage::DriveKind Kind,
                                           UCHAR Target, const char* Product) {
  storage::DriveDescription d;
  d.Letter = Letter;
  d.Kind = Kind;
  d.Target = Target;
  d.Vendor = "ZEV";
  d.Product = Product;
  d.Revision = "1.00";
  d.MachineFolder = MachineFolder;
  return d;
}
