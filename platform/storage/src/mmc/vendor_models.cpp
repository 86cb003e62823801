// The older CD recorders by identity: which drives speak which of the vendor command sets, and
// their models. The rows are those of the engine's quirk table that select command-set classes
// 1, 2 and 4, matched the same way (prefixes of vendor and product, lowest revision compared
// byte by byte), so that a drive and the engine agree on its class.
#include "vendor_commands.h"

namespace storage {
namespace {

struct VendorRow {
  const char* Vendor;
  const char* Product;
  const char* MinRevision;  // "" always passes
  CommandSet Set;
};

const VendorRow kVendorRows[] = {
    {"Grundig", "CDR100IPW", "1.26", CommandSet::Class1},
    {"QX", "QXW-2100", "1.26", CommandSet::Class1},
    {"QX", "QXW-6500", "", CommandSet::Class1},
    {"IMS", "CDD2000/00", "1.26", CommandSet::Class1},
    {"IMS", "CDD2600", "", CommandSet::Class1},
    {"JVC", "XR-W204", "", CommandSet::Class4},
    {"Kodak", "CDR-240", "1.26", CommandSet::Class1},
    {"PHILIPS", "CDD2600", "", CommandSet::Class1},
    {"Plasmon", "KWR4420", "1.26", CommandSet::Class1},
    {"SAF", "CD-RW226", "", CommandSet::Class4},
    {"SONY", "CD-R   CDU924", "", CommandSet::Class2},
    {"SONY", "CD-R   CDU926", "", CommandSet::Class2},
    {"SONY", "CD-R   CDU948", "", CommandSet::Class2},
    {"TEAC", "CD-R50S", "", CommandSet::Class4},
    {"TEAC", "CD-R55S", "", CommandSet::Class4},
    {"WPI", "CDR-632P", "", CommandSet::Class1},
};

bool HasPrefix(const std::string& S, const char* Prefix) {
  return S.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// Byte comparison as the engine's: the drive's revision (4 characters at most) not below Min.
bool RevisionAtLeast(const std::string& Revision, const char* Min) {
  for (size_t I = 0; Min[I] != '\0'; ++I) {
    unsigned char R = I < Revision.size() && I < 4 ? static_cast<unsigned char>(Revision[I]) : 0;
    unsigned char M = static_cast<unsigned char>(Min[I]);
    if (R != M) return R > M;
  }
  return true;
}

}  // namespace

CommandSet CommandSetOf(const DeviceIdentity& Identity) {
  for (const VendorRow& Row : kVendorRows)
    if (HasPrefix(Identity.Vendor, Row.Vendor) && HasPrefix(Identity.Product, Row.Product) &&
        RevisionAtLeast(Identity.Revision, Row.MinRevision))
      return Row.Set;
  return CommandSet::Mmc;
}

RecorderModel RecorderModel::VendorCdRecorder(const DeviceIdentity& Identity, CommandSet Set) {
  RecorderModel M = CdRecorder(Identity);
  M.BufferKB = 1024;
  M.Commands = Set;
  return M;
}

RecorderModel RecorderModel::ForIdentity(const DeviceIdentity& Identity) {
  CommandSet Set = CommandSetOf(Identity);
  return Set == CommandSet::Mmc ? AllMedia(Identity) : VendorCdRecorder(Identity, Set);
}

}  // namespace storage
